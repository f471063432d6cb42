// The reboot marker that Debian's and Ubuntu's tools read:
// /run/reboot-required, which unattended-upgrades (Automatic-Reboot), the
// Kubernetes node reboot daemon and many Ansible roles act on, and
// /run/reboot-required.pkgs, a line per package that asked for the reboot.
// update-notifier writes "*** System restart required ***" there; so does
// this producer, when the settings ask it to. Another program's marker is
// never rewritten or removed: this producer notes the identity (device,
// inode and change time) of a file it created, and removes only that very
// file, once nothing it marked for is pending any more.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "producer/failure.h"
#include "verdict/facts.h"

namespace producer {

// What the settings ask for (REBOOT_MARKER).
enum class RebootMarker { no, reboot, restarts };

// The words the settings file uses: "no", "reboot", "restarts".
bool parseRebootMarker(std::string_view word, RebootMarker& marker);

// Whether a good check's verdict marks a reboot, as `marker` asks: "reboot"
// for the kernel and the microcode, "restarts" for any item too but a
// session that only its user's own files hold up (no user decides that
// root reboots the host). None: leave the marker as it is, since
// needrestart could not tell whether a reboot pending before is done.
std::optional<bool> markerWanted(RebootMarker marker, const verdict::Verdict& verdict);

// Marks a reboot as required (`wanted`) or takes back this producer's own
// marker. `dir` is the directory of the marker (/run), opened only when
// there is something to write or take back; `runtime` this producer's
// runtime directory, where it notes which files are its own. Its failures
// say "cannot mark the reboot: ...".
Failure applyRebootMarker(const std::string& dir, int runtime, bool wanted);

}  // namespace producer
