// restart-verdict: reads the report of `needrestart -b` on standard input and
// prints only what needs attention.
#include <new>

#include "findings.h"
#include "line_reader.h"
#include "output.h"
#include "print_summary.h"
#include "read_report.h"
#include "std_streams.h"

// Arguments and environment are deliberately not read: the filter has no options.
int main() {
  std::set_new_handler(verdict::outOfMemory);
  // The buffers take most of a megabyte, too much for a small stack limit.
  static verdict::StdoutSink stdoutSink;
  static verdict::Output out(stdoutSink);
  static verdict::StdinSource stdinSource(out);
  static verdict::LineReader reader(stdinSource);
  verdict::Findings findings;

  verdict::readReport(reader, findings, out);  // notices while reading
  verdict::printSummary(findings, out);        // then the verdict

  out.flush();
  int error = out.error();
  if (error == 0) error = verdict::closeStdout();
  if (error != 0) {
    verdict::reportWriteError(error);
    return 1;
  }
  return 0;
}
