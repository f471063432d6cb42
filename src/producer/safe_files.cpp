#include "producer/safe_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace producer {

namespace {

// O_NOFOLLOW guards only the last component of a path, which is why openDirectory opens one name
// at a time.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name nobody can guess ahead of the run, so nobody can plant anything at it.
std::string unguessable(std::string_view prefix) {
  static std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name(prefix);
  for (int i = 0; i < 12; ++i) name += kDigits[random() % 36];
  return name;
}

}  // namespace

namespace {

// A link is followed only where no other user could have made it or could
// change it, as OpenSSH's safe_path judges a path: the link is root's (or
// this process's user's) and so is its directory, which nobody else may
// write in. A moved /var/lib/prometheus, say, left as root's link in
// /var/lib, is followed; a link its owner made in a directory of its own is
// not.
bool trustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

// A mode as chmod(1) writes it: "755".
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Why the link `name` in `dir` may not be followed; empty when it may.
std::string untrustedLink(int dir, const struct stat& link) {
  struct stat in {};
  if (fstat(dir, &in) != 0) return core::errorText("its directory", errno);
  if (!trustedOwner(link.st_uid) || !trustedOwner(in.st_uid) || (in.st_mode & 022) != 0) {
    return "another user may change it (the link's owner " + std::to_string(link.st_uid) +
           ", its directory's owner " + std::to_string(in.st_uid) + " and mode " +
           octal(in.st_mode) + ")";
  }
  return "";
}

// More links than this on one path is a loop, as the kernel counts.
constexpr int kMaxLinks = 40;

// The components of `path`, in order.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> names;
  for (std::size_t from = 0; from <= path.size();) {
    std::size_t to = std::min(path.find('/', from), path.size());
    if (to > from) names.emplace_back(path.substr(from, to - from));
    from = to + 1;
  }
  return names;
}

}  // namespace

