/*
 * Publishes a check's results and metrics, and later withdraws them, working relative to open
 * directory descriptors. publishRun fills a private run directory and only then points `current`
 * at it; readLastGood follows that link back, and applyAccess opens the same run to a group.
 * Metrics take a second route: holdMetrics parks them in the runtime directory, heldMetrics
 * fetches them, and sendMetrics places them in the configured directory. The note in
 * `metrics-home` carries the placed file's identity from one call to the next, so that a later
 * move or removal touches that file alone. A Failure that tests true means the step failed.
 */
#include "producer/publish_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/each_line.h"
#include "core/file_io.h"
#include "core/parse_int.h"
#include "core/paths.h"
#include "producer/safe_files.h"

namespace producer {

namespace {

constexpr char kCurrent[] = "current";
constexpr char kMetrics[] = "restart_verdict.prom";
constexpr char kAttempt[] = "attempt";
constexpr char kMetricsHome[] = "metrics-home";
// Temporary metrics files start with this; node_exporter reads only *.prom.
constexpr char kMetricsTmp[] = ".restart_verdict.";
// The files that keep their names in the state directory, for jq, scripts
// and admins, each one link through `current`.
constexpr const char* kCompatNames[] = {"verdict.json", "report", "verdict",
                                        "status",       "banner", "zabbix.json"};

// Searching backwards from position 0 can match only at the start, so the rest of the string is
// never scanned.
bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Enough for the largest report needrestart gives for a host.
constexpr std::size_t kMaxStateFile = std::size_t{1} << 30;

bool readFile(int dir, const std::string& name, std::string& text) {
  return core::readRegularFile(dir, name, text, kMaxStateFile);
}

// publishRun ends the number with a newline, which has to go before parsing: "1800000000\n" is
// read as 1800000000.
std::optional<std::int64_t> parseTime(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return core::parseInt<std::int64_t>(text);
}

// Without a slash the name can only be a direct child of the state directory: "run-1/../x" is
// refused, and so is the empty target of a missing link. Both the reading of `current` and the
// removal of old runs rely on this.
bool isRunName(const std::string& name) {
  return startsWith(name, "run-") && name.find('/') == std::string::npos;
}

}  // namespace

LastGood readLastGood(int state) {
  LastGood last;
  core::Fd run;
  std::string target = linkTarget(state, kCurrent);
  if (isRunName(target)) {
    // O_NOFOLLOW refuses a run name that is itself a link. `last.dir` is set only once the
    // directory is open, so it never names a run that could not be entered.
    run = core::Fd(openat(state, target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (run) last.dir = target;
  }
  int from = run ? run.get() : state;
  std::string text;
  // Clearing drops whatever a failed read may have left behind. A missing file and an empty one
  // therefore look the same to the caller.
  if (!readFile(from, "report", last.report)) last.report.clear();
  if (!readFile(from, "verdict", last.verdict)) last.verdict.clear();
  if (!readFile(from, "since", last.since)) last.since.clear();
  if (!readFile(from, "why", last.why)) last.why.clear();
  if (readFile(from, "last-success", text)) last.lastSuccessAt = parseTime(text);
  return last;
}

Failure publishRun(int state, const std::string& runName, const RunFiles& files,
                   const Access& access) {
  // mkdirat fails if the name exists, so a run never mixes its files with those of another. Mode
  // 0700 keeps other users out until the wanted mode is set through the descriptor.
  if (mkdirat(state, runName.c_str(), 0700) != 0) {
    return Failure(core::errorText("cannot create " + runName, errno));
  }
  core::Fd run(openat(state, runName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run) return Failure(core::errorText("cannot open " + runName, errno));
  // Unlike the mode given to mkdirat, this one is not reduced by the process's umask.
  if (fchmod(run.get(), access.dirMode) != 0) {
    return Failure(core::errorText("cannot set the mode of " + runName, errno));
  }

  const std::pair<const char*, const std::string*> texts[] = {
      {"report", &files.report}, {"verdict", &files.verdict},    {"verdict.json", &files.json},
      {"status", &files.status}, {"banner", &files.banner},      {"details", &files.details},
      {"since", &files.since},   {"zabbix.json", &files.zabbix}, {"why", &files.why},
      {"plan", &files.plan},     {"fleet", &files.fleet}};
  // An error here returns before `current` is touched: readers keep the previous run, and the
  // half-filled directory is left for removeLeftovers.
  for (auto [name, text] : texts) {
    if (Failure why = writeNewFile(run.get(), name, *text, access.fileMode)) return why;
  }
  // Without a known success the file is not written at all, which readLastGood hands on as no
  // value.
  if (files.lastSuccessAt) {
    Failure why = writeNewFile(run.get(), "last-success",
                               std::to_string(*files.lastSuccessAt) + "\n", access.fileMode);
    if (why) return why;
  }
  // The run's entries must be on disk before the switch, or a power loss could leave `current`
  // naming a run with files missing.
  if (Failure why = syncDirectory(run.get(), runName)) return why;

  // This is the moment of publication. An error returned from here on no longer means that the old
  // run is still the visible one.
  if (Failure why = replaceSymlink(state, kCurrent, runName)) return why;
  for (const char* name : kCompatNames) {
    std::string target = std::string(kCurrent) + "/" + name;
    // The links go through `current`, for example `report` to `current/report`, so they stay right
    // from run to run and are replaced only where they are missing or differ.
    if (linkTarget(state, name) == target) continue;
    if (Failure why = replaceSymlink(state, name, target)) return why;
  }
  return syncDirectory(state, "the state directory");
}

Failure accessFor(const std::string& stateGroup, Access& access, const std::string& groupFile) {
  access = {};
  if (stateGroup.empty()) return {};
  // The narrow modes are set before the group is looked up, so that a caller who carries on after
  // the failure below still has 0750 and 0640 and no group.
  access = {0750, 0640, std::nullopt};
  std::string text;
  if (core::readRegularFile(AT_FDCWD, groupFile, text, 16 << 20)) {
    core::forEachLine(text, [&](std::string_view line) {
      // A line reads name:password:gid:members. In "restart:x:998:" the colons stand at 7, 9 and
      // 13, so the gid is the 3 characters from 10, "998". Groups known only to another source
      // than this file are not found.
      std::size_t c1 = line.find(':'), c2 = line.find(':', c1 + 1), c3 = line.find(':', c2 + 1);
      if (c3 == std::string_view::npos || line.substr(0, c1) != stateGroup) return;
      if (std::optional<gid_t> gid = core::parseInt<gid_t>(line.substr(c2 + 1, c3 - c2 - 1))) {
        access.group = gid;
      }
    });
  }
  if (access.group) return {};
  return Failure("STATE_GROUP '" + stateGroup + "' is no group of this host (" + groupFile +
                 "): the state is root's alone until it is");
}

Failure applyAccess(int state, int runtime, const Access& access) {
  // Everyone's again (STATE_GROUP emptied): the group the producer's own
  // files have (root's, for root), and the directories' modes, which the
  // files' follow. The owner stays: these are the producer's own.
  gid_t gid = access.group.value_or(getegid());
  // An owner of -1 tells chown to leave the user as it is.
  constexpr uid_t kSameOwner = static_cast<uid_t>(-1);
  // A missing name counts as done, and a link is left alone, since fchmodat would change the mode
  // of its target. The group is changed before the mode, so that bits meant for the new group are
  // not opened to the old one.
  auto give = [&](int dir, const char* name, mode_t mode) -> Failure {
    struct stat st {};
    if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return {};  // not there
    if (S_ISLNK(st.st_mode)) return {};
    if (fchownat(dir, name, kSameOwner, gid, AT_SYMLINK_NOFOLLOW) != 0 ||
        fchmodat(dir, name, mode, 0) != 0) {
      return Failure(
          core::errorText(std::string("cannot give ") + name + " to STATE_GROUP", errno));
    }
    return {};
  };
  if (fchown(state, kSameOwner, gid) != 0 || fchmod(state, access.dirMode) != 0) {
    return Failure(core::errorText("cannot give the state to STATE_GROUP", errno));
  }
  // Only the run that `current` names is handed over; older runs keep the group and modes they
  // had.
  std::string target = linkTarget(state, kCurrent);
  if (isRunName(target)) {
    if (Failure why = give(state, target.c_str(), access.dirMode)) return why;
    core::Fd run(openat(state, target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    for (const std::string& name : run ? directoryEntries(run.get()) : std::vector<std::string>{}) {
      if (Failure why = give(run.get(), name.c_str(), access.fileMode)) return why;
    }
  }
  // A negative descriptor means that there is no runtime directory to hand over. Of the files in
  // it only the attempt is given away, so held metrics keep their 0600.
  if (runtime >= 0) {
    if (fchown(runtime, kSameOwner, gid) != 0 || fchmod(runtime, access.dirMode) != 0) {
      return Failure(core::errorText("cannot give the runtime directory to STATE_GROUP", errno));
    }
    if (Failure why = give(runtime, kAttempt, access.fileMode)) return why;
  }
  return {};
}

void withdrawRun(int state) {
  // Results are ignored on purpose: a link that is already gone is as good as removed, so the call
  // can be repeated.
  for (const char* name : kCompatNames) unlinkat(state, name, 0);
  unlinkat(state, kCurrent, 0);
}

void removeLeftovers(int state, const std::string& keep, const std::string& previous) {
  for (const std::string& name : directoryEntries(state)) {
    // An empty `previous` spares nothing, as no run name is empty.
    bool staleRun = isRunName(name) && name != keep && name != previous;
    // .run.* and the plain files are what earlier versions kept here (a
    // run's fresh-until too, which nothing reads any more).
    bool old = startsWith(name, ".link.") || startsWith(name, ".run.") ||
               startsWith(name, ".metrics-home.") || name == "lock" || name == "last-success" ||
               name == "fresh-until";
    // The dots matter: ".metrics-home." matches the temporary files of noteMetricsHome but not the
    // note `metrics-home`, and "lock" is compared whole, so the `.lock` in use stays.
    if (staleRun || old) removeTree(state, name);
  }
}

Failure publishMetrics(const std::string& dir, const std::string& text, MetricsHome* placed) {
  core::Fd fd;
  if (Failure why = openDirectory(dir, false, fd)) return why.within("cannot publish metrics");
  // What a killed run left; one check runs at a time.
  for (const std::string& name : directoryEntries(fd.get())) {
    // The leading dot keeps the published restart_verdict.prom out of this sweep.
    if (startsWith(name, kMetricsTmp)) unlinkat(fd.get(), name.c_str(), 0);
  }
  // The temporary name begins with kMetricsTmp as well, so the sweep above finds it if this run is
  // killed before the rename.
  Failure why = replaceFile(fd.get(), kMetrics, std::string(kMetricsTmp) + "prom.", text)
                    .within("cannot publish metrics in " + dir);
  struct stat st {};
  // The identity is read after the rename, when the name already stands for the new file. If that
  // fails, `placed` stays as the caller passed it.
  if (!why && placed != nullptr && fstatat(fd.get(), kMetrics, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    *placed = {dir, st.st_dev, st.st_ino};
  }
  return why;
}

std::optional<MetricsHome> readMetricsHome(int state) {
  std::string text;
  if (!core::readRegularFile(state, kMetricsHome, text, 1 << 16)) return std::nullopt;
  // "DEV INO\nDIRECTORY": the directory is the rest, whatever it holds.
  std::size_t lf = text.find('\n');
  // For "64769 1234\n/srv/m" the space is at 5 and the line feed at 10: the device is characters 0
  // to 4, the inode 6 to 9, and the directory starts at 11.
  std::size_t space = text.find(' ');
  // The comparison also covers a missing space, since npos is larger than any position, and a
  // first space that belongs to the directory's name.
  if (lf == std::string::npos || space > lf) return std::nullopt;
  auto dev = core::parseInt<std::uint64_t>(std::string_view(text).substr(0, space));
  auto ino =
      core::parseInt<std::uint64_t>(std::string_view(text).substr(space + 1, lf - space - 1));
  if (!dev || !ino || lf + 1 >= text.size()) return std::nullopt;
  return MetricsHome{text.substr(lf + 1), *dev, *ino};
}

namespace {

Failure noteMetricsHome(int state, const std::optional<MetricsHome>& home) {
  if (!home) {
    // A note that is already absent is the wanted result, not an error.
    if (unlinkat(state, kMetricsHome, 0) != 0 && errno != ENOENT) {
      return Failure(core::errorText(std::string("cannot remove ") + kMetricsHome, errno));
    }
    return {};
  }
  // No newline follows the directory, because readMetricsHome takes the rest of the text as it is
  // and would make it part of the path.
  return replaceFile(
      state, kMetricsHome, ".metrics-home.",
      std::to_string(home->dev) + " " + std::to_string(home->ino) + "\n" + home->dir);
}

// Removes the file `home` names while it is that very file.
Failure takeBack(const MetricsHome& home) {
  core::Fd fd;
  if (Failure why = openDirectory(home.dir, false, fd)) {
    struct stat st {};
    // A directory that is gone took the file with it.
    if (lstat(home.dir.c_str(), &st) != 0 && errno == ENOENT) return {};
    return why.within("cannot take back the metrics published before");
  }
  struct stat st {};
  // A file that someone else has since renamed into place bears the same name but another inode,
  // and must be left where it is.
  if (fstatat(fd.get(), kMetrics, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != home.dev ||
      st.st_ino != home.ino) {
    return {};  // gone, or another program's file now
  }
  if (unlinkat(fd.get(), kMetrics, 0) != 0 && errno != ENOENT) {
    return Failure(core::errorText("cannot take back " + home.dir + "/" + kMetrics, errno));
  }
  return {};
}

}  // namespace

Failure sendMetrics(int state, const std::string& dir, const std::string& text) {
  std::optional<MetricsHome> home = readMetricsHome(state);
  Failure why;
  // In an unchanged directory nothing is taken back first: publishMetrics renames the new file
  // over the old one, so the metrics are never absent in between.
  if (home && (dir.empty() || !core::samePlace(home->dir, dir))) {
    why = takeBack(*home);
    // The old home is forgotten only once its file is dealt with. With an empty `dir`, a failure
    // thus leaves the note in place and the next call tries again.
    if (!why) home.reset();
  }
  if (!dir.empty()) {
    MetricsHome placed;
    Failure published = publishMetrics(dir, text, &placed);
    // If publishing fails in the same directory, `home` still describes the earlier file, which
    // remains there.
    if (!published) home = placed;
    why = why ? (published ? Failure(why.why() + "; " + published.why()) : why) : published;
  }
  // The note is written whatever happened above, but an earlier failure is the one reported.
  if (Failure noted = noteMetricsHome(state, home)) return why ? why : noted;
  return why;
}

Failure takeBackMetrics(int state) {
  std::optional<MetricsHome> home = readMetricsHome(state);
  if (!home) return {};
  // The file goes before the note. If it cannot be removed, the note survives and a later call
  // still knows what to take back.
  if (Failure why = takeBack(*home)) return why;
  return noteMetricsHome(state, std::nullopt);
}

Failure withdrawMetrics(const std::string& dir) {
  core::Fd fd;
  if (Failure why = openDirectory(dir, false, fd)) return why;
  // Removes by name alone, without the identity check of takeBack, and so also reaches a file that
  // no note describes.
  if (unlinkat(fd.get(), kMetrics, 0) != 0 && errno != ENOENT) {
    return Failure(core::errorText("cannot remove " + dir + "/" + kMetrics, errno));
  }
  return {};
}

Failure noteAttempt(int runtime, const std::string& text, mode_t mode) {
  return replaceFile(runtime, kAttempt, ".attempt.", text, mode).within("cannot note the attempt");
}

namespace {

// The held metrics of the service's run that systemd names
// ($INVOCATION_ID, which its last step is given too): a step finds only its
// own check's, never an older one that could not be taken away.
std::string heldName() {
  std::string invocation = core::envOr("INVOCATION_ID", "");
  // Allowing only lowercase hexadecimal digits keeps slashes and dots from the environment out of
  // the file name. An ID of "0af3" gives restart_verdict.0af3.prom; a missing, overlong or
  // otherwise unfit one falls back to restart_verdict.prom. Writer and reader both ask here, so
  // they agree only when run with the same variable.
  bool plain = !invocation.empty() && invocation.size() <= 64 &&
               invocation.find_first_not_of("0123456789abcdef") == std::string::npos;
  return plain ? "restart_verdict." + invocation + ".prom" : kMetrics;
}

}  // namespace

Failure holdMetrics(int runtime, const std::string& text) {
  // Root's alone: they name what is pending, which STATE_GROUP may keep
  // from other users.
  return replaceFile(runtime, heldName(), kMetricsTmp, text, 0600)
      .within("cannot hold the metrics");
}

bool heldMetrics(int runtime, std::string& text) { return readFile(runtime, heldName(), text); }

std::optional<verdict::Attempt> readAttempt(int runtime) {
  std::string text;
  verdict::Attempt attempt;
  // A record that cannot be read and one that cannot be parsed are treated alike, so callers need
  // to handle just one empty case.
  if (!core::readRegularFile(runtime, kAttempt, text, 1 << 16) ||
      !verdict::parseAttempt(text, attempt)) {
    return std::nullopt;
  }
  return attempt;
}

void forgetHeldMetrics(int runtime) {
  for (const std::string& name : directoryEntries(runtime)) {
    // This matches the files of every invocation and the plain restart_verdict.prom, where prefix
    // and suffix share the dot. Temporary files, which start with a dot, do not match. The size
    // test keeps `size() - 5` from wrapping around.
    if (startsWith(name, "restart_verdict.") && name.size() > 5 &&
        name.compare(name.size() - 5, 5, ".prom") == 0) {
      unlinkat(runtime, name.c_str(), 0);
    }
  }
}

void forgetRuntime(int runtime) {
  forgetHeldMetrics(runtime);
  unlinkat(runtime, kAttempt, 0);
}

}  // namespace producer
