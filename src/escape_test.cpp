/*
 * Puts the same texts through all three escapers side by side, which shows where the formats
 * differ, then checks where oneLine() cuts.
 */
#include "escape.h"

#include <gtest/gtest.h>

#include <string>

namespace verdict {
namespace {

using namespace std::string_literals;

TEST(Escape, EveryFormGetsValidTextWhateverTheBytes) {
  // Each byte of an invalid sequence is replaced on its own, so the nine bytes of the overlong
  // case give nine marks, while a valid three-byte line separator gives one. Literals are split
  // where a letter such as "b" follows a hex escape, which would otherwise take it as another
  // digit.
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(jsonEscape(c.text), c.json);
    EXPECT_EQ(promEscape(c.text), c.prom);
    EXPECT_EQ(oneLine(c.text, 100), c.line);
  }
}

TEST(Escape, OneLineCutsOnACharacterBoundary) {
  EXPECT_EQ(oneLine("abcdef", 6), "abcdef");
  // The limit counts the bytes kept, not the dots: the result is nine bytes long.
  EXPECT_EQ(oneLine("abcdefg", 6), "abcdef...");
  // The last character takes bytes five to seven, so a cut at six would split it; all of it goes
  // and four bytes stay.
  EXPECT_EQ(oneLine("abcd\xE2\x82\xAC", 6), "abcd...");
}

}  // namespace
}  // namespace verdict
