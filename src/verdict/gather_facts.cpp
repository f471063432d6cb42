#include "verdict/gather_facts.h"

#include "filter/classify_line.h"

namespace verdict {

namespace {

void takeLine(std::string_view line, Facts& facts) {
  filter::KeyedLine keyed;
  if (!filter::matchKey(line, keyed)) {
    ++facts.notUnderstood;
    return;
  }
  std::string_view v = keyed.v;
  switch (keyed.key) {
    case filter::Key::ver:
      facts.verSeen = true;
      break;
    case filter::Key::kCur:
      facts.kCur = v;
      break;
    case filter::Key::kExp:
      facts.kExp = v;
      break;
    case filter::Key::kSta:
      facts.kSta = v;
      facts.kStaSeen = true;
      break;
    case filter::Key::ucCur:
      facts.ucCur = v;
      break;
    case filter::Key::ucExp:
      facts.ucExp = v;
      break;
    case filter::Key::ucSta:
      facts.ucSta = v;
      facts.ucStaSeen = true;
      break;
    case filter::Key::svc:
      facts.services.emplace_back(v);
      break;
    case filter::Key::cont:
      facts.containers.emplace_back(v);
      break;
    case filter::Key::sess:
      facts.sessions.emplace_back(v);
      break;
  }
}

}  // namespace

void gatherFacts(core::LineReader& reader, Facts& facts) {
  for (core::Line line; reader.nextLine(line);) {
    if (line.tooLongBytes != 0) {
      ++facts.notUnderstood;
    } else {
      takeLine(line.bytes, facts);
    }
  }
  facts.readError = reader.readError();
}

}  // namespace verdict
