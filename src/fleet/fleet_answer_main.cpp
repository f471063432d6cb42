// fleet-answer: judges fleet hosts' answers for restart-verdict-fleet and the
// Ansible playbook, on the controller. One mode per recipe:
//
//   fleet-answer ssh HOST STATUS SECONDS [refresh] [package NAME]
//                                                    one host's answer on stdin
//   fleet-answer pdsh HOSTS_FILE SECONDS [refresh] [package NAME]
//                                                    pdsh's output on stdin
//   fleet-answer prometheus-query                    the query to ask Prometheus
//   fleet-answer prometheus [package NAME]           jq's records of Prometheus's answer
//   fleet-answer ansible [refresh] [package NAME]    the playbook's records, netstrings
//   fleet-answer packages                            the packages across a fleet's records
//   fleet-answer terminal                            lines made safe for a terminal
//   fleet-answer answer-bound                        the bytes to read of a host's answer
//   fleet-answer package-name NAME                   whether NAME may be asked for
//
// With "package NAME", each host's line says whether it still runs NAME's
// old version (its answer check_restart_verdict -f's) instead of its verdict.
//
// Prints "HOST CLASS REASON" per host (ansible: "CLASS<TAB>REASON", in the
// records' order; prometheus then "package NAME ..." lines across the fleet) and exits with the
// bits of the classes seen: 1 restarts, 2 reboot, 4 unknown, 8 unreachable; 16 when there was no
// host to judge; 64 for a usage error. Whatever a host sends is read to a bound.
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_io.h"
#include "core/clock.h"
#include "core/each_line.h"
#include "core/file_io.h"
#include "core/line_reader.h"
#include "core/parse_int.h"
#include "core/program.h"
#include "core/std_streams.h"
#include "core/terminal_text.h"
#include "core/text_widths.h"
#include "fleet/answer.h"
#include "fleet/prometheus.h"
#include "fleet/recipes.h"

namespace {

using fleet::Answer;
using fleet::Class;
using fleet::HostVerdict;

constexpr char kName[] = "fleet-answer";
constexpr int kNoHost = 16;
constexpr int kUsage = 64;
// Records from Prometheus, the playbook or the summary's lines: a fleet's
// worth, not a host's to choose.
constexpr std::size_t kMaxRecords = 256 << 20;

[[noreturn]] void outOfMemory() {
  core::sayOnStderr(kName, "out of memory");
  _exit(kNoHost);
}

constexpr char kUsageText[] =
    "usage: fleet-answer ssh HOST STATUS SECONDS [refresh] [package NAME] | pdsh HOSTS_FILE "
    "SECONDS "
    "[refresh] [package NAME] | prometheus-query | prometheus [package NAME] | ansible [refresh] "
    "[package NAME] | packages | terminal | answer-bound | package-name NAME";

int usage() {
  core::sayOnStderr(kName, kUsageText);
  return kUsage;
}

// Standard output, whole, or why not: a fleet's answer that could not be
// written is no answer.
bool write(std::string_view text) {
  if (core::writeAll(STDOUT_FILENO, text)) return true;
  core::sayOnStderr(kName, core::errorText("write error", errno));
  return false;
}

std::optional<std::int64_t> number(std::string_view text) {
  return core::parseInt(text, core::kAnyValue<std::int64_t>);
}

// Standard input until a deadline, which counts as its end: pdsh's -u does
// not stop a host that keeps sending, so the reader of its output must.
class StdinUntil final : public core::ByteSource {
 public:
  explicit StdinUntil(std::int64_t seconds) : deadline_(core::monotonicMs() + seconds * 1000) {}
  long read(char* buf, std::size_t size) override {
    for (;;) {
      std::int64_t left = deadline_ - core::monotonicMs();
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int n = left > 0 ? poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000))) : 0;
      if (n < 0 && errno == EINTR) continue;
      if (n == 0 && left <= 60000) {
        expired = true;
        return 0;
      }
      if (n == 0) continue;
      return ::read(STDIN_FILENO, buf, size);
    }
  }
  int waitReadable() override { return 0; }
  bool expired = false;

 private:
  std::int64_t deadline_;
};

// Up to `max` bytes of standard input; `cut` when there were more.
std::string readStdin(std::size_t max, bool& cut) {
  std::string text;
  cut = !core::readAll(STDIN_FILENO, text, max) && errno == EFBIG;
  return text;
}

// What may follow a mode's own arguments: "refresh" (the command ran the
// producer first) and "package NAME" (the question is whether the host still
// runs NAME's old version; its answer is check_restart_verdict -f's).
struct Asked {
  bool refresh = false;
  std::optional<std::string> package;
};

