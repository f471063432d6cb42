// A host as the tests of the published forms see it: a reboot pending for
// nine days, a service (whose name quotes, escapes and holds a bar) pending
// for an hour, and a session.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "verdict/facts.h"

namespace tests {

constexpr std::int64_t kAt = 1'800'000'000;  // 2027-01-15 08:00 UTC

inline verdict::Facts rebootAndRestarts() {
  verdict::Facts f;
  f.verSeen = true;
  f.kCur = "6.1";
  f.kExp = "6.2";
  f.kSta = "3";
  f.services = {"a\"b|c"};
  f.sessions = {"ann @ /dev/pts/1"};
  return f;
}

// The check at `at`, failed when `error` says why.
inline verdict::RunInfo runAt(std::int64_t at, std::string error = "") {
  verdict::Since since;
  since.reboot = at - 9 * 86400;
  since.services = {{"a\"b|c", at - 3600}};
  since.sessions = {{"ann @ /dev/pts/1", at}};
  return verdict::RunInfo{at, at, std::move(error), 129600, since, ""};
}

}  // namespace tests
