// needrestart's reasons (its -v lines on standard error), read back: which
// processes it found outdated, the file it named for each, and the item of
// the report (a service, a session, a container) each belongs to. These are
// lines of needrestart's own making, about processes any user may name:
// every field is bounded, and a line that is none of these is passed over.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "verdict/facts.h"

namespace producer {

// What the report names an item by, as needrestart's reasons say it.
struct ReasonItem {
  verdict::ItemKind kind = verdict::ItemKind::service;
  std::string name;    // a service's unit, a container's name; a session's part after "USER @ "
  uid_t uid = 0;       // a session's user
  bool byUid = false;  // named by a user: the report's name is "USER @ name"
};

// A process needrestart found outdated.
struct OutdatedProcess {
  std::vector<std::string> named;  // the files it named: the first outdated mapping, the scripts
  pid_t judgedAs = 0;              // the process it judged instead (a child's parent); 0 for itself
};

struct Reasons {
  std::map<pid_t, OutdatedProcess> outdated;
  std::map<pid_t, ReasonItem> items;  // the processes it judged, and what each is
};

// The lines it keeps at most, and the bytes of a name: far beyond any host.
constexpr std::size_t kMaxReasonLines = 1 << 20;
constexpr std::size_t kMaxReasonName = 4096;

// Reads needrestart's standard error.
Reasons parseReasons(std::string_view said);

// The outdated processes behind each item of `items` (the report's, in its
// order), by the item's index. `users` names users by uid, as the report
// does (needrestart names one it cannot by the number).
std::vector<std::vector<pid_t>> processesOf(const Reasons& reasons,
                                            const std::vector<verdict::PendingItem>& items,
                                            const std::map<uid_t, std::string>& users);

}  // namespace producer