bool asked(int from, int argc, char** argv, Asked& a) {
  for (int i = from; i < argc; ++i) {
    std::string_view word = argv[i];
    if (word == "refresh" && !a.refresh) {
      a.refresh = true;
    } else if (word == "package" && !a.package && i + 1 < argc) {
      a.package = argv[++i];
      if (!fleet::packageName(*a.package)) {
        core::sayOnStderr(kName, core::terminalLine("not a package name: " + *a.package,
                                                    core::width::kHostReason));
        return false;
      }
    } else {
      return false;
    }
  }
  return true;
}

// A host's verdict from its answer, or whether it still runs the package's
// old version.
// A host's verdict from its answer, with its oldest items named when its
// answer has their records (check_restart_verdict -f); or whether it still
// runs the package's old version.
fleet::HostVerdict judged(const Answer& a, const Asked& what) {
  fleet::HostVerdict v = fleet::judgeAnswer(a);
  fleet::Target records = fleet::answerSeries(a.out);
  if (what.package) return fleet::packageVerdict(v, records, core::wallSeconds(), *what.package);
  if (v.cls == Class::restarts || v.cls == Class::reboot) {
    std::string items = fleet::itemsNamed(records, core::wallSeconds());
    if (!items.empty()) v.reason = core::oneLine(v.reason + "; " + items, core::width::kHostReason);
  }
  return v;
}

// --- One host over ssh -------------------------------------------------------------

int ssh(int argc, char** argv) {
  Asked what;
  if (argc < 4 || !asked(4, argc, argv, what)) return usage();
  std::optional<std::int64_t> status = number(argv[2]), limit = number(argv[3]);
  if (!status || !limit) return usage();
  fleet::Answer a;
  // The caller reads no more than one byte past the bound, so a cut shows.
  a.out = readStdin(fleet::kMaxAnswer + 1, a.cut);
  a.cut = a.cut || a.out.size() > fleet::kMaxAnswer;
  if (a.cut) a.out.resize(fleet::kMaxAnswer);
  a.status = static_cast<int>(*status);
  // timeout(1): 124 when it stopped the command, 137 when it had to kill it.
  a.timedOut = a.status == 124 || a.status == 137;
  a.limit = *limit;
  a.refresh = what.refresh;
  fleet::HostVerdict v = judged(a, what);
  return write(fleet::hostLine(argv[1], v)) ? fleet::classBit(v.cls) : kNoHost;
}

// --- pdsh's output -----------------------------------------------------------------

int pdsh(int argc, char** argv) {
  Asked what;
  if (argc < 3 || !asked(3, argc, argv, what)) return usage();
  std::optional<std::int64_t> seconds = number(argv[2]);
  if (!seconds || *seconds <= 0 || *seconds > 86400) return usage();
  std::string list;
  if (!core::readRegularFile(AT_FDCWD, argv[1], list, kMaxRecords)) {
    core::sayOnStderr(kName, core::errorText(std::string("cannot read ") + argv[1], errno));
    return kNoHost;
  }
  std::map<std::string, fleet::Answer, std::less<>> hosts;
  core::forEachLine(list, [&](std::string_view host) {
    Answer a;
    a.refresh = what.refresh;
    if (!host.empty()) hosts.emplace(host, a);
  });
  if (hosts.empty()) {
    core::sayOnStderr(kName, "no host to ask");
    return kNoHost;
  }
  // pdsh's output is read to its end or to the deadline, pdsh's -u and 10
  // seconds more, each host's to a bound; lines past the line reader's
  // limit are passed over. pdsh bounded as the recipe says (timeout -k 5,
  // -u + 5) is gone by then, even when it needed the KILL: reading no longer
  // than that would take a host that printed nothing, and ended, for one
  // still running.
  StdinUntil input(*seconds + 10);
  auto reader = std::make_unique<core::LineReader>(input);
  for (core::Line line; reader->nextLine(line);) {
    if (line.tooLongBytes != 0) continue;
    // pdsh's words about no host in particular: its error, passed on.
    if (!fleet::takePdshLine(line.bytes, hosts)) {
      core::sayOnStderr("pdsh", core::terminalLine(line.bytes.substr(line.bytes.find(": ") + 2),
                                                   core::width::kHostReason));
    }
  }
  int bits = 0;
  std::string out;
  std::vector<fleet::Target> pending;  // the hosts with something pending, for the packages
  for (auto& [host, answer] : hosts) {
    // Still running at the deadline: pdsh's timeout did not end it.
    if (input.expired && answer.status == 0) {
      answer.timedOut = true;
      answer.limit = *seconds;
    }
    fleet::HostVerdict v = judged(answer, what);
    out += fleet::hostLine(host, v);
    bits |= fleet::classBit(v.cls);
    if (!what.package && (v.cls == Class::restarts || v.cls == Class::reboot)) {
      pending.push_back(fleet::answerSeries(answer.out));
    }
  }
  out += fleet::packagesSummary(pending, core::wallSeconds());
  return write(out) ? bits : kNoHost;
}

