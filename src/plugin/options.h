// The plugin's command line: one table of its options, in the monitoring
// plugins' style (getopt letters, whole seconds for ages), from which the
// parser and the usage follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "verdict/read_verdict.h"

namespace plugin {

// What the plugin prints: the status line with the details as long output,
// the status line alone (-b), with verdict.json (-j), with the plan of what
// to do (-p), with the records a fleet reads of the items and packages (-f),
// the login banner (-m).
enum class Mode { plugin, brief, json, plan, fleet, banner };

struct Options {
  Mode mode = Mode::plugin;
  bool refresh = false;  // -r: run the producer first
  std::string state;     // -d; the published state by default
  verdict::ReadLimits limits;
};

// The usage, as -h prints it.
std::string usage();

// Reads argv into `options`; why it cannot: `usage` when the command line
// is not the plugin's (the usage is shown), else a value it refuses.
struct BadOptions {
  std::string why;
  bool usage = false;
};
std::optional<BadOptions> parseOptions(int argc, char** argv, Options& options);

}  // namespace plugin
