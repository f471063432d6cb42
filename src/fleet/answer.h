// A fleet host's answer, judged on the controller: its class and why. Every
// fleet recipe judges here (restart-verdict-fleet over ssh, pdsh's output,
// Prometheus's metrics, the Ansible playbook's summary), so each class and
// each of ssh's failures is told one way. A host's answer is outside input:
// it is read only to a bound, and every text of it shown is made safe for a
// terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace fleet {

// What a host's answer may take on the controller; more is cut.
constexpr std::size_t kMaxAnswer = 16 << 10;

enum class Class { clear, restarts, reboot, unknown, unreachable };

// "clear", "restarts", "reboot", "unknown", "unreachable".
const char* className(Class c);
// The bit a class adds to the fleet's exit status: 0, 1, 2, 4, 8.
int classBit(Class c);

// How a host answered: what its command printed and how the transport ended.
struct Answer {
  std::string out;           // what the command printed (with ssh's words, when mixed)
  std::string err;           // the transport's words, when apart
  int status = 0;            // the exit status: the command's, or ssh's own 255
  bool cut = false;          // it sent more than kMaxAnswer
  bool timedOut = false;     // the time limit ended it
  std::int64_t limit = 0;    // that limit, in seconds
  bool unreachable = false;  // the transport says it never got there
  bool refresh = false;      // the command first ran the producer
};

struct HostVerdict {
  Class cls = Class::unknown;
  std::string reason;  // one line, safe for a terminal
};

// The host's verdict from the monitoring plugin's status line in its answer
// (check_restart_verdict -b or -j), else from how the transport failed.
HostVerdict judgeAnswer(const Answer& answer);

// What Ansible said of a task, in the words of every Ansible version: from
// 2.19 on it puts "Task failed: " before each failed task's message.
std::string ansibleWords(std::string_view said);

// "HOST CLASS REASON", one line, safe for a terminal.
std::string hostLine(std::string_view host, const HostVerdict& verdict);

}  // namespace fleet
