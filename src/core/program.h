// What every program but the filter (which reads no arguments) answers the
// same way: --help, its usage on standard output, and --version, the one
// version of the package, which comes from debian/changelog, and the commit
// it was built from, when it was built from a git checkout.
#pragma once

#include <string_view>

namespace core {

constexpr std::string_view kVersion = RESTART_VERDICT_VERSION;

// With the one argument --help or --version: prints the answer on standard
// output and exits 0 (or 1 when it cannot be written). Otherwise returns.
// `usage` is the program's usage, `page` its man page ("check_restart_verdict(1)").
void answerHelpOrVersion(int argc, char** argv, std::string_view name, std::string_view usage,
                         std::string_view page);

}  // namespace core
