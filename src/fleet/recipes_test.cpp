/*
 * Feeds literal text to the parsers of two kinds of fleet output. The pdsh test passes lines one
 * by one into a single map of answers, so its later expectations depend on the earlier calls. The
 * other test reads length-prefixed fields from a view that shrinks as it goes, then whole records
 * built from such fields.
 */
#include "fleet/recipes.h"

#include <gtest/gtest.h>

#include <string>

namespace fleet {
namespace {

TEST(Recipes, PdshLinesGoToTheirHosts) {
  std::map<std::string, Answer, std::less<>> hosts{{"web1", {}}, {"web2", {}}};
  EXPECT_TRUE(takePdshLine("web1: RESTART_VERDICT OK - no restarts pending | p", hosts));
  EXPECT_TRUE(takePdshLine("web1: a: line with the separator", hosts));
  // A message from pdsh itself names the host after its own prefix; this one ends up in web2's
  // status, not in its output.
  EXPECT_TRUE(takePdshLine("pdsh@ctl: web2: ssh exited with exit code 255", hosts));
  EXPECT_TRUE(takePdshLine("pdsh@ctl: web1: command timeout", hosts));
  EXPECT_FALSE(takePdshLine("pdsh@ctl: gethostbyname(\"nowhere\") failed", hosts));
  EXPECT_TRUE(takePdshLine("other: a host nobody asked", hosts));
  // Only the first separator splits a line, so the second line keeps its own ": ".
  EXPECT_EQ(hosts["web1"].out,
            "RESTART_VERDICT OK - no restarts pending | p\na: line with the separator\n");
  EXPECT_TRUE(hosts["web1"].timedOut);
  EXPECT_EQ(hosts["web2"].status, 255);
  // A host that floods is cut at the bound.
  std::string line = "web2: " + std::string(1000, 'y');
  // Twenty lines of 1000 bytes offer 20,000, which must exceed kMaxAnswer for the cut to show.
  for (int i = 0; i < 20; ++i) takePdshLine(line, hosts);
  EXPECT_TRUE(hosts["web2"].cut);
  EXPECT_LE(hosts["web2"].out.size(), kMaxAnswer);
}

TEST(Recipes, NetstringsAndTheRecordsOfThePlaybook) {
  std::string_view in = "3:abc,0:,";
  std::string field;
  ASSERT_TRUE(netstring(in, field));
  EXPECT_EQ(field, "abc");
  ASSERT_TRUE(netstring(in, field));
  EXPECT_EQ(field, "");
  EXPECT_FALSE(netstring(in, field));  // the end
  for (std::string_view bad : {"4:abc,", "3:abc", "x:abc,", "99999999999:a,", "3:abcd"}) {
    // netstring takes its view by reference, so a copy keeps `bad` whole for the failure message.
    std::string_view b = bad;
    EXPECT_FALSE(netstring(b, field)) << bad;
  }
  std::vector<Answer> answers;
  ASSERT_TRUE(readAnsibleRecords("4:web1,1:0,1:1,5:out\n!,17:Task failed: boom,", true, answers));
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].status, 1);
  EXPECT_EQ(answers[0].out, "out\n!");
  EXPECT_EQ(answers[0].err, "boom\n");
  EXPECT_TRUE(answers[0].refresh);
  EXPECT_FALSE(readAnsibleRecords("4:web1,1:0,", false, answers));
}

}  // namespace
}  // namespace fleet
