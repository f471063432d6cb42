/*
 * Builds verdicts by hand, passes them to planOf and compares the steps that come back: their
 * kinds, order, items, notes and commands, all as plain data. To check the printed form, a test
 * stores the plan in the verdict's own `plan` and calls planText, which takes nothing but the
 * verdict. So whenever the items change, the plan has to be made and stored again before the text
 * is read. No command is run here.
 */
#include "verdict/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace verdict {
namespace {

// With `security` set, the item gets one file marked as a security update's, which is what puts it
// ahead of the others in its step. Without it, `files` stays empty.
PendingItem item(ItemKind kind, std::string name, bool security = false) {
  PendingItem out;
  out.kind = kind;
  out.name = std::move(name);
  if (security) {
    FileReason file;
    file.path = "/usr/lib/x86_64-linux-gnu/libssl.so.3";
    file.package = "libssl3t64";
    file.security = true;
    out.files.push_back(file);
  }
  return out;
}

// The pointer is into `plan`, so it holds only while that vector lives unchanged. Null means the
// plan has no step of that kind, which is how a test asserts an absence.
const PlanStep* step(const std::vector<PlanStep>& plan, StepKind kind) {
  for (const PlanStep& s : plan) {
    if (s.kind == kind) return &s;
  }
  return nullptr;
}

using Strings = std::vector<std::string>;

TEST(Plan, EachItemGoesToTheStepThatFixesIt) {
  Verdict v;
  v.items = {
      item(ItemKind::service, "ssh.service"),
      item(ItemKind::service, "cron.service", true),  // a security update's: first
      item(ItemKind::service, "systemd-manager"),
      item(ItemKind::service, "dbus.service"),
      item(ItemKind::service, "user@1000.service"),
      item(ItemKind::service, "postgresql@15-main.service"),
      item(ItemKind::service, "odd name;rm -rf"),
      item(ItemKind::session, "eve @ session #3"),
      item(ItemKind::session, "eve @ session #4"),
      item(ItemKind::session, "dev @ user service"),
      item(ItemKind::session, "dev @ user manager"),
      item(ItemKind::session, "/dev/pts/1"),
      item(ItemKind::container, "nspawn web"),
      item(ItemKind::container, "lxc db"),
  };
  // The third value is the kernel that runs, the fourth the one expected; the note compared below
  // says them the other way round.
  v.kernel = {Part::reboot, "3", "6.1.0-17-amd64", "6.1.0-18-amd64"};
  v.kernelPackage.name = "linux-image-6.1.0-18-amd64";
  v.kernelPackage.installedVersion = "6.1.76-1";
  v.kernelPackage.security = true;

  // The glob matches postgresql@15-main.service, which moves it from the restart step to the
  // reboot. Naming only "web" as a machine is what gives it a machinectl command, while "lxc db"
  // gets a note instead.
  std::vector<PlanStep> plan = planOf(v, {{"postgresql@*"}, {"web"}});

  // An ASSERT, not an EXPECT: the indexing below would run past the end of a shorter plan.
  ASSERT_EQ(plan.size(), 5u);  // in the order an administrator takes them
  EXPECT_EQ(plan[0].kind, StepKind::restart);
  EXPECT_EQ(plan[1].kind, StepKind::reexec);
  EXPECT_EQ(plan[2].kind, StepKind::endSessions);
  EXPECT_EQ(plan[3].kind, StepKind::restartContainers);
  EXPECT_EQ(plan[4].kind, StepKind::reboot);

  // cron.service was given second and comes first for its security update; the other two keep the
  // order they were given in. The odd name must stay one quoted word in the command, or a shell
  // would end the restart at its semicolon and run the rest as another command.
  EXPECT_EQ(plan[0].items, (Strings{"cron.service", "ssh.service", "odd name;rm -rf"}));
  EXPECT_EQ(plan[0].commands,
            (Strings{"systemctl restart cron.service ssh.service 'odd name;rm -rf'"}));
  EXPECT_EQ(plan[1].commands, (Strings{"systemctl daemon-reexec"}));

  // Five items make three commands: sessions 3 and 4 are ended by number, dev's two items share
  // one terminate-user, and /dev/pts/1, with no session number to name, has only a note.
  EXPECT_EQ(plan[2].commands,
            (Strings{"loginctl terminate-session 3", "loginctl terminate-session 4",
                     "loginctl terminate-user dev"}));
  EXPECT_EQ(plan[2].items.size(), 5u);
  EXPECT_EQ(plan[2].notes, (Strings{"dev: ends every session and service of dev",
                                    "/dev/pts/1: end it as its user would"}));

  EXPECT_EQ(plan[3].commands, (Strings{"machinectl reboot web"}));
  EXPECT_EQ(plan[3].notes,
            (Strings{"lxc db: not run by systemd-machined; restart it with its own tools"}));

  // The kernel is not among v.items: it comes from v.kernel and is put before the services, which
  // keep their given order.
  EXPECT_EQ(plan[4].items,
            (Strings{"kernel", "dbus.service", "user@1000.service", "postgresql@15-main.service"}));
  EXPECT_EQ(plan[4].notes[0],
            "kernel: 6.1.0-18-amd64 expected, 6.1.0-17-amd64 running "
            "(linux-image-6.1.0-18-amd64 6.1.76-1, security update)");
  EXPECT_EQ(plan[4].notes[1], "dbus.service: the system bus");
  EXPECT_EQ(plan[4].notes[3],
            "postgresql@15-main.service: not restarted on a running host (UNSAFE_RESTARTS)");
  EXPECT_EQ(plan[4].commands, (Strings{"systemctl reboot"}));
}

TEST(Plan, OnlyTheStepsThereIsSomethingFor) {
  Verdict v;
  EXPECT_TRUE(planOf(v, {}).empty());
  v.plan = planOf(v, {});
  EXPECT_EQ(planText(v), "Nothing to do.\n");

  // Microcode alone is enough for a reboot step, though v.items is empty.
  v.microcode = {Part::reboot, "2", "0x2c", "0x2e"};
  std::vector<PlanStep> plan = planOf(v, {});
  ASSERT_EQ(plan.size(), 1u);
  EXPECT_EQ(plan[0].kind, StepKind::reboot);
  EXPECT_EQ(plan[0].notes, (Strings{"microcode: 0x2e expected, 0x2c running"}));
  EXPECT_EQ(step(plan, StepKind::restart), nullptr);
}

TEST(Plan, TextIsNumberedTerminalSafeAndBounded) {
  Verdict v;
  // ESC ]0; up to BEL is the sequence that sets a terminal's title. Neither control byte may reach
  // the text.
  v.items = {item(ItemKind::service, "evil\x1b]0;owned\a.service"),
             item(ItemKind::service, "systemd-manager")};
  v.plan = planOf(v, {});
  std::string text = planText(v);
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find('\a'), std::string::npos) << text;
  // rfind from position 0 can match only at the very start, so 0 here means the text begins with
  // these words.
  EXPECT_EQ(text.rfind("1. Restart the services:\n   systemctl restart ", 0), 0u) << text;
  EXPECT_NE(text.find("\n2. Re-execute systemd:\n   systemctl daemon-reexec\n"), std::string::npos)
      << text;

