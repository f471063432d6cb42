#include "plugin/refresh.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/child.h"
#include "plugin/reading.h"

namespace plugin {

std::string refreshFailure(int status, const std::string& said,
                           const std::optional<verdict::Attempt>& attempt, pid_t child,
                           std::int64_t now) {
  bool ours = attempt && attempt->at >= now && child > 0 &&
              (attempt->pid == child || attempt->parent == child);
  // 0 to 3: a verdict, UNKNOWN included (a report line not understood, say).
  if (status >= 0 && status <= 3 && ours && attempt->ok) return "";
  if (!said.empty()) return said;
  if (ours && !attempt->ok) return attempt->error;
  if (status < 0) return "the check was killed";
  if (status > 3) return "the check failed with status " + std::to_string(status);
  return "the check published is not the one it ran";
}

std::string refresh(const std::string& state, std::int64_t now) {
  std::string producer = RESTART_VERDICT_CHECK;
  // Installed as a package or from source, the producer is beside this
  // plugin's install: the one of this plugin's own version.
  if (char* self = realpath("/proc/self/exe", nullptr)) {
    std::string dir(self);
    free(self);
    std::string beside = dir.substr(0, dir.rfind('/') + 1) + RESTART_VERDICT_CHECK_FROM_PLUGIN;
    if (char* real = realpath(beside.c_str(), nullptr)) {
      producer = real;
      free(real);
    }
  }
  std::vector<const char*> argv{producer.c_str()};
  // As root, the producer is run as root's shell would run it, with root's
  // own RESTART_VERDICT_* settings (where the state is kept, say); sudo
  // passes none of them on.
  std::vector<std::string> settings;
  if (geteuid() != 0) {
    argv.insert(argv.begin(), {"/usr/bin/sudo", "-n"});
  } else {
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string_view(*e).rfind("RESTART_VERDICT_", 0) == 0) settings.emplace_back(*e);
    }
  }
  std::string said;
  pid_t child = 0;
  int status = core::runQuietly(argv, said, settings, &child);
  return refreshFailure(status, said, lastAttempt(state), child, now);
}

}  // namespace plugin
