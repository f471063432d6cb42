// The filter and the facts reader run over a report held in memory, for the
// producer, which has the report whole before it publishes anything.
#pragma once

#include <string>
#include <string_view>

#include "verdict/facts.h"

namespace verdict {

// What the filter prints for `report`, byte for byte, and the report's
// facts, in one pass over it.
struct ReportRead {
  std::string verdict;
  Facts facts;
};
ReportRead readWholeReport(std::string_view report);

// The facts of `report`, as restart-verdict-status reads them.
Facts reportFacts(std::string_view report);

}  // namespace verdict
