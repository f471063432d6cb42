// restart-verdict-watch: keeps the published restart verdict fresh after a
// fix, without polling needrestart.
//
// Listens on the system bus for what can settle a pending item: a job of a
// unit named in the verdict ending (a restart or a stop), a login session
// ending while sessions are pending, a container (a machined machine) ending
// while containers are pending. A few quiet seconds gather a burst into one
// event; then it asks systemd to restart restart-verdict.service, so the
// check runs with the service's sandbox and limits, and masking the service
// turns this off too. A restart, not a start: a start while a check runs (a
// timer's, apt's) would only join that check, which began before the fix. An
// event during a check this watcher asked for asks for one more after it.
// Idle, it sleeps in sd_event: no timer, no wake-ups.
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

#include "core/file_io.h"
#include "core/paths.h"
#include "core/program.h"
#include "core/std_streams.h"
#include "verdict/facts.h"
#include "verdict/pending_since.h"
#include "watcher/check_budget.h"

namespace {

using watcher::isPending;

constexpr char kService[] = "restart-verdict.service";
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
  std::string since;            // the published run's since file
  bool armed = false;           // a check is due when the timer fires
  bool checking = false;        // a check this watcher asked for has not ended yet
  bool again = false;           // something happened during that check
  watcher::CheckBudget budget;  // the checks this watcher asks for, rationed
  Source systemd{"org.freedesktop.systemd1", ""};
  Source login{"org.freedesktop.login1", ""};
  Source machine{"org.freedesktop.machine1", ""};
};

void say(std::string_view text) { core::sayOnStderr("restart-verdict-watch", text); }

// What the published verdict has pending; read at each event, so that it
// is always the latest run's.
verdict::Since pending(const Watch& w) {
  std::string text;
  if (!core::readRegularFile(AT_FDCWD, w.since, text, kMaxSince)) return {};
  return verdict::parseSince(text);
}

// Whether `m` is a broadcast of the service that `source` names.
bool from(sd_bus_message* m, const Source& source) {
  const char* sender = sd_bus_message_get_sender(m);
  return sender != nullptr && !source.owner.empty() && source.owner == sender &&
         sd_bus_message_get_destination(m) == nullptr;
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
  say(std::string("a pending item ended: checking anew (") + kService + ")");
  sd_bus_error error{};
  int r = sd_bus_call_method(w.bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                             "org.freedesktop.systemd1.Manager", "RestartUnit", &error, nullptr,
                             "ss", kService, "replace");
  if (r < 0) {
    // Masked, say: nothing runs, and nothing waits for it.
    say(std::string("cannot start ") + kService + ": " +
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
  if (std::strcmp(unit, kService) == 0) {
    // A check ended, whoever asked for it.
    w.checking = false;
    if (w.again) {
      w.again = false;
      schedule(w);
    }
  } else if (isPending(pending(w), unit)) {
    schedule(w);
  }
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
    if (std::strcmp(name, s->name) == 0) s->owner = after;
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
  w.since = core::stateDir() + "/current/since";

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
  // Without logind or machined there are no such events: not an error.
  sd_bus_match_signal(w.bus, nullptr, "org.freedesktop.login1", "/org/freedesktop/login1",
                      "org.freedesktop.login1.Manager", "SessionRemoved", onSessionRemoved, &w);
  sd_bus_match_signal(w.bus, nullptr, "org.freedesktop.machine1", "/org/freedesktop/machine1",
                      "org.freedesktop.machine1.Manager", "MachineRemoved", onMachineRemoved, &w);
  // systemd sends its job signals only to clients that subscribed.
  sd_bus_error error{};
  r = sd_bus_call_method(w.bus, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                         "org.freedesktop.systemd1.Manager", "Subscribe", &error, nullptr, "");
  sd_bus_error_free(&error);
  if (r < 0) return fail("cannot subscribe to systemd's signals", r);
  r = sd_bus_attach_event(w.bus, event, SD_EVENT_PRIORITY_NORMAL);
  if (r < 0) return fail("cannot attach to the event loop", r);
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
