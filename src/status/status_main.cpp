// restart-verdict-status: judges a needrestart report for monitoring. Reads
// the report on standard input with the filter's own line reader and key
// table, prints its facts in one published form, and exits with the status
// of the monitoring-plugins convention: 0 all clear, 1 restarts pending,
// 2 reboot pending, 3 unknown. A usage or write error exits 4.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "core/file_io.h"
#include "core/line_reader.h"
#include "core/output.h"
#include "core/parse_int.h"
#include "core/program.h"
#include "core/std_streams.h"
#include "verdict/facts.h"
#include "verdict/gather_facts.h"
#include "verdict/judge_facts.h"
#include "verdict/state_files.h"
#include "verdict/write_facts.h"

namespace {

// Lies outside the verdict statuses 0 to 3, so a caller can tell a run that failed from a host
// that was judged.
constexpr int kFailed = 4;
constexpr char kName[] = "restart-verdict-status";

// Installed as the new-handler, so it must not return: operator new would try again and call it in
// a loop.
[[noreturn]] void outOfMemory() {
  core::sayOnStderr(kName, "out of memory");
  _exit(kFailed);
}

constexpr char kUsage[] =
    "usage: restart-verdict-status --json|--prom|--status [--checked-at SECONDS]\n"
    "         [--last-success-at SECONDS] [--stale-after SECONDS] [--error TEXT] < REPORT\n";

enum class Form { none, json, prom, status };

struct Options {
  Form form = Form::none;
  verdict::RunInfo run;
};

// Stores the number only when the text parses; otherwise `seconds` keeps its value and the caller
// refuses the option.
bool parseSeconds(std::string_view text, std::int64_t& seconds) {
  std::optional<std::int64_t> n = core::parseInt<std::int64_t>(text);
  if (n) seconds = *n;
  return n.has_value();
}

// Exactly one form must be given, even the same one twice is refused. The other options may
// repeat, and the last value wins.
bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    Form form = arg == "--json"     ? Form::json
                : arg == "--prom"   ? Form::prom
                : arg == "--status" ? Form::status
                                    : Form::none;
    if (form != Form::none) {
      if (o.form != Form::none) return false;
      o.form = form;
      continue;
    }
    // Past the forms, each option takes a value, so one that ends the command line is a usage
    // error.
    if (i + 1 == argc) return false;
    std::string_view value = argv[++i];
    std::int64_t seconds = 0;
    if (arg == "--error") {
      // An empty RunInfo::error means that the run did not fail, so an empty text here would turn
      // a reported failure into a success.
      if (value.empty()) return false;
      o.run.error = value;
    } else if (arg == "--checked-at" && parseSeconds(value, seconds)) {
      o.run.checkedAt = seconds;
    } else if (arg == "--last-success-at" && parseSeconds(value, seconds)) {
      o.run.lastSuccessAt = seconds;
    } else if (arg == "--stale-after" && parseSeconds(value, seconds)) {
      o.run.staleAfter = seconds;
    } else {
      // A known option with seconds that do not parse ends up here too, because its && condition
      // is false.
      return false;
    }
  }
  return o.form != Form::none;
}

}  // namespace

int main(int argc, char** argv) {
  std::set_new_handler(outOfMemory);
  // sizeof counts the closing NUL, so taking off 2 drops that and the last line feed.
  core::answerHelpOrVersion(argc, argv, kName, std::string_view(kUsage, sizeof kUsage - 2),
                            "restart-verdict-status(1)");
  Options options;
  if (!parseOptions(argc, argv, options)) {
    std::fputs(kUsage, stderr);
    return kFailed;
  }
  // The order of these four matters, as each is built on the one before it or on `out`.
  static core::StdoutSink stdoutSink;
  static core::Output out(stdoutSink);
  static core::StdinSource stdinSource(out);
  static core::LineReader reader(stdinSource);
  verdict::Facts facts;
  verdict::gatherFacts(reader, facts);

  verdict::Verdict v = verdict::judgeFacts(facts, options.run);
  switch (options.form) {
    case Form::json:
      out.put(verdict::factsJson(v));
      break;
    case Form::prom:
      out.put(verdict::factsProm(v));
      break;
    // This is Form::status, since parseOptions has already refused Form::none.
    default:
      out.put(verdict::statusFileText(v));
      break;
  }
  out.flush();
  int error = out.error();
  // The first error is the one reported. Closing is still checked after a good flush, since a
  // failed write may show only there.
  if (error == 0) error = core::closeStdout();
  if (error != 0) {
    core::sayOnStderr(kName, core::errorText("write error", error));
    return kFailed;
  }
  // The enum's values are the exit statuses themselves: Status::reboot exits with 2.
  return static_cast<int>(v.status);
}
