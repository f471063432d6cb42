#include "producer/process_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>

#include "core/each_line.h"
#include "core/file_io.h"

namespace producer {

namespace {

// Mappings that are no file of a package's: devices, memfds, SysV shared
// memory, the aio ring, JIT files, as needrestart leaves them out.
bool special(std::string_view path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/memfd:", 0) == 0 ||
         path.rfind("/SYSV", 0) == 0 || path.rfind("/[aio]", 0) == 0 ||
         path.rfind("/drm", 0) == 0 || path.find("/orcexec.") != std::string_view::npos;
}

std::optional<unsigned> hex(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  unsigned n = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) return std::nullopt;
    n = n * 16 + static_cast<unsigned>(d);
  }
  return n;
}

// The next field of a maps line, separated by blanks.
std::string_view field(std::string_view& line) {
  std::size_t from = line.find_first_not_of(' ');
  if (from == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(from);
  std::size_t to = std::min(line.find(' '), line.size());
  std::string_view f = line.substr(0, to);
  line.remove_prefix(to);
  return f;
}

// A file system without a device of its own, whose device numbers the maps
// and stat(2) do not share (as needrestart knows them).
bool anonymous(unsigned major) { return major == 0 || (major >= 144 && major <= 146); }

// Whether openat2(2) answers here: a seccomp filter that cannot look into
// its flags makes it fail whole (systemd's RestrictSUIDSGID= gives ENOSYS,
// a SystemCallFilter= its errno), and then every lookup takes the long way.
bool haveOpenat2 = true;

int lookupWithOpenat2(int root, const std::string& path, struct stat& st) {
  open_how how{};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_IN_ROOT | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, root, path.c_str(), &how, sizeof how);
  if (fd < 0) return errno;
  core::Fd file(static_cast<int>(fd));
  return fstat(file.get(), &st) == 0 ? 0 : errno;
}

// Component by component from `root`, each opened O_NOFOLLOW: a link on
// the way is refused as openat2 refuses it.
int lookupByComponents(int root, std::string_view path, struct stat& st) {
  core::Fd dir(fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!dir) return errno;
  while (!path.empty()) {
    std::size_t slash = path.find('/');
    std::string name(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (name.empty()) continue;
    bool last = path.find_first_not_of('/') == std::string_view::npos;
    core::Fd next(openat(dir.get(), name.c_str(),
                         O_PATH | O_NOFOLLOW | O_CLOEXEC | (last ? 0 : O_DIRECTORY)));
    if (!next) return errno;
    dir = std::move(next);
  }
  return fstat(dir.get(), &st) == 0 ? 0 : errno;
}

}  // namespace

int lookupInRoot(int root, const std::string& path, struct stat& st, bool openat2) {
  // The kernel writes a mapping's path whole: "." or ".." in it is no path
  // of the kernel's, and is never walked.
  for (std::size_t at = 0; at <= path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    std::string_view name = std::string_view(path).substr(at, end - at);
    if (name == "." || name == "..") return EINVAL;
    at = end + 1;
  }
  int error = ENOSYS;
  if (openat2 && haveOpenat2) {
    error = lookupWithOpenat2(root, path, st);
    if (error == ENOSYS || error == EPERM) haveOpenat2 = false;
  }
  if (error == ENOSYS || error == EPERM) error = lookupByComponents(root, path, st);
  // O_PATH | O_NOFOLLOW opens a link at the end itself.
  return error == 0 && S_ISLNK(st.st_mode) ? ELOOP : error;
}

bool outdatedBy(const Mapping& m, int lookupError, const struct stat& st) {
  if (m.deleted || lookupError == ENOENT) return true;
  if (lookupError != 0) return false;  // no telling: never named outdated on a guess
  // Another file in its place. A device of 0 is a file system without one
  // of its own (overlayfs, btrfs): its inode says.
  return st.st_ino != m.inode || (m.major != 0 && !anonymous(major(st.st_dev)) &&
                                  (major(st.st_dev) != m.major || minor(st.st_dev) != m.minor));
}

bool parseMapping(std::string_view line, Mapping& m) {
  // "ADDR PERMS OFFSET MAJOR:MINOR INODE   PATH"
  std::string_view rest = line;
  std::string_view address = field(rest), perms = field(rest), offset = field(rest),
                   device = field(rest), inode = field(rest);
  if (address.empty() || perms.size() != 4 || offset.empty() || inode.empty()) return false;
  std::size_t colon = device.find(':');
  std::optional<unsigned> major = hex(device.substr(0, colon));
  std::optional<unsigned> minor =
      colon == std::string_view::npos ? std::nullopt : hex(device.substr(colon + 1));
  if (!major || !minor || inode.find_first_not_of("0123456789") != std::string_view::npos ||
      inode.size() > 19) {
    return false;
  }
  m.executable = perms[2] == 'x';
  m.major = *major;
  m.minor = *minor;
  m.inode = std::stoull(std::string(inode));
  std::size_t from = rest.find_first_not_of(' ');
  m.path = from == std::string_view::npos ? "" : std::string(rest.substr(from));
  constexpr std::string_view kDeleted = " (deleted)";
  m.deleted = m.path.size() > kDeleted.size() &&
              m.path.compare(m.path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0;
  if (m.deleted) m.path.resize(m.path.size() - kDeleted.size());
  return true;
}

bool outdatedFiles(pid_t pid, std::vector<std::string>& files, const std::string& proc) {
  std::string dir = proc + "/" + std::to_string(pid);
  std::string maps;
  if (!core::readRegularFile(AT_FDCWD, dir + "/maps", maps, kMaxMaps) && errno != EFBIG)
    return false;
  core::Fd root(open((dir + "/root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::set<std::string> seen;
  core::forEachLine(maps, [&](std::string_view line) {
    Mapping m;
    if (files.size() >= kMaxFilesOfProcess || !parseMapping(line, m) || !m.executable ||
        m.inode == 0 || m.path.empty() || m.path[0] != '/' || special(m.path) ||
        !seen.insert(m.path).second) {
      return;
    }
    struct stat st {};
    if (m.deleted || (root && outdatedBy(m, lookupInRoot(root.get(), m.path, st), st))) {
      files.push_back(m.path);
    }
  });
  return true;
}

}  // namespace producer
