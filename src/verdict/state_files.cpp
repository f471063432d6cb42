#include "verdict/state_files.h"

#include <algorithm>

#include "core/each_line.h"
#include "core/parse_int.h"
#include "core/terminal_text.h"
#include "verdict/escape.h"
#include "verdict/pending_since.h"
#include "verdict/wording.h"

namespace verdict {

namespace {

// Texts from elsewhere (a failed attempt's reason) are cut to this.
constexpr std::size_t kShown = 200;

// Below 10^18, so that no sum of times overflows.
bool parseNumber(std::string_view text, std::int64_t& n) {
  std::optional<std::int64_t> parsed =
      core::parseInt<std::int64_t>(text, {0, 999'999'999'999'999'999});
  if (parsed) n = *parsed;
  return parsed.has_value();
}

// "" is none; anything else must be a number.
bool parseOptional(std::string_view text, std::optional<std::int64_t>& n) {
  n.reset();
  if (text.empty()) return true;
  std::int64_t value = 0;
  if (!parseNumber(text, value)) return false;
  n = value;
  return true;
}

// Calls `take(name, value)` for each NAME=VALUE line.
template <class Take>
void forEachField(std::string_view text, Take take) {
  core::forEachLine(text, [&](std::string_view line) {
    // std::find, not line.find: GCC 12 warns falsely (-Wstringop-overread)
    // on the latter once it is inlined across files.
    auto at = std::find(line.begin(), line.end(), '=');
    if (at == line.end()) return;
    std::size_t eq = static_cast<std::size_t>(at - line.begin());
    // Quoted as sh reads it; a bare value (all a file of an older version
    // had) is taken as it stands.
    std::string_view raw = line.substr(eq + 1);
    std::string value = raw.rfind('\'', 0) == 0 ? shellValue(raw) : std::string(raw);
    take(line.substr(0, eq), std::string_view(value));
  });
}

// The plugin's performance data.
std::string perfdata(const Facts& f) {
  auto one = [](const char* name, std::size_t n) {
    return std::string(name) + "=" + std::to_string(n) + ";;;0";
  };
  return one("services", f.services.size()) + " " + one("containers", f.containers.size()) + " " +
         one("sessions", f.sessions.size()) + " " + one("unparsed", f.notUnderstood);
}

}  // namespace

std::string statusFileText(const Facts& f, const RunInfo& run, const Judgement& j) {
  using namespace status_field;
  std::string out;
  // Values quoted as sh reads them: `. status` is safe in any shell.
  auto field = [&](const char* name, const std::string& value) {
    out += std::string(name) + "=" + shellQuoted(value) + "\n";
  };
  field(kStatus, std::to_string(static_cast<int>(j.status)));
  field(kStatusText, statusWord(j.status));
  field(kCheckedAt, std::to_string(run.checkedAt));
  field(kLastSuccessAt, run.lastSuccessAt ? std::to_string(*run.lastSuccessAt) : "");
  field(kLastRunOk, run.error.empty() ? "1" : "0");
  field(kStaleAfter, std::to_string(run.staleAfter));
  field(kError, core::oneLine(run.error, 200));
  field(kSummary, j.summary);
  field(kPerfdata, perfdata(f));
  // For the plugin's age thresholds: when the reboot and the oldest restart
  // were first seen pending; empty when not pending or not known.
  std::optional<std::int64_t> oldest = run.since ? oldestRestart(*run.since) : std::nullopt;
  field(kRebootSince, run.since && run.since->reboot ? std::to_string(*run.since->reboot) : "");
  field(kRestartsSince, oldest ? std::to_string(*oldest) : "");
  return out;
}

bool parseStatus(std::string_view text, Published& p) {
  using namespace status_field;
  bool status = false, checked = false, stale = false, times = true, ok = true;
  forEachField(text, [&](std::string_view name, std::string_view value) {
    std::int64_t n = 0;
    if (name == kStatus) {
      status = parseNumber(value, n) && n <= 3;
      if (status) p.status = static_cast<Status>(n);
    } else if (name == kCheckedAt) {
      checked = parseNumber(value, p.checkedAt);
    } else if (name == kStaleAfter) {
      stale = parseNumber(value, p.staleAfter);
    } else if (name == kSummary) {
      p.summary = value;
    } else if (name == kPerfdata) {
      p.perfdata = value;
    } else if (name == kRebootSince) {
      times = parseOptional(value, p.rebootSince) && times;
    } else if (name == kRestartsSince) {
      times = parseOptional(value, p.restartsSince) && times;
    } else if (name == kLastSuccessAt) {
      times = parseOptional(value, p.lastSuccessAt) && times;
    } else if (name == kLastRunOk) {
      ok = value == "1" || value == "0";
      p.lastRunOk = value != "0";
    }
  });
  return status && checked && stale && times && ok;
}

std::string attemptText(const Attempt& a) {
  using namespace attempt_field;
  std::string out;
  auto field = [&](const char* name, const std::string& value) {
    out += std::string(name) + "=" + shellQuoted(value) + "\n";
  };
  field(kAt, std::to_string(a.at));
  field(kOk, a.ok ? "1" : "0");
  field(kError, core::oneLine(a.error, 4 * kShown));
  field(kState, a.stateDir);
  field(kRebootMarker, a.rebootMarker ? (*a.rebootMarker ? "1" : "0") : "");
  return out;
}

bool parseAttempt(std::string_view text, Attempt& a) {
  using namespace attempt_field;
  bool at = false, ok = false;
  forEachField(text, [&](std::string_view name, std::string_view value) {
    if (name == kAt) {
      at = parseNumber(value, a.at);
    } else if (name == kOk) {
      ok = value == "1" || value == "0";
      a.ok = value == "1";
    } else if (name == kError) {
      a.error = value;
    } else if (name == kState) {
      a.stateDir = value;
    } else if (name == kRebootMarker && (value == "1" || value == "0")) {
      a.rebootMarker = value == "1";
    }
  });
  return at && ok;
}

}  // namespace verdict
