/*
 * Places a check in relation to the apt or dpkg work around it, mostly from text the kernel keeps
 * under /proc. parseStat feeds both walks up the chain of parents; upgradeRunOf adds a start time,
 * so that a run is known by more than its pid. changeSignature gives a sorted set of hashes, which
 * inRunText and parseInRun turn to text and back and scanInRun compares with a newer set.
 * serviceOf yields the unit whose lines withoutService drops. Nothing is remembered between calls.
 */
#include "producer/apt_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "core/clock.h"
#include "core/each_line.h"
#include "core/file_io.h"
#include "core/parse_int.h"
#include "filter/classify_line.h"
#include "producer/process_files.h"
#include "verdict/facts.h"

namespace producer {

namespace {

// The kernel keeps 15 bytes of a program's name: unattended-upgrade is a
// script, named after it.
constexpr std::string_view kUnattendedUpgrade = "unattended-upgr";
// Far more than any real chain of parents; a bound all the same.
constexpr int kMaxAncestors = 64;

}  // namespace

void waitForApt(const std::string& lockPath, std::int64_t waitSeconds) {
  // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW refuses a symlink as the last
  // part. A lock file that cannot be opened counts as not held.
  core::Fd fd(open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  // Five probes a second: a waitSeconds of 60 gives at most 300. Zero or less makes none.
  for (std::int64_t waited = 0; waited < waitSeconds * 5; ++waited) {
    // Built anew each round, since the kernel writes its answer into it. The zeroed l_start and
    // l_len cover the whole file, and F_OFD_GETLK requires an l_pid of 0.
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fcntl(fd.get(), F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return;
    core::pauseMs(200);
  }
}

bool parseStat(std::string_view stat, std::string& name, pid_t& parent) {
  // "PID (NAME) STATE PPID ...": the name may hold spaces and parentheses,
  // so it ends at the last ')'.
  std::size_t open = stat.find(" (");
  std::size_t close = stat.rfind(") ");
  // Keeps the length taken below from wrapping: in "9 () S 0 9" open is 1 and close is 3, so the
  // name has 3 - 1 - 2 = 0 bytes.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
    return false;
  }
  std::string_view rest = stat.substr(close + 2);
  std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return false;
  rest.remove_prefix(space + 1);  // the state
  std::optional<pid_t> ppid = core::parseInt<pid_t>(rest.substr(0, rest.find(' ')));
  if (!ppid) return false;
  // Both results are written only once the whole line has parsed, so a refused line leaves the
  // caller's values alone.
  parent = *ppid;
  name = stat.substr(open + 2, close - open - 2);
  return true;
}

namespace {

// The 22nd field of a /proc/PID/stat line: when the process started.
std::optional<std::uint64_t> startTimeOf(std::string_view stat) {
  std::size_t close = stat.rfind(") ");
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 2);  // field 3 on
  // Drops one field a pass, fields 3 to 21, so that rest then begins at field 22. Counting starts
  // after the last ')' because the name may hold spaces.
  for (int field = 3; field < 22; ++field) {
    std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(space + 1);
  }
  return core::parseInt<std::uint64_t>(rest.substr(0, rest.find_first_of(" \n")));
}

// FNV-1a, 64 bits, wrapping on overflow. An earlier result passed as `h` carries the hash on over
// a further text. The values are compared with ones noted before, so a change here makes
// everything look new.
std::uint64_t fnv1a(std::string_view text, std::uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

}  // namespace

// Goes on past a match, so the last one written is the outermost: from 730 through 720 and 710,
// both matching, it returns 710. A stat that cannot be read ends the walk with what was found so
// far.
std::optional<UpgradeRun> upgradeRunOf(pid_t pid, const std::string& proc) {
  std::optional<UpgradeRun> run;
  for (int i = 0; i < kMaxAncestors && pid > 0; ++i) {
    std::string stat, name;
    pid_t parent = 0;
    if (!core::readRegularFile(AT_FDCWD, proc + "/" + std::to_string(pid) + "/stat", stat, 4096) ||
        !parseStat(stat, name, parent)) {
      break;
    }
    // The outermost: each dpkg run is a child of its own.
    if (name == kUnattendedUpgrade) {
      if (std::optional<std::uint64_t> started = startTimeOf(stat)) run = UpgradeRun{pid, *started};
    }
    pid = parent;
  }
  return run;
}

std::vector<std::uint64_t> changeSignature(const std::string& proc,
                                           const std::vector<std::string>& dirs) {
  std::vector<std::uint64_t> out;
  core::Fd procFd(open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // fdopendir takes over the descriptor, hence the release; closedir closes it. A directory that
  // cannot be opened adds nothing.
  DIR* d = procFd ? fdopendir(procFd.release()) : nullptr;
  while (dirent* e = d ? readdir(d) : nullptr) {
    std::string_view pid = e->d_name;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string_view::npos) continue;
    std::string maps;
    // EFBIG is let through, and what maps then holds is still scanned. Any other failure, as when
    // the process has ended, skips the pid.
    if (!core::readRegularFile(AT_FDCWD, proc + "/" + std::string(pid) + "/maps", maps, 4 << 20) &&
        errno != EFBIG) {
      continue;
    }
    core::forEachLine(maps, [&](std::string_view line) {
      Mapping m;
      if (parseMapping(line, m) && m.executable && m.deleted)
        out.push_back(fnv1a(m.path, fnv1a(pid)));
    });
  }
  if (d) closedir(d);
  for (const std::string& dir : dirs) {
    core::Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* entries = fd ? fdopendir(fd.release()) : nullptr;
    while (dirent* e = entries ? readdir(entries) : nullptr) {
      struct stat st {};
      if (fstatat(dirfd(entries), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // Time and size are hashed with the name, so a file rewritten in place under its old name
      // usually counts as new too.
      out.push_back(fnv1a(std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_size),
                          fnv1a(e->d_name, fnv1a(dir))));
    }
    if (entries) closedir(entries);
  }
  // scanInRun's std::includes needs sorted input and counts repeats, so one process mapping the
  // same deleted file twice must not give two equal hashes.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::string inRunText(const InRunNote& note) {
  std::string out = std::to_string(note.run.pid) + " " + std::to_string(note.run.startedAt) + " " +
                    std::to_string(note.scans) + " " + (note.marked ? "1" : "0") + "\n";
  for (std::uint64_t h : note.signature) out += std::to_string(h) + "\n";
  return out;
}

// The first line holds pid, start, scans and mark, as in "710 5000 1 0"; each later line is one
// hash, skipped when it is not a number. Rely on `note` only when this returns true.
bool parseInRun(std::string_view text, InRunNote& note) {
  bool first = true, ok = true;
  core::forEachLine(text, [&](std::string_view line) {
    if (!first) {
      if (std::optional<std::uint64_t> h = core::parseInt<std::uint64_t>(line)) {
        note.signature.push_back(*h);
      }
      return;
    }
    first = false;
    std::vector<std::string_view> f;
    // Splits at single spaces and keeps empty fields, so a doubled or trailing space changes the
    // count or leaves a field that is refused.
    for (std::size_t at = 0; at <= line.size();) {
      std::size_t space = std::min(line.find(' ', at), line.size());
      f.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    // Each value is parsed only if the one before it was, so no field is read unless there are
    // exactly four.
    std::optional<pid_t> pid = f.size() == 4 ? core::parseInt<pid_t>(f[0]) : std::nullopt;
    std::optional<std::uint64_t> started = pid ? core::parseInt<std::uint64_t>(f[1]) : std::nullopt;
    std::optional<int> scans = started ? core::parseInt<int>(f[2], {0, 1000}) : std::nullopt;
    ok = scans && (f[3] == "0" || f[3] == "1");
    if (ok) note = {{*pid, *started}, *scans, f[3] == "1", {}};
  });
  std::sort(note.signature.begin(), note.signature.end());
  return !first && ok;
}

// Both signatures must be sorted. With {1, 2, 3} noted, {1, 2} asks for no scan, since hashes that
// went away do not matter, while {1, 2, 3, 4} does.
bool scanInRun(const std::optional<InRunNote>& note, const UpgradeRun& run,
               const std::vector<std::uint64_t>& signature) {
  if (!note || !(note->run == run)) return true;  // the run's first dpkg run
  if (note->marked || note->scans >= kMaxScansInRun) return false;
  // Anything new since: a file replaced under a process, a kernel.
  return !std::includes(note->signature.begin(), note->signature.end(), signature.begin(),
                        signature.end());
}

bool withinUnattendedUpgrade(pid_t pid, const std::string& proc) {
  for (int i = 0; i < kMaxAncestors && pid > 0; ++i) {
    std::string stat;
    std::string name;
    pid_t parent = 0;
    if (!core::readRegularFile(AT_FDCWD, proc + "/" + std::to_string(pid) + "/stat", stat, 4096) ||
        !parseStat(stat, name, parent)) {
      return false;
    }
    if (name == kUnattendedUpgrade) return true;
    pid = parent;
  }
  return false;
}

std::string serviceOf(std::string_view cgroups) {
  // "0::/system.slice/x.service" on the unified hierarchy;
  // "N:name=systemd:/system.slice/x.service" where systemd's own is v1.
  std::string_view path;
  // The named systemd line overwrites path, while "0::" fills it only when empty, so the former
  // wins in either order.
  core::forEachLine(cgroups, [&](std::string_view line) {
    if (line.substr(0, 3) == "0::" && path.empty()) {
      path = line.substr(3);
    } else if (std::size_t at = line.find(":name=systemd:"); at != std::string_view::npos) {
      path = line.substr(at + 14);
    }
  });
  // Without a slash, rfind gives npos and npos + 1 wraps to 0, which takes the whole path.
  std::string_view unit = path.substr(path.rfind('/') + 1);
  constexpr std::string_view kSuffix = ".service";
  if (unit.size() <= kSuffix.size() || unit.substr(unit.size() - kSuffix.size()) != kSuffix) {
    return "";
  }
  return std::string(unit);
}

std::string withoutService(std::string_view report, std::string_view unit) {
  if (unit.empty()) return std::string(report);
  std::string kept;
  kept.reserve(report.size());
  core::forEachLine(report, [&](std::string_view line) {
    // A line as the line reader gives it, without a CR before its LF; its
    // key as the key table knows it.
    std::string_view bytes = line;
    // Only the copy used for matching loses its CR; a kept line is appended as it came.
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    filter::KeyedLine keyed;
    bool named = filter::matchKey(bytes, keyed) && keyed.names == &filter::ReportNames::services &&
                 verdict::sameService(keyed.v, unit);
    if (!named) {
      kept.append(line);
      kept.push_back('\n');
    }
  });
  return kept;
}

}  // namespace producer
