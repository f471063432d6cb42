// Where the producer publishes, and so where every reader looks. The
// environment may move each place (RESTART_VERDICT_STATE_DIR, ..._RUNTIME_DIR)
// for the tests and for hosts that keep state elsewhere; it is the caller's
// own, and nothing here is taken from it for a child.
#pragma once

#include <string>

namespace core {

// The value of the environment variable `name`, or `fallback` when it is
// unset or empty.
std::string envOr(const char* name, const char* fallback);

// The one service every trigger starts, the watcher too.
constexpr char kService[] = "restart-verdict.service";

// The published state: /var/lib/restart-verdict.
std::string stateDir();

// How the last attempt went, kept where a full or read-only state cannot
// stop it: /run/restart-verdict.
std::string runtimeDir();

// Whether systemd runs this host: /run/systemd/system is there
// (RESTART_VERDICT_SYSTEMD moves it).
bool systemdRuns();

// Whether the service is masked, the off switch of every check: `systemctl
// mask` links it to /dev/null in /etc/systemd/system or /run/systemd/system
// (under RESTART_VERDICT_UNITS_ROOT, or `root` when given).
bool serviceMasked(const std::string& root);
bool serviceMasked();

}  // namespace core
