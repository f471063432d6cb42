/*
 * Answers a lone --help or --version by building the whole text, writing it to standard output and
 * ending the process; with other arguments it returns to the caller.
 */
#include "core/program.h"

#include <unistd.h>

#include <string>

#include "build_commit.h"
#include "core/file_io.h"

namespace core {

void answerHelpOrVersion(int argc, char** argv, std::string_view name, std::string_view usage,
                         std::string_view page) {
  if (argc != 2) return;
  std::string_view arg = argv[1];
  std::string text;
  if (arg == "--help") {
    text = std::string(usage) + "\nSee " + std::string(page) + ".\n";
  } else if (arg == "--version") {
    // The commit too, when built from a checkout: builds of one version
    // differ.
    std::string_view commit = RESTART_VERDICT_COMMIT;
    text = std::string(name) + " " + std::string(kVersion) +
           (commit.empty() ? "" : " (commit " + std::string(commit) + ")") + "\n";
  } else {
    return;
  }
  // _exit flushes no stdio buffers, and the text needs none: writeAll is given the descriptor
  // itself.
  _exit(writeAll(STDOUT_FILENO, text) ? 0 : 1);
}

}  // namespace core
