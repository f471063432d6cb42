#include "producer/apt_run.h"

#include <fcntl.h>
#include <time.h>

#include "core/clock.h"
#include "core/each_line.h"
#include "core/file_io.h"
#include "core/parse_int.h"

namespace producer {

namespace {

// The kernel keeps 15 bytes of a program's name: unattended-upgrade is a
// script, named after it.
constexpr std::string_view kUnattendedUpgrade = "unattended-upgr";
// Far more than any real chain of parents; a bound all the same.
constexpr int kMaxAncestors = 64;

}  // namespace

void waitForApt(const std::string& lockPath, std::int64_t waitSeconds) {
  core::Fd fd(open(lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return;
  for (std::int64_t waited = 0; waited < waitSeconds * 5; ++waited) {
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
  if (open == std::string_view::npos || close == std::string_view::npos || close < open + 2) {
    return false;
  }
  std::string_view rest = stat.substr(close + 2);
  std::size_t space = rest.find(' ');
  if (space == std::string_view::npos) return false;
  rest.remove_prefix(space + 1);  // the state
  std::optional<pid_t> ppid = core::parseInt<pid_t>(rest.substr(0, rest.find(' ')));
  if (!ppid) return false;
  parent = *ppid;
  name = stat.substr(open + 2, close - open - 2);
  return true;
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
  core::forEachLine(cgroups, [&](std::string_view line) {
    if (line.substr(0, 3) == "0::" && path.empty()) {
      path = line.substr(3);
    } else if (std::size_t at = line.find(":name=systemd:"); at != std::string_view::npos) {
      path = line.substr(at + 14);
    }
  });
  std::string_view unit = path.substr(path.rfind('/') + 1);
  constexpr std::string_view kSuffix = ".service";
  if (unit.size() <= kSuffix.size() || unit.substr(unit.size() - kSuffix.size()) != kSuffix) {
    return "";
  }
  return std::string(unit);
}

std::string withoutService(std::string_view report, std::string_view unit) {
  if (unit.empty()) return std::string(report);
  constexpr std::string_view kKey = "NEEDRESTART-SVC: ";
  constexpr std::string_view kSuffix = ".service";
  std::string_view bare = unit;
  if (bare.size() > kSuffix.size() && bare.substr(bare.size() - kSuffix.size()) == kSuffix) {
    bare.remove_suffix(kSuffix.size());
  }
  std::string kept;
  kept.reserve(report.size());
  core::forEachLine(report, [&](std::string_view line) {
    std::string_view bytes = line;
    if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
    bool named = bytes.substr(0, kKey.size()) == kKey &&
                 (bytes.substr(kKey.size()) == unit || bytes.substr(kKey.size()) == bare);
    if (!named) {
      kept.append(line);
      kept.push_back('\n');
    }
  });
  return kept;
}

}  // namespace producer
