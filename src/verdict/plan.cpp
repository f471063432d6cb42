/*
 * Turns a verdict into steps an administrator can carry out, and prints them. planOf sorts the
 * pending items into five fixed steps, with shell commands to run and notes on why or on what to
 * do by hand; steps without items are dropped. Within a kind, items held up by a security update
 * come first. planText does not call planOf: it prints `v.plan`, which has to be filled in
 * beforehand, and shortens long steps by kPlanItemsShown. No command is run here.
 */
#include "verdict/plan.h"

#include <fnmatch.h>

#include <algorithm>
#include <utility>

#include "core/terminal_text.h"
#include "core/text_widths.h"
#include "verdict/escape.h"
#include "verdict/wording.h"

namespace verdict {

namespace {

// The built-in services a reboot fixes, each with why.
constexpr std::pair<std::string_view, std::string_view> kUnsafe[] = {
    {"dbus.service", "the system bus"},
    {"dbus-broker.service", "the system bus"},
    {"display-manager.service", "a display manager"},
    {"gdm.service", "a display manager"},
    {"gdm3.service", "a display manager"},
    {"lightdm.service", "a display manager"},
    {"sddm.service", "a display manager"},
    {"xdm.service", "a display manager"},
    {"lxdm.service", "a display manager"},
    {"slim.service", "a display manager"},
    {"nodm.service", "a display manager"},
    {"wdm.service", "a display manager"},
    {"user@*.service", "a user manager"},
    {"systemd-user", "the user managers"},  // needrestart's name for them all
};

constexpr std::string_view kSystemd = "systemd-manager";  // needrestart's name for PID 1

bool matches(std::string_view glob, std::string_view name) {
  return fnmatch(std::string(glob).c_str(), std::string(name).c_str(), 0) == 0;
}

// Why `unit` is not restarted on a running host; empty when it may be.
std::string unsafeWhy(std::string_view unit, const PlanRules& rules) {
  // The built-in globs come first, so a unit that a rule also names keeps the more specific
  // reason.
  for (const auto& [glob, why] : kUnsafe) {
    if (matches(glob, unit)) return std::string(why);
  }
  for (const std::string& glob : rules.unsafe) {
    if (matches(glob, unit)) return "not restarted on a running host (UNSAFE_RESTARTS)";
  }
  return "";
}

bool heldBySecurity(const PendingItem& item) {
  return std::any_of(item.files.begin(), item.files.end(),
                     [](const FileReason& f) { return f.security == true; });
}

// The items of `kind`, those a security update holds up first, else in the
// report's order.
std::vector<const PendingItem*> ordered(const Verdict& v, ItemKind kind) {
  // The pointers lead into `v.items`, so `v` must outlive the result and its items must not change
  // meanwhile.
  std::vector<const PendingItem*> out;
  for (const PendingItem& item : v.items) {
    if (item.kind == kind) out.push_back(&item);
  }
  // Stable, as a plain partition could shuffle the report's order within the two groups.
  std::stable_partition(out.begin(), out.end(),
                        [](const PendingItem* item) { return heldBySecurity(*item); });
  return out;
}

// "kernel: 6.2 expected, 6.1 running (linux-image-6.2-amd64 6.2.1-1,
// security update)".
std::string partNote(const char* what, const VersionPart& part, const PackageReason* package) {
  std::string note = std::string(what) + ": " +
                     core::oneLine(part.expected, core::width::kInSentence) + " expected, " +
                     core::oneLine(part.current, core::width::kInSentence) + " running";
  if (package != nullptr && !package->name.empty()) {
    note += " (" + package->name;
    if (!package->installedVersion.empty()) note += " " + package->installedVersion;
    if (package->security == true) note += ", security update";
    note += ")";
  }
  return note;
}

// "eve @ session #3" -> "3"; empty for a session of another kind.
std::string sessionNumber(std::string_view name) {
  constexpr std::string_view kMark = " @ session #";
  std::size_t at = name.find(kMark);
  if (at == std::string_view::npos) return "";
  std::string_view number = name.substr(at + kMark.size());
  // Digits and "c" pass, as in "3" or "c3". Anything else, such as "3 x", gives an empty result,
  // and planOf then falls back to ending the whole user.
  if (number.empty() || number.find_first_not_of("0123456789c") != std::string_view::npos)
    return "";
  return std::string(number);
}

void addStep(std::vector<PlanStep>& plan, PlanStep step) {
  if (!step.items.empty()) plan.push_back(std::move(step));
}

}  // namespace

std::vector<PlanStep> planOf(const Verdict& v, const PlanRules& rules) {
  PlanStep restart{StepKind::restart, {}, {}, {}};
  PlanStep reexec{StepKind::reexec, {}, {}, {}};
  PlanStep sessions{StepKind::endSessions, {}, {}, {}};
  PlanStep containers{StepKind::restartContainers, {}, {}, {}};
  PlanStep reboot{StepKind::reboot, {}, {}, {}};
  if (v.kernel.state == Part::reboot) {
    reboot.items.push_back("kernel");
    reboot.notes.push_back(partNote("kernel", v.kernel, &v.kernelPackage));
  }
  if (v.microcode.state == Part::reboot) {
    reboot.items.push_back("microcode");
    reboot.notes.push_back(partNote("microcode", v.microcode, nullptr));
  }

  std::string units;
  for (const PendingItem* item : ordered(v, ItemKind::service)) {
    // Tested before unsafeWhy, so a rule glob that also matches this name cannot move it to the
    // reboot step.
    if (item->name == kSystemd) {
      reexec.items.push_back(item->name);
      // Assigned, not appended: one re-execution is enough however often the name occurs.
      reexec.commands = {"systemctl daemon-reexec"};
    } else if (std::string why = unsafeWhy(item->name, rules); !why.empty()) {
      reboot.items.push_back(item->name);
      reboot.notes.push_back(item->name + ": " + why);
    } else {
      restart.items.push_back(item->name);
      // Each name brings its own leading space, so the string can be joined straight to the
      // command, and an empty string means there is no unit to restart.
      units += " " + shellQuoted(item->name);
    }
  }
  if (!units.empty()) restart.commands = {"systemctl restart" + units};

  // Remembers the users already handled: with two such items of eve both are listed, but the note
  // and the terminate-user command appear once.
  std::set<std::string> usersEnded;
  for (const PendingItem* item : ordered(v, ItemKind::session)) {
    std::size_t at = item->name.find(" @ ");
    // A name without " @ " leaves `user` empty and ends in the last branch, which gives a note but
    // no command.
    std::string user = at == std::string::npos ? "" : item->name.substr(0, at);
    // A numbered session is tried first, since ending just that one spares the user's other
    // sessions.
    if (std::string number = sessionNumber(item->name); !number.empty()) {
      sessions.items.push_back(item->name);
      sessions.commands.push_back("loginctl terminate-session " + shellQuoted(number));
    } else if (!user.empty()) {
      // Its user's services or user manager: ending the user ends them,
      // and the manager starts anew at the user's next login.
      sessions.items.push_back(item->name);
      if (usersEnded.insert(user).second) {
        sessions.notes.push_back(user + ": ends every session and service of " + user);
        sessions.commands.push_back("loginctl terminate-user " + shellQuoted(user));
      }
    } else {
      sessions.items.push_back(item->name);
      sessions.notes.push_back(item->name + ": end it as its user would");
    }
  }

  for (const PendingItem* item : ordered(v, ItemKind::container)) {
    containers.items.push_back(item->name);
    // needrestart names a container by its kind and name ("lxc web").
    std::size_t space = item->name.rfind(' ');
    // Keeps what follows the last space, "web" from "lxc web"; a name without a space is taken
    // whole.
    std::string machine = space == std::string::npos ? item->name : item->name.substr(space + 1);
    if (rules.machines.count(machine) != 0) {
      containers.commands.push_back("machinectl reboot " + shellQuoted(machine));
    } else {
      containers.notes.push_back(item->name +
                                 ": not run by systemd-machined; restart it with its own tools");
    }
  }

  if (!reboot.items.empty()) reboot.commands = {"systemctl reboot"};
  std::vector<PlanStep> plan;
  // The order of these calls is the order in which planText numbers the steps, with the reboot
  // last.
  addStep(plan, std::move(restart));
  addStep(plan, std::move(reexec));
  addStep(plan, std::move(sessions));
  addStep(plan, std::move(containers));
  addStep(plan, std::move(reboot));
  return plan;
}

std::string planText(const Verdict& v) {
  if (v.plan.empty()) return "Nothing to do.\n";
  std::string out;
  auto line = [&](std::string_view text) {
    out += core::terminalLine(text, core::width::kLongLine) + "\n";
  };
  int number = 0;
  for (const PlanStep& step : v.plan) {
    // Indexed by the numeric value of StepKind, so the headings must keep the order of its
    // enumerators.
    static constexpr const char* kHeadings[] = {
        "Restart the services:", "Re-execute systemd:", "End the user sessions:",
        "Restart the containers:", "Reboot (only a reboot fixes these):"};
    line(std::to_string(++number) + ". " + kHeadings[static_cast<int>(step.kind)]);
    std::size_t left =
        step.items.size() > kPlanItemsShown ? step.items.size() - kPlanItemsShown : 0;
    // All units share a single command, so limiting the number of lines would not shorten it. The
    // command is built again from `items`, which planOf fills in step with `units`; `left != 0`
    // ensures that there are more than kPlanItemsShown of them to index.
    if (step.kind == StepKind::restart && left != 0) {
      // One line, to a bound: the first of them, and the count of the rest.
      std::string command = "systemctl restart";
      for (std::size_t i = 0; i < kPlanItemsShown; ++i) command += " " + shellQuoted(step.items[i]);
      line("   " + command);
      line("   ... and " + std::to_string(left) + " more (verdict.json's plan names them all)");
      continue;
    }
    // Notes and commands share this counter, notes first, and it goes on counting lines that are
    // not printed. With a bound of 5, a step of 3 notes and 4 commands prints the 3 notes, 2
    // commands and "2 more".
    std::size_t shown = 0;
    for (const std::string& note : step.notes) {
      if (shown++ < kPlanItemsShown) line("   " + note);
    }
    for (const std::string& command : step.commands) {
      if (shown++ < kPlanItemsShown) line("   " + command);
    }
    if (shown > kPlanItemsShown) {
      line("   ... and " + std::to_string(shown - kPlanItemsShown) +
           " more (verdict.json's plan names them all)");
    }
  }
  return out;
}

}  // namespace verdict
