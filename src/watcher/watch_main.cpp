// restart-verdict-watch: keeps the published restart verdict fresh after a
// fix, without polling needrestart.
//
// Listens on the system bus for what can settle a pending item: a job of a
// unit named in the verdict ending (a restart or a stop), a login session
// ending while sessions are pending, a container (a machined machine) ending
// while containers are pending. A few quiet seconds gather a burst into one
// event; then it notes a request for a check and asks systemd to start
// restart-verdict.service, so the check runs with the service's sandbox and
// limits, and masking the service turns this off too. A start while a check
// runs joins it, and that check, which read the requests before it scanned,
// scans once more: the fix is in a check that began after it, and nothing
// is killed. Idle, it sleeps in sd_event: no timer, no wake-ups.
//
// What settles an item without ending a job of its unit is watched too: a
// user's manager stopping after the logout (its sessions' services), systemd
// re-executing itself (systemd-manager), the bus restarting under the
// watcher (dbus.service: it comes back, and finds a pending service started
// since the check).
//
// Each check is a full needrestart scan as root, so no one else decides how
// many there are: a signal counts only when it is broadcast by the current
// owner of systemd's, logind's or machined's bus name (anyone may send a
// signal to this watcher alone, and unicast signals pass every match rule),
// and the checks it asks for are rationed (CheckBudget): a small burst, then
// one a minute on average, whatever the events. A login loop or a restart
// loop defers the next check, never adds one, and the journal says when the
// deferred check is due.
#include <fcntl.h>
#include <signal.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/check_requests.h"
#include "core/file_io.h"
#include "core/paths.h"
#include "core/program.h"
#include "core/std_streams.h"
#include "verdict/facts.h"
#include "verdict/pending_since.h"
#include "verdict/state_files.h"
#include "watcher/check_budget.h"

