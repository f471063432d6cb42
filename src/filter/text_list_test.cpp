#include "filter/text_list.h"

#include <gtest/gtest.h>

#include <string>

#include "findings_dump.h"

namespace filter {
namespace {

using tests::listText;

TEST(TextList, StartsEmptyAndAnEmptyEntryCounts) {
  TextList list;
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(listText(list), "");
  list.append("");
  EXPECT_FALSE(list.empty());
  EXPECT_EQ(listText(list), "\n");
}

// Entries of every size, straddling block ends and larger than a block, come
// back byte for byte and in order.
TEST(TextList, KeepsEveryByteAcrossBlocks) {
  TextList list;
  std::string expected;
  for (int i = 0; i < 3000; ++i) {
    std::string entry(static_cast<std::size_t>(i * 37 % 1500), static_cast<char>(i));
    if (i % 500 == 0) entry.assign(3 * 1024 * 1024 + i, static_cast<char>(i));
    list.append(entry);
    expected += entry + '\n';
  }
  EXPECT_EQ(listText(list), expected);
}

}  // namespace
}  // namespace filter
