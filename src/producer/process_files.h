// The outdated files a process still uses, from its memory maps: every
// executable mapping whose file was deleted or replaced since (needrestart
// names only the first). A process's maps and its root are another user's
// to shape: the maps are read to a bound, and a path is looked up inside
// the process's own root, never following a link, only to compare which
// file it is.
#pragma once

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

// The outdated files of `pid` under `proc` ("/proc"), each once, in the
// order of its maps: deleted, replaced, or gone from its root. False when
// its maps cannot be read (it has ended, say).
bool outdatedFiles(pid_t pid, std::vector<std::string>& files, const std::string& proc = "/proc");

}  // namespace producer
