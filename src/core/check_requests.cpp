/*
 * Keeps a count and a time as one line of text in a small file. Writers read, raise and rewrite it
 * under an exclusive flock; readers take no lock, and text that does not parse counts as no
 * requests.
 */
#include "core/check_requests.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/file_io.h"
#include "core/parse_int.h"

namespace core {

namespace {

constexpr char kFile[] = "requests";

// "COUNT LAST_MS\n".
Requests parse(std::string_view text) {
  Requests r;
  std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return r;
  std::string_view last = text.substr(space + 1);
  while (!last.empty() && last.back() == '\n') last.remove_suffix(1);
  std::optional<std::uint64_t> count = parseInt<std::uint64_t>(text.substr(0, space));
  std::optional<std::int64_t> ms = parseInt<std::int64_t>(last);
  // Both numbers or neither: "7 1500\n" gives {7, 1500}, while "7" alone has no space and leaves
  // zeros.
  if (count && ms) r = {*count, *ms};
  return r;
}

}  // namespace

std::uint64_t noteRequest(int runtime) {
  // Root's file, in root's directory: never through a link, mode 0600.
  Fd fd(openat(runtime, kFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  // Without the lock two callers could both read 7 and both write 8, losing a request.
  if (!fd || fchmod(fd.get(), 0600) != 0 || flock(fd.get(), LOCK_EX) != 0) return 0;
  std::string text;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !readAll(fd.get(), text, 4096)) {
    return 0;
  }
  Requests r = parse(text);
  std::string next = std::to_string(r.count + 1) + " " + std::to_string(monotonicMs()) + "\n";
  // Overwrites first and cuts the leftover tail after, so an unlocked reader never finds the file
  // emptied in between.
  bool noted = pwrite(fd.get(), next.data(), next.size(), 0) == static_cast<ssize_t>(next.size()) &&
               ftruncate(fd.get(), static_cast<off_t>(next.size())) == 0;
  return noted ? r.count + 1 : 0;
}

Requests readRequests(int runtime) {
  std::string text;
  if (!readRegularFile(runtime, kFile, text, 4096)) return {};
  return parse(text);
}

}  // namespace core
