#include "verdict/report_in_memory.h"

#include <gtest/gtest.h>

#include <string>

#include "in_process.h"
#include "verdict/gather_facts.h"

namespace verdict {
namespace {

using namespace std::string_literals;

void expectSameFacts(const Facts& a, const Facts& b) {
  EXPECT_EQ(a.kCur, b.kCur);
  EXPECT_EQ(a.kExp, b.kExp);
  EXPECT_EQ(a.ucCur, b.ucCur);
  EXPECT_EQ(a.ucExp, b.ucExp);
  EXPECT_EQ(a.kSta, b.kSta);
  EXPECT_EQ(a.ucSta, b.ucSta);
  EXPECT_EQ(a.services, b.services);
  EXPECT_EQ(a.containers, b.containers);
  EXPECT_EQ(a.sessions, b.sessions);
  EXPECT_EQ(a.verSeen, b.verSeen);
  EXPECT_EQ(a.notUnderstood, b.notUnderstood);
}

// The producer reads a report once for the verdict and its facts: the
// verdict is what the filter prints, the facts what the facts reader takes.
TEST(ReportInMemory, OnePassGivesTheFiltersVerdictAndTheFacts) {
  const std::string reports[] = {
      "",
      "NEEDRESTART-VER: 3.6\nNEEDRESTART-KCUR: 6.1\nNEEDRESTART-KEXP: 6.2\nNEEDRESTART-KSTA: 3\n",
      "NEEDRESTART-VER: 3.11\nNEEDRESTART-UCSTA: 0\nNEEDRESTART-UCCUR: 0x1\nNEEDRESTART-UCEXP: "
      "0x2\n",
      "NEEDRESTART-SVC: cron\nNEEDRESTART-SVC: cron\nNEEDRESTART-SVC: \nNEEDRESTART-CONT: lxc a: "
      "b\n"
      "NEEDRESTART-SESS: ann @ /dev/pts/1\n",
      "junk\nNEEDRESTART-SVC:cron\nNEEDRESTART-FUTURE: x\n: empty key\r\nNEEDRESTART-KSTA: 1 \n",
      "NEEDRESTART-KCUR: a\0b\nNEEDRESTART-KCUR: c\nNEEDRESTART-KSTA: 1"s,
      std::string(70000, 'x') + "\nNEEDRESTART-VER: 3.6\n",
  };
  for (const std::string& report : reports) {
    SCOPED_TRACE(report.substr(0, 80));
    ReportRead read = readWholeReport(report);
    EXPECT_EQ(read.verdict, tests::runInProcess(report, tests::Schedule{}));
    expectSameFacts(read.facts, reportFacts(report));  // as restart-verdict-status reads them
  }
}

}  // namespace
}  // namespace verdict
