/*
 * Runs the report reader and summary over a string while seeded generators pick the size of each
 * read and write, so one schedule replays the same cuts. Findings filled by the reading step go on
 * to the summary, and both write through one output. That output is flushed before the sink's text
 * is returned.
 */
#include "in_process.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/line_reader.h"
#include "core/output.h"
#include "filter/findings.h"
#include "filter/print_summary.h"
#include "filter/read_report.h"

namespace tests {

namespace {

// splitmix64: tiny, fast, and the same sequence everywhere.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // max must not be 0, as it is the divisor.
  std::size_t upTo(std::size_t max) { return 1 + next() % max; }  // 1..max
};

class ScheduledSource final : public core::ByteSource {
 public:
  ScheduledSource(const std::string& input, const Schedule& s)
      : input_(input), s_(s), random_{s.seed} {}

  long read(char* buf, std::size_t size) override {
    if (s_.interruptOneIn != 0 && random_.next() % s_.interruptOneIn == 0) {
      errno = random_.next() % 2 ? EINTR : EAGAIN;
      return -1;
    }
    // With 100 input bytes and errorAt 40, reads deliver 40 bytes and then fail with EIO. With
    // errorAt beyond the input, available reaches 0 without an error and the read returns 0, the
    // end of input.
    std::size_t available = std::min(input_.size(), s_.errorAt) - at_;
    if (available == 0 && s_.errorAt <= input_.size()) {
      errno = EIO;
      return -1;
    }
    std::size_t n = std::min({size, available, random_.upTo(s_.maxRead)});
    std::memcpy(buf, input_.data() + at_, n);
    at_ += n;
    return static_cast<long>(n);
  }
  int waitReadable() override { return 0; }

 private:
  // Held by reference, so input and schedule must outlive the source.
  const std::string& input_;
  const Schedule& s_;
  Random random_;
  std::size_t at_ = 0;
};

class ScheduledSink final : public core::ByteSink {
 public:
  // The changed seed gives writes a different sequence from reads.
  explicit ScheduledSink(const Schedule& s) : s_(s), random_{s.seed ^ 0x5555} {}

  long write(const char* buf, std::size_t size) override {
    std::size_t n = std::min(size, random_.upTo(std::min(size, s_.maxWrite)));
    written.append(buf, n);
    return static_cast<long>(n);
  }
  int waitWritable() override { return 0; }

  std::string written;

 private:
  const Schedule& s_;
  Random random_;
};

}  // namespace

std::string runInProcess(const std::string& input, const Schedule& schedule) {
  ScheduledSource source(input, schedule);
  ScheduledSink sink(schedule);
  core::Output out(sink);
  core::LineReader reader(source);
  filter::Findings findings;
  filter::readReport(reader, findings, out);
  filter::printSummary(findings, out);
  out.flush();
  return sink.written;
}

}  // namespace tests
