// The published forms of a host's verdict: JSON for jq and Ansible, the
// Prometheus text format for node_exporter's textfile collector, and a plain
// NAME=VALUE file for the shell readers (monitoring plugin, login banner).
#pragma once

#include <string>

#include "facts.h"

namespace verdict {

std::string factsJson(const Facts& facts, const RunInfo& run, const Judgement& judgement);
std::string factsProm(const Facts& facts, const RunInfo& run, const Judgement& judgement);
// One NAME=VALUE per line, each value one line of printable text.
std::string factsStatus(const Facts& facts, const RunInfo& run, const Judgement& judgement);

}  // namespace verdict
