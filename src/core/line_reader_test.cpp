/*
 * Drives LineReader through scripted reads and compares all it delivers with what is expected.
 * Tables of Case rows go through expectTranscripts, which has readAll pull lines until nextLine
 * returns false, note each as a string and fetch the error last. Tests that need the wait count or
 * the record mode of a source build their own. Inputs are sized from kLimit and kBuffer, but some
 * expected lengths are written out for a limit of 65536.
 */
#include "core/line_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "test_io.h"

namespace core {
namespace {

using namespace std::string_literals;

using tests::chunk;
using tests::failure;
using tests::ReadStep;
using tests::ScriptedSource;

constexpr std::size_t kLimit = LineReader::kLineLimit;
constexpr std::size_t kBuffer = LineReader::kBufferSize;

// Everything the reader says, one string per event: a line's bytes, or
// "<too long N>" for a skipped line; the read error comes apart.
struct Transcript {
  std::vector<std::string> events;
  int error;
};

Transcript readAll(std::vector<ReadStep> steps) {
  ScriptedSource source(std::move(steps));
  LineReader reader(source);
  Transcript t{{}, 0};
  Line line;
  while (reader.nextLine(line)) {
    if (line.tooLongBytes != 0) {
      t.events.push_back("<too long " + std::to_string(line.tooLongBytes) + ">");
    } else {
      // Copied into a string here, because the view points into the reader's buffer and the next
      // call may overwrite it.
      t.events.emplace_back(line.bytes);
    }
  }
  t.error = reader.readError();
  EXPECT_FALSE(reader.nextLine(line)) << "the end must stay the end";
  return t;
}

std::string bytes(std::size_t n, char c = 'x') { return std::string(n, c); }

struct Case {
  const char* name;
  std::vector<ReadStep> steps;
  std::vector<std::string> events;
  // Rows that leave this out expect the input to end without a read error.
  int error = 0;
};

void expectTranscripts(std::span<const Case> cases) {
  for (const Case& c : cases) {
    // Puts the row's name into any failure below it, including the one inside readAll; the
    // remaining rows still run.
    SCOPED_TRACE(c.name);
    Transcript t = readAll(c.steps);
    EXPECT_EQ(t.events, c.events);
    EXPECT_EQ(t.error, c.error);
  }
}

TEST(LineReader, CutsLinesByTheLineRules) {
  const Case cases[] = {
      {"empty input", {}, {}},
      {"lines with LF", {chunk("a\nb\n")}, {"a", "b"}},
      {"final line without LF", {chunk("a\nb")}, {"a", "b"}},
      {"CRLF", {chunk("a\r\nb\r\n")}, {"a", "b"}},
      {"only the last of two CRs goes", {chunk("a\r\r\n")}, {"a\r"}},
      {"CR inside a line stays", {chunk("a\rb\n\rc\n")}, {"a\rb", "\rc"}},
      {"CR ending the final line goes", {chunk("a\r")}, {"a"}},
      {"lone CR line is empty", {chunk("\r\n\r")}, {"", ""}},
      {"empty lines are lines", {chunk("\n\na\n\n")}, {"", "", "a", ""}},
      {"NUL and high bytes pass", {chunk("a\0b\xff\n"s)}, {"a\0b\xff"s}},
      {"CR at the end of one read, LF at the start of the next",
       {chunk("a\r"), chunk("\nb\r"), chunk("\n")},
       {"a", "b"}},
      {"line spread over one-byte reads",
       {chunk("a"), chunk("b"), chunk("\n"), chunk("c")},
       {"ab", "c"}},
  };
  expectTranscripts(cases);
}

TEST(LineReader, SkipsAndMeasuresOverLongLines) {
  // One byte under the limit, the longest that is still delivered. Three of these with their LFs
  // and "ab\n" take 196611 bytes of the 262144-byte buffer, leaving 65533, so a fourth cannot fit
  // behind them and its start has to be moved to the front.
  const std::string longest = bytes(kLimit - 1);
  // A reported length counts every byte before the LF, a CR too: 70000 + 130001 + 1 gives 200002,
  // however much of the line was dropped on the way. In the row of kBuffer - 4 bytes, that line
  // and its LF leave room for three bytes, so "abcdefgh" straddles the end of the buffer and must
  // still come out whole.
  const Case cases[] = {
      {"longest line, split across reads",
       {chunk(longest.substr(0, 1000)), chunk(longest.substr(1000) + "\nz\n")},
       {longest, "z"}},
      {"longest line behind a short one", {chunk("ab\n" + longest), chunk("\n")}, {"ab", longest}},
      {"longest line across the end of the buffer shifts to its start",
       {chunk(longest + "\n" + longest + "\n" + longest + "\nab\n" + longest + "\n")},
       {longest, longest, longest, "ab", longest}},
      {"longest line as the final line", {chunk(longest)}, {longest}},
      {"longest line whose last byte is a dropped CR",
       {chunk(bytes(kLimit - 2) + "\r\n")},
       {bytes(kLimit - 2)}},
      {"limit reached", {chunk(bytes(kLimit) + "\nnext\n")}, {"<too long 65536>", "next"}},
      {"limit reached by a CR", {chunk(longest + "\r\nnext\n")}, {"<too long 65536>", "next"}},
      {"far over the limit in odd pieces",
       {chunk("a\n" + bytes(70000)), chunk(bytes(130001)), chunk("\r\nb\n")},
       {"a", "<too long 200002>", "b"}},
      {"over-long line inside the buffer, then one across its end",
       {chunk(bytes(kBuffer - 4) + "\nabcdefgh\n")},
       {"<too long " + std::to_string(kBuffer - 4) + ">", "abcdefgh"}},
      {"longer than the buffer, streaming past in odd pieces",
       {chunk("a\n" + bytes(kBuffer + 70000)), chunk(bytes(2 * kBuffer + 1)), chunk("\r\nb\n")},
       {"a", "<too long " + std::to_string(3 * kBuffer + 70002) + ">", "b"}},
      {"over-long final line", {chunk(bytes(kLimit + 5))}, {"<too long 65541>"}},
      {"over-long final line longer than the buffer",
       {chunk(bytes(kBuffer + 5))},
       {"<too long " + std::to_string(kBuffer + 5) + ">"}},
      {"LF right after a full buffer",
       {chunk(bytes(kBuffer)), chunk("\n")},
       {"<too long " + std::to_string(kBuffer) + ">"}},
      {"two over-long lines in a row",
       {chunk(bytes(kLimit) + "\n" + bytes(kLimit + 1) + "\n")},
       {"<too long 65536>", "<too long 65537>"}},
  };
  expectTranscripts(cases);
}

TEST(LineReader, RetriesInterruptionsAndEndsOnErrors) {
  // A lasting error ends the input just as its end does: what was gathered of a line is delivered
  // first, then nextLine returns false, and the steps behind the error are not read.
  const Case cases[] = {
      {"EINTR is retried", {chunk("a"), failure(EINTR), chunk("b\n")}, {"ab"}},
      {"EAGAIN waits, then goes on",
       {failure(EAGAIN), chunk("a\n"), failure(EAGAIN), chunk("b")},
       {"a", "b"}},
      {"error at once", {failure(EISDIR)}, {}, EISDIR},
      {"error mid-line delivers the partial line first",
       {chunk("a\nbc"), failure(EIO), chunk("never\n")},
       {"a", "bc"},
       EIO},
      {"error right after a LF", {chunk("a\n"), failure(EIO)}, {"a"}, EIO},
      {"error inside an over-long line reports it",
       {chunk(bytes(kLimit + 3)), failure(EIO)},
       {"<too long 65539>"},
       EIO},
      {"error inside a line longer than the buffer reports it",
       {chunk(bytes(kBuffer + 3)), failure(EIO)},
       {"<too long " + std::to_string(kBuffer + 3) + ">"},
       EIO},
  };
  expectTranscripts(cases);
}

TEST(LineReader, WaitsOnlyAfterEagain) {
  ScriptedSource source({chunk("a\n"), failure(EAGAIN), chunk("b\n")});
  LineReader reader(source);
  for (Line line; reader.nextLine(line);) {
  }
  // One EAGAIN stands in the script, so one wait is due; ordinary reads and the end of input must
  // not add to it.
  EXPECT_EQ(source.waits, 1);
}

TEST(LineReader, ManyLinesSurviveBufferRefillsWhateverTheReadSizes) {
  std::string input;
  std::vector<std::string> expected;
  for (int i = 0; i < 4000; ++i) {
    // The number makes each line distinct, so a lost, repeated or swapped one shows. For i = 100
    // the line is "100www": 100 % 97 is 3 letters, and 100 % 26 is 22, which is 'w'.
    expected.push_back(std::to_string(i) + bytes(i % 97, 'a' + i % 26));
    input += expected.back() + (i % 3 == 0 ? "\r\n" : "\n");
  }
  // The input is about 211 KB: it fits the buffer, but goes past kBuffer - kMinRead = 196608,
  // where fill() makes room before it reads again.
  for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, input.size()}) {
    SCOPED_TRACE(piece);
    std::vector<ReadStep> steps;
    for (std::size_t at = 0; at < input.size(); at += piece)
      steps.push_back(chunk(input.substr(at, piece)));
    EXPECT_EQ(readAll(steps).events, expected);
  }
}

TEST(LineReader, ReadsRecordsWhole) {
  // Records of every size up to the line limit, each a few lines or a part of one.
  std::vector<ReadStep> steps;
  std::string input;
  // The sizes run 1, 8, 57, 400, 2801, 19608, 6187 and so on. The remainder plus one stays within
  // 1 to kLimit - 1, so no record is larger than kMinRead, the least that the reader asks for.
  for (std::size_t size = 1; input.size() < 3 * kBuffer; size = size * 7 % (kLimit - 1) + 1) {
    std::string record;
    while (record.size() < size)
      record += "NEEDRESTART-SVC: s" + std::to_string(input.size()) + "\n";
    // Usually cuts the last line short, so the next record continues it and lines span records.
    record.resize(size);
    input += record;
    steps.push_back(chunk(record));
  }
  ScriptedSource source(steps);
  source.records = true;
  LineReader reader(source);
  std::string delivered;
  for (Line line; reader.nextLine(line);) delivered += std::string(line.bytes) + "\n";
  if (input.back() != '\n') input += '\n';
  // Equality holds byte for byte because the input has no CR to drop and no line near the limit; a
  // record whose tail was lost would leave a gap.
  EXPECT_EQ(delivered, input);
}

}  // namespace
}  // namespace core
