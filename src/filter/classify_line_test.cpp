/*
 * Runs classifyLine on report lines and checks both the bytes that reach a StringSink through
 * core::Output and the dump of the Findings afterwards. The first test feeds sequences of
 * recognised lines into one Findings, the second gives single lines that must leave it empty, and
 * the third moves the separator through lines of 2 to 70 bytes. Cases share no state: each has its
 * own sink, output and findings, and flushes the output before reading the sink.
 */
#include "filter/classify_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "findings_dump.h"
#include "test_io.h"

namespace filter {
namespace {

using namespace std::string_literals;

using tests::dump;
using tests::StringSink;

struct Case {
  const char* name;
  std::vector<std::string> lines;
  std::string output;    // notices printed while classifying
  std::string findings;  // what the findings hold afterwards
};

const std::string kNothing = dump(Findings{});

// Builds the expected dump from a fresh Findings, so fields that `fill` leaves alone are expected
// empty. The parameter is a plain function pointer, which accepts the lambdas below only as long
// as they capture nothing.
std::string findingsWith(void (*fill)(Findings&)) {
  Findings f;
  fill(f);
  return dump(f);
}

TEST(ClassifyLine, FollowsTheKeyTable) {
  const Case cases[] = {
      {"version is accepted silently", {"NEEDRESTART-VER: anything at all"}, "", kNothing},
      {"scalars are recorded",
       {"NEEDRESTART-KCUR: 6.1.0-13-amd64", "NEEDRESTART-KEXP: 6.1.0-18-amd64",
        "NEEDRESTART-UCCUR: 0x0a201016", "NEEDRESTART-UCEXP: 0x0a201025"},
       "",
       findingsWith([](Findings& f) {
         f.kCur = "6.1.0-13-amd64";
         f.kExp = "6.1.0-18-amd64";
         f.ucCur = "0x0a201016";
         f.ucExp = "0x0a201025";
       })},
      {"the last scalar wins, an empty one empties",
       {"NEEDRESTART-KCUR: a", "NEEDRESTART-KCUR: b", "NEEDRESTART-UCEXP: x",
        "NEEDRESTART-UCEXP: "},
       "",
       findingsWith([](Findings& f) { f.kCur = "b"; })},
      {"lists keep every entry in order, repeats and empties too",
       {"NEEDRESTART-SVC: cron", "NEEDRESTART-CONT: web", "NEEDRESTART-SVC: cron",
        "NEEDRESTART-SESS: root @ /dev/pts/0", "NEEDRESTART-SVC: "},
       "",
       findingsWith([](Findings& f) {
         // The input mixes three keys, and each list keeps just its own values: services gets
         // cron, cron and an empty entry, although other lines came between them.
         f.services.append("cron");
         f.services.append("cron");
         f.services.append("");
         f.containers.append("web");
         f.user.append("root @ /dev/pts/0");
       })},
      {"a value keeps later separators",
       {"NEEDRESTART-SVC: a: b: "},
       "",
       findingsWith([](Findings& f) { f.services.append("a: b: "); })},
      {"values are bytes", {"NEEDRESTART-KCUR: \0\xff\r"s}, "", findingsWith([](Findings& f) {
         // The s suffix keeps all three bytes; as a plain literal the text would end at the
         // leading NUL and be empty.
         f.kCur = "\0\xff\r"s;
       })},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StringSink sink;
    core::Output out(sink);
    Findings findings;
    for (const std::string& line : c.lines) classifyLine(line, findings, out);
    // Output may still hold the bytes, so the sink is complete only after the flush.
    out.flush();
    EXPECT_EQ(sink.written, c.output);
    EXPECT_EQ(dump(findings), c.findings);
  }
}

// A status key is silent for exactly "1" and otherwise echoes its line; a line without colon and
// space is quoted whole; an unknown key is shown apart from its value. In "NEEDRESTART-SVC:x: y"
// the first colon has no space after it, so the key is "NEEDRESTART-SVC:x" and the value "y".
TEST(ClassifyLine, PrintsNoticesAndLeavesFindingsAlone) {
  const struct {
    std::string line;
    std::string notice;
  } cases[] = {
      {"NEEDRESTART-KSTA: 1", ""},
      {"NEEDRESTART-UCSTA: 1", ""},
      {"NEEDRESTART-KSTA: 3", "NEEDRESTART-KSTA: 3\n"},
      {"NEEDRESTART-UCSTA: 2", "NEEDRESTART-UCSTA: 2\n"},
      {"NEEDRESTART-KSTA: ", "NEEDRESTART-KSTA: \n"},
      {"NEEDRESTART-KSTA: 1 ", "NEEDRESTART-KSTA: 1 \n"},
      {"NEEDRESTART-KSTA: 01", "NEEDRESTART-KSTA: 01\n"},
      {"NEEDRESTART-KSTA: 1: 1", "NEEDRESTART-KSTA: 1: 1\n"},
      {"NEEDRESTART-UCSTA: 1\0"s, "NEEDRESTART-UCSTA: 1\0\n"s},
      {"NEEDRESTART-UCSTA: ", "NEEDRESTART-UCSTA: \n"},
      {"", "Unable to parse line <>\n"},
      {"NEEDRESTART-SVC:cron", "Unable to parse line <NEEDRESTART-SVC:cron>\n"},
      {"NEEDRESTART-SVC :cron", "Unable to parse line <NEEDRESTART-SVC :cron>\n"},
      {"NEEDRESTART-SVC:\tcron", "Unable to parse line <NEEDRESTART-SVC:\tcron>\n"},
      {"NEEDRESTART-SVC", "Unable to parse line <NEEDRESTART-SVC>\n"},
      {"NEEDRESTART-SVC:\0"s, "Unable to parse line <NEEDRESTART-SVC:\0>\n"s},
      {"NEEDRESTART-SVC\0 "s, "Unable to parse line <NEEDRESTART-SVC\0 >\n"s},
      {"NEEDRESTART-SVC:x: y", "Unkown key <NEEDRESTART-SVC:x> (y)\n"},
      {"needrestart-svc: cron", "Unkown key <needrestart-svc> (cron)\n"},
      {" NEEDRESTART-SVC: cron", "Unkown key < NEEDRESTART-SVC> (cron)\n"},
      {"NEEDRESTART-SVC : cron", "Unkown key <NEEDRESTART-SVC > (cron)\n"},
      {"NEEDRESTART-SV: cron", "Unkown key <NEEDRESTART-SV> (cron)\n"},
      {"NEEDRESTART-SVCS: cron", "Unkown key <NEEDRESTART-SVCS> (cron)\n"},
      {"NEEDRESTART-UCST: 1", "Unkown key <NEEDRESTART-UCST> (1)\n"},
      {"NEEDRESTART-UCSTAT: 1", "Unkown key <NEEDRESTART-UCSTAT> (1)\n"},
      {"XEEDRESTART-SVC: cron", "Unkown key <XEEDRESTART-SVC> (cron)\n"},
      {"NEEDRESTARX-SVC: cron", "Unkown key <NEEDRESTARX-SVC> (cron)\n"},
      {"NEEDRESTART_SVC: cron", "Unkown key <NEEDRESTART_SVC> (cron)\n"},
      {"NEEDRESTART-PID: x: y=z,w=6755", "Unkown key <NEEDRESTART-PID> (x: y=z,w=6755)\n"},
      {": value", "Unkown key <> (value)\n"},
      {": ", "Unkown key <> ()\n"},
      {"K\0: v\0w"s, "Unkown key <K\0> (v\0w)\n"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    StringSink sink;
    core::Output out(sink);
    Findings findings;
    classifyLine(c.line, findings, out);
    out.flush();
    EXPECT_EQ(sink.written, c.notice);
    // Holds for the status keys too: Findings has no field for them, so their value shows only in
    // the notice.
    EXPECT_EQ(dump(findings), kNothing);
  }
}

// The separator search works on blocks of the line; wherever the first ": "
// falls, before, on or after a block's edge, or at the very end, and whatever
// colons and spaces stand alone around it, the split is the same.
TEST(ClassifyLine, SplitsAtTheFirstSeparatorWhereverItIs) {
  for (std::size_t size = 2; size <= 70; ++size) {
    // The separator may also end the line, which leaves an empty value.
    for (std::size_t at = 0; at + 2 <= size; ++at) {
      std::string line(size, 'k');
      // Indices 0, 6, 12 become spaces and 3, 9, 15 colons; being three apart, no two of them form
      // a separator.
      for (std::size_t i = 0; i < size; i += 3) line[i] = i % 2 ? ':' : ' ';  // lone halves
      for (std::size_t i = 1; i < at; ++i) {
        if (line[i - 1] == ':' && line[i] == ' ') line[i] = 'k';  // no separator before `at`
      }
      // With size 8 and `at` 4 the line becomes " kk::  k": the colon at 3 is followed by another
      // colon, so the split falls at 4, giving the key " kk:" and the value " k".
      line[at] = ':';
      line[at + 1] = ' ';
      SCOPED_TRACE(line);
      std::string expected =
          "Unkown key <" + line.substr(0, at) + "> (" + line.substr(at + 2) + ")\n";
      StringSink sink;
      core::Output out(sink);
      Findings findings;
      classifyLine(line, findings, out);
      out.flush();
      ASSERT_EQ(sink.written, expected);
    }
    std::string none(size, ':');  // colons only, never followed by a space
    StringSink sink;
    core::Output out(sink);
    Findings findings;
    classifyLine(none, findings, out);
    out.flush();
    ASSERT_EQ(sink.written, "Unable to parse line <" + none + ">\n");
  }
}

}  // namespace
}  // namespace filter
