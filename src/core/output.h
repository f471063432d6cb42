// The one path for everything the program prints.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "core/byte_io.h"

namespace core {

// Buffers output for few write calls; the owner decides when it must be out.
// After the first failed write everything else is dropped and error() tells why.
class Output {
 public:
  // The notices of an odd report add up to about as many bytes as its lines:
  // room for twice one read of input keeps to about one write(2) per read.
  static constexpr std::size_t kBufferSize = 512 * 1024;

  explicit Output(ByteSink& sink) : sink_(sink) {}
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  // Queues the bytes of each piece in turn, whole, however long.
  template <class... Pieces>
  void put(const Pieces&... pieces) {
    // One room check for a whole message: most are a few short pieces.
    std::size_t size = (std::string_view(pieces).size() + ...);
    if (size <= kBufferSize - used_) {
      char* to = buf_ + used_;
      ((to = copy(to, std::string_view(pieces))), ...);
      used_ += size;
    } else {
      (putPiece(std::string_view(pieces)), ...);
    }
  }

  // Hands everything queued to the sink.
  void flush();

  // The errno of the first write that failed, or 0 while all got out.
  int error() const { return error_; }

 private:
  static char* copy(char* to, std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
  }
  void putPiece(std::string_view text) {
    if (text.size() <= kBufferSize - used_) {
      used_ = static_cast<std::size_t>(copy(buf_ + used_, text) - buf_);
    } else {
      putLarge(text);
    }
  }
  void putLarge(std::string_view text);
  void writeAll(const char* data, std::size_t size);

  ByteSink& sink_;
  std::size_t used_ = 0;
  int error_ = 0;
  char buf_[kBufferSize];
};

}  // namespace core