// --- Prometheus --------------------------------------------------------------------

// Every target's line, then the packages behind pending items across the
// fleet; or, asked of one package, whether each target still runs its old
// version.
int prometheus(std::optional<std::string_view> package) {
  bool cut = false;
  std::string records = readStdin(kMaxRecords, cut);
  std::int64_t now = -1;
  std::vector<fleet::Target> targets;
  if (!fleet::readRecords(records, now, targets)) return kNoHost;
  int bits = 0;
  std::string out;
  for (const fleet::Target& t : targets) {
    fleet::HostVerdict v =
        package ? fleet::judgePackage(t, now, *package) : fleet::judgeTarget(t, now);
    out += fleet::hostLine(t.instance, v);
    bits |= fleet::classBit(v.cls);
  }
  if (!package) out += fleet::packagesSummary(targets, now);
  return write(out) ? bits : kNoHost;
}

// --- Ansible -----------------------------------------------------------------------

// The playbook's records (fleet/recipes), each judged, in their order.
int ansible(int argc, char** argv) {
  Asked what;
  if (!asked(1, argc, argv, what)) return usage();
  bool cut = false;
  std::string records = readStdin(kMaxRecords, cut);
  std::vector<fleet::Answer> answers;
  if (!fleet::readAnsibleRecords(records, what.refresh, answers)) {
    core::sayOnStderr(kName, "a record that is not five netstrings");
    return kUsage;
  }
  std::string out;
  int bits = 0;
  for (const fleet::Answer& a : answers) {
    fleet::HostVerdict v = judged(a, what);
    out += std::string(fleet::className(v.cls)) + "\t" + v.reason + "\n";
    bits |= fleet::classBit(v.cls);
  }
  return write(out) ? bits : kNoHost;
}

// Each line through the one rule for text shown on a terminal.
int terminal() {
  bool cut = false;
  std::string text = readStdin(kMaxRecords, cut), out;
  core::forEachLine(text, [&](std::string_view line) {
    out += core::terminalLine(line, core::width::kRelayedLine) + "\n";
  });
  return write(out) ? 0 : kNoHost;
}

// The packages across the fleet from records of the form Prometheus's
// answer is passed on in (the playbook writes them from each host's
// verdict.json): the summary's lines alone.
int packages(int argc, char**) {
  if (argc != 1) return usage();
  bool cut = false;
  std::string records = readStdin(kMaxRecords, cut);
  std::int64_t now = core::wallSeconds();
  std::vector<fleet::Target> targets;
  fleet::readRecords(records, now, targets);
  return write(fleet::packagesSummary(targets, now)) ? 0 : kNoHost;
}

int prometheusQuery(int argc, char**) {
  if (argc != 1) return usage();
  return write(fleet::prometheusQuery() + "\n") ? 0 : kNoHost;
}

int prometheusMode(int argc, char** argv) {
  Asked what;
  if (!asked(1, argc, argv, what) || what.refresh) return usage();
  return prometheus(what.package);
}

// Whether NAME is one a fleet may ask for: the recipes ask before they ask
// the hosts.
int packageNameMode(int argc, char** argv) {
  Asked what;
  if (argc != 2) return usage();
  char* args[] = {argv[0], const_cast<char*>("package"), argv[1]};
  return asked(1, 3, args, what) ? 0 : kUsage;
}

int terminalMode(int argc, char**) { return argc == 1 ? terminal() : usage(); }

// The bytes a recipe reads of one host's answer: one past the bound, so
// that a cut shows. The recipes ask for it: the bound lives here alone.
int answerBound(int argc, char**) {
  if (argc != 1) return usage();
  return write(std::to_string(fleet::kMaxAnswer + 1) + "\n") ? 0 : kNoHost;
}

struct ModeRow {
  std::string_view name;
  int (*run)(int argc, char** argv);  // its own arguments, argv[0] its name
};
constexpr ModeRow kModes[] = {
    {"ssh", ssh},
    {"pdsh", pdsh},
    {"prometheus-query", prometheusQuery},
    {"prometheus", prometheusMode},
    {"ansible", ansible},
    {"terminal", terminalMode},
    {"answer-bound", answerBound},
    {"package-name", packageNameMode},
    {"packages", packages},
};

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  core::answerHelpOrVersion(argc, argv, kName, kUsageText, "restart-verdict-fleet(1)");
  if (argc < 2) return usage();
  for (const ModeRow& mode : kModes) {
    if (mode.name == argv[1]) return mode.run(argc - 1, argv + 1);
  }
  return usage();
}