  // A thousand services: the first hundred on the command line, the count
  // of the rest, and the whole list left to verdict.json.
  v.items.clear();
  // Names count from s0, so s99 is the hundredth and last one shown, and 1000 - 100 = 900 are left
  // to the count.
  for (int i = 0; i < 1000; ++i)
    v.items.push_back(item(ItemKind::service, "s" + std::to_string(i)));
  v.plan = planOf(v, {});
  // The plan keeps every item; the bound applies only to the text.
  ASSERT_EQ(v.plan[0].items.size(), 1000u);
  text = planText(v);
  EXPECT_NE(text.find(" s99\n"), std::string::npos);
  EXPECT_EQ(text.find(" s100"), std::string::npos);
  EXPECT_NE(text.find("   ... and 900 more (verdict.json's plan names them all)\n"),
            std::string::npos);

  // As many sessions: each its own command, to the same bound.
  v.items.clear();
  // Here the bound falls on commands of one line each: sessions 0 to 99 are printed, and 300 - 100
  // = 200 are counted.
  for (int i = 0; i < 300; ++i) {
    v.items.push_back(item(ItemKind::session, "u @ session #" + std::to_string(i)));
  }
  v.plan = planOf(v, {});
  text = planText(v);
  EXPECT_NE(text.find("terminate-session 99\n"), std::string::npos);
  EXPECT_EQ(text.find("terminate-session 100\n"), std::string::npos);
  EXPECT_NE(text.find("... and 200 more"), std::string::npos);
}

}  // namespace
}  // namespace verdict
