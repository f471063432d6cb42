/*
 * Checks the option parser and the usage text against whole command lines. The parse helper turns
 * a list of words into the argc and argv that main would get. One test follows accepted options
 * into the fields they set; the other runs a table of refused command lines and compares both the
 * reason and whether the usage is to be shown.
 */
#include "plugin/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace plugin {
namespace {

// The command line `args` (after the program's name) read.
std::optional<BadOptions> parse(std::vector<std::string> args, Options& o) {
  // Parsing starts at index 1, so without a name in front the first option would be skipped.
  args.insert(args.begin(), "check_restart_verdict");
  std::vector<char*> argv;
  // The pointers lead into `args`, which must not grow or change from here until the parse is
  // over.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parseOptions(static_cast<int>(args.size()), argv.data(), o);
}

TEST(PluginOptions, EachOptionAsTheUsageSaysIt) {
  EXPECT_EQ(usage(),
            "usage: check_restart_verdict [-b | -j | -p | -f | -m] [-r] [-a MAX_AGE] [-n SINCE] "
            "[-w RESTART_AGE] [-c REBOOT_AGE] [-s SECURITY_AGE] [-d STATE_DIR]");
  Options o;
  ASSERT_FALSE(
      parse({"-j", "-r", "-a", "60", "-n", "1700000000", "-w", "3600", "-c", "0", "-d", "/s"}, o));
  EXPECT_EQ(o.mode, Mode::json);
  EXPECT_TRUE(o.refresh);
  EXPECT_EQ(o.limits.maxAge, 60);
  EXPECT_EQ(o.limits.since, 1700000000);
  EXPECT_EQ(o.limits.restartAge, 3600);
  EXPECT_EQ(o.limits.rebootAge, 0);
  EXPECT_EQ(o.state, "/s");
  EXPECT_FALSE(o.limits.securityAge);  // off unless asked
  // A fresh Options, since a second mode on the one above would be refused.
  Options p;
  ASSERT_FALSE(parse({"-p", "-s", "86400"}, p));
  EXPECT_EQ(p.mode, Mode::plan);
  EXPECT_EQ(p.limits.securityAge, 86400);
  Options d;
  ASSERT_FALSE(parse({"-a", ""}, d));  // "" leaves the default (the producer's STALE_AFTER)
  EXPECT_FALSE(d.limits.maxAge);
  EXPECT_EQ(d.mode, Mode::plugin);
}

TEST(PluginOptions, WhatItRefusesAndWhetherTheUsageIsShown) {
  // "-n -5" fails as a value, not as an unknown option: getopt takes the next word as the value
  // even when it starts with a dash.
  const struct {
    std::vector<std::string> args;
    std::string why;
    bool usage;
  } cases[] = {
      {{"-x"}, "unknown option or missing value", true},
      {{"-a"}, "unknown option or missing value", true},
      {{"extra"}, "unexpected argument 'extra'", true},
      {{"-b", "-m"}, "-b, -j, -p, -f and -m are one of a kind: give one", true},
      {{"-j", "-p"}, "-b, -j, -p, -f and -m are one of a kind: give one", true},
      {{"-s", "4d"}, "-s wants seconds, not '4d'", false},
      {{"-a", "1x"}, "-a wants seconds, not '1x'", false},
      {{"-n", "-5"}, "-n wants seconds since the epoch, not '-5'", false},
      {{"-w", "x"}, "-w wants seconds, not 'x'", false},
      {{"-c", "99999999999999999999"}, "-c wants seconds, not '99999999999999999999'", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    Options o;
    std::optional<BadOptions> bad = parse(c.args, o);
    // Stops the test here if nothing was refused, as the lines below read through `bad`.
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->why, c.why);
    EXPECT_EQ(bad->usage, c.usage);
  }
}

}  // namespace
}  // namespace plugin
