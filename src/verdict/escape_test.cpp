/*
 * Checks the escapers against fixed tables of bytes and expected texts, together with the display
 * functions of core/terminal_text.h, which must cope with the same input. The shell and
 * tab-separated forms are also read back, and real sh has to agree on the shell values.
 */
#include "verdict/escape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/terminal_text.h"

namespace verdict {
namespace {

using namespace std::string_literals;

// One input goes through each form, which shows where they differ: U+2028 stays in JSON, becomes
// U+FFFD for Prometheus and a question mark on a displayed line.
TEST(Escape, EveryFormGetsValidTextWhateverTheBytes) {
  // Literals are split where a hex digit follows a \x escape, which would otherwise swallow it:
  // \xBD and then b. The s suffix keeps the NUL that a plain literal would end at.
  const struct {
    const char* name;
    std::string text;
    std::string json;
    std::string prom;
    std::string line;
  } cases[] = {
      {"plain", "6.1.0-18-amd64", "6.1.0-18-amd64", "6.1.0-18-amd64", "6.1.0-18-amd64"},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c", "a\\\"b\\\\c", "a\"b\\c"},
      {"line feed, CR, tab, NUL", "a\nb\r\t\0"s, "a\\u000ab\\u000d\\u0009\\u0000",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "a?b???"},
      {"valid UTF-8 passes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\xA7",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\xA7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\xA7",
       "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x90\xA7"},
      {"stray and truncated bytes",
       "\xff"
       "a\xC3",
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD",
       "\xEF\xBF\xBD"
       "a\xEF\xBF\xBD",
       "?a?"},
      {"overlong, surrogate, past U+10FFFF", "\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "?????????"},
      {"line separators split lines for some parsers",
       "a\xE2\x80\xA8"
       "b",
       "a\xE2\x80\xA8"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "a?b"},
      {"a bar would start performance data", "a|b", "a|b", "a|b", "a?b"},
      {"escape, C1 control raw and encoded, DEL",
       "\x1b[31m\x9b"
       "1m\xC2\x9B"
       "2m\x7F",
       "\\u001b[31m\xEF\xBF\xBD"
       "1m\xC2\x9B"
       "2m\x7F",
       "\xEF\xBF\xBD[31m\xEF\xBF\xBD"
       "1m\xEF\xBF\xBD"
       "2m\xEF\xBF\xBD",
       "?[31m?1m?2m?"},
      {"bidi controls reorder what follows",
       "a\xE2\x80\xAE"
       "b\xE2\x81\xA6"
       "c",
       "a\xE2\x80\xAE"
       "b\xE2\x81\xA6"
       "c",
       "a\xE2\x80\xAE"
       "b\xE2\x81\xA6"
       "c",
       "a?b?c"},
      {"bidi marks move what is around them: LRM, RLM, ALM",
       "1\xE2\x80\x8E"
       "2\xE2\x80\x8F"
       "3\xD8\x9C"
       "4",
       "1\xE2\x80\x8E"
       "2\xE2\x80\x8F"
       "3\xD8\x9C"
       "4",
       "1\xE2\x80\x8E"
       "2\xE2\x80\x8F"
       "3\xD8\x9C"
       "4",
       "1?2?3?4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonEscape(c.text), c.json);
    EXPECT_EQ(promEscape(c.text), c.prom);
    // The limit of 100 is longer than any row, so nothing is cut here; the next test covers
    // cutting.
    EXPECT_EQ(core::oneLine(c.text, 100), c.line);
    // A terminal shows a bar as it is; otherwise the rule is the same.
    if (c.text.find('|') == std::string::npos) {
      EXPECT_EQ(core::terminalLine(c.text, 100), c.line);
    }
  }
  EXPECT_EQ(core::terminalLine("a|b\x1b", 100), "a|b?");
  // Line feeds survive in the many-line form, the blank line included, and the last line gains
  // one.
  EXPECT_EQ(core::terminalLines("a\x9b|\n\nb"), "a?|\n\nb\n");
}

TEST(Escape, OneLineCutsOnACharacterBoundary) {
  EXPECT_EQ(core::oneLine("abcdef", 6), "abcdef");
  // The limit counts the text kept and not the dots, so seven bytes cut at 6 come out nine long.
  EXPECT_EQ(core::oneLine("abcdefg", 6), "abcdef...");
  // The euro sign takes bytes 5 to 7, so a cut at 6 would split it. It is dropped whole, leaving
  // four bytes and the dots.
  EXPECT_EQ(core::oneLine("abcd\xE2\x82\xAC", 6), "abcd...");
}

// The rows cover what sh would act on outside quotes: spaces, semicolons, $( ), backquotes, a
// star, and the quote that ends quoting.
TEST(Escape, AShellFileValueReadsBackAsShReadsIt) {
  const struct {
    std::string value, quoted;
  } cases[] = {
      {"", ""},
      {"1765800000", "1765800000"},
      {"restart-verdict.service", "restart-verdict.service"},
      {"restarts pending: 1 service", "'restarts pending: 1 service'"},
      {"services=1;;;0 sessions=0;;;0", "'services=1;;;0 sessions=0;;;0'"},
      {"kernel $(reboot) `id` expected", "'kernel $(reboot) `id` expected'"},
      {"needrestart's report", "'needrestart'\\''s report'"},
      {"a\\b \"c\" *", "'a\\b \"c\" *'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(shellQuoted(c.value), c.quoted);
    EXPECT_EQ(shellValue(shellQuoted(c.value)), c.value);
    // And sh itself agrees.
    std::string command = "v=" + shellQuoted(c.value) + "; printf %s \"$v\"";
    // The command is quoted once more because popen runs a shell of its own, which must hand it to
    // the inner sh as one argument. With 2>&1 a complaint from sh lands in `got` and fails the
    // comparison.
    FILE* sh = popen(("sh -c " + shellQuoted(command) + " 2>&1").c_str(), "r");
    ASSERT_NE(sh, nullptr);
    std::string got;
    char buf[256];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, sh)) > 0;) got.append(buf, n);
    pclose(sh);
    EXPECT_EQ(got, c.value);
  }
}

TEST(Escape, ATabSeparatedFieldIsReadBackWhole) {
  using namespace std::string_literals;
  // Each doubled backslash is one byte of input, so \t arrives as two bytes and leaves as one tab;
  // the four before e are an escaped backslash.
  EXPECT_EQ(tsvUnescaped("a\\tb\\nc\\rd\\\\e"), "a\tb\nc\rd\\e");
  // A backslash before another byte stands for that byte; a last one for
  // itself.
  EXPECT_EQ(tsvUnescaped("\\x\\"), "x\\");
  // NUL and a byte that is not UTF-8 pass through, as the field is read by its length and never
  // decoded.
  EXPECT_EQ(tsvUnescaped("\0\xff"s), "\0\xff"s);
}

}  // namespace
}  // namespace verdict
