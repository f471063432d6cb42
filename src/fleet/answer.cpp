#include "fleet/answer.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "core/each_line.h"
#include "core/parse_int.h"
#include "core/terminal_text.h"
#include "core/text_widths.h"

namespace fleet {

namespace {

// How ssh (and Ansible's ssh connection) says it could not get there, in the
// order checked: the first that a line holds names the reason, and the line
// holding `words` (else that one) is quoted. Consulted only when the
// transport failed, since a host's own output may hold the same words.
struct TransportFailure {
  std::string_view needle;
  std::string_view reason;
  std::string_view words;
};
constexpr TransportFailure kTransportFailures[] = {
    {"IDENTIFICATION HAS CHANGED", "host key changed", "has changed and"},
    {"host key is known", "host key not known", ""},
    {"Host key verification failed", "host key not known", ""},
    {"Connection refused", "connection refused", ""},
    {"timed out", "timed out", ""},
    {"Timed out", "timed out", ""},
    {"Timeout", "timed out", ""},
    {"command timeout", "timed out", ""},
    {"Permission denied", "authentication failed", ""},
    {"Too many authentication failures", "authentication failed", ""},
    {"Could not resolve hostname", "name not resolved", ""},
    {"Name or service not known", "name not resolved", ""},
    {"No route to host", "no route to host", ""},
    {"Network is unreachable", "no route to host", ""},
};

// The plugin's status line: "RESTART_VERDICT WORD - SUMMARY | PERFDATA".
struct StatusWord {
  std::string_view word;
  Class cls;
};
constexpr StatusWord kStatusWords[] = {
    {"OK", Class::clear},
    {"WARNING", Class::restarts},
    {"CRITICAL", Class::reboot},
    {"UNKNOWN", Class::unknown},
};

// Lines that say nothing about the host: ssh's banners and notes, and the
// records of its items that check_restart_verdict -f adds (read apart).
bool noise(std::string_view line) {
  return line.empty() || line[0] == '@' || line.rfind("Warning: Permanently added", 0) == 0 ||
         line.rfind("Shared connection to ", 0) == 0 || line.rfind("series\t", 0) == 0;
}

std::string_view withoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

bool statusLine(std::string_view line, Class& cls, std::string_view& summary) {
  constexpr std::string_view kStart = "RESTART_VERDICT ";
  if (line.rfind(kStart, 0) != 0) return false;
  line.remove_prefix(kStart.size());
  for (const StatusWord& w : kStatusWords) {
    if (line.rfind(w.word, 0) == 0 && line.substr(w.word.size()).rfind(" - ", 0) == 0) {
      cls = w.cls;
      summary = line.substr(w.word.size() + 3);
      // The plugin shows no '|' in its summary: the last one starts the perfdata.
      if (std::size_t bar = summary.rfind(" | "); bar != std::string_view::npos) {
        summary = summary.substr(0, bar);
      }
      return true;
    }
  }
  return false;
}

struct Lines {
  bool found = false;
  Class cls = Class::unknown;
  std::string summary;
  std::string said;  // the last line that was neither noise nor the status line
  std::vector<std::string> all;
};

void scan(std::string_view text, Lines& lines) {
  core::forEachLine(text, [&](std::string_view raw) {
    std::string_view line = withoutCr(raw);
    std::string_view summary;
    Class cls;
    if (!lines.found && statusLine(line, cls, summary)) {
      lines.found = true;
      lines.cls = cls;
      lines.summary = summary;
    } else if (!noise(line)) {
      lines.said = line;
    }
    lines.all.emplace_back(line);
  });
}

// Ansible's words for its own task timeout: "... in the expected time frame
// (N) ..." before 2.19, "Timed out after N second(s)." from 2.19 on.
bool taskTimeout(const Lines& lines, std::int64_t& seconds) {
  constexpr std::string_view kFrame = "expected time frame (";
  constexpr std::string_view kAfter = "Timed out after ";
  for (const std::string& line : lines.all) {
    std::string_view rest;
    std::size_t end;
    if (std::size_t at = line.find(kFrame); at != std::string::npos) {
      rest = std::string_view(line).substr(at + kFrame.size());
      end = rest.find(')');
    } else if (line.rfind(kAfter, 0) == 0) {
      rest = std::string_view(line).substr(kAfter.size());
      end = rest.find(" second");
    } else {
      continue;
    }
    if (end == std::string_view::npos) continue;
    if (std::optional<std::int64_t> n = core::parseInt<std::int64_t>(rest.substr(0, end))) {
      seconds = *n;
      return true;
    }
  }
  return false;
}

HostVerdict made(Class cls, std::string_view reason) {
  return {cls, core::oneLine(reason, core::width::kHostReason)};
}

HostVerdict transportFailed(const Answer& a, const Lines& lines) {
  if (a.timedOut) {
    if (a.limit > 0)
      return made(Class::unreachable, "timed out: no answer in " + std::to_string(a.limit) + " s");
    return made(Class::unreachable, "timed out: no answer in time");
  }
  for (const TransportFailure& f : kTransportFailures) {
    auto holds = [&](std::string_view needle) {
      return std::find_if(lines.all.begin(), lines.all.end(), [&](const std::string& l) {
        return l.find(needle) != std::string::npos;
      });
    };
    auto line = holds(f.needle);
    if (line == lines.all.end()) continue;
    if (!f.words.empty() && holds(f.words) != lines.all.end()) line = holds(f.words);
    return made(Class::unreachable, std::string(f.reason) + ": " + *line);
  }
  std::string said = lines.said.empty() ? "status " + std::to_string(a.status) : lines.said;
  return made(Class::unreachable, "ssh failed: " + said);
}

}  // namespace

const char* className(Class c) {
  switch (c) {
    case Class::clear:
      return "clear";
    case Class::restarts:
      return "restarts";
    case Class::reboot:
      return "reboot";
    case Class::unknown:
      break;
    case Class::unreachable:
      return "unreachable";
  }
  return "unknown";
}

int classBit(Class c) {
  switch (c) {
    case Class::clear:
      return 0;
    case Class::restarts:
      return 1;
    case Class::reboot:
      return 2;
    case Class::unknown:
      break;
    case Class::unreachable:
      return 8;
  }
  return 4;
}

HostVerdict judgeAnswer(const Answer& a) {
  Lines lines;
  scan(a.out, lines);
  std::string statusSaid = lines.said;  // what the command said beside its status line
  scan(a.err, lines);
  // An answer the bound or the time limit cut off may end inside its status
  // line ("... OK - no restar"): never a verdict, however it begins.
  if (lines.found && !a.cut && !a.timedOut) {
    HostVerdict v = made(lines.cls, lines.summary);
    // What else the host said (a refresh that failed) is part of why.
    std::string said = lines.said.empty() ? statusSaid : lines.said;
    if (v.cls == Class::unknown && !said.empty()) v = made(v.cls, lines.summary + "; " + said);
    return v;
  }
  std::int64_t seconds = 0;
  if (taskTimeout(lines, seconds)) {
    return made(Class::unreachable,
                "timed out: no answer in " + std::to_string(seconds) + " s (the task's timeout)");
  }
  std::string what = a.refresh ? "refresh failed: " : "no verdict from the host: ";
  // A host that sent that much answered, whatever ended it: a flood, not a
  // failed connection.
  if (a.cut) what += "it sent over " + std::to_string(kMaxAnswer >> 10) + " KiB: ";
  if (!a.cut && (a.unreachable || a.timedOut || a.status == 255)) return transportFailed(a, lines);
  return made(Class::unknown, what + (lines.said.empty() ? "no output" : lines.said) + " (status " +
                                  std::to_string(a.status) + ")");
}

std::string ansibleWords(std::string_view said) {
  constexpr std::string_view kTaskFailed = "Task failed: ";
  std::string out;
  core::forEachLine(said, [&](std::string_view line) {
    if (line.rfind(kTaskFailed, 0) == 0) line.remove_prefix(kTaskFailed.size());
    out.append(line);
    out += '\n';
  });
  return out;
}

std::string hostLine(std::string_view host, const HostVerdict& v) {
  return core::oneLine(host, core::width::kHostReason) + " " + className(v.cls) +
         (v.reason.empty() ? "" : " " + v.reason) + "\n";
}

}  // namespace fleet
