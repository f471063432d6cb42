#include "producer/publish_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/parse_int.h"
#include "producer/safe_files.h"

namespace producer {

namespace {

constexpr char kCurrent[] = "current";
constexpr char kMetrics[] = "restart_verdict.prom";
constexpr char kAttempt[] = "attempt";
// Temporary metrics files start with this; node_exporter reads only *.prom.
constexpr char kMetricsTmp[] = ".restart_verdict.";
// The files that keep their names in the state directory, for jq, scripts
// and admins, each one link through `current`.
constexpr const char* kCompatNames[] = {"verdict.json", "report", "verdict",
                                        "status",       "banner", "zabbix.json"};

bool startsWith(const std::string& s, std::string_view prefix) { return s.rfind(prefix, 0) == 0; }

// Enough for the largest report needrestart gives for a host.
constexpr std::size_t kMaxStateFile = std::size_t{1} << 30;

bool readFile(int dir, const std::string& name, std::string& text) {
  return core::readRegularFile(dir, name, text, kMaxStateFile);
}

std::optional<std::int64_t> parseTime(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return core::parseInt<std::int64_t>(text);
}

bool isRunName(const std::string& name) {
  return startsWith(name, "run-") && name.find('/') == std::string::npos;
}

}  // namespace

LastGood readLastGood(int state) {
  LastGood last;
  core::Fd run;
  std::string target = linkTarget(state, kCurrent);
  if (isRunName(target)) {
    run = core::Fd(openat(state, target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (run) last.dir = target;
  }
  int from = run ? run.get() : state;
  std::string text;
  if (!readFile(from, "report", last.report)) last.report.clear();
  if (!readFile(from, "verdict", last.verdict)) last.verdict.clear();
  if (!readFile(from, "since", last.since)) last.since.clear();
  if (readFile(from, "last-success", text)) last.lastSuccessAt = parseTime(text);
  return last;
}

Failure publishRun(int state, const std::string& runName, const RunFiles& files) {
  if (mkdirat(state, runName.c_str(), 0755) != 0) {
    return Failure(core::errorText("cannot create " + runName, errno));
  }
  core::Fd run(openat(state, runName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!run) return Failure(core::errorText("cannot open " + runName, errno));
  if (fchmod(run.get(), 0755) != 0) {
    return Failure(core::errorText("cannot set the mode of " + runName, errno));
  }

  const std::pair<const char*, const std::string*> texts[] = {
      {"report", &files.report}, {"verdict", &files.verdict},   {"verdict.json", &files.json},
      {"status", &files.status}, {"banner", &files.banner},     {"details", &files.details},
      {"since", &files.since},   {"zabbix.json", &files.zabbix}};
  for (auto [name, text] : texts) {
    if (Failure why = writeNewFile(run.get(), name, *text)) return why;
  }
  if (files.lastSuccessAt) {
    Failure why =
        writeNewFile(run.get(), "last-success", std::to_string(*files.lastSuccessAt) + "\n");
    if (why) return why;
  }
  if (Failure why = syncDirectory(run.get(), runName)) return why;

  if (Failure why = replaceSymlink(state, kCurrent, runName)) return why;
  for (const char* name : kCompatNames) {
    std::string target = std::string(kCurrent) + "/" + name;
    if (linkTarget(state, name) == target) continue;
    if (Failure why = replaceSymlink(state, name, target)) return why;
  }
  return syncDirectory(state, "the state directory");
}

void removeLeftovers(int state, const std::string& keep, const std::string& previous) {
  for (const std::string& name : directoryEntries(state)) {
    bool staleRun = isRunName(name) && name != keep && name != previous;
    // .run.* and the plain files are what earlier versions kept here (a
    // run's fresh-until too, which nothing reads any more).
    bool old = startsWith(name, ".link.") || startsWith(name, ".run.") || name == "lock" ||
               name == "last-success" || name == "fresh-until";
    if (staleRun || old) removeTree(state, name);
  }
}

Failure publishMetrics(const std::string& dir, const std::string& text) {
  core::Fd fd;
  if (Failure why = openDirectory(dir, false, fd)) return why.within("cannot publish metrics");
  // What a killed run left; one check runs at a time.
  for (const std::string& name : directoryEntries(fd.get())) {
    if (startsWith(name, kMetricsTmp)) unlinkat(fd.get(), name.c_str(), 0);
  }
  return replaceFile(fd.get(), kMetrics, std::string(kMetricsTmp) + "prom.", text)
      .within("cannot publish metrics in " + dir);
}

Failure withdrawMetrics(const std::string& dir) {
  core::Fd fd;
  if (Failure why = openDirectory(dir, false, fd)) return why;
  if (unlinkat(fd.get(), kMetrics, 0) != 0 && errno != ENOENT) {
    return Failure(core::errorText("cannot remove " + dir + "/" + kMetrics, errno));
  }
  return {};
}

Failure noteAttempt(int runtime, const std::string& text) {
  return replaceFile(runtime, kAttempt, ".attempt.", text).within("cannot note the attempt");
}

Failure holdMetrics(int runtime, const std::string& text) {
  return replaceFile(runtime, kMetrics, kMetricsTmp, text).within("cannot hold the metrics");
}

bool heldMetrics(int runtime, std::string& text) { return readFile(runtime, kMetrics, text); }

void forgetRuntime(int runtime) {
  unlinkat(runtime, kMetrics, 0);
  unlinkat(runtime, kAttempt, 0);
}

}  // namespace producer
