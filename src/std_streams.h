// Standard input and output as the filter's byte source and sink.
#pragma once

#include "byte_io.h"
#include "output.h"

namespace verdict {

// Standard input. Whatever `pending` holds is written out before every read,
// so no notice waits while the program waits for input.
class StdinSource final : public ByteSource {
 public:
  explicit StdinSource(Output& pending) : pending_(pending) {}
  long read(char* buf, std::size_t size) override;
  int waitReadable() override;

 private:
  Output& pending_;
};

// Standard output.
class StdoutSink final : public ByteSink {
 public:
  long write(const char* buf, std::size_t size) override;
  int waitWritable() override;
};

// Closes standard output; 0, or the errno of a failure that may have lost
// what was written (some file systems and devices report a failed write only
// here). A descriptor that was never open lost nothing, so EBADF is 0.
int closeStdout();

// Writes "restart-verdict: write error: <reason>" to standard error.
void reportWriteError(int error);

// A new-handler: says "restart-verdict: out of memory" on standard error and
// ends the process with status 1.
[[noreturn]] void outOfMemory();

}  // namespace verdict
