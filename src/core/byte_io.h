// The two ends of the filter, kept abstract so that tests and the fuzzer can
// stand in for standard input and output.
#pragma once

#include <cstddef>

namespace core {

// Bytes coming in, with read(2)'s contract: the count read, 0 at the end,
// or -1 with errno set (EINTR and EAGAIN included).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual long read(char* buf, std::size_t size) = 0;
  // Blocks until read() has something to say after an EAGAIN; 0 or an errno.
  virtual int waitReadable() = 0;
};

// Bytes going out, with write(2)'s contract.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual long write(const char* buf, std::size_t size) = 0;
  // Blocks until write() can make progress after an EAGAIN; 0 or an errno.
  virtual int waitWritable() = 0;
};

}  // namespace core
