#include "verdict/read_verdict.h"

#include <algorithm>

#include "core/terminal_text.h"
#include "core/text_widths.h"
#include "verdict/wording.h"

namespace verdict {

namespace {

// An item pending for less than `limit` seconds is not yet at its full
// status. Never for an age below zero: a time ahead of the clock is no age.
bool youngerThan(const std::optional<std::int64_t>& since, std::int64_t limit, std::int64_t now) {
  if (!since) return false;
  std::int64_t age = now - *since;
  // An age equal to the limit is no longer young, so the default limit of 0 lowers nothing.
  return age >= 0 && age < limit;
}

// Puts the words in front of the summary built so far, while `doubts` keeps the order of the
// calls. The words are moved last because the summary still needs them.
void doubt(Reading& r, Doubt kind, std::string words) {
  r.summary = r.summary.empty() ? words : words + "; " + r.summary;
  r.doubts.emplace_back(kind, std::move(words));
}

}  // namespace

Reading readVerdict(const Published& p, const ReadLimits& limits,
                    const std::optional<Attempt>& attempt, std::int64_t now, bool switchedOff) {
  const Verdict& v = p.verdict;
  Reading r{v.status, p.worded ? summaryOf(v, now) : p.summary, {}};
  if (r.status == Status::reboot && youngerThan(v.rebootSince, limits.rebootAge, now)) {
    r.status = Status::restarts;
  }
  if (r.status == Status::restarts && !v.rebootSince &&
      youngerThan(v.restartsSince, limits.restartAge, now)) {
    r.status = Status::ok;
  }

  // Restarts a security update has held up too long are urgent: CRITICAL,
  // and said first. Never past zero: a time ahead of the clock is no age.
  if (limits.securityAge && v.securitySince && now - *v.securitySince > *limits.securityAge) {
    r.status = std::max(r.status, Status::reboot);
    r.summary = securityPendingWords(now - *v.securitySince, v.securityPackage) + "; " + r.summary;
  }

  // Said in this order, each before the producer's summary.
  std::int64_t maxAge = limits.maxAge.value_or(v.staleAfter);
  if (maxAge > 0 && now - v.checkedAt > maxAge) {
    doubt(r, Doubt::stale,
          "verdict is stale: last check " + utcTime(v.checkedAt) + ", " +
              ageWords(now - v.checkedAt) + " ago");
  }
  if (v.checkedAt > now + kClockSlack) {
    doubt(r, Doubt::clockBack,
          "clock went back: last check dated " + utcTime(v.checkedAt) +
              ", ahead of this host's clock (" + utcTime(now) + ")");
  }
  // A check that failed without publishing (the state was full or
  // read-only): the verdict shown is older than it looks.
  // A failure the published run itself had is said once, by the producer.
  if (attempt && !attempt->ok && attempt->at >= v.checkedAt && p.lastRunOk) {
    doubt(r, Doubt::attemptFailed,
          "last check failed at " + utcTime(attempt->at) + ": " +
              core::oneLine(attempt->error, core::width::kAttemptError) +
              "; the verdict published at " + utcTime(v.checkedAt) + " follows");
  }
  // A check that began and was to end by now has not: it was killed.
  if (attempt && attempt->runningSince && attempt->runningUntil && now > *attempt->runningUntil &&
      *attempt->runningSince >= v.checkedAt) {
    doubt(r, Doubt::unfinished,
          "last check did not finish: it began at " + utcTime(*attempt->runningSince) +
              " and was to end by " + utcTime(*attempt->runningUntil) +
              "; the verdict published at " + utcTime(v.checkedAt) + " follows");
  }
  if (limits.since && v.checkedAt < *limits.since) {
    doubt(r, Doubt::notRefreshed,
          "not refreshed: last check " + utcTime(v.checkedAt) +
              ", before the refresh asked for at " + utcTime(*limits.since, true));
  }
  // Said first: no check will come while it lasts. A verdict that says so
  // itself (published for the off switch) is not said twice.
  if (switchedOff && r.summary.find(switchedOffWords()) == std::string::npos) {
    doubt(r, Doubt::switchedOff, switchedOffWords());
  }
  if (!r.doubts.empty()) r.status = Status::unknown;
  return r;
}

}  // namespace verdict
