/*
 * Runs the line-based report readers over text already in memory. TextSource hands the text out in
 * pieces and LineReader makes lines of them. In readWholeReport the filter's output collects in a
 * TextSink while FactsRecord fills the facts from the same lines; reportFacts gathers the facts
 * alone.
 */
#include "verdict/report_in_memory.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/line_reader.h"
#include "core/output.h"
#include "filter/findings.h"
#include "filter/print_summary.h"
#include "filter/read_report.h"
#include "verdict/gather_facts.h"

namespace verdict {

namespace {

class TextSource final : public core::ByteSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  // Returns 0 once the text is used up, which ends the input as with read(2): five bytes read into
  // a buffer of three come as 3, 2, then 0. The view owns nothing, so the report must outlive the
  // source.
  long read(char* buf, std::size_t size) override {
    std::size_t n = std::min(size, text_.size());
    std::memcpy(buf, text_.data(), n);
    text_.remove_prefix(n);
    return static_cast<long>(n);
  }
  int waitReadable() override { return 0; }

 private:
  std::string_view text_;
};

class TextSink final : public core::ByteSink {
 public:
  long write(const char* buf, std::size_t size) override {
    text.append(buf, size);
    return static_cast<long>(size);
  }
  int waitWritable() override { return 0; }
  std::string text;
};

// The facts, told of each line as the filter reads it.
struct FactsRecord {
  static constexpr bool kKeys = true;
  // A reference, so a record passed by value still fills the caller's Facts.
  Facts& facts;
  void keyed(const filter::KeyedLine& keyed) { recordFact(keyed, facts); }
  void notUnderstood() { ++facts.notUnderstood; }
  void readError(int error) { facts.readError = error; }
};

// The filter over `report`, telling `also` what each line says.
std::string filtered(std::string_view report, FactsRecord also) {
  TextSource source(report);
  TextSink sink;
  // The buffers are large: on the heap, not the stack.
  auto out = std::make_unique<core::Output>(sink);
  auto reader = std::make_unique<core::LineReader>(source);
  filter::Findings findings;
  filter::readReport(*reader, findings, *out, also);
  filter::printSummary(findings, *out);
  // Must come before sink.text is taken, or whatever Output still holds would be missing from the
  // result.
  out->flush();
  return std::move(sink.text);
}

}  // namespace

ReportRead readWholeReport(std::string_view report) {
  ReportRead read;
  read.verdict = filtered(report, FactsRecord{read.facts});
  return read;
}

Facts reportFacts(std::string_view report) {
  TextSource source(report);
  auto reader = std::make_unique<core::LineReader>(source);
  Facts facts;
  verdict::gatherFacts(*reader, facts);
  return facts;
}

}  // namespace verdict