Failure openDirectory(const std::string& path, bool create, core::Fd& dir) {
  if (path.empty() || path[0] != '/') return Failure(path + ": not an absolute path");
  core::Fd at(open("/", kDirFlags));
  if (!at) return Failure(core::errorText("/", errno));
  // What is left to walk, the next component last, and the path walked so
  // far, for the messages: a followed link puts its target's components in
  // place of its own.
  std::vector<std::string> left = components(path);
  std::reverse(left.begin(), left.end());
  std::string walked;
  int links = 0;
  while (!left.empty()) {
    std::string name = std::move(left.back());
    left.pop_back();
    if (name == ".") continue;
    std::string here = (walked == "/" ? "" : walked) + "/" + name;
    core::Fd next(openat(at.get(), name.c_str(), kDirFlags));
    if (!next && errno == ENOENT && create && left.empty()) {
      if (mkdirat(at.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return Failure(core::errorText("cannot create " + path, errno));
      }
      next = core::Fd(openat(at.get(), name.c_str(), kDirFlags));
    }
    if (!next) {
      // O_NOFOLLOW says ELOOP for a link in the last place, ENOTDIR elsewhere.
      int error = errno;
      struct stat st {};
      if (fstatat(at.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        return Failure(core::errorText(path, error));
      }
      std::string why = untrustedLink(at.get(), st);
      if (!why.empty()) {
        return Failure(path + ": " + here + " is a symbolic link, which is not followed: " + why);
      }
      char target[4096];
      ssize_t n = readlinkat(at.get(), name.c_str(), target, sizeof target);
      if (n <= 0 || static_cast<std::size_t>(n) == sizeof target || ++links > kMaxLinks) {
        return Failure(core::errorText(path, n < 0 ? errno : ELOOP));
      }
      std::string_view to(target, static_cast<std::size_t>(n));
      std::vector<std::string> more = components(to);
      left.insert(left.end(), more.rbegin(), more.rend());
      if (to[0] == '/') {
        at = core::Fd(open("/", kDirFlags));
        if (!at) return Failure(core::errorText("/", errno));
        walked = "/";
      }
      continue;
    }
    at = std::move(next);
    walked = name == ".." ? walked.substr(0, std::max<std::size_t>(walked.rfind('/'), 1)) : here;
  }
  dir = std::move(at);
  return {};
}

Failure checkOwnDirectory(int dir, std::string_view path) {
  struct stat st {};
  if (fstat(dir, &st) != 0) return Failure(core::errorText(path, errno));
  if (st.st_uid != geteuid() || (st.st_mode & 022) != 0) {
    return Failure(std::string(path) + " may be changed by another user (owner " +
                   std::to_string(st.st_uid) + ", mode " + octal(st.st_mode) +
                   "): refusing to write there");
  }
  return {};
}

Failure openOwnDirectory(const std::string& path, bool create, core::Fd& dir) {
  if (Failure why = openDirectory(path, create, dir)) return why;
  return checkOwnDirectory(dir.get(), path);
}

Failure writeNewFile(int dir, const std::string& name, std::string_view data, mode_t mode) {
  core::Fd fd(
      openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return Failure(core::errorText("cannot create " + name, errno));
  // The mode on the descriptor, whatever the umask: the file is already ours.
  if (fchmod(fd.get(), mode) != 0 || !core::writeAll(fd.get(), data) || fsync(fd.get()) != 0 ||
      close(fd.release()) != 0) {
    int error = errno;
    unlinkat(dir, name.c_str(), 0);
    return Failure(core::errorText("cannot write " + name, error));
  }
  return {};
}

Failure replaceFile(int dir, const std::string& name, std::string_view tmpPrefix,
                    std::string_view data, mode_t mode) {
  std::string tmp = unguessable(tmpPrefix);
  if (Failure why = writeNewFile(dir, tmp, data, mode)) return why;
  if (renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    int error = errno;
    unlinkat(dir, tmp.c_str(), 0);
    return Failure(core::errorText("cannot rename " + tmp + " to " + name, error));
  }
  return syncDirectory(dir, name);
}

Failure placeNewFile(int dir, const std::string& name, std::string_view tmpPrefix,
                     std::string_view data, bool& placed) {
  placed = false;
  std::string tmp = unguessable(tmpPrefix);
  if (Failure why = writeNewFile(dir, tmp, data)) return why;
  if (renameat2(dir, tmp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) != 0) {
    int error = errno;
    unlinkat(dir, tmp.c_str(), 0);
    if (error == EEXIST) return {};
    return Failure(core::errorText("cannot place " + name, error));
  }
  placed = true;
  return syncDirectory(dir, name);
}

Failure replaceSymlink(int dir, const std::string& name, const std::string& target) {
  std::string tmp = unguessable(".link.");
  if (symlinkat(target.c_str(), dir, tmp.c_str()) != 0) {
    return Failure(core::errorText("cannot link " + name, errno));
  }
  if (renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    int error = errno;
    unlinkat(dir, tmp.c_str(), 0);
    return Failure(core::errorText("cannot rename a link to " + name, error));
  }
  return {};
}

std::string linkTarget(int dir, const std::string& name) {
  char target[256];
  ssize_t n = readlinkat(dir, name.c_str(), target, sizeof target);
  // readlinkat adds no terminator and cuts silently, so a result that fills all 256 bytes counts
  // as no target; 255 is the longest returned.
  if (n <= 0 || static_cast<std::size_t>(n) == sizeof target) return "";
  return std::string(target, static_cast<std::size_t>(n));
}

std::vector<std::string> directoryEntries(int dir) {
  std::vector<std::string> names;
  // fdopendir takes over its descriptor and moves its position, so it gets a fresh one and `dir`
  // stays usable. A directory that cannot be opened gives an empty list.
  int fd = openat(dir, ".", kDirFlags);
  DIR* entries = fd >= 0 ? fdopendir(fd) : nullptr;
  if (entries == nullptr) {
    if (fd >= 0) close(fd);
    return names;
  }
  while (dirent* e = readdir(entries)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.emplace_back(e->d_name);
    }
  }
  closedir(entries);
  return names;
}

void removeTree(int dir, const std::string& name) {
  if (unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (core::Fd sub(openat(dir, name.c_str(), kDirFlags)); sub) {
    for (const std::string& n : directoryEntries(sub.get())) removeTree(sub.get(), n);
  }
  unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

Failure syncDirectory(int dir, std::string_view path) {
  if (fsync(dir) != 0)
    return Failure(core::errorText(std::string("cannot sync ") + std::string(path), errno));
  return {};
}

}  // namespace producer
