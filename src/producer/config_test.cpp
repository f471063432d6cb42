/*
 * Feeds short settings texts to parseConfig under the file name "F" and compares either the Config
 * they give or the full wording of the refusal. The defaults expected for accepted texts are
 * literals in `taken`, so changing one in Config fails here until both agree. One test also reads
 * the shipped settings file from the source tree and holds it against the rows of settings() in
 * both directions.
 */
#include "producer/config.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/file_io.h"

namespace producer {
namespace {

// taken() fills this by position, so the order of the fields matters: timeout and staleAfter share
// a type, and swapping them would still compile.
struct Taken {
  std::vector<std::string> opts;
  std::int64_t timeout;
  std::int64_t staleAfter;
  std::string metricsDir;
  bool metricsDirSet;
};

// What a file that says so takes; the defaults for the rest.
Taken taken(std::vector<std::string> opts = {}, std::int64_t timeout = 300,
            std::int64_t staleAfter = 129600, const char* metricsDir = nullptr) {
  // nullptr stands for a text that does not set METRICS_DIR and "" for one that sets it to
  // nothing; the two differ in metricsDirSet alone.
  return {std::move(opts), timeout, staleAfter, metricsDir ? metricsDir : "",
          metricsDir != nullptr};
}

TEST(Config, TheFormsOfTheShellFragmentItWasAreTaken) {
  // Past the C++ escapes, the case of sh's escapes holds "/srv/m\$x\"y\\z\n": three escapes are
  // undone and \n stays two characters. Read as octal, 08 and 09 would not be numbers; here they
  // are 8 and 9. Of the three empty values the last decides, but a refusal of an earlier one would
  // show as well.
  const struct {
    const char* name;
    std::string text;
    Taken taken;
  } cases[] = {
      {"nothing but comments and blank lines", "# settings\n\n   \n\t# more\n", taken()},
      {"bare", "TIMEOUT=600\n", taken({}, 600)},
      {"double quotes", "NEEDRESTART_OPTS=\"-l -w\"\n", taken({"-l", "-w"})},
      {"single quotes, a comment after", "NEEDRESTART_OPTS='-lw' # VMs\n", taken({"-lw"})},
      {"export, blanks around", "  export STALE_AFTER=\"0\"   \n", taken({}, 300, 0)},
      {"a bare value, a comment after", "TIMEOUT=120 # two minutes\n", taken({}, 120)},
      {"empty, three ways", "METRICS_DIR=\nMETRICS_DIR=''\nMETRICS_DIR=\"\"\n",
       taken({}, 300, 129600, "")},
      {"sh's escapes inside double quotes", "METRICS_DIR=\"/srv/m\\$x\\\"y\\\\z\\n\"\n",
       taken({}, 300, 129600, "/srv/m$x\"y\\z\\n")},
      {"a # inside quotes is the value's", "METRICS_DIR='/srv/a#b'\n",
       taken({}, 300, 129600, "/srv/a#b")},
      {"decimal, not octal", "TIMEOUT=08\nSTALE_AFTER=09\n", taken({}, 8, 9)},
      {"the last of a setting wins", "TIMEOUT=10\nTIMEOUT=20\n", taken({}, 20)},
      {"needrestart's time limit", "NEEDRESTART_OPTS=\"-l -t 5\"\n", taken({"-l", "-t", "5"})},
      {"no line feed at the end", "TIMEOUT=7", taken({}, 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Config for each case, so that no setting carries over from the one before.
    Config config;
    Failure why = parseConfig(c.text, "F", config);
    EXPECT_EQ(config.rebootMarker, RebootMarker::no);
    // A refusal ends the whole test here with its reason printed; the cases after it do not run.
    ASSERT_FALSE(why) << why.why();
    EXPECT_EQ(config.needrestartOpts, c.taken.opts);
    EXPECT_EQ(config.timeout, c.taken.timeout);
    EXPECT_EQ(config.staleAfter, c.taken.staleAfter);
    EXPECT_EQ(config.metricsDir, c.taken.metricsDir);
    EXPECT_EQ(config.metricsDirSet, c.taken.metricsDirSet);
  }
}

TEST(Config, TheRebootMarkerIsOptIn) {
  // The quoted word shows that the quotes are gone before the marker's word is judged.
  const std::pair<const char*, RebootMarker> cases[] = {
      {"REBOOT_MARKER=no\n", RebootMarker::no},
      {"REBOOT_MARKER=reboot\n", RebootMarker::reboot},
      {"REBOOT_MARKER=\"restarts\"\n", RebootMarker::restarts},
  };
  for (auto [text, marker] : cases) {
    Config config;
    ASSERT_FALSE(parseConfig(text, "F", config)) << text;
    EXPECT_EQ(config.rebootMarker, marker) << text;
  }
}

TEST(Config, AnythingElseIsRefusedByLineOrSetting) {
  const std::string kNotASetting =
      "F, line 2: not a setting this check can read (NAME=VALUE, the value bare or quoted whole): ";
  // The wording is compared in full, so a message reworded in config.cpp has to change here too.
  // 3601 and 31622401 are one past their bounds, the latter being 366 * 86400 = 31622400.
  // 18446744073709551617 is 2^64 + 1, which would wrap to 1, a valid timeout. A \x escape takes in
  // all hex digits that follow, so a name starting with A to F could not stand right after \xBF in
  // the same literal.
  const struct {
    const char* name;
    std::string text;
    std::string why;
  } cases[] = {
      {"a command", "# x\n$(reboot)\n", kNotASetting + "no NAME="},
      {"a command substitution", "# x\nTIMEOUT=$(reboot)\n",
       kNotASetting + "a shell would read its characters otherwise: quote the value whole"},
      {"an expansion in double quotes", "# x\nNEEDRESTART_OPTS=\"$OPTS -l\"\n",
       kNotASetting + "a shell would expand it ($ or `), and the file is not run"},
      {"a quote left open", "# x\nNEEDRESTART_OPTS=\"-l\n",
       kNotASetting + "the quote is not closed"},
      {"two settings on a line", "# x\nTIMEOUT=1 STALE_AFTER=2\n",
       kNotASetting + "there is more after the value: one setting a line"},
      {"quotes run together", "# x\nTIMEOUT=\"1\"'2'\n",
       kNotASetting + "there is more after the value: one setting a line"},
      {"a carriage return, which sh keeps in the value", "TIMEOUT=300\r\n",
       "TIMEOUT in F must be whole seconds from 1 to 840, not '300\r'"},
      {"an unknown setting", "TIMOUT=30\n", "F, line 1: unknown setting 'TIMOUT'"},
      {"a restart mode", "NEEDRESTART_OPTS=\"-l -ra\"\n",
       "NEEDRESTART_OPTS in F may not choose a restart mode ('-ra'): the check only lists"},
      {"-k without -l", "NEEDRESTART_OPTS=-k\n",
       "NEEDRESTART_OPTS in F: -k or -w without -l skips needrestart's process scan, and "
       "services, containers and sessions would go unchecked; add -l"},
      {"another option", "NEEDRESTART_OPTS='-l -v'\n",
       "NEEDRESTART_OPTS in F may hold only -l, -k, -w and -t SECONDS, not '-v'"},
      {"-t out of bounds", "NEEDRESTART_OPTS='-l -t 3601'\n",
       "NEEDRESTART_OPTS in F: -t wants whole seconds from 0 to 3600, not '3601'"},
      {"a timeout of zero", "TIMEOUT=0\n",
       "TIMEOUT in F must be whole seconds from 1 to 840, not '0'"},
      {"a number that would wrap", "TIMEOUT=18446744073709551617\n",
       "TIMEOUT in F must be whole seconds from 1 to 840, not '18446744073709551617'"},
      {"a stale age too long", "STALE_AFTER=31622401\n",
       "STALE_AFTER in F must be whole seconds from 0 to 31622400, not '31622401'"},
      {"a reboot marker of another kind", "REBOOT_MARKER=yes\n",
       "REBOOT_MARKER in F must be no, reboot or restarts, not 'yes'"},
      {"a relative directory", "METRICS_DIR=metrics\n",
       "METRICS_DIR in F must be an absolute path or empty, not 'metrics'"},
      {"spaces around =", "# x\nTIMEOUT = 60\n",
       kNotASetting + "spaces around '=', which sh reads as a command: write NAME=VALUE"},
      {"a space after =", "# x\nTIMEOUT= 60\n",
       kNotASetting + "spaces around '=', which sh reads as a command: write NAME=VALUE"},
      {"a byte-order mark, invisible in an editor", "\xEF\xBB\xBFTIMEOUT=60\n",
       "F, line 1: the file begins with a UTF-8 byte-order mark (bytes EF BB BF), which sh would "
       "take as part of the name: save the file without it"},
      {"... further down, where a paste put it", "TIMEOUT=60\n\xEF\xBB\xBFSTALE_AFTER=60\n",
       "F, line 2: the line begins with a UTF-8 byte-order mark (bytes EF BB BF), which sh would "
       "take as part of the name: save the file without it"},
      {"a group name that is none", "STATE_GROUP='adm; rm'\n",
       "STATE_GROUP in F must be a group's name or empty, not 'adm; rm'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config config;
    EXPECT_EQ(parseConfig(c.text, "F", config).why(), c.why);
  }
}

TEST(Config, EveryLineIsReadAndEveryRefusalSaid) {
  // A refused line above METRICS_DIR must not hide where the failure is to
  // be published.
  Config config;
  Failure why = parseConfig(
      "TIMEOUT=5m\nMETRICS_DIR=/srv/metrics\nSTALE_AFTER=2d\nREBOOT_MARKER=reboot\n", "F", config);
  EXPECT_EQ(why.why(),
            "TIMEOUT in F must be whole seconds from 1 to 840, not '5m'; "
            "STALE_AFTER in F must be whole seconds from 0 to 31622400, not '2d'");
  EXPECT_EQ(config.metricsDir, "/srv/metrics");
  EXPECT_TRUE(config.metricsDirSet);
  EXPECT_EQ(config.rebootMarker, RebootMarker::reboot);
  // A refused line leaves its setting as it was.
  EXPECT_EQ(config.timeout, Config().timeout);
  EXPECT_EQ(config.staleAfter, Config().staleAfter);
}

TEST(Config, EverySettingIsOneRowWhoseShippedValueIsItsDefault) {
  std::string shipped;
  // The path is joined at compile time, so RESTART_VERDICT_SOURCE_DIR has to be defined as a
  // string literal. The searches below need the text, hence ASSERT.
  ASSERT_TRUE(core::readRegularFile(
      AT_FDCWD, RESTART_VERDICT_SOURCE_DIR "/contrib/default/restart-verdict", shipped, 1 << 20));
  for (const Setting& setting : settings()) {
    SCOPED_TRACE(std::string(setting.name));
    // The shipped file shows each setting, commented out, at its default.
    std::string line =
        "\n#" + std::string(setting.name) + "=" + std::string(setting.shipped) + "\n";
    // The line feeds at both ends make this match a whole line: `#TIMEOUT=300` is not found in
    // `#TIMEOUT=3000`.
    EXPECT_NE(shipped.find(line), std::string::npos) << line;
    Config config, defaults;
    ASSERT_FALSE(
        parseConfig(std::string(setting.name) + "=" + std::string(setting.shipped), "F", config));
    // These are compared whichever row was read, so a reader that wrote to another of these fields
    // would show. metricsDir is left out: the shipped path sets it, while a fresh Config has it
    // empty and readSettings looks for the directory.
    EXPECT_EQ(config.needrestartOpts, defaults.needrestartOpts);
    EXPECT_EQ(config.timeout, defaults.timeout);
    EXPECT_EQ(config.staleAfter, defaults.staleAfter);
    EXPECT_EQ(config.rebootMarker, defaults.rebootMarker);
    EXPECT_EQ(config.stateGroup, defaults.stateGroup);
    EXPECT_FALSE(setting.meaning.empty());
  }
  // And nothing else is a setting of the file.
  for (std::size_t at = 0; (at = shipped.find("\n#", at)) != std::string::npos; ++at) {
    std::size_t eq = shipped.find('=', at);
    std::size_t lf = shipped.find('\n', at + 1);
    // The first '=' is on a later line, or nowhere (npos is the greatest value), so this line
    // shows no setting.
    if (eq > lf) continue;
    // Leaves out the line feed and the '#': for "\n#TIMEOUT=300" found at 0, eq is 9 and the name
    // is the 7 characters from 2.
    std::string name = shipped.substr(at + 2, eq - at - 2);
    if (name.find(' ') != std::string::npos) continue;  // a comment's words
    bool known = false;
    for (const Setting& setting : settings()) known = known || setting.name == name;
    EXPECT_TRUE(known) << name;
  }
}

TEST(Config, TheStateGroupIsAName) {
  Config config;
  ASSERT_FALSE(parseConfig("STATE_GROUP=nagios\n", "F", config));
  EXPECT_EQ(config.stateGroup, "nagios");
  // The same Config as above, so this also shows that an empty value undoes an earlier group.
  ASSERT_FALSE(parseConfig("STATE_GROUP=\n", "F", config));
  EXPECT_EQ(config.stateGroup, "");
}

}  // namespace
}  // namespace producer
