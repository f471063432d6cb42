#include "plugin/reading.h"

#include <fcntl.h>

#include <cerrno>
#include <string_view>

#include "core/each_line.h"
#include "core/paths.h"
#include "core/terminal_text.h"
#include "core/text_widths.h"
#include "verdict/wording.h"
#include "verdict/write_facts.h"

namespace plugin {

namespace {

// What each file may hold, at most: the producer writes far less; more is
// not the producer's, and a reader must not hang on it.
constexpr std::size_t kMaxStatus = 64 << 10;
constexpr std::size_t kMaxBanner = 64 << 10;
constexpr std::size_t kMaxAttempt = 16 << 10;
constexpr std::size_t kMaxLongOutput = 16 << 20;
// The banner the producer writes: a blank line and its summary, at most
// verdict::kBannerLines items, and the count of the rest. A longer one is
// not the producer's, and is shown no further.
constexpr std::size_t kBannerShown = 2 + verdict::kBannerLines + 1;

}  // namespace

Found openRun(const std::string& state, Run& run) {
  run.dir = core::Fd(open((state + "/current").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string text;
  if (!run.dir) return errno == EACCES ? Found::denied : Found::nothing;
  if (!core::readRegularFile(run.dir.get(), "status", text, kMaxStatus)) {
    // Too large, or not a plain file: not what the producer writes.
    return errno == EFBIG || errno == EINVAL ? Found::damaged : Found::nothing;
  }
  return verdict::parseStatus(text, run.published) ? Found::run : Found::damaged;
}

std::optional<verdict::Attempt> lastAttempt(const std::string& state) {
  std::string text;
  verdict::Attempt attempt;
  if (!core::readRegularFile(AT_FDCWD, core::runtimeDir() + "/attempt", text, kMaxAttempt) ||
      !verdict::parseAttempt(text, attempt) || !core::samePlace(attempt.stateDir, state)) {
    return std::nullopt;
  }
  return attempt;
}

bool readLong(int dir, const char* name, std::string& text) {
  if (core::readRegularFile(dir, name, text, kMaxLongOutput)) return true;
  if (errno != EFBIG) return false;
  text += "\n... (cut at " + std::to_string(kMaxLongOutput >> 20) + " MiB)\n";
  return true;
}

std::string bannerFor(const Run& run, const verdict::Reading& reading, std::int64_t now) {
  if (reading.status == verdict::Status::ok) return "";
  std::string text;
  std::size_t lines = 0;
  // A banner longer than the bound is shown as far as it goes.
  if (!core::readRegularFile(run.dir.get(), "banner", text, kMaxBanner) && errno != EFBIG) {
    text.clear();
  }
  // Its heading (a blank line and the summary) worded anew, with the ages
  // as of this login; the items as the producer listed them.
  const verdict::Published& p = run.published;
  std::string out = p.worded
                        ? verdict::bannerHeading(p.verdict, now)
                        : "\nRestart verdict (checked " + verdict::utcTime(p.verdict.checkedAt) +
                              "): " + core::terminalLine(p.summary, core::width::kLongLine) + "\n";
  core::forEachLine(text, [&](std::string_view line) {
    if (lines >= 2 && lines < kBannerShown)
      out += core::terminalLine(line, core::width::kLine) + "\n";
    ++lines;
  });
  for (const auto& [doubt, words] : reading.doubts) {
    switch (doubt) {
      case verdict::Doubt::switchedOff:
        out += "Checks are switched off on this host: this verdict is not kept up.\n";
        break;
      case verdict::Doubt::stale:
        out += "The verdict is stale: no check since then.\n";
        break;
      case verdict::Doubt::clockBack:
        out += "The clock went back: that check is dated ahead of this host's clock.\n";
        break;
      case verdict::Doubt::attemptFailed:
        out += "A later check could not be published: " +
               core::terminalLine(words, core::width::kLine) + "\n";
        break;
      case verdict::Doubt::unfinished:
        out += "The " + core::terminalLine(words, core::width::kLine) + ".\n";
        break;
      case verdict::Doubt::notRefreshed:
        break;
    }
  }
  return out;
}

}  // namespace plugin
