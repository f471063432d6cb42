/*
 * Names the program's directories and asks the file system about systemd and the service's mask,
 * with each default place open to change through envOr.
 */
#include "core/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace core {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string stateDir() { return envOr("RESTART_VERDICT_STATE_DIR", "/var/lib/restart-verdict"); }

std::string runtimeDir() { return envOr("RESTART_VERDICT_RUNTIME_DIR", "/run/restart-verdict"); }

bool systemdRuns() {
  struct stat st {};
  return stat(envOr("RESTART_VERDICT_SYSTEMD", "/run/systemd/system").c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

bool serviceMasked(const std::string& root) {
  for (const char* dir : {"/etc/systemd/system/", "/run/systemd/system/"}) {
    char target[16];
    // readlink adds no NUL, so n bounds the view. At most 15 bytes are read: enough for the 9 of
    // "/dev/null", and a longer target cut there still differs. A missing link gives -1, and the
    // next directory is tried.
    ssize_t n = readlink((root + dir + kService).c_str(), target, sizeof target - 1);
    if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)) == "/dev/null") return true;
  }
  return false;
}

bool serviceMasked() { return serviceMasked(envOr("RESTART_VERDICT_UNITS_ROOT", "")); }

}  // namespace core
