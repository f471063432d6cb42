/*
 * Reads a report to its end and sorts the values by key into Facts: single values are overwritten,
 * while services, containers and sessions are appended in report order, duplicates included.
 */
#include "verdict/gather_facts.h"

#include "filter/classify_line.h"

namespace verdict {

namespace {

void takeLine(std::string_view line, Facts& facts) {
  KeyedLine keyed;
  if (!matchKey(line, keyed)) {
    ++facts.notUnderstood;
    return;
  }
  std::string_view v = keyed.v;
  switch (keyed.key) {
    case Key::ver:
      facts.verSeen = true;
      break;
    case Key::kCur:
      facts.kCur = v;
      break;
    case Key::kExp:
      facts.kExp = v;
      break;
    case Key::kSta:
      facts.kSta = v;
      // Kept apart from the value, so that an empty status differs from a missing one.
      facts.kStaSeen = true;
      break;
    case Key::ucCur:
      facts.ucCur = v;
      break;
    case Key::ucExp:
      facts.ucExp = v;
      break;
    case Key::ucSta:
      facts.ucSta = v;
      facts.ucStaSeen = true;
      break;
    case Key::svc:
      facts.services.emplace_back(v);
      break;
    case Key::cont:
      facts.containers.emplace_back(v);
      break;
    case Key::sess:
      facts.sessions.emplace_back(v);
      break;
  }
}

}  // namespace

void gatherFacts(LineReader& reader, Facts& facts) {
  for (Line line; reader.nextLine(line);) {
    // The bytes of an over-long line are not looked at; it counts as one line not understood.
    if (line.tooLongBytes != 0) {
      ++facts.notUnderstood;
    } else {
      takeLine(line.bytes, facts);
    }
  }
  facts.readError = reader.readError();
}

}  // namespace verdict
