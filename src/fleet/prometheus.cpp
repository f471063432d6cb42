/*
 * Turns tab-separated records of metrics into targets, and targets into verdicts and summaries.
 * readRecords sorts each target's series into single values and lists; the judging functions read
 * them back through small lookups that treat a missing series as an ordinary case. judgeTarget
 * rebuilds a verdict from the metrics and leaves its wording to verdict::readVerdict, while
 * packageVerdict and packagesSummary work from the lists of items and packages. answerSeries sends
 * a host's own printed records down the same path, so both sources are read by one parser. The
 * functions share no changing state: what they need travels in the Target and in `now`.
 */
#include "fleet/prometheus.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/each_line.h"
#include "core/parse_int.h"
#include "core/terminal_text.h"
#include "core/text_widths.h"
#include "verdict/escape.h"
#include "verdict/facts.h"
#include "verdict/judge_facts.h"
#include "verdict/metric_names.h"
#include "verdict/read_verdict.h"
#include "verdict/wording.h"

namespace fleet {

namespace {

namespace metric = verdict::metric;

// Splits on tabs before unescaping, so a tab that unescaping brings back stays inside its field.
// The loop also runs when `at` equals the size, which keeps a trailing empty field: "a\t" gives
// "a" and "". An empty line gives one empty field, so the result has at least one and callers may
// read f[0] unchecked.
std::vector<std::string> tsvFields(std::string_view line) {
  std::vector<std::string> f;
  for (std::size_t at = 0; at <= line.size();) {
    std::size_t tab = std::min(line.find('\t', at), line.size());
    f.push_back(verdict::tsvUnescaped(line.substr(at, tab - at)));
    at = tab + 1;
  }
  return f;
}

// Prometheus gives numbers as text, floats included: "1.765e+09".
std::optional<std::int64_t> number(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(text.c_str(), &end);
  // The whole text must be a number: "12x" is refused. The range is written as a negation so that
  // NaN, for which both comparisons are false, is refused along with negatives and infinities.
  // Below 9e15 a double still holds whole numbers exactly and the cast cannot overflow; a fraction
  // is dropped, so "1.9" gives 1.
  if (end != text.c_str() + text.size() || !(d >= 0 && d < 9e15)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// Sorts a failed scrape by words in its error, the first match deciding: one that mentions both
// "refused" and "timeout" is told as refused. The class is unreachable in each case; only the
// reason's opening differs.
HostVerdict scrapeFailed(const std::string& error) {
  if (error.find("refused") != std::string::npos) {
    return {Class::unreachable,
            core::oneLine("connection refused: " + error, core::width::kHostReason)};
  }
  // Go's usual wording for a time limit is "context deadline exceeded", hence "deadline" beside
  // the two spellings of timeout.
  if (error.find("deadline") != std::string::npos || error.find("timeout") != std::string::npos ||
      error.find("timed out") != std::string::npos) {
    return {Class::unreachable, core::oneLine("timed out: " + error, core::width::kHostReason)};
  }
  return {Class::unreachable, core::oneLine("scrape failed: " + error, core::width::kHostReason)};
}

// The names a host has many series of, each kept whole (to a bound).
bool many(std::string_view name) {
  // kPendingSince is listed although its reboot series is a single value; readRecords makes that
  // exception.
  for (std::string_view m : {metric::kPendingSince, metric::kPendingPackageInfo,
                             metric::kPendingPackageUpgraded, metric::kPackageItemInfo}) {
    if (name == m) return true;
  }
  return false;
}

// A missing label and an empty one both read as "", which is also how Prometheus treats them.
std::string labelOf(const Series& s, const char* key) {
  auto l = s.labels.find(key);
  return l == s.labels.end() ? "" : l->second;
}

// A package's name without its architecture ("libssl3t64:amd64"): the
// producer names packages so.
std::string_view baseName(std::string_view package) { return package.substr(0, package.find(':')); }

// Whether a series' package label names `package`, with or without an
// architecture on either.
bool names(const Series& s, std::string_view package) {
  // baseName returns a view into the string labelOf returns, which lives only to the end of this
  // expression. Keeping that view in a variable would leave it dangling.
  return baseName(labelOf(s, "package")) == baseName(package);
}

// Three answers, not two: a label that is absent or says something else gives none, so "not known"
// is not passed on as "not a security update".
std::optional<bool> securityOf(const Series& s) {
  std::string label = labelOf(s, "security");
  if (label == "true") return true;
  if (label == "false") return false;
  return std::nullopt;
}

// Returns a reference, so the empty list is static and outlives the call; otherwise the reference
// points into `t`, which must outlive its use.
const std::vector<Series>& manyOf(const Target& t, const char* name) {
  static const std::vector<Series> kNone;
  auto m = t.many.find(name);
  return m == t.many.end() ? kNone : m->second;
}

// Null when the target lacks the series. The pointer is into the target's own map, so it holds
// only while the target does.
const Series* seriesOf(const Target& t, const char* name) {
  auto s = t.series.find(name);
  return s == t.series.end() ? nullptr : &s->second;
}

// A target's one series of `name`, as a number; none when it has none.
std::optional<std::int64_t> valueOf(const Target& t, const char* name) {
  // A value that number() refuses reads the same as a missing series.
  const Series* s = seriesOf(t, name);
  return s ? number(s->value) : std::nullopt;
}

// The reverse of verdict::kindName for the three kinds listed here; any other text gives none, and
// addWhy then skips the series.
std::optional<verdict::ItemKind> kindOf(const std::string& name) {
  for (verdict::ItemKind kind :
       {verdict::ItemKind::service, verdict::ItemKind::container, verdict::ItemKind::session}) {
    if (name == verdict::kindName(kind)) return kind;
  }
  return std::nullopt;
}

// The items and packages a target's series name: its oldest items, the
// packages behind them (security updates first) with when each was
// upgraded, and since when a security update has held one up.
void addWhy(const Target& t, verdict::Verdict& v) {
  for (const Series& s : manyOf(t, metric::kPendingSince)) {
    std::optional<verdict::ItemKind> kind = kindOf(labelOf(s, "kind"));
    if (!kind) continue;
    verdict::PendingItem item;
    item.kind = *kind;
    item.name = labelOf(s, "name");
    item.since = number(s.value);
    v.items.push_back(std::move(item));
  }
  // Oldest first. An item without a readable time counts as INT64_MAX and goes last, and equal
  // times keep the order of the records.
  std::stable_sort(v.items.begin(), v.items.end(), [](const auto& a, const auto& b) {
    return a.since.value_or(INT64_MAX) < b.since.value_or(INT64_MAX);
  });
  // Keyed by the full label, architecture included, so the info and upgraded series of a package
  // must spell its name alike to be joined below.
  std::map<std::string, std::int64_t> upgraded;
  for (const Series& s : manyOf(t, metric::kPendingPackageUpgraded)) {
    if (std::optional<std::int64_t> at = number(s.value)) upgraded[labelOf(s, "package")] = *at;
  }
  for (const Series& s : manyOf(t, metric::kPendingPackageInfo)) {
    verdict::PackageReason p;
    p.name = labelOf(s, "package");
    p.installedVersion = labelOf(s, "installed_version");
    p.security = securityOf(s);
    if (auto at = upgraded.find(p.name); at != upgraded.end()) p.upgradedAt = at->second;
    v.packages.push_back(std::move(p));
  }
  // Only a known security update moves to the front; false and not known both stay behind, each
  // group keeping its order.
  std::stable_partition(v.packages.begin(), v.packages.end(),
                        [](const verdict::PackageReason& p) { return p.security == true; });
}

}  // namespace

// Asks for the item series apart from the rest, since a host may have many of them. `min by` takes
// the earliest time but drops the metric's name, so label_replace names the result kOldestRestart,
// which judgeTarget looks up. The values are times, so bottomk picks the kItemsAsked oldest items
// of each job and instance.
std::string prometheusQuery() {
  std::string pending = metric::kPendingSince;
  return std::string("{__name__=~\"") + metric::kPrefix + ".+\",__name__!=\"" + pending +
         "\"} or " + pending + "{kind=\"reboot\"} or label_replace(min by (job, instance) (" +
         pending + "{kind!=\"reboot\"}), \"__name__\", \"" + kOldestRestart +
         "\", \"\", \"\") or bottomk by (job, instance) (" + std::to_string(kItemsAsked) + ", " +
         pending + "{kind!=\"reboot\"})";
}

// Reads in two passes: series lines are held until all lines are seen, so a target's line may come
// after its series. Lines of another shape are passed over. `now` keeps the caller's value when no
// readable time is given, and targets come out sorted by instance. False means there was no target
// at all.
bool readRecords(std::string_view records, std::int64_t& now, std::vector<Target>& targets) {
  std::map<std::string, Target> byInstance;
  std::vector<std::vector<std::string>> series;
  core::forEachLine(records, [&](std::string_view line) {
    std::vector<std::string> f = tsvFields(line);
    if (f[0] == "now" && f.size() == 2) {
      now = number(f[1]).value_or(now);
    } else if (f[0] == "target" && f.size() == 4) {
      Target& t = byInstance[f[1]];
      t.instance = f[1];
      t.health = f[2];
      t.lastError = f[3];
    } else if (f[0] == "series" && f.size() >= 4) {
      // The fields are the word "series", the instance, the metric's name and its value, then any
      // number of key=value labels.
      series.push_back(std::move(f));
    }
  });
  for (const std::vector<std::string>& f : series) {
    auto target = byInstance.find(f[1]);
    // A series whose instance has no target line is dropped, not turned into a target of unknown
    // health.
    if (target == byInstance.end()) continue;
    Series s{f[3], {}};
    for (std::size_t i = 4; i < f.size(); ++i) {
      std::size_t eq = f[i].find('=');
      // Splits at the first "=" only, so a value may hold more of them: "reason=a=b" gives "a=b"
      // for "reason".
      if (eq != std::string::npos) s.labels[f[i].substr(0, eq)] = f[i].substr(eq + 1);
    }
    // The reboot's pending series goes to the single values, where judgeTarget reads it as
    // rebootSince; those of items go to the list. Looking up "kind" may add an empty label, which
    // labelOf reads the same as none.
    bool reboot = f[2] == metric::kPendingSince && s.labels["kind"] == "reboot";
    if (many(f[2]) && !reboot) {
      std::vector<Series>& kept = target->second.many[f[2]];
      // Past kManyKept a series is dropped, and the `continue` still applies, so it cannot land
      // among the single values instead.
      if (kept.size() < kManyKept) kept.push_back(std::move(s));
      continue;
    }
    // For a repeated name, the last record wins.
    target->second.series[f[2]] = std::move(s);
  }
  targets.clear();
  for (auto& [instance, t] : byInstance) targets.push_back(std::move(t));
  return !targets.empty();
}

// Gets the class in steps: the scrape's health, then whether the needed metrics are there, then
// the verdict rebuilt from them. Each early return is a case in which the later code would have
// nothing sound to read.
HostVerdict judgeTarget(const Target& t, std::int64_t now) {
  if (t.health == "down") return scrapeFailed(t.lastError);
  if (t.health != "up") return {Class::unknown, "not scraped yet"};
  auto series = [&](const char* name) { return seriesOf(t, name); };
  auto value = [&](const char* name) { return valueOf(t, name); };
  auto label = [&](const char* name, const char* key) -> std::string {
    const Series* s = series(name);
    return s == nullptr ? "" : labelOf(*s, key);
  };
  if (!series(metric::kStatus)) {
    return {Class::unknown,
            "no verdict published: its node exporter serves no restart_verdict metrics"};
  }
  // Everything read with a bare `*value(...)` further down is in this list. A metric newly read
  // that way must be added here, or an absent one would dereference an empty optional.
  for (const char* needed :
       {metric::kStatus, metric::kServices, metric::kContainers, metric::kSessions,
        metric::kNotUnderstood, metric::kLastRun, metric::kLastRunSuccess, metric::kStaleAfter}) {
    if (!value(needed)) return {Class::unknown, std::string("incomplete metrics: no ") + needed};
  }
  // number() already refuses negatives, so this leaves 0 to 3, the four entries of kByStatus.
  // `now` is negative when the records carried no time, and ages could not be told then.
  if (now < 0 || *value(metric::kStatus) > 3) return {Class::unknown, "metrics not understood"};

  // The host's verdict as its metrics carry it, worded by the one rule: the
  // lists by their counts, the versions from the info series' labels.
  verdict::Published published;
  published.worded = true;
  verdict::Verdict& v = published.verdict;
  v.status = static_cast<verdict::Status>(*value(metric::kStatus));
  auto part = [&](const char* status, const char* info,
                  verdict::Part (*judged)(const std::optional<std::string>&)) {
    const Series* s = series(status);
    // A host without this status series gets an empty part, not a judged one; otherwise the
    // series' value is the status word and the versions come from the info series' labels.
    if (s == nullptr) return verdict::VersionPart{};
    return verdict::VersionPart{judged(s->value), s->value, label(info, "current"),
                                label(info, "expected")};
  };
  v.kernel = part(metric::kKernelStatus, metric::kKernelInfo, verdict::kernelPart);
  v.microcode = part(metric::kMicrocodeStatus, metric::kMicrocodeInfo, verdict::microcodePart);
  v.counts = {static_cast<std::size_t>(*value(metric::kServices)),
              static_cast<std::size_t>(*value(metric::kContainers)),
              static_cast<std::size_t>(*value(metric::kSessions))};
  v.notUnderstood = static_cast<std::uint64_t>(*value(metric::kNotUnderstood));
  v.checkedAt = *value(metric::kLastRun);
  v.lastSuccessAt = value(metric::kLastSuccess);
  if (*value(metric::kLastRunSuccess) == 0) {
    v.error = label(metric::kLastRunError, "reason");
    // The text may not stay empty: lastRunOk is set below from whether v.error is empty, so a
    // failed run without a reason would pass for a good one.
    if (v.error.empty()) v.error = "the reason is in the host's verdict.json";
  }
  // Compares an optional with 0: a host that does not publish this metric is not equal to 0, so it
  // is not reported as unchecked.
  if (value(metric::kInterpretersChecked) == 0) {
    v.interpretersUnchecked = label(metric::kInterpretersChecked, "reason");
    if (v.interpretersUnchecked.empty()) v.interpretersUnchecked = "it ran out of time";
  }
  v.staleAfter = *value(metric::kStaleAfter);
  // Only the reboot's series is found here, since readRecords puts the items' series of the same
  // name in the list.
  v.rebootSince = value(metric::kPendingSince);
  v.restartsSince = value(kOldestRestart);
  v.packagesMore = static_cast<std::size_t>(value(metric::kPendingPackagesLeftOut).value_or(0));
  v.securitySince = value(metric::kSecuritySince);
  v.securityPackage = label(metric::kSecuritySince, "package");
  addWhy(t, v);
  published.lastRunOk = v.error.empty();
  verdict::Reading r = verdict::readVerdict(published, {}, std::nullopt, now);
  // Indexed by verdict::Status, so the order must follow that enum's numbers. The index is the
  // status readVerdict returns, not the one the metric gave.
  static constexpr Class kByStatus[] = {Class::clear, Class::restarts, Class::reboot,
                                        Class::unknown};
  std::string reason = r.summary;
  if (r.status == verdict::Status::restarts || r.status == verdict::Status::reboot) {
    if (std::string items = verdict::itemsWords(v, now); !items.empty()) reason += "; " + items;
  }
  return {kByStatus[static_cast<int>(r.status)], core::oneLine(reason, core::width::kHostReason)};
}

// Fills in only the counts and the items, with 0 for a missing count: the caller already has a
// verdict and wants just the words for what is behind it.
std::string itemsNamed(const Target& t, std::int64_t now) {
  verdict::Verdict v;
  auto count = [&](const char* name) {
    return static_cast<std::size_t>(valueOf(t, name).value_or(0));
  };
  v.counts = {count(metric::kServices), count(metric::kContainers), count(metric::kSessions)};
  addWhy(t, v);
  return verdict::itemsWords(v, now);
}

// Judges the host first, so a target that is down or has incomplete metrics keeps that verdict and
// is not called clear of the package.
HostVerdict judgePackage(const Target& t, std::int64_t now, std::string_view package) {
  return packageVerdict(judgeTarget(t, now), t, now, package);
}

// Puts its own target line, instance "-" and health "up", before the host's series, so readRecords
// has a target to hang them on. Only lines that begin with exactly "series", a tab, "-" and a tab
// are taken over: a "target" or "now" line in the host's answer has no effect.
Target answerSeries(std::string_view answer) {
  std::string records = "target\t-\tup\t\n";
  core::forEachLine(answer, [&](std::string_view line) {
    // A carriage return left at the end would become part of the last label's value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("series\t-\t", 0) == 0) records.append(line).append("\n");
  });
  std::int64_t now = -1;
  std::vector<Target> targets;
  readRecords(records, now, targets);
  return targets.empty() ? Target{} : std::move(targets[0]);
}

// Says whether pending items still run an old version of the package. A host without a usable
// verdict is returned as it is. Named items make it restarts, whatever class the host had, so a
// host due a reboot shows as restarts here. With none named, three checks must pass before it is
// clear. A reason reads "libssl3, security update; 3.0.14-1 running, 3.0.15-1 installed:
// cron.service".
HostVerdict packageVerdict(const HostVerdict& host, const Target& t, std::int64_t now,
                           std::string_view package) {
  if (host.cls == Class::unreachable || host.cls == Class::unknown) return host;
  std::string name = core::oneLine(package, core::width::kInSentence);
  // The items by the versions they run: "3.0.14-1 running, 3.0.15-1
  // installed (security update): cron.service, ssh.service".
  std::map<std::pair<std::string, std::string>, std::string> byVersions;
  std::optional<bool> security;
  for (const Series& s : manyOf(t, metric::kPackageItemInfo)) {
    if (!names(s, package)) continue;
    // The key is the pair of versions, so items on the same pair share one list and an item on a
    // still older version gets its own.
    std::string& items =
        byVersions[{labelOf(s, "running_version"), labelOf(s, "installed_version")}];
    items +=
        (items.empty() ? "" : ", ") + core::oneLine(labelOf(s, "name"), core::width::kInSentence);
    if (securityOf(s) == true) security = true;
  }
  if (!byVersions.empty()) {
    std::string reason = name;
    std::optional<std::int64_t> upgraded;
    for (const Series& s : manyOf(t, metric::kPendingPackageUpgraded)) {
      if (names(s, package)) upgraded = number(s.value);
    }
    if (security == true) reason += ", security update";
    // Leaves the age out when the upgrade lies after `now`, as with clocks that disagree, instead
    // of subtracting to a negative age.
    if (upgraded && now >= *upgraded) {
      reason += ", upgraded " + verdict::shortAge(now - *upgraded) + " ago";
    }
    for (const auto& [versions, items] : byVersions) {
      const auto& [running, installed] = versions;
      reason += "; " + (running.empty() ? std::string("an older version") : running) +
                " running, " + (installed.empty() ? std::string("?") : installed) +
                " installed: " + items;
    }
    return {Class::restarts, core::oneLine(reason, core::width::kHostReason)};
  }
  // None named: clear only when the metrics could have named every one.
  std::optional<std::int64_t> leftOut = valueOf(t, metric::kPackageItemsLeftOut);
  // Without the count of items left out, an empty list proves nothing, so the answer is unknown
  // and not clear.
  if (!leftOut) {
    return {Class::unknown, "it names no package's items (restart-verdict 1.3.0 or later does)"};
  }
  if (*leftOut > 0) {
    return {Class::unknown, "more items are held up by packages than it names (" +
                                std::to_string(*leftOut) + " left out)"};
  }
  // Only a published 0 stops here; a host without the metric goes on to clear. The dereference
  // below is sound because a value of 0 means the series exists.
  if (valueOf(t, metric::kWhyComplete) == 0) {
    return {Class::unknown,
            core::oneLine("not everything behind its pending items could be read: " +
                              labelOf(*seriesOf(t, metric::kWhyComplete), "reason"),
                          core::width::kHostReason)};
  }
  return {Class::clear, name + ": no pending item runs an older version"};
}

// Adds up, per package, the hosts and items it holds up. Names keep their architecture, so
// "libssl3:amd64" and "libssl3:arm64" are separate lines. If web1 has 3 items behind openssl and
// web2 has 1, the line says "2 hosts, 4 items".
std::string packagesSummary(const std::vector<Target>& targets, std::int64_t now) {
  struct Across {
    std::string name;
    bool security = false;
    std::size_t hosts = 0, items = 0;
    std::optional<std::int64_t> oldest;
  };
  std::map<std::string, Across> byName;
  for (const Target& t : targets) {
    if (t.health != "up") continue;
    // Counts one host's items first, so that below each package gains one host however many items
    // it has there. The lists were bounded by kManyKept, and so are these counts.
    std::map<std::string, std::size_t> itemsHere;
    for (const Series& s : manyOf(t, metric::kPackageItemInfo)) {
      std::string name = labelOf(s, "package");
      ++itemsHere[name];
      if (securityOf(s) == true) byName[name].security = true;
    }
    for (const Series& s : manyOf(t, metric::kPendingPackageUpgraded)) {
      std::string name = labelOf(s, "package");
      std::optional<std::int64_t> at = number(s.value);
      // Skips packages without an item on this host; without this check, byName would gain an
      // entry with no name and no hosts.
      if (!at || itemsHere.count(name) == 0) continue;
      Across& a = byName[name];
      if (!a.oldest || *at < *a.oldest) a.oldest = at;
    }
    for (const auto& [name, items] : itemsHere) {
      Across& a = byName[name];
      // The entry may already exist from the security or upgrade loops, without a name. Both use
      // only names found in itemsHere, so each gets its name here.
      a.name = name;
      ++a.hosts;
      a.items += items;
    }
  }
  std::vector<Across> all;
  for (auto& [name, a] : byName) all.push_back(std::move(a));
  // Security updates come first, then the packages on more hosts. Ties stay in order of name,
  // since byName is sorted and the sort is stable.
  std::stable_sort(all.begin(), all.end(), [](const Across& a, const Across& b) {
    return a.security != b.security ? a.security : a.hosts > b.hosts;
  });
  std::string out;
  for (std::size_t i = 0; i < all.size() && i < kPackagesSummarized; ++i) {
    const Across& a = all[i];
    std::string line = "package " + core::oneLine(a.name, core::width::kInSentence) +
                       (a.security ? " (security)" : "") + ": " + std::to_string(a.hosts) +
                       (a.hosts == 1 ? " host, " : " hosts, ") + std::to_string(a.items) +
                       (a.items == 1 ? " item" : " items");
    if (a.oldest && now >= *a.oldest) line += ", oldest " + verdict::shortAge(now - *a.oldest);
    out += line + "\n";
  }
  // Says how many were left out, so a shortened list is not taken for the whole.
  if (all.size() > kPackagesSummarized) {
    out +=
        "package ... and " + std::to_string(all.size() - kPackagesSummarized) + " more packages\n";
  }
  return out;
}

// Accepts a name with an optional architecture, such as "libssl3t64:amd64". The split is at the
// first colon, so "a:b:c" fails on the colon left in its architecture. The limits of 2 and 100
// apply to the name without the architecture.
bool packageName(std::string_view name) {
  std::string_view arch;
  if (std::size_t colon = name.find(':'); colon != std::string_view::npos) {
    arch = name.substr(colon + 1);
    name = name.substr(0, colon);
    if (arch.empty() ||
        arch.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") != std::string_view::npos) {
      return false;
    }
  }
  // The size check comes first, so name[0] exists when it is read. The first character must be a
  // letter or digit, which keeps out a name like "-f" that a command could take for an option.
  return name.size() >= 2 && name.size() <= 100 &&
         name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") ==
             std::string_view::npos &&
         std::isalnum(static_cast<unsigned char>(name[0]));
}

}  // namespace fleet
