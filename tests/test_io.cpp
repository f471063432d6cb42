/*
 * Plays back scripted reads and collects writes, failing chosen calls through errno and -1 as
 * read(2) and write(2) do.
 */
#include "test_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tests {

long ScriptedSource::read(char* buf, std::size_t size) {
  if (steps_.empty()) return 0;
  ReadStep& step = steps_.front();
  if (step.error != 0) {
    errno = step.error;
    steps_.pop_front();
    return -1;
  }
  std::size_t n = std::min(size, step.bytes.size());
  std::memcpy(buf, step.bytes.data(), n);
  step.bytes.erase(0, n);
  // Without records, a 10-byte chunk read 4 bytes at a time yields 4, 4, then 2.
  if (step.bytes.empty() || records) steps_.pop_front();
  return static_cast<long>(n);
}

int ScriptedSource::waitReadable() {
  ++waits;
  return 0;
}

long StringSink::write(const char* buf, std::size_t size) {
  // Failed calls count too, so a retry gets the next index.
  int call = calls++;
  for (auto [at, error] : failures) {
    if (at == call) {
      errno = error;
      return -1;
    }
  }
  std::size_t n = std::min(size, maxPerWrite);
  written.append(buf, n);
  return static_cast<long>(n);
}

}  // namespace tests
