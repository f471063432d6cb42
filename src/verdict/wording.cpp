#include "verdict/wording.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>

#include "core/paths.h"
#include "core/terminal_text.h"
#include "core/text_widths.h"

namespace verdict {

namespace {

// A version as the report gave it; needrestart may name none.
std::string named(const std::string& version) {
  return version.empty() ? "(not named)" : core::oneLine(version, core::width::kInSentence);
}

void add(std::string& summary, const std::string& part) {
  if (!summary.empty()) summary += "; ";
  summary += part;
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// " for 3 hours": how long an item has been pending at `now`, when the
// producer's history tells and it is a minute or more.
std::string pendingFor(std::int64_t now, std::optional<std::int64_t> since) {
  if (!since || now - *since < 60) return "";
  return " for " + ageWords(now - *since);
}

// The packages named in a summary, at most; the rest are counted.
constexpr std::size_t kPackagesNamed = 3;

// "libssl3t64: security update 2 days ago; zlib1g; 2 more packages".
std::string packagesWords(const Verdict& v, std::int64_t now) {
  std::string out;
  std::size_t named = std::min(v.packages.size(), kPackagesNamed);
  for (std::size_t i = 0; i < named; ++i) {
    const PackageReason& p = v.packages[i];
    if (!out.empty()) out += "; ";
    out += core::oneLine(p.name, core::width::kInSentence);
    if (p.security == true) {
      out += ": security update";
      if (p.upgradedAt && now >= *p.upgradedAt) out += " " + ageWords(now - *p.upgradedAt) + " ago";
    }
  }
  std::size_t more = v.packages.size() - named + v.packagesMore;
  if (more != 0) out += "; " + counted(more, "more package", "more packages");
  return out;
}

std::string restartsPending(const Verdict& v, std::int64_t now) {
  std::string list;
  auto item = [&](std::size_t n, const char* one, const char* many) {
    if (n == 0) return;
    if (!list.empty()) list += ", ";
    list += counted(n, one, many);
  };
  item(v.counts.services, "service", "services");
  item(v.counts.containers, "container", "containers");
  item(v.counts.sessions, "session", "sessions");
  if (list.empty()) return "";
  // Why, after the counts: the packages behind them, security updates
  // first, and the sessions that their users' own files alone hold up
  // (their users' doing, which never marks a reboot).
  std::string why = packagesWords(v, now);
  if (std::size_t own = v.counts.usersOwn; own != 0) {
    if (!why.empty()) why += "; ";
    why += own == 1 ? "1 session by its user's own files alone"
                    : std::to_string(own) + " sessions by their users' own files alone";
  }
  return "restarts pending" + pendingFor(now, v.restartsSince) + ": " + list +
         (why.empty() ? "" : " (" + why + ")");
}

void rebootPending(std::string& summary, const char* what, const VersionPart& part,
                   const std::string& pendingFor) {
  if (part.state != Part::reboot) return;
  add(summary, "reboot pending" + pendingFor + ": " + what + " " + named(part.expected) +
                   " expected, " + named(part.current) + " running");
}

void statusUnknown(std::string& summary, const char* what, const VersionPart& part) {
  if (part.state != Part::unknown) return;
  add(summary, std::string(what) + " status unknown (" +
                   core::oneLine(part.status.value_or(""), core::width::kInSentence) + ")");
}

}  // namespace

std::string utcTime(std::int64_t seconds, bool withSeconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  char text[48];
  if (gmtime_r(&t, &tm) == nullptr ||
      std::strftime(text, sizeof text, withSeconds ? "%F %T UTC" : "%F %R UTC", &tm) == 0) {
    return "?";
  }
  return text;
}

const char* statusWord(Status status) {
  switch (status) {
    case Status::ok:
      return "OK";
    case Status::restarts:
      return "WARNING";
    case Status::reboot:
      return "CRITICAL";
    case Status::unknown:
      break;
  }
  return "UNKNOWN";
}

std::string ageWords(std::int64_t seconds) {
  struct Unit {
    std::int64_t seconds;
    const char* one;
    const char* many;
  };
  static constexpr Unit kUnits[] = {
      {86400, "day", "days"}, {3600, "hour", "hours"}, {60, "minute", "minutes"}};
  for (const Unit& u : kUnits) {
    if (seconds >= u.seconds) {
      std::int64_t n = seconds / u.seconds;
      return std::to_string(n) + " " + (n == 1 ? u.one : u.many);
    }
  }
  return "less than a minute";
}

std::string shortAge(std::int64_t seconds) {
  static constexpr std::pair<std::int64_t, const char*> kUnits[] = {
      {86400, " d"}, {3600, " h"}, {60, " min"}};
  for (const auto& [size, unit] : kUnits) {
    if (seconds >= size) return std::to_string(seconds / size) + unit;
  }
  return std::to_string(std::max<std::int64_t>(seconds, 0)) + " s";
}

std::string itemsWords(const Verdict& v, std::int64_t now) {
  // Room for the summary before them in a row of kHostReason.
  constexpr std::size_t kRoom = 160;
  std::string out;
  std::size_t named = 0;
  for (const PendingItem& item : v.items) {
    std::string words = core::oneLine(item.name, core::width::kInSentence);
    if (item.since && now >= *item.since) words += " " + shortAge(now - *item.since);
    if (named != 0 && out.size() + 2 + words.size() > kRoom) break;
    out += (named++ == 0 ? "" : ", ") + words;
  }
  std::size_t all =
      std::max(v.counts.services + v.counts.containers + v.counts.sessions, v.items.size());
  if (named != 0 && all > named) out += " and " + std::to_string(all - named) + " more";
  return out;
}

std::string securityPendingWords(std::int64_t seconds, std::string_view package) {
  return "security update pending " + shortAge(seconds) + ": " +
         core::oneLine(package, core::width::kInSentence);
}

}  // namespace verdict

namespace verdict {

std::string switchedOffWords() {
  return std::string("checks are switched off on this host: ") + core::kService +
         " is masked (systemctl unmask " + core::kService + ")";
}

std::string summaryOf(const Verdict& v, std::int64_t now) {
  std::string summary;
  bool failed = !v.error.empty();
  if (failed && v.error == switchedOffWords()) {
    // Said first, as every reader says it: no check comes while it lasts.
    add(summary, v.error);
    if (v.lastSuccessAt) add(summary, "the last good verdict follows");
  } else if (failed) {
    add(summary, "last check failed at " + utcTime(v.checkedAt) + ": " +
                     core::oneLine(v.error, core::width::kReasonInSentence));
    if (v.lastSuccessAt) add(summary, "the last good verdict follows");
  }
  // needrestart's batch report always starts with its version: a report
  // without it is empty or cut, and says nothing about the host.
  if (!v.complete && !failed) add(summary, "not a complete needrestart report");
  std::string rebootFor = pendingFor(now, v.rebootSince);
  rebootPending(summary, "kernel", v.kernel, rebootFor);
  rebootPending(summary, "microcode", v.microcode, rebootFor);
  statusUnknown(summary, "kernel", v.kernel);
  statusUnknown(summary, "microcode", v.microcode);
  if (v.notUnderstood != 0) {
    add(summary, counted(v.notUnderstood, "report line", "report lines") + " not understood");
  }
  if (v.readError != 0) {
    add(summary, std::string("report cut short: ") + std::strerror(v.readError));
  }
  std::string restarts = restartsPending(v, now);
  if (!restarts.empty()) add(summary, restarts);
  if (summary.empty()) summary = "no restarts pending";
  // What could be checked is the verdict; what could not is said.
  if (!v.interpretersUnchecked.empty()) {
    add(summary, "scripts not checked: needrestart's interpreter scan ran out of time (" +
                     core::oneLine(v.interpretersUnchecked, core::width::kReasonInSentence) + ")");
  }
  if (v.kernel.state == Part::unchecked && !failed && v.complete)
    add(summary, "kernel not checked");
  return summary;
}

}  // namespace verdict
