/*
 * Answers from dpkg's and apt's files who owns a path, which version is installed, when that
 * version arrived, and whether a security origin lists it. The files go through readRecord, which
 * picks a plain read or apt's helper by the name's ending and hands back an error text, empty on
 * success. Stanza files are then walked by forEachStanza, whose callers gather fields and decide
 * at the stanza's end. The calls build on each other: the version map that installedVersions fills
 * is what lastUpgrades and securityPublished match against. No state is kept between calls, and
 * results land in the caller's containers, which can be partly filled when an error comes back.
 */
#include "producer/host_records.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/child.h"
#include "core/each_line.h"
#include "core/file_io.h"
#include "core/parse_int.h"

namespace producer {

namespace {

// Seconds apt's helper may take to unpack one file.
constexpr int kHelperSeconds = 60;
// At most this many files of a directory (dpkg's info, apt's lists).
constexpr std::size_t kMaxEntries = 1 << 17;

// The size test comes first because the subtraction is unsigned and would wrap for a name shorter
// than the ending.
bool endsWith(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

// Judged by the name alone; the content is not looked at.
bool compressed(std::string_view name) {
  for (std::string_view end : {".gz", ".lz4", ".xz", ".zst", ".bz2", ".lzma"}) {
    if (endsWith(name, end)) return true;
  }
  return false;
}

// The whole of a file of the records, unpacked when apt or logrotate packed
// it; why not, when it cannot be had.
std::string readRecord(const RecordPlaces& places, const std::string& path, std::string& text) {
  text.clear();
  if (!compressed(path)) {
    if (core::readRegularFile(AT_FDCWD, path, text, kMaxRecord)) return "";
    return core::errorText("cannot read " + path, errno);
  }
  bool cut = false;
  int status = core::runReading({places.aptHelper.c_str(), "cat-file", path.c_str()}, text,
                                kMaxRecord, kHelperSeconds, cut);
  // Tested before the status, so that a file over the bound is reported as too large whatever
  // status the stopped helper left.
  if (cut) return path + " is larger than " + std::to_string(kMaxRecord >> 20) + " MiB unpacked";
  if (status != 0) return "cannot unpack " + path + " (" + places.aptHelper + " cat-file)";
  return "";
}

// The names in a directory, sorted so that results do not depend on the order readdir gives. A
// directory that cannot be opened gives the same empty list as an empty one: fileOwners treats
// that as an error, securityPublished as having no lists. Names beyond kMaxEntries are dropped
// before the sort.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  core::Fd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The stream takes over the descriptor, so closedir closes it.
  DIR* d = fd ? fdopendir(fd.release()) : nullptr;
  if (d == nullptr) return names;
  while (dirent* e = readdir(d)) {
    if (names.size() == kMaxEntries) break;
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Calls take(field, value) for each "Field: value" line of a stanza and
// end() after each stanza (dpkg's status, a Packages list, a Release file).
template <class Take, class End>
void forEachStanza(std::string_view text, Take take, End end) {
  // Set once the current stanza has given a field. It keeps a run of blank lines from ending a
  // stanza twice, and lets the last one end when the text stops without a blank line.
  bool any = false;
  core::forEachLine(text, [&](std::string_view line) {
    if (line.empty()) {
      if (any) end();
      any = false;
      return;
    }
    if (line[0] == ' ' || line[0] == '\t') return;  // a continuation
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    take(line.substr(0, colon), value);
    any = true;
  });
  if (any) end();
}

// The usr-merge's other name of a path: /usr/lib/x <-> /lib/x, and so for
// bin, sbin and the lib variants.
std::optional<std::string> mergedAlias(const std::string& path) {
  // The slash at the end of each name keeps /lib from matching /lib64/x or /library/x. Dropping
  // four characters takes off "/usr": /usr/lib/x gives /lib/x. A path such as /usr/local/lib/x has
  // no other name.
  for (std::string_view dir : {"bin/", "sbin/", "lib/", "lib32/", "lib64/", "libx32/", "libo32/"}) {
    std::string top = "/" + std::string(dir), usr = "/usr/" + std::string(dir);
    if (path.rfind(usr, 0) == 0) return path.substr(4);
    if (path.rfind(top, 0) == 0) return "/usr" + path;
  }
  return std::nullopt;
}

// One entry of dpkg's diversions file, three lines long: the name a package ships, the name its
// file is moved to, and who asked for the move.
struct Diversion {
  std::string from, to, by;  // by ":" for an administrator's own
};

// A file that cannot be read counts as no diversions, and fileOwners reports nothing of it. The
// loop's bound leaves out an incomplete group at the end.
std::vector<Diversion> readDiversions(const RecordPlaces& places) {
  std::vector<Diversion> out;
  std::string text;
  if (!readRecord(places, places.dpkgDir + "/diversions", text).empty()) return out;
  std::vector<std::string> lines;
  core::forEachLine(text, [&](std::string_view line) { lines.emplace_back(line); });
  for (std::size_t i = 0; i + 2 < lines.size(); i += 3)
    out.push_back({lines[i], lines[i + 1], lines[i + 2]});
  return out;
}

}  // namespace

std::string packageName(std::string_view qualified) {
  return std::string(qualified.substr(0, qualified.find(':')));
}

// Works in two passes: diversions first settle a path or change the names to look for, then each
// package list is read once and its lines are matched against all those names together.
std::string fileOwners(const RecordPlaces& places, const std::vector<std::string>& paths,
                       std::map<std::string, std::optional<std::string>>& owners) {
  // What to look for in the lists: each path, its other name, and for a
  // diverted copy the name it was diverted from (but not in the diverting
  // package's list).
  std::vector<Diversion> diversions = readDiversions(places);
  struct Wanted {
    std::vector<std::string> names;
    std::string notBy;  // a package whose list does not count
  };
  std::map<std::string, Wanted> wanted;
  for (const std::string& path : paths) {
    // Gives each path an entry even when no owner is found, and clears what an earlier call left
    // there.
    owners[path] = std::nullopt;
    Wanted w{{path}, ""};
    if (std::optional<std::string> alias = mergedAlias(path)) w.names.push_back(*alias);
    bool settled = false;
    for (const Diversion& d : diversions) {
      bool to = std::find(w.names.begin(), w.names.end(), d.to) != w.names.end();
      bool from = std::find(w.names.begin(), w.names.end(), d.from) != w.names.end();
      if (to) {
        // With cat diverted to cat.real by diverter, a search for /usr/bin/cat.real becomes one
        // for /usr/bin/cat and /bin/cat, ignoring diverter's list. That leaves coreutils, which
        // shipped the file.
        w = {{d.from}, d.by};
        if (std::optional<std::string> alias = mergedAlias(d.from)) w.names.push_back(*alias);
        break;
      }
      if (from) {
        // The file in the diverted place is the diverting package's own.
        if (d.by != ":") owners[path] = packageName(d.by);
        // Keeps the path out of the list search. Otherwise the package that ships this name would
        // be taken as owner of a file that an administrator put in its place.
        settled = true;
        break;
      }
    }
    if (!settled) wanted.emplace(path, std::move(w));
  }
  if (wanted.empty()) return "";
  // Turned round so that a list's line costs one lookup however many paths are asked for. Two
  // paths can share a name, such as /lib/x and /usr/lib/x, hence the vector.
  std::map<std::string, std::vector<std::string>> byName;  // a name looked for -> its paths
  for (const auto& [path, w] : wanted) {
    for (const std::string& name : w.names) byName[name].push_back(path);
  }
  std::string info = places.dpkgDir + "/info";
  std::vector<std::string> lists = namesIn(info);
  if (lists.empty()) return "cannot read dpkg's database in " + info;
  std::string error;
  for (const std::string& list : lists) {
    if (!endsWith(list, ".list")) continue;
    // Takes off ".list" and then the architecture: "zlib1g:amd64.list" gives "zlib1g".
    std::string package = packageName(std::string_view(list).substr(0, list.size() - 5));
    std::string text;
    if (std::string why = readRecord(places, info + "/" + list, text); !why.empty()) {
      // The first failure is kept for the caller while the other lists are still searched, so
      // owners can be found alongside an error.
      if (error.empty()) error = why;
      continue;
    }
    core::forEachLine(text, [&](std::string_view line) {
      auto it = byName.find(std::string(line));
      if (it == byName.end()) return;
      for (const std::string& path : it->second) {
        // The first list in sorted order wins when several packages name the path. An
        // administrator's ":" is cut to an empty name here, so it rules out no package.
        if (!owners[path] && packageName(wanted[path].notBy) != package) owners[path] = package;
      }
    });
  }
  return error;
}

std::string installedVersions(const RecordPlaces& places, const std::set<std::string>& packages,
                              std::map<std::string, std::string>& versions) {
  std::string text;
  if (std::string why = readRecord(places, places.dpkgDir + "/status", text); !why.empty()) {
    return why;
  }
  // Fields are gathered here and judged at the stanza's end, since Version may come after Status.
  std::string current, version;
  bool installed = false;
  forEachStanza(
      text,
      [&](std::string_view field, std::string_view value) {
        if (field == "Package") current = value;
        if (field == "Version") version = value;
        // The leading space matters: "install ok not-installed" also ends in "installed" but must
        // not count.
        if (field == "Status") installed = endsWith(value, " installed");
      },
      [&] {
        // When a package is installed for two architectures, both stanzas bear one name and the
        // first one's version stays.
        if (installed && packages.count(current)) versions.emplace(current, version);
        // Without clearing, a stanza that lacks a field would take the value of the one before.
        current.clear();
        version.clear();
        installed = false;
      });
  return "";
}

bool parseLogLine(std::string_view line, LogLine& out) {
  // "2027-01-03 10:00:00 upgrade zlib1g:amd64 1:1.2.13-1 1:1.2.13-1+deb12u1"
  std::vector<std::string_view> f;
  // Stops at seven fields, one more than a valid line has, which is enough to tell that a line is
  // too long.
  for (std::size_t at = 0; at <= line.size() && f.size() < 7;) {
    std::size_t space = std::min(line.find(' ', at), line.size());
    f.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  // The count is tested before any field is indexed, and the two lengths keep the fixed positions
  // cut out below within the text.
  if (f.size() != 6 || (f[2] != "upgrade" && f[2] != "install") || f[0].size() != 10 ||
      f[1].size() != 8) {
    return false;
  }
  std::tm tm{};
  auto number = [](std::string_view text) { return core::parseInt<int>(text, {0, 9999}); };
  std::optional<int> year = number(f[0].substr(0, 4)), month = number(f[0].substr(5, 2)),
                     day = number(f[0].substr(8, 2)), hour = number(f[1].substr(0, 2)),
                     minute = number(f[1].substr(3, 2)), second = number(f[1].substr(6, 2));
  if (!year || !month || !day || !hour || !minute || !second) return false;
  // tm counts years from 1900 and months from zero, so 2027-01 becomes 127 and 0.
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  tm.tm_isdst = -1;  // dpkg writes the local time
  std::time_t t = std::mktime(&tm);
  if (t == -1) return false;
  out = {static_cast<std::int64_t>(t), std::string(f[2]), std::string(f[3]),
         f[4] == "<none>" ? "" : std::string(f[4]), std::string(f[5])};
  return true;
}

std::string lastUpgrades(const RecordPlaces& places,
                         const std::map<std::string, std::string>& versions,
                         std::map<std::string, Upgrade>& upgrades) {
  // The log, then dpkg.log.1, dpkg.log.2.gz and on, newest first, until
  // every package's last upgrade is found.
  std::string error;
  // Entries already in `upgrades` count towards the stop, so it should come in empty. The search
  // ends after 64 files even if some package is still without an upgrade.
  for (int n = 0; n < 64 && upgrades.size() < versions.size(); ++n) {
    std::string path = places.dpkgLog + (n == 0 ? "" : "." + std::to_string(n));
    struct stat st {};
    if (n >= 2 && lstat(path.c_str(), &st) != 0) path += ".gz";  // logrotate packs the older ones
    // A missing rotated copy is the normal end and no error. The current log is exempt, so its
    // absence shows up as a read error below.
    if (n != 0 && lstat(path.c_str(), &st) != 0) break;          // the log goes no further back
    std::string text;
    if (std::string why = readRecord(places, path, text); !why.empty()) {
      error = why;
      // Going on to older copies could pass off an earlier upgrade as the last one, since the
      // unread file may hold a later line.
      break;
    }
    // Within a file, the last line of a package is its latest.
    std::map<std::string, Upgrade> found;
    core::forEachLine(text, [&](std::string_view line) {
      LogLine l;
      if (!parseLogLine(line, l)) return;
      auto v = versions.find(packageName(l.package));
      // With 3.0.16 installed, a line from 3.0.14 to 3.0.15 is passed over: just the step that
      // brought the present version counts.
      if (v == versions.end() || v->second != l.to) return;
      found[v->first] = {l.from, l.at};
    });
    for (auto& [p, u] : found) upgrades.emplace(p, u);  // an older file never overrides
  }
  return error;
}

// Looks at the first stanza alone; fields after a blank line cannot make an origin a security one.
bool securityRelease(std::string_view release) {
  bool security = false;
  bool first = true;
  forEachStanza(
      release,
      [&](std::string_view field, std::string_view value) {
        if (!first) return;
        if (field == "Label" && value == "Debian-Security") security = true;
        if ((field == "Suite" || field == "Codename") && endsWith(value, "-security"))
          security = true;
      },
      [&] { first = false; });
  return security;
}

std::string securityPublished(const RecordPlaces& places,
                              const std::map<std::string, std::string>& versions, bool& known,
                              std::set<std::string>& published) {
  // Reset here, whereas `published` is added to and not cleared.
  known = false;
  std::vector<std::string> names = namesIn(places.aptLists);
  std::string error;
  for (const std::string& name : names) {
    std::string_view prefix;
    if (endsWith(name, "_InRelease"))
      prefix = std::string_view(name).substr(0, name.size() - 10);
    else if (endsWith(name, "_Release"))
      prefix = std::string_view(name).substr(0, name.size() - 8);
    else
      continue;
    std::string release;
    // An unreadable Release is passed over without an error, as it cannot be told whether its
    // origin matters.
    if (!readRecord(places, places.aptLists + "/" + name, release).empty()) continue;
    // An InRelease is signed: its stanza follows the signature's header.
    if (std::size_t at = release.find("\n\n");
        release.rfind("-----BEGIN", 0) == 0 && at != std::string::npos) {
      // Left in place, the header with its "Hash:" line would be the first stanza, and
      // securityRelease would then ignore the real one.
      release.erase(0, at + 2);
    }
    if (!securityRelease(release)) continue;
    for (const std::string& list : names) {
      // The added underscore keeps a suite apart from one whose name merely starts the same:
      // "x_bookworm_" does not match "x_bookworm-security_main...".
      if (list.rfind(std::string(prefix) + "_", 0) != 0 ||
          list.find("_Packages") == std::string::npos) {
        continue;
      }
      std::string text;
      if (std::string why = readRecord(places, places.aptLists + "/" + list, text); !why.empty()) {
        if (error.empty()) error = why;
        continue;
      }
      // Set after a list has been read, so an origin whose lists all fail leaves the question open
      // instead of answering no.
      known = true;
      std::string current, version;
      forEachStanza(
          text,
          [&](std::string_view field, std::string_view value) {
            if (field == "Package") current = value;
            if (field == "Version") version = value;
          },
          [&] {
            auto v = versions.find(current);
            // The version must be the installed one exactly; a security origin listing another
            // version of the package does not count.
            if (v != versions.end() && v->second == version) published.insert(current);
            current.clear();
            version.clear();
          });
    }
  }
  return error;
}

}  // namespace producer
