/*
 * Checks parseInt against a table of texts, each with its range and the number or nullopt it must
 * give, then unsigned types apart.
 */
#include "core/parse_int.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace core {
namespace {

TEST(ParseInt, TheWholeTextInDecimalWithinItsRange) {
  struct Row {
    const char* text;
    // Left as {}, the range is 0 to INT64_MAX, so those rows refuse any sign.
    Range<std::int64_t> range;
    std::optional<std::int64_t> want;
  } rows[] = {
      {"0", {}, 0},
      {"08", {}, 8},  // decimal, never octal
      {"840", {0, 840}, 840},
      {"841", {0, 840}, std::nullopt},
      {"", {}, std::nullopt},
      {" 1", {}, std::nullopt},
      {"1 ", {}, std::nullopt},
      {"1\n", {}, std::nullopt},
      {"+1", {}, std::nullopt},
      {"-1", {}, std::nullopt},  // no sign unless the range has room below 0
      {"-1", kAnyValue<std::int64_t>, -1},
      {"-", kAnyValue<std::int64_t>, std::nullopt},
      {"--1", kAnyValue<std::int64_t>, std::nullopt},
      {"0x10", {}, std::nullopt},
      {"5m", {}, std::nullopt},
      {"1e3", {}, std::nullopt},
      {"9223372036854775807", {}, INT64_MAX},
      {"9223372036854775808", {}, std::nullopt},  // past the type: none, never a wrapped value
      {"-9223372036854775808", kAnyValue<std::int64_t>, INT64_MIN},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // T is deduced from row.range; the text alone could not settle it.
    EXPECT_EQ(parseInt(row.text, row.range), row.want);
  }
}

// An unsigned range has min 0, so parseInt refuses a leading '-' before it converts: "-0" is no
// number although its value would fit.
TEST(ParseInt, UnsignedTypesTakeNoSign) {
  EXPECT_EQ(parseInt<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(parseInt<std::uint64_t>("-0"), std::nullopt);
  EXPECT_EQ(parseInt<std::uint64_t>("-1"), std::nullopt);
}

}  // namespace
}  // namespace core
