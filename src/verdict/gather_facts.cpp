/*
 * Turns a report into Facts line by line: the member pointer that comes with a match picks the
 * field to fill, so a repeated scalar or status key overwrites its earlier value, while list
 * entries add up, duplicates included.
 */
#include "verdict/gather_facts.h"

namespace verdict {

void recordFact(const filter::KeyedLine& keyed, Facts& facts) {
  switch (keyed.kind) {
    case filter::Kind::accepted:  // NEEDRESTART-VER, the table's one accepted key
      facts.verSeen = true;
      break;
    case filter::Kind::scalar:
      facts.*keyed.text = keyed.v;
      break;
    case filter::Kind::status:
      facts.*keyed.status = std::string(keyed.v);
      break;
    case filter::Kind::list:
      (facts.*keyed.names).emplace_back(keyed.v);
      break;
  }
}

void gatherFacts(core::LineReader& reader, Facts& facts) {
  for (core::Line line; reader.nextLine(line);) {
    filter::KeyedLine keyed;
    // The length test comes first, so an over-long line is counted without being matched.
    if (line.tooLongBytes == 0 && filter::matchKey(line.bytes, keyed)) {
      recordFact(keyed, facts);
    } else {
      ++facts.notUnderstood;
    }
  }
  facts.readError = reader.readError();
}

}  // namespace verdict
