/*
 * Condenses a report's facts and the outcome of its run into one Verdict. judgeFacts maps the raw
 * kernel and microcode statuses to a Part each, copies the items with their first-seen times, then
 * settles a single status by a fixed precedence. noteSecurityHold is a later pass that judgeFacts
 * does not call: it reads the items' files, which are not filled in here, so they must be in place
 * before it runs.
 */
#include "verdict/judge_facts.h"

#include "verdict/pending_since.h"

namespace verdict {

namespace {

// Null `times` means first-seen times are not tracked; a name missing from the map likewise leaves
// `since` as it was.
void addItems(Verdict& v, ItemKind kind, const std::vector<std::string>& names,
              const std::map<std::string, std::int64_t>* times) {
  for (const std::string& name : names) {
    PendingItem item;
    item.kind = kind;
    item.name = name;
    if (times != nullptr) {
      if (auto at = times->find(name); at != times->end()) item.since = at->second;
    }
    v.items.push_back(std::move(item));
  }
}

}  // namespace

const char* kindName(ItemKind kind) {
  switch (kind) {
    case ItemKind::service:
      return "service";
    case ItemKind::container:
      return "container";
    case ItemKind::session:
      break;
  }
  return "session";
}

// The match goes one way: "ssh" names the unit "ssh.service", but "ssh.service" does not name the
// unit "ssh". An empty name cannot match by suffix.
bool sameService(std::string_view named, std::string_view unit) {
  constexpr std::string_view kSuffix = ".service";
  return named == unit || (unit.size() > kSuffix.size() && !named.empty() &&
                           unit.substr(unit.size() - kSuffix.size()) == kSuffix &&
                           unit.substr(0, unit.size() - kSuffix.size()) == named);
}

// needrestart's kernel statuses: 1 current, 2 an ABI-compatible upgrade and
// 3 a new version waiting for a reboot, 0 when it could not tell (no kernel
// image found: a VM booted with an external kernel).
Part kernelPart(const std::optional<std::string>& status) {
  if (!status) return Part::unchecked;
  if (*status == "1") return Part::current;
  if (*status == "2" || *status == "3") return Part::reboot;
  return Part::unknown;
}

// Microcode: 1 current, 2 obsolete, 0 when it could not tell.
Part microcodePart(const std::optional<std::string>& status) {
  if (!status) return Part::unchecked;
  if (*status == "1") return Part::current;
  if (*status == "2") return Part::reboot;
  return Part::unknown;
}

Verdict judgeFacts(const Facts& f, const RunInfo& run) {
  Verdict v;
  v.kernel = {kernelPart(f.kSta), f.kSta, f.kCur, f.kExp};
  v.microcode = {microcodePart(f.ucSta), f.ucSta, f.ucCur, f.ucExp};
  v.counts = {f.services.size(), f.containers.size(), f.sessions.size()};
  const Since* since = run.since ? &*run.since : nullptr;
  addItems(v, ItemKind::service, f.services, since ? &since->services : nullptr);
  addItems(v, ItemKind::container, f.containers, since ? &since->containers : nullptr);
  addItems(v, ItemKind::session, f.sessions, since ? &since->sessions : nullptr);
  v.notUnderstood = f.notUnderstood;
  v.readError = f.readError;
  v.complete = f.verSeen;
  v.checkedAt = run.checkedAt;
  v.lastSuccessAt = run.lastSuccessAt;
  v.error = run.error;
  v.staleAfter = run.staleAfter;
  v.tracked = since != nullptr;
  v.interpretersUnchecked = run.interpretersUnchecked;
  if (since) {
    v.rebootSince = since->reboot;
    v.restartsSince = oldestRestart(*since);
  }

  bool failed = !v.error.empty();
  bool reboot = v.kernel.state == Part::reboot || v.microcode.state == Part::reboot;
  bool unclear = v.kernel.state == Part::unknown || v.microcode.state == Part::unknown ||
                 f.notUnderstood != 0 || f.readError != 0;
  bool restarts = v.counts.services + v.counts.containers + v.counts.sessions != 0;
  // The order decides mixed reports: kernel status 3 beside an odd line is a reboot, while status
  // 0 beside a pending service is unknown, not restarts.
  if (failed || !v.complete) {
    v.status = Status::unknown;
  } else if (reboot) {
    v.status = Status::reboot;
  } else if (unclear) {
    v.status = Status::unknown;
  } else if (restarts) {
    v.status = Status::restarts;
  } else {
    v.status = Status::ok;
  }
  return v;
}

void noteSecurityHold(Verdict& v) {
  // Clearing first lets a second call drop a result that the items no longer support.
  v.securitySince.reset();
  v.securityPackage.clear();
  for (const PendingItem& item : v.items) {
    for (const FileReason& file : item.files) {
      // An unset `security` also differs from true, so a file whose security state is not known is
      // skipped.
      if (file.security != true || !file.package) continue;
      std::optional<std::int64_t> since = file.upgradedAt ? file.upgradedAt : item.since;
      // Strictly earlier: on a tie the package met first stays.
      if (since && (!v.securitySince || *since < *v.securitySince)) {
        v.securitySince = since;
        v.securityPackage = *file.package;
      }
    }
  }
}

}  // namespace verdict
