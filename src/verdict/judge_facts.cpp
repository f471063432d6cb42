#include "verdict/judge_facts.h"

#include <cstring>
#include <ctime>
#include <string_view>

#include "core/terminal_text.h"
#include "verdict/pending_since.h"
#include "verdict/wording.h"

namespace verdict {

namespace {

// Report texts in the summary are cut to this many bytes.
constexpr std::size_t kShown = 64;

// needrestart's kernel statuses: 1 current, 2 an ABI-compatible upgrade and
// 3 a new version waiting for a reboot, 0 when it could not tell (no kernel
// image found: a VM booted with an external kernel).
Part kernelPart(const Facts& f) {
  if (!f.kSta) return Part::unchecked;
  if (*f.kSta == "1") return Part::current;
  if (*f.kSta == "2" || *f.kSta == "3") return Part::reboot;
  return Part::unknown;
}

// Microcode: 1 current, 2 obsolete, 0 when it could not tell.
Part microcodePart(const Facts& f) {
  if (!f.ucSta) return Part::unchecked;
  if (*f.ucSta == "1") return Part::current;
  if (*f.ucSta == "2") return Part::reboot;
  return Part::unknown;
}

// A version as the report gave it; needrestart may name none.
std::string named(const std::string& version) {
  return version.empty() ? "(not named)" : core::oneLine(version, kShown);
}

void add(std::string& summary, const std::string& part) {
  if (!summary.empty()) summary += "; ";
  summary += part;
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// " for 3 hours": how long an item has been pending, when the producer's
// history tells and it is a minute or more.
std::string pendingFor(const RunInfo& run, std::optional<std::int64_t> since) {
  if (!since || run.checkedAt - *since < 60) return "";
  return " for " + ageWords(run.checkedAt - *since);
}

std::string restartsPending(const PendingCounts& n, const RunInfo& run) {
  std::string list;
  auto item = [&](std::size_t n, const char* one, const char* many) {
    if (n == 0) return;
    if (!list.empty()) list += ", ";
    list += counted(n, one, many);
  };
  item(n.services, "service", "services");
  item(n.containers, "container", "containers");
  item(n.sessions, "session", "sessions");
  return list.empty() ? ""
                      : "restarts pending" +
                            pendingFor(run, run.since ? oldestRestart(*run.since) : std::nullopt) +
                            ": " + list;
}

}  // namespace

PendingCounts countsOf(const Facts& f) {
  return {f.services.size(), f.containers.size(), f.sessions.size()};
}

Judgement judgeFacts(const Facts& f, const RunInfo& run) { return judgeFacts(f, countsOf(f), run); }

Judgement judgeFacts(const Facts& f, const PendingCounts& pending, const RunInfo& run) {
  Judgement j{Status::ok, kernelPart(f), microcodePart(f), ""};
  bool failed = !run.error.empty();
  bool reboot = j.kernel == Part::reboot || j.microcode == Part::reboot;
  bool unclear = j.kernel == Part::unknown || j.microcode == Part::unknown ||
                 f.notUnderstood != 0 || f.readError != 0;
  std::string restarts = restartsPending(pending, run);
  std::string rebootFor = pendingFor(run, run.since ? run.since->reboot : std::nullopt);

  if (failed) {
    add(j.summary, "last check failed at " + utcTime(run.checkedAt) + ": " +
                       core::oneLine(run.error, 2 * kShown));
    if (run.lastSuccessAt) add(j.summary, "the last good verdict follows");
  }
  // needrestart's batch report always starts with its version: a report
  // without it is empty or cut, and says nothing about the host.
  if (!f.verSeen && !failed) add(j.summary, "not a complete needrestart report");
  if (j.kernel == Part::reboot) {
    add(j.summary, "reboot pending" + rebootFor + ": kernel " + named(f.kExp) + " expected, " +
                       named(f.kCur) + " running");
  }
  if (j.microcode == Part::reboot) {
    add(j.summary, "reboot pending" + rebootFor + ": microcode " + named(f.ucExp) + " expected, " +
                       named(f.ucCur) + " running");
  }
  if (j.kernel == Part::unknown) {
    add(j.summary, "kernel status unknown (" + core::oneLine(f.kSta.value_or(""), kShown) + ")");
  }
  if (j.microcode == Part::unknown) {
    add(j.summary,
        "microcode status unknown (" + core::oneLine(f.ucSta.value_or(""), kShown) + ")");
  }
  if (f.notUnderstood != 0) {
    add(j.summary, counted(f.notUnderstood, "report line", "report lines") + " not understood");
  }
  if (f.readError != 0) {
    add(j.summary, std::string("report cut short: ") + std::strerror(f.readError));
  }
  if (!restarts.empty()) add(j.summary, restarts);
  if (j.summary.empty()) j.summary = "no restarts pending";
  if (j.kernel == Part::unchecked && !failed && f.verSeen) add(j.summary, "kernel not checked");

  if (failed) {
    j.status = Status::unknown;
  } else if (!f.verSeen) {
    j.status = Status::unknown;
  } else if (reboot) {
    j.status = Status::reboot;
  } else if (unclear) {
    j.status = Status::unknown;
  } else if (!restarts.empty()) {
    j.status = Status::restarts;
  }
  return j;
}

}  // namespace verdict
