/*
 * Tests how the outcome of a refresh is judged, without starting a process: each case supplies the
 * exit status, the text said and the attempt that a refresh would have gathered. The child is 700
 * throughout, so an attempt counts as its own when its pid or parent is 700 and its time is not
 * before kNow.
 */
#include "plugin/refresh.h"

#include <gtest/gtest.h>

#include <string>

namespace plugin {
namespace {

constexpr std::int64_t kNow = 1'800'000'000;

// `ok` keeps its default, and the cases that expect no failure need that to be true.
verdict::Attempt attempt(std::int64_t at, std::int64_t pid, std::int64_t parent) {
  verdict::Attempt a;
  a.at = at;
  a.pid = pid;
  a.parent = parent;
  return a;
}

verdict::Attempt failed(verdict::Attempt a) {
  a.ok = false;
  a.error = "needrestart failed";
  return a;
}

TEST(PluginRefresh, JudgedByTheStatusAndByWhoseCheckPublished) {
  const std::string kWarning = "sudo: unable to resolve host web1: Name or service not known";
  // The cases cover the order of the choice: an own successful attempt with status 0 to 3
  // outweighs anything said; otherwise the words said come first, then the attempt's error, then
  // the status.
  const struct {
    const char* name;
    int status;
    std::string said;
    std::optional<verdict::Attempt> attempt;
    std::string failure;
  } cases[] = {
      {"as root: the producer's own check", 1, "", attempt(kNow, 700, 1), ""},
      {"through sudo: its child's check", 0, "", attempt(kNow, 701, 700), ""},
      {"sudo warns, and the check ran: no failure", 2, kWarning, attempt(kNow, 701, 700), ""},
      {"sudo refused, beside a check of the same second", 1, "sudo: a password is required",
       attempt(kNow, 900, 1), "sudo: a password is required"},
      {"the producer failed, and says why", 3,
       kWarning + "; restart-verdict-check: needrestart failed with status 1",
       failed(attempt(kNow, 701, 700)),
       kWarning + "; restart-verdict-check: needrestart failed with status 1"},
      {"... or, saying nothing, by its attempt", 3, "", failed(attempt(kNow, 701, 700)),
       "needrestart failed"},
      {"killed, saying nothing", -1, "", attempt(kNow, 701, 700), "the check was killed"},
      {"an older check", 0, "", attempt(kNow - 1, 701, 700),
       "the check published is not the one it ran"},
      {"no attempt at all", 0, "", std::nullopt, "the check published is not the one it ran"},
      {"a failure without words", 4, "", attempt(kNow, 701, 700), "the check failed with status 4"},
      {"a verdict of UNKNOWN is a verdict", 3, "", attempt(kNow, 701, 700), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expected text means the refresh succeeded.
    EXPECT_EQ(refreshFailure(c.status, c.said, c.attempt, 700, kNow), c.failure);
  }
}

}  // namespace
}  // namespace plugin
