#include "producer/publish_held.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "core/file_io.h"
#include "producer/check_run.h"
#include "producer/publish_state.h"
#include "producer/safe_files.h"
#include "temp_dir.h"
#include "verdict/state_files.h"

namespace producer {
namespace {

using tests::TempDir;

std::string read(const std::string& path) {
  std::string text;
  return core::readRegularFile(AT_FDCWD, path, text, 1 << 16) ? text : "(none)";
}

// A runtime directory as the sandboxed check leaves it: the metrics held,
// and its attempt, which asks for the marker.
struct Held {
  TempDir t;
  Paths paths;
  core::Fd runtime;
  Held(const std::string& metricsDir) {
    paths.runtime = t / "run";
    paths.rebootDir = t / "reboot";
    paths.config = t / "config";
    paths.state = t / "state";
    mkdir(paths.runtime.c_str(), 0755);
    mkdir(paths.rebootDir.c_str(), 0755);
    mkdir(paths.state.c_str(), 0755);
    std::ofstream(paths.config) << "METRICS_DIR=" << metricsDir << "\n";
    EXPECT_FALSE(openDirectory(paths.runtime, false, runtime));
    EXPECT_FALSE(holdMetrics(runtime.get(), "restart_verdict_status 2\n"));
    verdict::Attempt attempt;
    attempt.at = 1800000000;
    attempt.stateDir = paths.state;
    attempt.rebootMarker = true;
    EXPECT_FALSE(noteAttempt(runtime.get(), verdict::attemptText(attempt)));
  }
  verdict::Attempt attempt() {
    verdict::Attempt a;
    EXPECT_TRUE(verdict::parseAttempt(read(paths.runtime + "/attempt"), a));
    return a;
  }
};

TEST(PublishHeld, TheHeldMetricsAndTheMarkerArePublished) {
  TempDir metrics;
  Held h(metrics.path());
  EXPECT_FALSE(publishHeld(h.paths, {}));
  EXPECT_EQ(read(metrics / "restart_verdict.prom"), "restart_verdict_status 2\n");
  EXPECT_EQ(read(h.paths.rebootDir + "/reboot-required"), "*** System restart required ***\n");
  EXPECT_TRUE(h.attempt().ok);
}

TEST(PublishHeld, MetricsThatCannotBePublishedChangeNothingForTheMarker) {
  Held h("/nonexistent/metrics");
  Failure why = publishHeld(h.paths, {});
  EXPECT_EQ(why.why(), "cannot publish metrics: /nonexistent/metrics: No such file or directory");
  // The marker follows the verdict, whoever owns the metrics directory.
  EXPECT_EQ(read(h.paths.rebootDir + "/reboot-required"), "*** System restart required ***\n");
  // ... and the readers learn of the failure from the attempt.
  verdict::Attempt a = h.attempt();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error, why.why());
}

TEST(PublishHeld, ACheckThatDidNotFinishIsPublishedAsFailed) {
  // Killed by the time limit (systemd says so), or noted as begun and never
  // as ended: either way nothing of its own was published.
  const struct {
    const char* name;
    ServiceEnd end;
    bool stillRunning;
  } cases[] = {
      {"systemd's time limit", {"timeout", "killed", "TERM"}, false},
      {"stopped on purpose", {"success", "killed", "TERM"}, false},
      {"begun, never ended", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir metrics;
    Held h(metrics.path());
    if (c.stillRunning) {
      verdict::Attempt a = h.attempt();
      a.runningSince = 1800000100;
      a.runningUntil = 1800000100 + kCheckLimit;
      ASSERT_FALSE(noteAttempt(h.runtime.get(), verdict::attemptText(a)));
    }
    Failure why = publishHeld(h.paths, c.end);
    EXPECT_EQ(why.why(), c.stillRunning ? "the check did not finish"
                         : c.end.result == "success"
                             ? "the check did not finish (killed TERM)"
                             : "the check did not finish (systemd: timeout, killed TERM)");
    verdict::Attempt a = h.attempt();
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.error, "last check failed: " + why.why());
    EXPECT_FALSE(a.runningSince);
    // What the check held, if anything, is not its own: the metrics say it failed.
    EXPECT_NE(read(metrics / "restart_verdict.prom").find("\nrestart_verdict_last_run_success 0\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace producer
