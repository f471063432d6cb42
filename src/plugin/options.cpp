/*
 * Turns the command line into Options and words the usage, both from one table whose entries hold
 * a letter, the name of a value if there is one, and a function that stores the value or says why
 * it is refused. parseOptions builds getopt's letters from the table, then hands each option to
 * its entry and stops at the first refusal. A new entry reaches the parser and the usage by
 * itself, but a new mode letter must also go into kModes and into the fixed text in usage. getopt
 * keeps its place in globals, so two parses must not run at once.
 */
#include "plugin/options.h"

#include <unistd.h>

#include <string_view>

#include "core/parse_int.h"
#include "core/paths.h"

namespace plugin {

namespace {

// Below 10^18, so that no sum of times overflows.
std::optional<std::int64_t> seconds(std::string_view text) {
  // Nine such values still add up to less than 2^63, about 9.22 * 10^18.
  return core::parseInt<std::int64_t>(text, {0, 999'999'999'999'999'999});
}

// One option: its letter, what its value is (nullptr: it takes none), and
// what it does. `take` says why a value is refused.
struct Option {
  char letter;
  const char* value;  // the value's name in the usage
  // An empty result means accepted. The lambdas in the table capture nothing, which lets them
  // convert to this plain pointer.
  std::optional<std::string> (*take)(const char* value, Options& o);
};

// "" leaves the default; anything else must be whole seconds.
std::optional<std::string> ageOrDefault(const char* text, const char* what,
                                        std::optional<std::int64_t>& into) {
  if (*text == '\0') return std::nullopt;
  // A refused text leaves `into` empty, whereas age writes only on success.
  into = seconds(text);
  if (!into) return std::string(what) + ", not '" + text + "'";
  return std::nullopt;
}

std::optional<std::string> age(const char* text, const char* option, std::int64_t& into) {
  std::optional<std::int64_t> n = seconds(text);
  if (!n) return std::string(option) + " wants seconds, not '" + text + "'";
  into = *n;
  return std::nullopt;
}

// The modes' letters, one of a kind.
constexpr std::string_view kModes = "bjpfm";

std::optional<std::string> mode(Options& o, Mode m) {
  // Any mode but the default means a mode letter came before, so "-b -b" is refused as well.
  if (o.mode != Mode::plugin) return "-b, -j, -p, -f and -m are one of a kind: give one";
  o.mode = m;
  return std::nullopt;
}

// The usage lists the options in this order.
constexpr Option kOptions[] = {
    {'b', nullptr, [](const char*, Options& o) { return mode(o, Mode::brief); }},
    {'j', nullptr, [](const char*, Options& o) { return mode(o, Mode::json); }},
    {'p', nullptr, [](const char*, Options& o) { return mode(o, Mode::plan); }},
    {'f', nullptr, [](const char*, Options& o) { return mode(o, Mode::fleet); }},
    {'m', nullptr, [](const char*, Options& o) { return mode(o, Mode::banner); }},
    {'r', nullptr,
     [](const char*, Options& o) -> std::optional<std::string> {
       o.refresh = true;
       return std::nullopt;
     }},
    {'a', "MAX_AGE",
     [](const char* v, Options& o) {
       return ageOrDefault(v, "-a wants seconds", o.limits.maxAge);
     }},
    {'n', "SINCE",
     [](const char* v, Options& o) {
       return ageOrDefault(v, "-n wants seconds since the epoch", o.limits.since);
     }},
    {'w', "RESTART_AGE",
     [](const char* v, Options& o) { return age(v, "-w", o.limits.restartAge); }},
    {'c', "REBOOT_AGE", [](const char* v, Options& o) { return age(v, "-c", o.limits.rebootAge); }},
    {'s', "SECURITY_AGE",
     [](const char* v, Options& o) -> std::optional<std::string> {
       // securityAge is unset until -s is given, while age needs a plain integer to write to,
       // hence the local.
       std::int64_t seconds = 0;
       if (std::optional<std::string> why = age(v, "-s", seconds)) return why;
       o.limits.securityAge = seconds;
       return std::nullopt;
     }},
    {'d', "STATE_DIR",
     [](const char* v, Options& o) -> std::optional<std::string> {
       o.state = v;
       return std::nullopt;
     }},
};

}  // namespace

std::string usage() {
  // The modes one of a kind, as the usage of monitoring plugins says them.
  std::string text = "usage: check_restart_verdict [-b | -j | -p | -f | -m]";
  for (const Option& option : kOptions) {
    // The modes already stand in the first bracket; "-r", a flag that is no mode, gets its own
    // here.
    if (option.value == nullptr && kModes.find(option.letter) == std::string_view::npos) {
      text += std::string(" [-") + option.letter + "]";
    } else if (option.value != nullptr) {
      text += std::string(" [-") + option.letter + " " + option.value + "]";
    }
  }
  return text;
}

std::optional<BadOptions> parseOptions(int argc, char** argv, Options& o) {
  o.state = core::stateDir();
  // The "+" makes getopt stop at the first word that is no option, which the optind check below
  // then reports. The table yields "+bjpfmra:n:w:c:s:d:".
  std::string letters = "+";
  for (const Option& option : kOptions)
    letters += std::string(1, option.letter) + (option.value ? ":" : "");
  // Silences getopt's own messages, since the caller words the error.
  opterr = 0;
  optind = 1;
  for (int opt; (opt = getopt(argc, argv, letters.c_str())) != -1;) {
    const Option* found = nullptr;
    for (const Option& option : kOptions) {
      if (option.letter == opt) found = &option;
    }
    // getopt returns '?' for an unknown letter and for a missing value alike, and no entry has
    // that letter.
    if (found == nullptr) return BadOptions{"unknown option or missing value", true};
    if (std::optional<std::string> why = found->take(optarg, o)) {
      // Clashing modes make the whole command line wrong, so the usage is shown; a bad value gets
      // only its reason.
      bool isMode = kModes.find(found->letter) != std::string_view::npos;
      return BadOptions{*why, isMode};
    }
  }
  if (optind != argc)
    return BadOptions{"unexpected argument '" + std::string(argv[optind]) + "'", true};
  return std::nullopt;
}

}  // namespace plugin
