#include "fleet/prometheus.h"

#include <algorithm>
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
  if (end != text.c_str() + text.size() || !(d >= 0 && d < 9e15)) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

HostVerdict scrapeFailed(const std::string& error) {
  if (error.find("refused") != std::string::npos) {
    return {Class::unreachable,
            core::oneLine("connection refused: " + error, core::width::kHostReason)};
  }
  if (error.find("deadline") != std::string::npos || error.find("timeout") != std::string::npos ||
      error.find("timed out") != std::string::npos) {
    return {Class::unreachable, core::oneLine("timed out: " + error, core::width::kHostReason)};
  }
  return {Class::unreachable, core::oneLine("scrape failed: " + error, core::width::kHostReason)};
}

}  // namespace

std::string prometheusQuery() {
  std::string pending = metric::kPendingSince;
  return std::string("{__name__=~\"") + metric::kPrefix + ".+\",__name__!=\"" + pending +
         "\"} or " + pending + "{kind=\"reboot\"} or label_replace(min by (job, instance) (" +
         pending + "{kind!=\"reboot\"}), \"__name__\", \"" + kOldestRestart + "\", \"\", \"\")";
}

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
      series.push_back(std::move(f));
    }
  });
  for (const std::vector<std::string>& f : series) {
    auto target = byInstance.find(f[1]);
    if (target == byInstance.end()) continue;
    Series s{f[3], {}};
    for (std::size_t i = 4; i < f.size(); ++i) {
      std::size_t eq = f[i].find('=');
      if (eq != std::string::npos) s.labels[f[i].substr(0, eq)] = f[i].substr(eq + 1);
    }
    // Of the pending items' series only the reboot's is asked for.
    if (f[2] == metric::kPendingSince && s.labels["kind"] != "reboot") continue;
    target->second.series[f[2]] = std::move(s);
  }
  targets.clear();
  for (auto& [instance, t] : byInstance) targets.push_back(std::move(t));
  return !targets.empty();
}

HostVerdict judgeTarget(const Target& t, std::int64_t now) {
  if (t.health == "down") return scrapeFailed(t.lastError);
  if (t.health != "up") return {Class::unknown, "not scraped yet"};
  auto series = [&](const char* name) -> const Series* {
    auto s = t.series.find(name);
    return s == t.series.end() ? nullptr : &s->second;
  };
  auto value = [&](const char* name) -> std::optional<std::int64_t> {
    const Series* s = series(name);
    return s ? number(s->value) : std::nullopt;
  };
  auto label = [&](const char* name, const char* key) -> std::string {
    const Series* s = series(name);
    if (s == nullptr) return "";
    auto l = s->labels.find(key);
    return l == s->labels.end() ? "" : l->second;
  };
  if (!series(metric::kStatus)) {
    return {Class::unknown,
            "no verdict published: its node exporter serves no restart_verdict metrics"};
  }
  for (const char* needed :
       {metric::kStatus, metric::kServices, metric::kContainers, metric::kSessions,
        metric::kNotUnderstood, metric::kLastRun, metric::kLastRunSuccess, metric::kStaleAfter}) {
    if (!value(needed)) return {Class::unknown, std::string("incomplete metrics: no ") + needed};
  }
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
    if (v.error.empty()) v.error = "the reason is in the host's verdict.json";
  }
  if (value(metric::kInterpretersChecked) == 0) {
    v.interpretersUnchecked = label(metric::kInterpretersChecked, "reason");
    if (v.interpretersUnchecked.empty()) v.interpretersUnchecked = "it ran out of time";
  }
  v.staleAfter = *value(metric::kStaleAfter);
  v.rebootSince = value(metric::kPendingSince);
  v.restartsSince = value(kOldestRestart);
  published.lastRunOk = v.error.empty();
  verdict::Reading r = verdict::readVerdict(published, {}, std::nullopt, now);
  static constexpr Class kByStatus[] = {Class::clear, Class::restarts, Class::reboot,
                                        Class::unknown};
  return {kByStatus[static_cast<int>(r.status)],
          core::oneLine(r.summary, core::width::kHostReason)};
}

}  // namespace fleet
