// Descriptors and whole reads and writes, for every program that handles
// files: the producer, the watcher and the readers of the published state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// A descriptor that closes itself.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();
  int get() const { return fd_; }
  int release();
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// "<what>: <strerror(error)>".
std::string errorText(std::string_view what, int error);

// Writes all of `data`; false with errno set when a write fails.
[[nodiscard]] bool writeAll(int fd, std::string_view data);

// Appends to `text` what `fd` holds from its offset to the end; false with
// errno set on a read error, or EFBIG past `max` bytes.
bool readAll(int fd, std::string& text, std::size_t max = SIZE_MAX);

// The whole of `name` in `dir` (AT_FDCWD for a path), at most `max` bytes,
// if it is a regular file: a FIFO or a device in its place would block or
// never end, and a link is not followed. False with errno set otherwise
// (EFBIG past `max`, EINVAL for a file that is not regular).
bool readRegularFile(int dir, const std::string& name, std::string& text, std::size_t max);

// Whether two paths name the same file however they are spelled ("dir/",
// "a//dir", through a link): by device and inode while both exist, else
// by their text.
bool samePlace(const std::string& a, const std::string& b);

}  // namespace core
