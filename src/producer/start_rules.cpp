#include "producer/start_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/child.h"
#include "core/file_io.h"
#include "producer/paths.h"

namespace producer {

namespace {

// Hosts with thousands of mounts (containers, snaps) stay well below.
constexpr std::size_t kMountinfoMax = 16 << 20;

// What invoke-rc.d runs on: 0, and 104 (allowed); 1 and 105 (behaviour
// undefined), which it takes as allowed. Every other answer stops it: 101
// (forbidden), 106 (not allowed, with a fallback action, and there is no
// fallback for a check), 100, 102, 103 (errors) and anything unexpected,
// a policy-rc.d that could not run included.
bool policyAllows(int status) {
  return status == 0 || status == 1 || status == 104 || status == 105;
}

// The id of the mount a process sees as its "/", in a mountinfo text:
// empty when there is none, as for a process in a chroot below it, which
// does not see the mounts above its root.
std::string rootMountId(const std::string& mountinfo) {
  std::string text;
  if (!core::readRegularFile(AT_FDCWD, mountinfo, text, kMountinfoMax)) return "";
  std::string_view rest = text;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // id parent major:minor root mount-point ...
    std::string_view fields[5];
    std::size_t n = 0;
    while (n < 5 && !line.empty()) {
      std::size_t space = line.find(' ');
      fields[n++] = line.substr(0, space);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    if (n == 5 && fields[4] == "/") return std::string(fields[0]);
  }
  return "";
}

}  // namespace

bool startsAllowed(const std::string& policy, const std::string& proc) {
  if (access(policy.c_str(), X_OK) == 0) {
    std::string said;
    if (!policyAllows(core::runQuietly({policy.c_str(), kService, "start"}, said))) return false;
  }
  struct stat root {
  }, initRoot{};
  if (stat("/", &root) != 0) return false;
  if (stat((proc + "/1/root/.").c_str(), &initRoot) == 0) {
    return root.st_dev == initRoot.st_dev && root.st_ino == initRoot.st_ino;
  }
  // Init's root is not everyone's to look at (another user's, nor root's
  // where it lacks a capability init has), but the mounts init sees are:
  // the same mount at "/" for both, or a chroot. Without /proc there is no
  // telling: a chroot, most likely.
  std::string own = rootMountId(proc + "/self/mountinfo");
  return !own.empty() && own == rootMountId(proc + "/1/mountinfo");
}

}  // namespace producer
