// Stand-ins for standard input and output, scripted by the tests.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

#include "core/byte_io.h"

namespace tests {

// One thing a read(2) can answer: some bytes, or a failure with an errno.
struct ReadStep {
  std::string bytes;
  int error = 0;
};

inline ReadStep chunk(std::string bytes) { return ReadStep{std::move(bytes), 0}; }
inline ReadStep failure(int error) { return ReadStep{{}, error}; }

// Answers reads from a script, then reports the end of input. A chunk larger
// than the reader asks for is handed out over several reads.
class ScriptedSource final : public core::ByteSource {
 public:
  explicit ScriptedSource(std::vector<ReadStep> steps) : steps_(steps.begin(), steps.end()) {}
  long read(char* buf, std::size_t size) override;
  int waitReadable() override;

  int waits = 0;  // waitReadable() calls made
  // Each chunk is a record, as on a packet-mode pipe or a SOCK_SEQPACKET
  // socket: a read shorter than the record loses the rest of it.
  bool records = false;

 private:
  std::deque<ReadStep> steps_;
};

// Keeps what is written. `maxPerWrite` makes writes partial; `failures`
// answers the write calls at those positions (0-based) with an errno instead.
class StringSink final : public core::ByteSink {
 public:
  long write(const char* buf, std::size_t size) override;
  int waitWritable() override { return ++waits, 0; }

  std::string written;
  std::size_t maxPerWrite = static_cast<std::size_t>(-1);
  std::vector<std::pair<int, int>> failures;  // {call index, errno}
  int calls = 0;
  int waits = 0;
};

}  // namespace tests
