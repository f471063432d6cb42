#include "producer/needrestart_reasons.h"

#include <optional>

#include "core/each_line.h"
#include "core/parse_int.h"

namespace producer {

namespace {

using verdict::ItemKind;

// "#1234" at the start of `text`, taken off it.
std::optional<pid_t> takePid(std::string_view& text) {
  if (text.empty() || text[0] != '#') return std::nullopt;
  std::size_t end = std::min(text.find(' '), text.size());
  std::optional<pid_t> pid = core::parseInt<pid_t>(text.substr(1, end - 1), {1, 1 << 30});
  if (pid) text.remove_prefix(std::min(end + 1, text.size()));
  return pid;
}

bool takePrefix(std::string_view& text, std::string_view prefix) {
  if (text.substr(0, prefix.size()) != prefix) return false;
  text.remove_prefix(prefix.size());
  return true;
}

std::string bounded(std::string_view text) { return std::string(text.substr(0, kMaxReasonName)); }

// "uid=1000" and what follows, for a session's lines.
std::optional<uid_t> takeUid(std::string_view& text) {
  if (!takePrefix(text, "uid=")) return std::nullopt;
  std::size_t end = text.find(' ');
  std::optional<uid_t> uid = core::parseInt<uid_t>(text.substr(0, end));
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return uid;
}

ReasonItem session(uid_t uid, std::string name) {
  return {ItemKind::session, std::move(name), uid, true};
}

// What "#PID part of ..." says the process is, after "part of ".
std::optional<ReasonItem> partOf(std::string_view rest) {
  if (takePrefix(rest, "user session: ")) {
    std::optional<uid_t> uid = takeUid(rest);
    if (!uid || !takePrefix(rest, "sess=")) return std::nullopt;
    // A logind session by its number; a terminal by its path (no systemd).
    std::string name =
        !rest.empty() && rest[0] == '/' ? bounded(rest) : "session #" + bounded(rest);
    return session(*uid, std::move(name));
  }
  if (takePrefix(rest, "user service: ")) {
    std::optional<uid_t> uid = takeUid(rest);
    if (uid) return session(*uid, "user service");
  } else if (takePrefix(rest, "user manager service: ")) {  // needrestart 3.6
    std::optional<uid_t> uid = takeUid(rest);
    if (uid) return session(*uid, "user manager service");
  } else if (takePrefix(rest, "user manager: ")) {
    std::optional<uid_t> uid = takeUid(rest);
    if (uid) return session(*uid, "user manager");
  }
  return std::nullopt;
}

struct Reader {
  Reasons& reasons;
  pid_t scripts = 0;  // the process whose script files the lines that follow name

  void line(std::string_view text) {
    // "[main] #1234 ...", "[Core] #1234 ...": the prefix names needrestart's part.
    if (text.empty() || text[0] != '[') return;
    std::size_t close = text.find("] ");
    if (close == std::string_view::npos) return;
    text.remove_prefix(close + 2);
    std::optional<pid_t> pid = takePid(text);
    if (!pid) {
      scripts = 0;
      return;
    }
    // "#1234  /opt/app.py": one of the script files of the line before.
    if (scripts == *pid && takePrefix(text, " ")) {
      named(*pid, text);
      return;
    }
    scripts = 0;
    if (takePrefix(text, "uses obsolete script file(s):")) {
      scripts = *pid;
      reasons.outdated[*pid];
    } else if (takePrefix(text, "uses obsolete binary ") || takePrefix(text, "uses deleted ") ||
               takePrefix(text, "uses non-existing ") || takePrefix(text, "uses obsolete ")) {
      named(*pid, text);
    } else if (takePrefix(text, "is a child of ")) {
      std::optional<pid_t> parent = takePid(text);
      if (parent && reasons.outdated.count(*pid)) reasons.outdated[*pid].judgedAs = *parent;
    } else if (takePrefix(text, "part of ")) {
      // A terminal's process is its session's as it is found outdated
      // (where systemd does not run); any other, once it is judged.
      if (std::optional<ReasonItem> item = partOf(text)) add(*pid, std::move(*item));
    } else if (takePrefix(text, "is part of ")) {
      // "... container 'NAME' and should be restarted" (LXC, machined).
      std::size_t open = text.find(" container '");
      std::size_t end = text.rfind("' and should be restarted");
      if (open == std::string_view::npos || end == std::string_view::npos || end <= open + 12)
        return;
      add(*pid, {ItemKind::container, bounded(text.substr(open + 12, end - open - 12)), 0, false});
    } else if (takePrefix(text, "is systemd manager")) {
      add(*pid, {ItemKind::service, "systemd-manager", 0, false});
    } else if (takePrefix(text, "is user systemd manager")) {
      add(*pid, {ItemKind::service, "systemd-user", 0, false});
    } else if (takePrefix(text, "is sysv init")) {
      add(*pid, {ItemKind::service, "sysv-init", 0, false});
    } else if (takePrefix(text, "is ") && !text.empty() && text[0] != '/' &&
               text.find(' ') == std::string_view::npos) {
      // "#1234 is cron.service"; not "#1234 is /usr/bin/python3.13", the
      // binary that needrestart 3.11 names first.
      add(*pid, {ItemKind::service, bounded(text), 0, false});
    }
  }

