/*
 * Carries the first-seen times of pending items from one run to the next. updateSince builds a
 * fresh Since from the current facts and looks times up in the previous one, so items absent from
 * the facts drop out without being deleted. sinceText and parseSince are a pair: both must agree
 * on the tab-separated line and its kind words, or saved times are lost on the next read.
 */
#include "verdict/pending_since.h"

#include <algorithm>

#include "core/each_line.h"
#include "core/parse_int.h"
#include "verdict/judge_facts.h"

namespace verdict {

namespace {

void carry(const std::map<std::string, std::int64_t>& previous,
           const std::vector<std::string>& names, std::int64_t now,
           std::map<std::string, std::int64_t>& out) {
  for (const std::string& name : names) {
    auto seen = previous.find(name);
    // A time in the future is pulled back: seen at 500 with `now` at 200 gives 200, while seen at
    // 100 stays 100. A name listed twice is entered once.
    out.emplace(name, seen == previous.end() ? now : std::min(seen->second, now));
  }
}

void lines(std::string& out, const char* kind, const std::map<std::string, std::int64_t>& items) {
  for (const auto& [name, t] : items)
    out += std::string(kind) + "\t" + std::to_string(t) + "\t" + name + "\n";
}

}  // namespace

Since updateSince(const Since& previous, const Facts& facts, std::int64_t now) {
  Since since;
  Part kernel = kernelPart(facts.kSta), microcode = microcodePart(facts.ucSta);
  if (kernel == Part::reboot || microcode == Part::reboot) {
    // With no earlier reboot, value_or supplies `now`, so a new one starts here.
    since.reboot = std::min(previous.reboot.value_or(now), now);
  } else if ((kernel == Part::unknown || microcode == Part::unknown) && previous.reboot) {
    // needrestart could not tell: the reboot is not known to be done.
    since.reboot = std::min(*previous.reboot, now);
  }
  carry(previous.services, facts.services, now, since.services);
  carry(previous.containers, facts.containers, now, since.containers);
  carry(previous.sessions, facts.sessions, now, since.sessions);
  return since;
}

Since clampSince(Since since, std::int64_t now) {
  if (since.reboot) since.reboot = std::min(*since.reboot, now);
  for (auto* items : {&since.services, &since.containers, &since.sessions}) {
    for (auto& [name, t] : *items) t = std::min(t, now);
  }
  return since;
}

std::optional<std::int64_t> oldestRestart(const Since& since) {
  std::optional<std::int64_t> oldest;
  for (const auto* items : {&since.services, &since.containers, &since.sessions}) {
    for (const auto& [name, t] : *items) {
      if (!oldest || t < *oldest) oldest = t;
    }
  }
  return oldest;
}

std::string sinceText(const Since& since) {
  std::string out;
  // The empty name still needs its tab, because parseSince drops a line with fewer than two.
  if (since.reboot) out += "reboot\t" + std::to_string(*since.reboot) + "\t\n";
  lines(out, "service", since.services);
  lines(out, "container", since.containers);
  lines(out, "session", since.sessions);
  return out;
}

Since parseSince(std::string_view text) {
  Since since;
  core::forEachLine(text, [&](std::string_view line) {
    // The first two tabs separate the fields and later ones belong to the name, so a name such as
    // "a", a tab and "b c" comes back whole.
    std::size_t tab1 = line.find('\t');
    std::size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    if (tab2 == std::string_view::npos) return;
    std::string_view kind = line.substr(0, tab1), number = line.substr(tab1 + 1, tab2 - tab1 - 1);
    std::string name(line.substr(tab2 + 1));
    std::optional<std::int64_t> parsed = core::parseInt(number, core::kAnyValue<std::int64_t>);
    if (!parsed) return;
    std::int64_t t = *parsed;
    if (kind == "reboot") {
      since.reboot = t;
    } else if (kind == "service") {
      // On a repeated name the first line wins; a repeated reboot line overwrites instead.
      since.services.emplace(std::move(name), t);
    } else if (kind == "container") {
      since.containers.emplace(std::move(name), t);
    } else if (kind == "session") {
      since.sessions.emplace(std::move(name), t);
    }
  });
  return since;
}

}  // namespace verdict