namespace {

using watcher::isPending;

constexpr char kUsage[] =
    "usage: restart-verdict-watch (takes no arguments; run by restart-verdict-watch.service)";
// A since file names every pending item; more than this is not the producer's.
constexpr std::size_t kMaxSince = 64 << 20;

// A service whose signals count, by its bus name, and the unique name that
// owns it now.
struct Source {
  const char* name;
  std::string owner;  // empty while nobody owns the name
};

struct Watch {
  sd_bus* bus = nullptr;
  sd_event* event = nullptr;
  sd_event_source* timer = nullptr;
  std::string state;            // the published state
  std::string runtime;          // where requests for a check are noted
  std::string run;              // the published run whose items `items` holds
  verdict::Since items;         // what that run has pending
  std::int64_t checkedAt = 0;   // ... and when it checked
  bool armed = false;           // a check is due when the timer fires
  bool checking = false;        // a check this watcher asked for has not ended yet
  bool again = false;           // something happened during that check
  watcher::CheckBudget budget;  // the checks this watcher asks for, rationed
  Source systemd{"org.freedesktop.systemd1", ""};
  Source login{"org.freedesktop.login1", ""};
  Source machine{"org.freedesktop.machine1", ""};
};

void say(std::string_view text) { core::sayOnStderr("restart-verdict-watch", text); }

// What the published verdict has pending, always the latest run's: read
// anew only when another run has been published (a link's target to look at
// per event, not the whole list).
const verdict::Since& pending(Watch& w) {
  char target[256];
  ssize_t n = readlink((w.state + "/current").c_str(), target, sizeof target - 1);
  std::string run = n > 0 ? std::string(target, static_cast<std::size_t>(n)) : "";
  if (run == w.run && !run.empty()) return w.items;
  w.run = run;
  w.items = {};
  w.checkedAt = 0;
  std::string text;
  if (core::readRegularFile(AT_FDCWD, w.state + "/current/since", text, kMaxSince)) {
    w.items = verdict::parseSince(text);
  }
  verdict::Published published;
  if (core::readRegularFile(AT_FDCWD, w.state + "/current/status", text, 1 << 20) &&
      verdict::parseStatus(text, published)) {
    w.checkedAt = published.verdict.checkedAt;
  }
  return w.items;
}

// Whether `m` is a broadcast of the service that `source` names.
bool from(sd_bus_message* m, const Source& source) {
  const char* sender = sd_bus_message_get_sender(m);
  return sender != nullptr && !source.owner.empty() && source.owner == sender &&
         sd_bus_message_get_destination(m) == nullptr;
}

// systemd sends its job signals only to clients that subscribed.
int subscribe(Watch& w) {
  sd_bus_error error{};
  int r = sd_bus_call_method(w.bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                             "org.freedesktop.systemd1.Manager", "Subscribe", &error, nullptr, "");
  sd_bus_error_free(&error);
  return r;
}

void schedule(Watch& w) {
  if (w.checking) {
    w.again = true;
    return;
  }
  if (w.armed) return;  // the burst's first event set the time
  w.armed = true;
  std::uint64_t now = 0;
  sd_event_now(w.event, CLOCK_MONOTONIC, &now);
  std::uint64_t at = w.budget.nextCheckAt(now);
  if (at > now + watcher::kQuiet) {
    say("a pending item ended: the next check is due in " +
        std::to_string((at - now + watcher::kSecond - 1) / watcher::kSecond) + " s (" +
        std::to_string(watcher::kBurst) + " checks at once, then one a minute)");
  }
  sd_event_source_set_time(w.timer, at);
  sd_event_source_set_enabled(w.timer, SD_EVENT_ONESHOT);
}

int startCheck(sd_event_source*, std::uint64_t now, void* data) {
  Watch& w = *static_cast<Watch*>(data);
  w.armed = false;
  w.budget.spend(now);
  say(std::string("a pending item ended: checking anew (") + core::kService + ")");
  // Noted first: a check running now scans once more after.
  core::Fd runtime(open(w.runtime.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!runtime || core::noteRequest(runtime.get()) == 0) {
    say("cannot note the request in " + w.runtime + ": a check running now may not see the fix");
  }
  sd_bus_error error{};
  int r = sd_bus_call_method(w.bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                             "org.freedesktop.systemd1.Manager", "StartUnit", &error, nullptr, "ss",
                             core::kService, "replace");
  if (r < 0) {
    // Masked, say: nothing runs, and nothing waits for it.
    say(std::string("cannot start ") + core::kService + ": " +
        (error.message != nullptr ? error.message : std::strerror(-r)));
  } else {
    w.checking = true;
  }
  sd_bus_error_free(&error);
  return 0;
}

int onJobRemoved(sd_bus_message* m, void* data, sd_bus_error*) {
  Watch& w = *static_cast<Watch*>(data);
  if (!from(m, w.systemd)) return 0;
  std::uint32_t id = 0;
  const char* job = nullptr;
  const char* unit = nullptr;
  const char* result = nullptr;
  if (sd_bus_message_read(m, "uoss", &id, &job, &unit, &result) < 0) return 0;
  if (std::strcmp(unit, core::kService) == 0) {
    // A check ended, whoever asked for it.
    w.checking = false;
    if (w.again) {
      w.again = false;
      schedule(w);
    }
  } else if (watcher::settles(pending(w), unit)) {
    schedule(w);
  }
  return 0;
}

// systemd says it is reloading or re-executing (true), and done (false):
// a daemon-reexec settles systemd itself, and ends no job.
int onReloading(sd_bus_message* m, void* data, sd_bus_error*) {
  Watch& w = *static_cast<Watch*>(data);
  int active = 0;
  if (!from(m, w.systemd) || sd_bus_message_read(m, "b", &active) < 0) return 0;
  if (!active && watcher::managerPending(pending(w))) schedule(w);
  return 0;
}

int onSessionRemoved(sd_bus_message* m, void* data, sd_bus_error*) {
  Watch& w = *static_cast<Watch*>(data);
  if (from(m, w.login) && !pending(w).sessions.empty()) schedule(w);
  return 0;
}

int onMachineRemoved(sd_bus_message* m, void* data, sd_bus_error*) {
  Watch& w = *static_cast<Watch*>(data);
  if (from(m, w.machine) && !pending(w).containers.empty()) schedule(w);
  return 0;
}

// The bus tells who owns a name now; only the bus itself may say so.
int onNameOwnerChanged(sd_bus_message* m, void* data, sd_bus_error*) {
  Watch& w = *static_cast<Watch*>(data);
  const char* sender = sd_bus_message_get_sender(m);
  if (sender == nullptr || std::strcmp(sender, "org.freedesktop.DBus") != 0 ||
      sd_bus_message_get_destination(m) != nullptr) {
    return 0;
  }
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(m, "sss", &name, &before, &after) < 0) return 0;
  for (Source* s : {&w.systemd, &w.login, &w.machine}) {
    if (std::strcmp(name, s->name) != 0) continue;
    bool anew = s == &w.systemd && *after != '\0' && s->owner != after;
    s->owner = after;
    // systemd came back on the bus (it re-executed itself): it sends its
    // signals only to those that subscribe anew, and a re-execution settles
    // systemd itself.
    if (anew) {
      subscribe(w);
      if (watcher::managerPending(pending(w))) schedule(w);
    }
  }
  return 0;
}

// Follows who owns the source's name, then asks who owns it now (in that
// order, so that no change falls between).
int track(Watch& w, Source& source) {
  std::string match = std::string(
                          "type='signal',sender='org.freedesktop.DBus',"
                          "path='/org/freedesktop/DBus',interface='org.freedesktop.DBus',"
                          "member='NameOwnerChanged',arg0='") +
                      source.name + "'";
  int r = sd_bus_add_match(w.bus, nullptr, match.c_str(), onNameOwnerChanged, &w);
  if (r < 0) return r;
  sd_bus_message* reply = nullptr;
  sd_bus_error error{};
  const char* owner = nullptr;
  if (sd_bus_call_method(w.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetNameOwner", &error, &reply, "s",
                         source.name) >= 0 &&
      sd_bus_message_read(reply, "s", &owner) >= 0) {
    source.owner = owner;
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);  // not owned now: its owner comes with NameOwnerChanged
  return 0;
}

// Whether `unit` has become active since the published check: a restart the
// watcher did not see (it was away, the bus restarting under it).
bool startedSince(Watch& w, const std::string& unit) {
  sd_bus_error error{};
  sd_bus_message* reply = nullptr;
  const char* path = nullptr;
  std::uint64_t enteredUs = 0;
  bool since = false;
  if (sd_bus_call_method(w.bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "GetUnit", &error, &reply, "s",
                         unit.c_str()) >= 0 &&
      sd_bus_message_read(reply, "o", &path) >= 0) {
    sd_bus_error_free(&error);
    since = sd_bus_get_property_trivial(w.bus, "org.freedesktop.systemd1", path,
                                        "org.freedesktop.systemd1.Unit", "ActiveEnterTimestamp",
                                        &error, 't', &enteredUs) >= 0 &&
            // The check's time is in whole seconds, from before its scan: a
            // start within that second may have come after the scan.
            enteredUs / 1000000 >= static_cast<std::uint64_t>(w.checkedAt);
  }
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  return since;
}

// As the watcher starts: a pending service started since the check was
// fixed while nobody listened.
void catchUp(Watch& w) {
  const verdict::Since& items = pending(w);
  for (const auto& [name, t] : items.services) {
    std::string unit = name.find('.') == std::string::npos ? name + ".service" : name;
    if (startedSince(w, unit)) {
      schedule(w);
      return;
    }
  }
}

int fail(const char* what, int r) {
  say(std::string(what) + ": " + std::strerror(-r));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  core::answerHelpOrVersion(argc, argv, "restart-verdict-watch", kUsage,
                            "restart-verdict-watch(8)");
  if (argc != 1) {
    say(kUsage);
    return 2;
  }
  Watch w;
  w.state = core::stateDir();
  w.runtime = core::runtimeDir();

  sd_event*& event = w.event;
  int r = sd_event_default(&event);
  if (r < 0) return fail("cannot make an event loop", r);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigprocmask(SIG_BLOCK, &stop, nullptr);
  // No handler: the signal ends the loop.
  sd_event_add_signal(event, nullptr, SIGTERM, nullptr, nullptr);
  sd_event_add_signal(event, nullptr, SIGINT, nullptr, nullptr);
  r = sd_event_add_time_relative(event, &w.timer, CLOCK_MONOTONIC, watcher::kQuiet, 0, startCheck,
                                 &w);
  if (r < 0) return fail("cannot make a timer", r);
  sd_event_source_set_enabled(w.timer, SD_EVENT_OFF);

  r = sd_bus_open_system(&w.bus);
  if (r < 0) return fail("cannot connect to the system bus", r);
  for (Source* source : {&w.systemd, &w.login, &w.machine}) {
    r = track(w, *source);
    if (r < 0) return fail("cannot follow who owns the bus names", r);
  }
  r = sd_bus_match_signal(w.bus, nullptr, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                          "org.freedesktop.systemd1.Manager", "JobRemoved", onJobRemoved, &w);
  if (r < 0) return fail("cannot watch systemd's jobs", r);
  sd_bus_match_signal(w.bus, nullptr, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                      "org.freedesktop.systemd1.Manager", "Reloading", onReloading, &w);
  // Without logind or machined there are no such events: not an error.
  sd_bus_match_signal(w.bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                      "org.freedesktop.login1.Manager", "SessionRemoved", onSessionRemoved, &w);
  sd_bus_match_signal(w.bus, nullptr, "org.freedesktop.machine1", "/org/freedesktop/machine1",
                      "org.freedesktop.machine1.Manager", "MachineRemoved", onMachineRemoved, &w);
  r = subscribe(w);
  if (r < 0) return fail("cannot subscribe to systemd's signals", r);
  r = sd_bus_attach_event(w.bus, event, SD_EVENT_PRIORITY_NORMAL);
  if (r < 0) return fail("cannot attach to the event loop", r);
  catchUp(w);
  // A lost bus ends the loop; the service starts the watcher again.
  sd_bus_set_exit_on_disconnect(w.bus, 1);

  r = sd_event_loop(event);
  sd_event_source_unref(w.timer);
  sd_bus_flush_close_unref(w.bus);
  sd_event_unref(event);
  if (r != 0) {
    say(r < 0 ? std::string("event loop: ") + std::strerror(-r) : "lost the system bus");
    return 1;
  }
  return 0;
}
