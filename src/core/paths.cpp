#include "core/paths.h"

#include <cstdlib>

namespace core {

std::string envOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string stateDir() { return envOr("RESTART_VERDICT_STATE_DIR", "/var/lib/restart-verdict"); }

std::string runtimeDir() { return envOr("RESTART_VERDICT_RUNTIME_DIR", "/run/restart-verdict"); }

}  // namespace core
