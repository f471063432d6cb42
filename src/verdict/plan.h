// What to do about a verdict, in the order an administrator does it: the
// services to restart, systemd to re-execute, the sessions to end, the
// containers to restart, and what only a reboot fixes. Printed, never run.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "verdict/facts.h"

namespace verdict {

// What the plan is made with besides the verdict. The services whose restart is not safe on a
// running host are restarted by a reboot: the system bus (every service on it would lose its
// connection), the display managers (every graphical session ends with
// them) and the user managers (every user service ends with them), and the
// globs (fnmatch(3)) an administrator adds in the settings (UNSAFE_RESTARTS).
struct PlanRules {
  std::vector<std::string> unsafe;  // the settings' globs, besides the built-in ones
  std::set<std::string> machines;   // the machines systemd-machined runs
};

// The plan of `verdict`: its steps in order, each item in one, items that
// a security update holds up first within each step.
std::vector<PlanStep> planOf(const Verdict& verdict, const PlanRules& rules);

// The plan as the plugin's -p prints it: a heading a step, then what to
// know of its items and the commands that do it; each line safe for a
// terminal, at most kPlanItemsShown items a step, and the count of the
// rest. "Nothing to do." when there is nothing.
constexpr std::size_t kPlanItemsShown = 100;
std::string planText(const Verdict& verdict);

}  // namespace verdict
