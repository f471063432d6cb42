// Runs the real reader, classifier and summary in-process on a chosen
// schedule of reads and writes, for the property tests and the fuzzer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tests {

// How the input is cut into reads and the output into writes.
struct Schedule {
  std::uint64_t seed = 1;       // drives every size and interruption below
  std::size_t maxRead = 65536;  // each read returns 1..maxRead bytes
  unsigned interruptOneIn = 0;  // 0: never; N > 1: about one read in N fails with EINTR or EAGAIN
  std::size_t errorAt = SIZE_MAX;   // reads fail with EIO once this many bytes are delivered
  std::size_t maxWrite = SIZE_MAX;  // each write takes 1..maxWrite bytes
};

// Standard output of one run over `input`.
std::string runInProcess(const std::string& input, const Schedule& schedule);

}  // namespace tests
