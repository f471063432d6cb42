#include "verdict/read_verdict.h"

#include <algorithm>

#include "core/each_line.h"
#include "core/parse_int.h"
#include "core/terminal_text.h"
#include "verdict/escape.h"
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

// An item pending for less than `limit` seconds is not yet at its full
// status. Never for an age below zero: a time ahead of the clock is no age.
bool youngerThan(const std::optional<std::int64_t>& since, std::int64_t limit, std::int64_t now) {
  if (!since) return false;
  std::int64_t age = now - *since;
  return age >= 0 && age < limit;
}

void doubt(Reading& r, Doubt kind, std::string words) {
  r.summary = r.summary.empty() ? words : words + "; " + r.summary;
  r.doubts.emplace_back(kind, std::move(words));
}

}  // namespace

bool parseStatus(std::string_view text, Published& p) {
  bool status = false, checked = false, stale = false, times = true;
  forEachField(text, [&](std::string_view name, std::string_view value) {
    std::int64_t n = 0;
    if (name == "status") {
      status = parseNumber(value, n) && n <= 3;
      if (status) p.status = static_cast<Status>(n);
    } else if (name == "checked_at") {
      checked = parseNumber(value, p.checkedAt);
    } else if (name == "stale_after") {
      stale = parseNumber(value, p.staleAfter);
    } else if (name == "summary") {
      p.summary = value;
    } else if (name == "perfdata") {
      p.perfdata = value;
    } else if (name == "reboot_since") {
      times = parseOptional(value, p.rebootSince) && times;
    } else if (name == "restarts_since") {
      times = parseOptional(value, p.restartsSince) && times;
    }
  });
  return status && checked && stale && times;
}

std::string attemptText(const Attempt& a) {
  return "at=" + std::to_string(a.at) + "\nok=" + (a.ok ? "1" : "0") +
         "\nerror=" + shellQuoted(core::oneLine(a.error, 4 * kShown)) +
         "\nstate=" + shellQuoted(a.stateDir) +
         "\nreboot_marker=" + (a.rebootMarker ? (*a.rebootMarker ? "1" : "0") : "") + "\n";
}

bool parseAttempt(std::string_view text, Attempt& a) {
  bool at = false, ok = false;
  forEachField(text, [&](std::string_view name, std::string_view value) {
    if (name == "at") {
      at = parseNumber(value, a.at);
    } else if (name == "ok") {
      ok = value == "1" || value == "0";
      a.ok = value == "1";
    } else if (name == "error") {
      a.error = value;
    } else if (name == "state") {
      a.stateDir = value;
    } else if (name == "reboot_marker" && (value == "1" || value == "0")) {
      a.rebootMarker = value == "1";
    }
  });
  return at && ok;
}

Reading readVerdict(const Published& p, const ReadLimits& limits,
                    const std::optional<Attempt>& attempt, std::int64_t now) {
  Reading r{p.status, p.summary, {}};
  if (r.status == Status::reboot && youngerThan(p.rebootSince, limits.rebootAge, now)) {
    r.status = Status::restarts;
  }
  if (r.status == Status::restarts && !p.rebootSince &&
      youngerThan(p.restartsSince, limits.restartAge, now)) {
    r.status = Status::ok;
  }

  // Said in this order, each before the producer's summary.
  std::int64_t maxAge = limits.maxAge.value_or(p.staleAfter);
  if (maxAge > 0 && now - p.checkedAt > maxAge) {
    doubt(r, Doubt::stale,
          "verdict is stale: last check " + utcTime(p.checkedAt) + ", " +
              std::to_string(now - p.checkedAt) + " s ago");
  }
  if (p.checkedAt > now + kClockSlack) {
    doubt(r, Doubt::clockBack,
          "clock went back: last check dated " + utcTime(p.checkedAt) +
              ", ahead of this host's clock (" + utcTime(now) + ")");
  }
  // A check that failed without publishing (the state was full or
  // read-only): the verdict shown is older than it looks.
  if (attempt && !attempt->ok && attempt->at >= p.checkedAt &&
      p.summary.rfind("last check failed at ", 0) != 0) {
    doubt(r, Doubt::attemptFailed,
          "last check failed at " + utcTime(attempt->at) + ": " +
              core::oneLine(attempt->error, kShown) + "; the verdict published at " +
              utcTime(p.checkedAt) + " follows");
  }
  if (limits.since && p.checkedAt < *limits.since) {
    doubt(r, Doubt::notRefreshed,
          "not refreshed: last check " + utcTime(p.checkedAt) +
              ", before the refresh asked for at " + utcTime(*limits.since, true));
  }
  if (!r.doubts.empty()) r.status = Status::unknown;
  return r;
}

}  // namespace verdict
