// File work for code that runs as root: everything relative to a directory
// held by descriptor, never through a link, new files created exclusively
// and synced before they are renamed into place. Errors come back as text
// for the journal and the published verdict; empty means done.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace verdict {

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

// "<what>: <strerror(errno)>".
std::string failure(std::string_view what, int error);

// Opens the directory at absolute `path` one component at a time, refusing
// a symbolic link anywhere on the way. With `create`, a missing last
// component is made with mode 0755.
std::string openDirectory(const std::string& path, bool create, Fd& dir);

// Refuses a directory that another user could change: it must belong to this
// process's user and be writable by nobody else.
std::string checkOwnDirectory(int dir, std::string_view path);

// Writes all of `data`; false with errno set when a write fails.
bool writeAll(int fd, std::string_view data);

// Appends to `text` what `fd` holds from its offset to the end; false with
// errno set on a read error, or EFBIG past `max` bytes.
bool readAll(int fd, std::string& text, std::size_t max = SIZE_MAX);

// Creates `name` in `dir` exclusively (a link or any file already there
// fails), with `mode` set on the descriptor, writes `data` and syncs it.
std::string writeNewFile(int dir, const std::string& name, std::string_view data,
                         mode_t mode = 0644);

// Replaces `name` in `dir` by a file holding `data`: written under a
// temporary name starting with `tmpPrefix`, synced, renamed over `name`,
// and the directory synced.
std::string replaceFile(int dir, const std::string& name, std::string_view tmpPrefix,
                        std::string_view data);

// Points the symbolic link `name` in `dir` at `target` in one rename.
std::string replaceSymlink(int dir, const std::string& name, const std::string& target);

// The target of the symbolic link `name` in `dir`; empty if there is none.
std::string linkTarget(int dir, const std::string& name);

// The names in a directory, without "." and "..".
std::vector<std::string> directoryEntries(int dir);

// Removes `name` from `dir`, a directory with all it holds, without
// following links; quiet when it is already gone.
void removeTree(int dir, const std::string& name);

// Syncs a directory, so that the renames in it survive a power cut.
std::string syncDirectory(int dir, std::string_view path);

}  // namespace verdict