  void named(pid_t pid, std::string_view file) {
    if (reasons.outdated.size() >= kMaxReasonLines && !reasons.outdated.count(pid)) return;
    std::vector<std::string>& files = reasons.outdated[pid].named;
    if (files.size() < 64 && !file.empty()) files.push_back(bounded(file));
  }

  void add(pid_t pid, ReasonItem item) {
    if (reasons.items.size() < kMaxReasonLines) reasons.items.emplace(pid, std::move(item));
  }
};

std::string userName(const std::map<uid_t, std::string>& users, uid_t uid) {
  auto it = users.find(uid);
  return it == users.end() ? std::to_string(uid) : it->second;
}

// The report's name of `item`.
std::string reportName(const ReasonItem& item, const std::map<uid_t, std::string>& users) {
  return item.byUid ? userName(users, item.uid) + " @ " + item.name : item.name;
}

bool sameItem(const verdict::PendingItem& pending, const std::string& name, ItemKind kind) {
  if (pending.kind != kind) return false;
  if (pending.name == name) return true;
  // A container with its kind after its name ("web (LXC)").
  if (kind == ItemKind::service) return verdict::sameService(pending.name, name);
  return kind == ItemKind::container && pending.name.rfind(name + " (", 0) == 0;
}

}  // namespace

Reasons parseReasons(std::string_view said) {
  Reasons reasons;
  Reader reader{reasons};
  std::size_t lines = 0;
  core::forEachLine(said, [&](std::string_view line) {
    if (++lines <= kMaxReasonLines) reader.line(line);
  });
  return reasons;
}

std::vector<std::vector<pid_t>> processesOf(const Reasons& reasons,
                                            const std::vector<verdict::PendingItem>& items,
                                            const std::map<uid_t, std::string>& users) {
  std::vector<std::vector<pid_t>> out(items.size());
  // Each judged process's item, once: by its name in the report.
  std::map<pid_t, std::size_t> itemOf;
  std::map<std::pair<ItemKind, std::string>, std::size_t> byName;
  for (std::size_t i = 0; i < items.size(); ++i)
    byName.emplace(std::pair(items[i].kind, items[i].name), i);
  auto find = [&](const ReasonItem& item) -> std::optional<std::size_t> {
    std::string name = reportName(item, users);
    if (auto it = byName.find({item.kind, name}); it != byName.end()) return it->second;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (sameItem(items[i], name, item.kind)) return i;
    }
    return std::nullopt;
  };
  for (const auto& [pid, item] : reasons.items) {
    if (std::optional<std::size_t> i = find(item)) itemOf.emplace(pid, *i);
  }
  for (const auto& [pid, process] : reasons.outdated) {
    pid_t judged = process.judgedAs != 0 ? process.judgedAs : pid;
    auto it = itemOf.find(judged);
    if (it != itemOf.end()) out[it->second].push_back(pid);
  }
  return out;
}

}  // namespace producer
