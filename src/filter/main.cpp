// restart-verdict: reads the report of `needrestart -b` on standard input and
// prints only what needs attention.
#include <unistd.h>

#include <new>

#include "core/file_io.h"
#include "core/line_reader.h"
#include "core/output.h"
#include "core/std_streams.h"
#include "filter/findings.h"
#include "filter/print_summary.h"
#include "filter/read_report.h"

namespace {

constexpr char kName[] = "restart-verdict";

// The lists of a report that outgrew memory: said, never a silent abort.
[[noreturn]] void outOfMemory() {
  core::sayOnStderr(kName, "out of memory");
  _exit(1);
}

}  // namespace

// Arguments and environment are deliberately not read: the filter has no options.
int main() {
  std::set_new_handler(outOfMemory);
  // The buffers take most of a megabyte, too much for a small stack limit.
  static core::StdoutSink stdoutSink;
  static core::Output out(stdoutSink);
  static core::StdinSource stdinSource(out);
  static core::LineReader reader(stdinSource);
  filter::Findings findings;

  filter::readReport(reader, findings, out);  // notices while reading
  filter::printSummary(findings, out);        // then the verdict

  out.flush();
  int error = out.error();
  if (error == 0) error = core::closeStdout();
  if (error != 0) {
    core::sayOnStderr(kName, core::errorText("write error", error));
    return 1;
  }
  return 0;
}
