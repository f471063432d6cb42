/*
 * Fills a Findings directly, without parsing any report, and compares what printSummary writes
 * with the exact expected text. The table goes from silence through single mismatches and lists to
 * one case with everything, which fixes the order of the parts: kernel, microcode, services,
 * containers, user binaries.
 */
#include "filter/print_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_io.h"

namespace filter {
namespace {

using namespace std::string_literals;

using tests::StringSink;

struct Case {
  const char* name;
  // Filled by position, expected before current in each pair, which is also the order a mismatch
  // prints them in.
  std::string kExp, kCur, ucExp, ucCur;
  std::vector<std::string> services, containers, user;
  std::string expected;
};

// Kernels mismatch whenever the two texts are unequal, even if one is empty. Microcode needs an
// expected version first: expected "" with current "0x1" prints nothing, while expected "0x2" with
// current "" prints a mismatch.
TEST(PrintSummary, StatesWhatNeedsAttentionInItsFixedOrder) {
  const Case cases[] = {
      {"all clear", "6.1", "6.1", "0x1", "0x1", {}, {}, {}, ""},
      {"nothing known", "", "", "", "", {}, {}, {}, ""},
      {"kernels differ", "6.2", "6.1", "", "", {}, {}, {}, "Kernel mismatch 6.2 != 6.1\n"},
      {"no expected kernel", "", "6.1", "", "", {}, {}, {}, "Kernel mismatch  != 6.1\n"},
      {"no current kernel", "6.2", "", "", "", {}, {}, {}, "Kernel mismatch 6.2 != \n"},
      {"kernels differ in case", "A", "a", "", "", {}, {}, {}, "Kernel mismatch A != a\n"},
      {"kernels differ by a trailing space",
       "6.1 ",
       "6.1",
       "",
       "",
       {},
       {},
       {},
       "Kernel mismatch 6.1  != 6.1\n"},
      {"kernels differ after a NUL",
       "6\0a"s,
       "6\0b"s,
       "",
       "",
       {},
       {},
       {},
       "Kernel mismatch 6\0a != 6\0b\n"s},
      {"microcode differs", "", "", "0x2", "0x1", {}, {}, {}, "Microcode mismatch 0x2 != 0x1\n"},
      {"no current microcode", "", "", "0x2", "", {}, {}, {}, "Microcode mismatch 0x2 != \n"},
      {"no expected microcode is no verdict", "", "", "", "0x1", {}, {}, {}, ""},
      {"lists under headings, in order, repeats kept",
       "",
       "",
       "",
       "",
       {"cron", "ssh.service", "cron"},
       {"web"},
       {"root @ session #1"},
       "Services:\ncron\nssh.service\ncron\nContainers:\nweb\nUser binaries:\nroot @ session #1\n"},
      {"an empty list has no heading; an empty entry is a line",
       "",
       "",
       "",
       "",
       {},
       {},
       {"", "a"},
       "User binaries:\n\na\n"},
      {"everything at once",
       "k2",
       "k1",
       "u2",
       "u1",
       {"s"},
       {"c"},
       {"u"},
       "Kernel mismatch k2 != k1\nMicrocode mismatch u2 != u1\n"
       "Services:\ns\nContainers:\nc\nUser binaries:\nu\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh for each case: a TextList can only grow, so a reused one would carry its entries into
    // the next summary.
    Findings f;
    f.kExp = c.kExp;
    f.kCur = c.kCur;
    f.ucExp = c.ucExp;
    f.ucCur = c.ucCur;
    for (const std::string& s : c.services) f.services.append(s);
    for (const std::string& s : c.containers) f.containers.append(s);
    for (const std::string& s : c.user) f.user.append(s);
    StringSink sink;
    core::Output out(sink);
    printSummary(f, out);
    out.flush();
    // Compares whole lengths, so the kernels that differ only after a NUL are checked to their
    // last byte.
    EXPECT_EQ(sink.written, c.expected);
  }
}

}  // namespace
}  // namespace filter
