#include "producer/start_rules.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/child.h"
#include "producer/paths.h"

namespace producer {

namespace {

// What invoke-rc.d runs on: 0, and 104 (allowed); 1 and 105 (behaviour
// undefined), which it takes as allowed. Every other answer stops it: 101
// (forbidden), 106 (not allowed, with a fallback action, and there is no
// fallback for a check), 100, 102, 103 (errors) and anything unexpected,
// a policy-rc.d that could not run included.
bool policyAllows(int status) {
  return status == 0 || status == 1 || status == 104 || status == 105;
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
  // Without /proc there is no telling init's root: a chroot, most likely.
  // Only root may look at init's; another user's refresh is not a package's.
  if (stat((proc + "/1/root/.").c_str(), &initRoot) != 0) return errno == EACCES;
  return root.st_dev == initRoot.st_dev && root.st_ino == initRoot.st_ino;
}

}  // namespace producer
