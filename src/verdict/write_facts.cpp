#include "verdict/write_facts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "core/each_line.h"
#include "core/terminal_text.h"
#include "verdict/escape.h"
#include "verdict/metric_names.h"
#include "verdict/pending_since.h"
#include "verdict/wording.h"

namespace verdict {

namespace {

const char* partName(Part part) {
  switch (part) {
    case Part::unchecked:
      return "unchecked";
    case Part::current:
      return "current";
    case Part::reboot:
      return "reboot";
    case Part::unknown:
      break;
  }
  return "unknown";
}

std::string quoted(std::string_view text) {
  // Built in place: GCC 12 warns falsely (-Wrestrict) on "\"" + std::string&&.
  std::string out = "\"";
  out += jsonEscape(text);
  out += '"';
  return out;
}

std::string jsonList(const std::vector<std::string>& entries) {
  std::string list = "[";
  for (const std::string& e : entries) {
    if (list.size() > 1) list += ", ";
    list += quoted(e);
  }
  return list + "]";
}

std::string jsonPart(Part part, const std::optional<std::string>& status,
                     const std::string& current, const std::string& expected) {
  return std::string("{\"state\": \"") + partName(part) +
         "\", \"status\": " + (status ? quoted(*status) : "null") +
         ", \"current\": " + quoted(current) + ", \"expected\": " + quoted(expected) + "}";
}

std::string orNull(const std::optional<std::int64_t>& t) { return t ? std::to_string(*t) : "null"; }

// needrestart's status as a number; -1 for a value that is none.
std::string statusNumber(const std::string& v) {
  if (v.size() == 1 && v[0] >= '0' && v[0] <= '9') return v;
  return "-1";
}

void series(std::string& out, const char* name, const char* help, const std::string& value,
            const std::string& labels = "") {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  out += name + labels + " " + value + "\n";
}

std::string versionLabels(const std::string& current, const std::string& expected) {
  return "{current=\"" + promEscape(current) + "\",expected=\"" + promEscape(expected) + "\"}";
}

std::string jsonTimes(const std::map<std::string, std::int64_t>& items) {
  std::string out = "{";
  for (const auto& [name, t] : items) {
    if (out.size() > 1) out += ", ";
    out += quoted(name) + ": " + std::to_string(t);
  }
  return out + "}";
}

std::string jsonSince(const Since& since) {
  return "{\"reboot\": " + orNull(since.reboot) + ", \"services\": " + jsonTimes(since.services) +
         ", \"containers\": " + jsonTimes(since.containers) +
         ", \"sessions\": " + jsonTimes(since.sessions) + "}";
}

void pendingSince(std::string& out, const Since& since) {
  static constexpr const char* kName = metric::kPendingSince;
  out += std::string("# HELP ") + kName +
         " When each pending item was first seen pending: the reboot, and each service, "
         "container and session.\n# TYPE " +
         kName + " gauge\n";
  if (since.reboot)
    out += std::string(kName) + "{kind=\"reboot\"} " + std::to_string(*since.reboot) + "\n";
  auto items = [&](const char* kind, const std::map<std::string, std::int64_t>& times) {
    for (const auto& [name, t] : times) {
      out += std::string(kName) + "{kind=\"" + kind + "\",name=\"" + promEscape(name) + "\"} " +
             std::to_string(t) + "\n";
    }
  };
  items("service", since.services);
  items("container", since.containers);
  items("session", since.sessions);
}

}  // namespace

std::string factsJson(const Facts& f, const RunInfo& run, const Judgement& j) {
  std::string out = "{\n";
  auto field = [&](const char* name, const std::string& value, bool last = false) {
    out += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  field("format", "1");
  field("status", std::to_string(static_cast<int>(j.status)));
  field("status_text", quoted(statusWord(j.status)));
  field("summary", quoted(j.summary));
  field("checked_at", std::to_string(run.checkedAt));
  field("last_success_at", orNull(run.lastSuccessAt));
  field("last_run_ok", run.error.empty() ? "true" : "false");
  field("error", run.error.empty() ? "null" : quoted(run.error));
  field("stale_after", std::to_string(run.staleAfter));
  // The status file's derived times: when the reboot and the oldest restart
  // were first seen pending (null: not pending, or not known).
  field("reboot_since", orNull(run.since ? run.since->reboot : std::nullopt));
  field("restarts_since", orNull(run.since ? oldestRestart(*run.since) : std::nullopt));
  field("kernel", jsonPart(j.kernel, f.kSta, f.kCur, f.kExp));
  field("microcode", jsonPart(j.microcode, f.ucSta, f.ucCur, f.ucExp));
  field("services", jsonList(f.services));
  field("containers", jsonList(f.containers));
  field("sessions", jsonList(f.sessions));
  field("lines_not_understood", std::to_string(f.notUnderstood), !run.since);
  if (run.since) field("since", jsonSince(*run.since), true);
  return out + "}\n";
}

std::string zabbixJson(const Facts& f, const RunInfo& run, const Judgement& j) {
  // What every field but the list may take at most: the summary is cut,
  // every other value a number or a word.
  constexpr std::size_t kSummaryMax = 1024;
  constexpr std::size_t kNameMax = 200;
  std::string out = "{\n";
  auto field = [&](const char* name, const std::string& value) {
    out += std::string("  \"") + name + "\": " + value + ",\n";
  };
  std::optional<std::int64_t> oldest = run.since ? oldestRestart(*run.since) : std::nullopt;
  std::optional<std::int64_t> reboot = run.since ? run.since->reboot : std::nullopt;
  field("format", "1");
  field("status", std::to_string(static_cast<int>(j.status)));
  field("status_text", quoted(statusWord(j.status)));
  field("summary", quoted(core::terminalLine(j.summary, kSummaryMax)));
  field("checked_at", std::to_string(run.checkedAt));
  field("last_success_at", orNull(run.lastSuccessAt));
  field("last_run_ok", run.error.empty() ? "true" : "false");
  field("stale_after", std::to_string(run.staleAfter));
  field("reboot_since", orNull(reboot));
  field("restarts_since", orNull(oldest));
  field("services", std::to_string(f.services.size()));
  field("containers", std::to_string(f.containers.size()));
  field("sessions", std::to_string(f.sessions.size()));
  field("lines_not_understood", std::to_string(f.notUnderstood));
  // Each pending item with when it was first seen, while the file stays
  // under its bound; room is kept for the count of the rest and the end.
  constexpr std::size_t kTail = 64;
  std::string pending;
  std::size_t leftOut = 0;
  const Since none;
  const Since& since = run.since ? *run.since : none;
  auto items = [&](const char* kind, const std::vector<std::string>& names,
                   const std::map<std::string, std::int64_t>& times) {
    for (const std::string& name : names) {
      std::string first = "null";
      if (auto at = times.find(name); at != times.end()) first = std::to_string(at->second);
      std::string item = std::string("{\"kind\": \"") + kind +
                         "\", \"name\": " + quoted(core::terminalLine(name, kNameMax)) +
                         ", \"since\": " + first + "}";
      if (leftOut != 0 || out.size() + pending.size() + item.size() + 4 + kTail > kZabbixMax) {
        ++leftOut;
        continue;
      }
      pending += (pending.empty() ? "\n    " : ",\n    ") + item;
    }
  };
  items("service", f.services, since.services);
  items("container", f.containers, since.containers);
  items("session", f.sessions, since.sessions);
  out += "  \"pending\": [" + pending + (pending.empty() ? "" : "\n  ") + "],\n";
  out += "  \"pending_left_out\": " + std::to_string(leftOut) + "\n}\n";
  return out;
}

std::string factsProm(const Facts& f, const RunInfo& run, const Judgement& j) {
  std::string out;
  series(out, metric::kStatus,
         "Restart verdict: 0 all clear, 1 restarts pending, 2 reboot pending, 3 unknown.",
         std::to_string(static_cast<int>(j.status)));
  series(out, metric::kServices, "Services that still run outdated code.",
         std::to_string(f.services.size()));
  series(out, metric::kContainers, "Containers that still run outdated code.",
         std::to_string(f.containers.size()));
  series(out, metric::kSessions, "User sessions that still run outdated code.",
         std::to_string(f.sessions.size()));
  series(out, metric::kNotUnderstood, "Lines of the report that were not understood.",
         std::to_string(f.notUnderstood));
  // The versions only on info series: a newer pending kernel must not start
  // a new status series, which would reset an alert's "for:".
  if (f.kSta) {
    series(out, metric::kKernelStatus,
           "needrestart's kernel status: 0 unknown, 1 current, 2 ABI-compatible upgrade, "
           "3 version upgrade pending; -1 any other value.",
           statusNumber(*f.kSta));
    series(out, metric::kKernelInfo, "The running and the expected kernel.", "1",
           versionLabels(f.kCur, f.kExp));
  }
  if (f.ucSta) {
    series(out, metric::kMicrocodeStatus,
           "needrestart's microcode status: 0 unknown, 1 current, 2 obsolete; -1 any other value.",
           statusNumber(*f.ucSta));
    series(out, metric::kMicrocodeInfo, "The running and the expected microcode.", "1",
           versionLabels(f.ucCur, f.ucExp));
  }
  series(out, metric::kLastRun, "When the last check ran.", std::to_string(run.checkedAt));
  series(out, metric::kLastRunSuccess, "Whether the last check succeeded.",
         run.error.empty() ? "1" : "0");
  if (run.lastSuccessAt) {
    series(out, metric::kLastSuccess, "When the last check that succeeded ran.",
           std::to_string(*run.lastSuccessAt));
  }
  series(out, metric::kStaleAfter, "Age after which the verdict counts as stale.",
         std::to_string(run.staleAfter));
  if (run.since) pendingSince(out, *run.since);
  return out;
}

std::string bannerText(const Judgement& j, const RunInfo& run, const Facts& f) {
  constexpr std::size_t kWidth = 200;
  std::string out =
      "\nRestart verdict (checked " + utcTime(run.checkedAt) + "): " + j.summary + "\n";
  std::size_t shown = 0, more = 0;
  auto line = [&](std::string_view text) {
    if (shown == kBannerLines) {
      ++more;
      return;
    }
    out += core::terminalLine(text, kWidth) + "\n";
    ++shown;
  };
  auto list = [&](std::string_view heading, const std::vector<std::string>& items) {
    if (items.empty()) return;
    line(heading);
    for (const std::string& item : items) line(item);
  };
  list("Services to restart:", f.services);
  list("Containers to restart:", f.containers);
  list("User sessions to restart:", f.sessions);
  if (more != 0) out += "... and " + std::to_string(more) + " more lines\n";
  return out;
}

std::string detailsText(std::string_view verdict) {
  std::string out;
  std::size_t shown = 0, more = 0;
  core::forEachLine(verdict, [&](std::string_view line) {
    if (shown == kLongOutputLines) {
      ++more;
      return;
    }
    out += core::terminalLine(line, 4096) + "\n";
    ++shown;
  });
  std::replace(out.begin(), out.end(), '|', '!');
  if (more != 0) out += "... and " + std::to_string(more) + " more lines\n";
  return out;
}

}  // namespace verdict
