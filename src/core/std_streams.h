// Standard input and output as the filter's byte source and sink.
#pragma once

#include <string_view>

#include "core/byte_io.h"
#include "core/output.h"

namespace core {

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

// Writes "<program>: <message>" and a line feed to standard error in one
// write, the message made safe for a terminal (terminalLine) and cut at
// 4 KiB: the one way a program here says an error. Each program says its
// own name and decides its own exit status.
void sayOnStderr(std::string_view program, std::string_view message);

}  // namespace core
