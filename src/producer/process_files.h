// The outdated files a process still uses, from its memory maps: every
// executable mapping whose file was deleted or replaced since (needrestart
// names only the first). A process's maps and its root are another user's
// to shape: the maps are read to a bound, and a path is looked up inside
// the process's own root, never following a link, only to compare which
// file it is.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace producer {

// At most this many files a process, and this much of its maps.
constexpr std::size_t kMaxFilesOfProcess = 256;
constexpr std::size_t kMaxMaps = 16 << 20;

// One mapping of /proc/PID/maps, as the kernel writes it.
struct Mapping {
  bool executable = false;
  unsigned major = 0, minor = 0;  // the device, as "fd:01"
  unsigned long long inode = 0;
  std::string path;  // without " (deleted)"
  bool deleted = false;
};

// Reads one line of /proc/PID/maps; false for a line that is not one.
bool parseMapping(std::string_view line, Mapping& mapping);

// Which file `path` is inside the root `root` (a descriptor of
// /proc/PID/root), never following a link on the way or at its end: 0 and
// its stat, or the errno (ENOENT: there is none; ELOOP, ENOTDIR, EXDEV: a
// link in the way; EINVAL: "." or ".." in it). With openat2 (`openat2`)
// where the kernel and the sandbox allow it, else component by component.
int lookupInRoot(int root, const std::string& path, struct stat& st, bool openat2 = true);

// Whether a mapping's file is outdated, given what looking it up found:
// deleted, gone (ENOENT), or another file in its place. Any other failure
// to look is no telling, and never outdated.
bool outdatedBy(const Mapping& mapping, int lookupError, const struct stat& st);

// The outdated files of `pid` under `proc` ("/proc"), each once, in the
// order of its maps: deleted, replaced, or gone from its root. False when
// its maps cannot be read (it has ended, say).
bool outdatedFiles(pid_t pid, std::vector<std::string>& files, const std::string& proc = "/proc");

}  // namespace producer
