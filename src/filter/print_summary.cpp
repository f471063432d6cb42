#include "filter/print_summary.h"

#include <string_view>

namespace filter {

namespace {

void printMismatch(std::string_view prefix, std::string_view expected, std::string_view current,
                   core::Output& out) {
  out.put(prefix, expected, " != ", current, "\n");
}

void printList(std::string_view heading, const TextList& list, core::Output& out) {
  if (list.empty()) return;
  out.put(heading);
  list.writeTo(out);
}

}  // namespace

void printSummary(const Findings& findings, core::Output& out) {
  // A missing kernel on either side is a mismatch; microcode is judged only
  // against an expected version, since needrestart often cannot tell one.
  if (findings.kExp != findings.kCur) {
    printMismatch("Kernel mismatch ", findings.kExp, findings.kCur, out);
  }
  if (!findings.ucExp.empty() && findings.ucCur != findings.ucExp) {
    printMismatch("Microcode mismatch ", findings.ucExp, findings.ucCur, out);
  }
  printList("Services:\n", findings.services, out);
  printList("Containers:\n", findings.containers, out);
  printList("User binaries:\n", findings.user, out);
}

}  // namespace filter
