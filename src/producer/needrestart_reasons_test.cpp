/*
 * Feeds transcripts of needrestart's -v lines to parseReasons and passes the result, with a
 * hand-made list of report items, to processesOf. The two steps join by pid: one map holds the
 * outdated processes, the other what each judged process is, and the item's kind and name then
 * lead to its place in the report. Line order matters in the transcripts: script files count only
 * after their header line, and "is a child of" only once its process is known to be outdated.
 */
#include "producer/needrestart_reasons.h"

#include <gtest/gtest.h>

#include <string>

namespace producer {
namespace {

using verdict::ItemKind;
using verdict::PendingItem;

// Kind and name are all that processesOf compares, so the other fields keep their defaults.
PendingItem item(ItemKind kind, std::string name) {
  PendingItem i;
  i.kind = kind;
  i.name = std::move(name);
  return i;
}

// needrestart 3.11's reasons (Debian 13), as it printed them for a service
// whose library was replaced, one whose script changed, a session's child
// of a process it could not place, and a user service.
const char kReasons311[] =
    "[main] eval /etc/needrestart/needrestart.conf\n"
    "[main] needrestart v3.11\n"
    "[main] #70 is /usr/bin/python3.13\n"
    "[main] #70 uses deleted /opt/lib/libz.so.1\n"
    "[main] #70 is not a child\n"
    "[Core] #72 is a NeedRestart::Interp::Python\n"
    "[Python] #72: source=/opt/app.py\n"
    "[Core] #72 uses obsolete script file(s):\n"
    "[Core] #72  /opt/app.py\n"
    "[Core] #72  /opt/lib.py\n"
    "[main] #72 is not a child\n"
    "[main] #92 uses deleted /home/eve/lib/libz.so.1\n"
    "[main] #92 is a child of #81\n"
    "[main] #122 uses deleted /home/eve/lib/libz.so.1\n"
    "[main] #122 is not a child\n"
    "[main] #1 uses obsolete /usr/lib/x86_64-linux-gnu/libz.so.1.3.1\n"
    "[main] #1 is not a child\n"
    "[main] #70 exe => /usr/bin/python3.13\n"
    "[main] #70 is stale-lib.service\n"
    "[main] #72 is stale-script.service\n"
    "[main] #81 unexpected cgroup '/user.slice/user-1000.slice/session-c1.scope'\n"
    "[main] #122 part of user service: uid=1000 unit=evil.service\n"
    "[main] #1 is systemd manager\n";

TEST(NeedrestartReasons, EachItemGetsTheProcessesBehindIt) {
  Reasons r = parseReasons(kReasons311);
  // The five are 1, 70, 72, 92 and 122; 81 is only named as a parent and uses nothing outdated
  // itself.
  ASSERT_EQ(r.outdated.size(), 5u);
  EXPECT_EQ(r.outdated.at(70).named, std::vector<std::string>{"/opt/lib/libz.so.1"});
  EXPECT_EQ(r.outdated.at(72).named, (std::vector<std::string>{"/opt/app.py", "/opt/lib.py"}));
  // No line says what 81 is, so 92 stays in the outdated map yet lands under no item below.
  EXPECT_EQ(r.outdated.at(92).judgedAs, 81);
  std::vector<PendingItem> items = {
      item(ItemKind::service, "stale-lib.service"), item(ItemKind::service, "stale-script.service"),
      item(ItemKind::service, "systemd-manager"), item(ItemKind::session, "eve @ user service"),
      item(ItemKind::service, "named-but-unexplained.service")};
  // Results are read by index, so they follow the order of the items above, not that of the pids.
  auto pids = processesOf(r, items, {{1000, "eve"}});
  EXPECT_EQ(pids[0], std::vector<pid_t>{70});
  EXPECT_EQ(pids[1], std::vector<pid_t>{72});
  EXPECT_EQ(pids[2], std::vector<pid_t>{1});
  EXPECT_EQ(pids[3], std::vector<pid_t>{122});
  EXPECT_TRUE(pids[4].empty());  // kept in its place, without processes
  // A user needrestart could not name goes by the number, as it does.
  EXPECT_EQ(processesOf(r, {item(ItemKind::session, "1000 @ user service")}, {})[0],
            std::vector<pid_t>{122});
}

TEST(NeedrestartReasons, The36FormsAndTheOtherKinds) {
  Reasons r = parseReasons(
      "[main] #10 uses obsolete binary /usr/sbin/cron\n"
      "[main] #10 is not a child\n"
      "[main] #11 uses non-existing /usr/lib/x.so\n"
      "[main] #11 is not a child\n"
      "[main] #12 uses deleted /usr/lib/y.so\n"
      "[main] #12 part of user session: uid=0 sess=/dev/pts/0\n"
      "[main] #13 uses deleted /usr/lib/z.so\n"
      "[main] #13 is a child of #14\n"
      "[main] #15 uses deleted /usr/lib/w.so\n"
      "[main] #15 is not a child\n"
      "[main] #10 is cron.service\n"
      "[main] #11 part of user manager service: uid=1000\n"
      "[main] #14 part of user session: uid=1000 sess=3\n"
      "[machined] #15 is part of nspawn container 'web' and should be restarted\n");
  // Several names differ from the parsed ones on purpose: "cron" and "web (nspawn)" miss the exact
  // lookup and are found by the looser comparison after it.
  std::vector<PendingItem> items = {
      item(ItemKind::service, "cron"),  // a SysV name: the unit without ".service"
      item(ItemKind::session, "ann @ user manager service"),
      item(ItemKind::session, "root @ /dev/pts/0"), item(ItemKind::session, "ann @ session #3"),
      item(ItemKind::container, "web (nspawn)")};
  auto pids = processesOf(r, items, {{0, "root"}, {1000, "ann"}});
  EXPECT_EQ(pids[0], std::vector<pid_t>{10});
  EXPECT_EQ(pids[1], std::vector<pid_t>{11});
  EXPECT_EQ(pids[2], std::vector<pid_t>{12});
  // The child 13 is listed, not its parent 14: 14 only supplies the session, "ann @ session #3".
  EXPECT_EQ(pids[3], std::vector<pid_t>{13});
  EXPECT_EQ(pids[4], std::vector<pid_t>{15});
}

TEST(NeedrestartReasons, HostileAndCutLinesArePassedOver) {
  std::string hostile =
      "#5 uses deleted /no/prefix\n"              // not needrestart's form
      "[main] #x uses deleted /a\n"               // no pid
      "[main] #99999999999999 uses deleted /a\n"  // no pid either
      "[main] #6 uses deleted " +
      std::string(100000, 'a') +
      "\n"                           // bounded
      "[main] #7 is a child of #\n"  // cut
      "[main] #7 uses del";          // cut at the end
  Reasons r = parseReasons(hostile);
  // Only 6 remains. Pid 7 must not gain an entry from its "is a child of" line, since a parent is
  // recorded only for a process already found outdated.
  ASSERT_EQ(r.outdated.size(), 1u);
  // The 100000-byte name is cut to 4096 bytes, not dropped.
  EXPECT_EQ(r.outdated.at(6).named.at(0).size(), kMaxReasonName);
  EXPECT_TRUE(r.items.empty());
  EXPECT_TRUE(parseReasons("").outdated.empty());
}

}  // namespace
}  // namespace producer
