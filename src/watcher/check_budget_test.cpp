#include "watcher/check_budget.h"

#include <gtest/gtest.h>

#include <vector>

namespace watcher {
namespace {

// Events at the given seconds, each asking for a check as the watcher does
// (one event at a time, each check started when it is due); the second at
// which each check starts.
std::vector<std::uint64_t> checksFor(const std::vector<std::uint64_t>& events) {
  CheckBudget budget;
  std::vector<std::uint64_t> starts;
  std::uint64_t busyUntil = 0;
  for (std::uint64_t second : events) {
    std::uint64_t now = second * kSecond;
    if (now < busyUntil) continue;  // gathered into the check already due
    std::uint64_t at = budget.nextCheckAt(now);
    budget.spend(at);
    busyUntil = at;
    starts.push_back(at / kSecond);
  }
  return starts;
}

TEST(CheckBudget, FixesInAStreakAreEachCheckedWithinAMinute) {
  const struct {
    const char* name;
    std::vector<std::uint64_t> events, starts;
  } cases[] = {
      {"one fix", {0}, {5}},
      {"three fixes 40 s apart", {0, 40, 80}, {5, 45, 85}},
      {"three fixes 10 s apart: the burst", {0, 10, 20}, {5, 15, 25}},
      {"a fourth at once waits for the budget", {0, 10, 20, 30}, {5, 15, 25, 65}},
      {"a quiet hour fills the budget again",
       {0, 10, 20, 3600, 3610, 3620},
       {5, 15, 25, 3605, 3615, 3625}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checksFor(c.events), c.starts);
  }
}

TEST(CheckBudget, NoLoopOfEventsMakesMoreThanAboutOneCheckAMinute) {
  // An event every second for an hour, as a login loop would give.
  std::vector<std::uint64_t> events;
  for (std::uint64_t s = 0; s < 3600; ++s) events.push_back(s);
  std::vector<std::uint64_t> starts = checksFor(events);
  EXPECT_LE(starts.size(), 3600 / 60 + kBurst);
  // Once the burst and the share it borrowed are spent, a minute apart.
  for (std::size_t i = kBurst + 1; i < starts.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(starts[i] - starts[i - 1], kInterval / kSecond);
  }
}

TEST(CheckBudget, AServiceIsPendingByItsUnitWithOrWithoutTheSuffix) {
  verdict::Since since;
  since.services = {{"cron.service", 1}, {"ssh", 2}};
  EXPECT_TRUE(isPending(since, "cron.service"));
  EXPECT_TRUE(isPending(since, "ssh.service"));
  EXPECT_TRUE(isPending(since, "ssh"));
  EXPECT_FALSE(isPending(since, "cron"));
  EXPECT_FALSE(isPending(since, ".service"));
  EXPECT_FALSE(isPending(since, "dbus.service"));
}

TEST(CheckBudget, WhatSettlesAnItemWithoutAJobOfItsOwn) {
  verdict::Since services;
  services.services = {{"cron.service", 1}};
  verdict::Since sessions;
  sessions.sessions = {{"ann @ user service", 1}};
  verdict::Since manager;
  manager.services = {{"systemd-manager", 1}, {"systemd-user", 2}};
  EXPECT_TRUE(settles(services, "cron.service"));
  EXPECT_FALSE(settles(services, "user@1000.service"));  // no session is pending
  EXPECT_TRUE(settles(sessions, "user@1000.service"));   // a user's manager stopped
  EXPECT_FALSE(settles(sessions, "user-runtime-dir@1000.service"));
  EXPECT_FALSE(settles(sessions, "user@.service"));
  EXPECT_TRUE(settles(manager, "user@0.service"));  // the user managers themselves
  EXPECT_TRUE(managerPending(manager));
  EXPECT_FALSE(managerPending(services));
}

}  // namespace
}  // namespace watcher
