/*
 * Feeds judgeAnswer hand-built answers and checks both the class and the exact wording of the
 * reason, so a change of wording fails here as surely as a change of class. A table holds one row
 * per situation: status lines, silence, floods, time limits, ssh's failures and Ansible's
 * messages. Rows that need more than an output and a status are built first, by setting flags on
 * an Answer. A second test checks that the class bits combine into an exit status and that a
 * host's line stays one line.
 */
#include "fleet/answer.h"

#include <gtest/gtest.h>

#include <string>

namespace fleet {
namespace {

// Leaves err empty and the flags false, so a row built with this alone is judged from its text and
// status.
Answer answer(std::string out, int status = 0) {
  Answer a;
  a.out = std::move(out);
  a.status = status;
  return a;
}

// The words go into out, not err: ssh's messages arrive mixed with the command's output, and 255
// is what marks them as ssh's own.
Answer failedSsh(std::string words, int status = 255) { return answer(std::move(words), status); }

// The row using this expects the "Host key for ..." line as the reason, though the text starts
// with a banner and ends with the vaguer "Host key verification failed."
const std::string kChangedKey =
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
    "@    WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!     @\n"
    "@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@\n"
    "IT IS POSSIBLE THAT SOMEONE IS DOING SOMETHING NASTY!\n"
    "Offending ED25519 key in /root/.ssh/known_hosts:11\n"
    "Host key for 127.0.0.11 has changed and you have requested strict checking.\n"
    "Host key verification failed.\n";

// This prefix is 47 bytes long, so the flood rows expect 300 - 47 = 253 bytes of 'y' after it and
// then "...". The 16 KiB is kMaxAnswer, 16 << 10 = 16384 bytes, in words.
const std::string kFlooded = "no verdict from the host: it sent over 16 KiB: ";

TEST(Answer, EachAnswerHasItsClassAndReason) {
  Answer timedOut;
  timedOut.timedOut = true;
  timedOut.limit = 5;
  timedOut.status = 124;
  // With refresh set, a failure without a status line is told as "refresh failed" instead of "no
  // verdict from the host".
  Answer refreshFailed = answer("sudo: a password is required\n", 1);
  refreshFailed.refresh = true;
  // The text is kMaxAnswer - 1 bytes with its newline, so its length alone is within the bound: it
  // is the cut flag that makes it a flood. Status 141 is 128 + 13, what a shell reports for a
  // command ended by SIGPIPE.
  Answer flood = answer(std::string(kMaxAnswer - 2, 'y') + "\n", 141);
  flood.cut = true;
  // With both flags set the expected class is unknown, not unreachable: a host that sent too much
  // was reached, whatever ended it.
  Answer floodTimedOut = flood;  // as pdsh's -u ends one
  floodTimedOut.timedOut = true;
  // Cut off by the time limit inside its status line, or by the bound after it.
  Answer cutByTime = answer("RESTART_VERDICT OK - no restar", 124);
  // The text already says OK, but the line breaks off at "restar" with no newline. Taking it as
  // clear would trust half an answer, so the time limit must win.
  cutByTime.timedOut = true;
  cutByTime.limit = 10;
  // Here the status line is whole and the status is 0, yet what followed it was cut. The row
  // expects unknown, with the flood's text as the reason and not the status line's.
  Answer cutByBound =
      answer("RESTART_VERDICT OK - no restarts pending | p\n" + std::string(kMaxAnswer, 'y'), 0);
  cutByBound.cut = true;
  Answer ansibleTimeout;
  // timedOut, limit and status stay at their defaults, so both the class and the 5 seconds in the
  // expected reason have to come from these words.
  ansibleTimeout.err =
      "The command action failed to execute in the expected time frame (5) and was terminated";
  // Ansible 2.19 says it its own way, "Task failed: " first.
  Answer ansibleTimeout219;
  // Passes through ansibleWords first, and expects the very reason the older wording gives, so the
  // two forms cannot drift apart.
  ansibleTimeout219.err = ansibleWords("Task failed: Timed out after 5 second(s).");
  Answer ansibleBecome219 = answer("", 0);
  ansibleBecome219.refresh = true;
  // The newline before the prefix matters: neither it nor "Task failed: " may show in the expected
  // "refresh failed: Missing sudo password (status 0)".
  ansibleBecome219.err = ansibleWords("\nTask failed: Missing sudo password");
  Answer ansibleUnreachable;
  ansibleUnreachable.unreachable = true;
  // The status is 0 here, so the unreachable flag has to give the class; the text only picks
  // "connection refused" as the kind of failure.
  ansibleUnreachable.err =
      "Failed to connect to the host via ssh: ssh: connect to host 127.0.0.9 port 22: "
      "Connection refused";

  const struct {
    const char* name;
    Answer answer;
    Class cls;
    // A string rather than a pointer, because the flood rows build theirs from kFlooded and a
    // computed run of 'y'.
    std::string reason;
  } cases[] = {
      {"all clear", answer("RESTART_VERDICT OK - no restarts pending | services=0;;;0\n"),
       Class::clear, "no restarts pending"},
      {"restarts, CRLF and ssh's note first",
       answer("Warning: Permanently added '127.0.0.3' (ED25519) to the list of known hosts.\r\n"
              "RESTART_VERDICT WARNING - restarts pending: 1 service | services=1;;;0\r\n",
              1),
       Class::restarts, "restarts pending: 1 service"},
      {"reboot", answer("RESTART_VERDICT CRITICAL - reboot pending: kernel 6.2 expected | x\n", 2),
       Class::reboot, "reboot pending: kernel 6.2 expected"},
      {"unknown, with what else the host said",
       answer("sh: 1: /usr/libexec/restart-verdict/restart-verdict-check: Permission denied\n"
              "RESTART_VERDICT UNKNOWN - not refreshed: last check 2026-12-15 | p\n",
              3),
       Class::unknown,
       "not refreshed: last check 2026-12-15; sh: 1: "
       "/usr/libexec/restart-verdict/restart-verdict-check: Permission denied"},
      {"a line like the status line is not one", answer("RESTART_VERDICT FINE - all good\n", 0),
       Class::unknown, "no verdict from the host: RESTART_VERDICT FINE - all good (status 0)"},
      {"a silent host", answer("", 0), Class::unknown,
       "no verdict from the host: no output (status 0)"},
      {"a host's own words are not ssh's",
       answer("bash: /usr/lib/nagios/plugins/check_restart_verdict: Permission denied\n", 126),
       Class::unknown,
       "no verdict from the host: bash: /usr/lib/nagios/plugins/check_restart_verdict: "
       "Permission denied (status 126)"},
      {"a flood", flood, Class::unknown,
       // Cut, as every reason, to 300 bytes and "...".
       kFlooded + std::string(300 - kFlooded.size(), 'y') + "..."},
      {"... even when the time limit ended it", floodTimedOut, Class::unknown,
       kFlooded + std::string(300 - kFlooded.size(), 'y') + "..."},
      {"refused", failedSsh("ssh: connect to host 127.0.0.9 port 22: Connection refused\n"),
       Class::unreachable,
       "connection refused: ssh: connect to host 127.0.0.9 port 22: Connection refused"},
      {"no connection in time",
       failedSsh("ssh: connect to host 10.99.0.1 port 22: Connection timed out\n"),
       Class::unreachable,
       "timed out: ssh: connect to host 10.99.0.1 port 22: Connection timed out"},
      {"a dead connection", failedSsh("Timeout, server 127.0.0.10 not responding.\n"),
       Class::unreachable, "timed out: Timeout, server 127.0.0.10 not responding."},
      {"the time limit", timedOut, Class::unreachable, "timed out: no answer in 5 s"},
      {"a status line the time limit cut is no verdict", cutByTime, Class::unreachable,
       "timed out: no answer in 10 s"},
      {"nor is one the bound cut after it", cutByBound, Class::unknown,
       kFlooded + std::string(300 - kFlooded.size(), 'y') + "..."},
      {"a changed host key", failedSsh(kChangedKey), Class::unreachable,
       "host key changed: Host key for 127.0.0.11 has changed and you have requested strict "
       "checking."},
      {"an unknown host key",
       failedSsh("No ED25519 host key is known for web1 and you have "
                 "requested strict checking.\nHost key verification failed.\n"),
       Class::unreachable,
       "host key not known: No ED25519 host key is known for web1 and you have requested strict "
       "checking."},
      {"a refused key", failedSsh("root@127.0.0.12: Permission denied (publickey).\n"),
       Class::unreachable,
       "authentication failed: root@127.0.0.12: Permission denied (publickey)."},
      {"no such name",
       failedSsh("ssh: Could not resolve hostname nowhere: Name or service not known\n"),
       Class::unreachable,
       "name not resolved: ssh: Could not resolve hostname nowhere: Name or service not known"},
      {"no route", failedSsh("ssh: connect to host 10.0.0.1 port 22: No route to host\n"),
       Class::unreachable,
       "no route to host: ssh: connect to host 10.0.0.1 port 22: No route to host"},
      {"ssh failed otherwise", failedSsh("kex_exchange_identification: read: Connection reset\n"),
       Class::unreachable, "ssh failed: kex_exchange_identification: read: Connection reset"},
      {"ssh failed, silently", failedSsh(""), Class::unreachable, "ssh failed: status 255"},
      {"a refresh that could not become root", refreshFailed, Class::unknown,
       "refresh failed: sudo: a password is required (status 1)"},
      {"Ansible's task timeout", ansibleTimeout, Class::unreachable,
       "timed out: no answer in 5 s (the task's timeout)"},
      {"Ansible 2.19's task timeout", ansibleTimeout219, Class::unreachable,
       "timed out: no answer in 5 s (the task's timeout)"},
      {"Ansible 2.19's failed become", ansibleBecome219, Class::unknown,
       "refresh failed: Missing sudo password (status 0)"},
      {"Ansible found no connection", ansibleUnreachable, Class::unreachable,
       "connection refused: Failed to connect to the host via ssh: ssh: connect to host 127.0.0.9 "
       "port 22: Connection refused"},
      {"a hostile summary is shown safely",
       answer("RESTART_VERDICT WARNING - restarts pending: a\xe2\x80\x8f\x1b[2Jb | p\n", 1),
       Class::restarts, "restarts pending: a??[2Jb"},
  };
  for (const auto& c : cases) {
    // Puts the row's name in a failure's output; otherwise every row would fail at the same place
    // with nothing to tell them apart.
    SCOPED_TRACE(c.name);
    HostVerdict v = judgeAnswer(c.answer);
    // Compares the names, so a failure prints "clear" or "unknown" instead of an enum's number.
    EXPECT_STREQ(className(v.cls), className(c.cls));
    EXPECT_EQ(v.reason, c.reason);
  }
}

// The OR gives 15 only if the four classes between them set all of the bits 1, 2, 4 and 8; two
// classes sharing a bit would leave a gap.
TEST(Answer, ExitBitsAddUpAndLinesAreOneEach) {
  EXPECT_EQ(classBit(Class::clear), 0);
  EXPECT_EQ(classBit(Class::restarts) | classBit(Class::reboot) | classBit(Class::unknown) |
                classBit(Class::unreachable),
            15);
  // A newline inside the host's name must come out as "?", or one host could print a second line
  // that reads as another host's verdict.
  EXPECT_EQ(hostLine("web\n1", {Class::clear, "no restarts pending"}),
            "web?1 clear no restarts pending\n");
}

}  // namespace
}  // namespace fleet
