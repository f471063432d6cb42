// Properties over many generated reports, checked against the reference model.
#include <gtest/gtest.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "in_process.h"
#include "reference_model.h"

namespace tests {
namespace {

const char* const kKeys[] = {
    "NEEDRESTART-VER",
    "NEEDRESTART-KCUR",
    "NEEDRESTART-KEXP",
    "NEEDRESTART-KSTA",
    "NEEDRESTART-UCCUR",
    "NEEDRESTART-UCEXP",
    "NEEDRESTART-UCSTA",
    "NEEDRESTART-SVC",
    "NEEDRESTART-CONT",
    "NEEDRESTART-SESS",
    "NEEDRESTART-PID",
    "needrestart-svc",
    "",
};

// A report of known and unknown keys, odd values, broken and over-long lines.
std::string generateReport(std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::string alphabet = std::string("ab1 :\r\0\xff-.", 10);
  std::string report;
  for (std::size_t lines = pick(40); lines > 0; --lines) {
    std::string value;
    for (std::size_t n = pick(4) == 0 ? 0 : pick(12); n > 0; --n)
      value += alphabet[pick(alphabet.size())];
    if (pick(3) == 0) value.assign(1, '1');
    switch (pick(12)) {
      case 0:
        report += value;  // no separator, most likely
        break;
      case 1: {
        static const std::size_t kSizes[] = {65534, 65535, 65536, 70000};
        report += std::string(kSizes[pick(4)], 'x');
        break;
      }
      default:
        report.append(kKeys[pick(std::size(kKeys))]).append(": ").append(value);
    }
    report += pick(5) == 0 ? "\r\n" : "\n";
  }
  if (!report.empty() && pick(3) == 0) report.pop_back();  // no final LF, or a lone CR left
  return report;
}

std::vector<Schedule> schedules(std::uint64_t seed) {
  return {
      {seed, 65536, 0, SIZE_MAX, SIZE_MAX},  // big reads
      {seed, 1, 0, SIZE_MAX, SIZE_MAX},      // a byte at a time
      {seed, 3, 3, SIZE_MAX, 5},             // small reads, interruptions, partial writes
      {seed, 5000, 2, SIZE_MAX, 1},          // mid-size reads, byte-wise writes
  };
}

TEST(Properties, EveryWayOfCuttingTheInputGivesTheModelsOutput) {
  std::mt19937_64 rng(20261215);
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    std::string report = generateReport(rng);
    std::string expected = model::expectedOutput(report);
    for (const Schedule& s : schedules(seed)) {
      SCOPED_TRACE("seed " + std::to_string(seed) + ", maxRead " + std::to_string(s.maxRead));
      ASSERT_EQ(runInProcess(report, s), expected);
    }
  }
}

TEST(Properties, ReadErrorAnywhereKeepsWhatWasReadThenSaysSo) {
  std::mt19937_64 rng(7);
  for (std::uint64_t seed = 1; seed <= 150; ++seed) {
    std::string report = generateReport(rng);
    std::size_t errorAt = report.empty() ? 0 : rng() % (report.size() + 1);
    std::string expected = model::expectedOutput(report.substr(0, errorAt), EIO);
    for (Schedule s : schedules(seed)) {
      s.errorAt = errorAt;
      SCOPED_TRACE("seed " + std::to_string(seed) + ", error at " + std::to_string(errorAt));
      ASSERT_EQ(runInProcess(report, s), expected);
    }
  }
}

TEST(Properties, AnAllClearLineAnywhereChangesNothing) {
  const char* const kAllClear[] = {"NEEDRESTART-VER: 3.6\n", "NEEDRESTART-KSTA: 1\n",
                                   "NEEDRESTART-UCSTA: 1\r\n", "NEEDRESTART-VER: x: y\n"};
  std::mt19937_64 rng(99);
  for (int round = 0; round < 300; ++round) {
    std::string report = generateReport(rng);
    // Line starts: the beginning, and after every LF.
    std::vector<std::size_t> starts{0};
    for (std::size_t i = 0; i < report.size(); ++i) {
      if (report[i] == '\n') starts.push_back(i + 1);
    }
    std::size_t at = starts[rng() % starts.size()];
    // After a last line without LF, an inserted line would join it.
    if (at == report.size() && !report.empty() && report.back() != '\n') continue;
    std::string longer = report;
    longer.insert(at, kAllClear[rng() % std::size(kAllClear)]);
    SCOPED_TRACE("round " + std::to_string(round));
    Schedule s{static_cast<std::uint64_t>(round), 4096, 0, SIZE_MAX, SIZE_MAX};
    ASSERT_EQ(runInProcess(longer, s), runInProcess(report, s));
  }
}

}  // namespace
}  // namespace tests
