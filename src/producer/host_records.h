// What the host's own records say of its packages, read offline: dpkg's
// database (which package owns a file, as dpkg -S answers, and the version
// installed), dpkg's log and its rotated copies (when each package was last
// upgraded to that version, and from which), and apt's lists of security
// origins (whether a security origin published that version). Each is read
// to a bound; compressed files through apt's own helper, which knows every
// compression apt does. Nothing here changes a verdict: it says why.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace producer {

// Where the records are.
struct RecordPlaces {
  std::string dpkgDir = "/var/lib/dpkg";
  std::string dpkgLog = "/var/log/dpkg.log";
  std::string aptLists = "/var/lib/apt/lists";
  std::string aptHelper = "/usr/lib/apt/apt-helper";
};

// What a file of the records may hold at most: far beyond a real host's.
constexpr std::size_t kMaxRecord = 256 << 20;

// A package by its name, as dpkg names it without its architecture
// ("zlib1g" for "zlib1g:amd64"): what the published reasons name.
std::string packageName(std::string_view qualified);

// The package that owns each of `paths` (none: no package does), as dpkg -S
// answers: a path under /usr/lib is also looked for as /lib, and the other
// way, since on a merged /usr a process maps /usr/lib/... where Debian 12's
// packages list /lib/...; a diverted file belongs to the package it was
// diverted from, a diversion's own file to the diverting package (none for
// an administrator's own). Fails with why the database could not be read.
std::string fileOwners(const RecordPlaces& places, const std::vector<std::string>& paths,
                       std::map<std::string, std::optional<std::string>>& owners);

// The versions installed of `packages`, from dpkg's status file.
std::string installedVersions(const RecordPlaces& places, const std::set<std::string>& packages,
                              std::map<std::string, std::string>& versions);

// The last upgrade of a package to its version now, from dpkg's log, newest
// first through its rotated copies, each read to the bound.
struct Upgrade {
  std::string from;     // the version before; empty for an install
  std::int64_t at = 0;  // seconds since the epoch (the log is in local time)
};
std::string lastUpgrades(const RecordPlaces& places,
                         const std::map<std::string, std::string>& versions,
                         std::map<std::string, Upgrade>& upgrades);

// Whether a security origin known to apt (a list whose Release or InRelease
// says "Label: Debian-Security", or whose suite ends in "-security") lists
// each package at its version now. `known`: there are lists of such an
// origin to tell by; without them, nothing can be told. Only those lists are
// read: the main lists can be a hundred megabytes.
std::string securityPublished(const RecordPlaces& places,
                              const std::map<std::string, std::string>& versions, bool& known,
                              std::set<std::string>& published);

// One line of dpkg's log, when it records a package at a version: "DATE
// TIME upgrade|install PKG OLD NEW". False for any other line.
struct LogLine {
  std::int64_t at = 0;
  std::string action, package, from, to;
};
bool parseLogLine(std::string_view line, LogLine& out);

// A Release file's stanza says a security origin.
bool securityRelease(std::string_view release);

}  // namespace producer
