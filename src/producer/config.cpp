/*
 * Turns the text of a settings file into a Config and gathers the refusals into one message.
 * readSettings loads the file and hands its text to parseConfig, which gives the lines that are
 * neither blank nor comments to readSetting. That one parts name from value, undoes the quoting,
 * finds the name's row in kSettings and calls the row's reader, which checks the value and stores
 * it. A Failure tests true when something was refused. The metrics directory is settled last,
 * since that needs to know whether the text set one.
 */
#include "producer/config.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "core/file_io.h"
#include "core/parse_int.h"

namespace producer {

namespace {

// A carriage return is not a blank here: in "TIMEOUT=300\r" it stays in the value, as in sh, and
// parseSeconds refuses it.
constexpr std::string_view kBlank = " \t";

std::string_view trim(std::string_view s) {
  std::size_t from = s.find_first_not_of(kBlank);
  if (from == std::string_view::npos) return {};
  return s.substr(from, s.find_last_not_of(kBlank) - from + 1);
}

// The file has always been a shell fragment, and admins' scripts may still
// source it: only the forms on which sh and this reader agree are taken,
// which are the forms the file has ever shown: a value bare, in single
// quotes, or in double quotes with the backslash escapes sh honours there
// (\$ \` \" \\). Fails with why a value is not one of them.
const char* unquote(std::string_view raw, std::string& value) {
  value.clear();
  // Whichever form is read, `end` comes to stand just past the value, closing quote included, so
  // that what follows can be checked below.
  std::size_t end = 0;
  if (!raw.empty() && raw[0] == '\'') {
    end = raw.find('\'', 1);
    if (end == std::string_view::npos) return "the quote is not closed";
    value = raw.substr(1, end - 1);
    ++end;
  } else if (!raw.empty() && raw[0] == '"') {
    for (end = 1; end < raw.size() && raw[end] != '"'; ++end) {
      char c = raw[end];
      if (c == '$' || c == '`') return "a shell would expand it ($ or `), and the file is not run";
      // Taking the escaped character here keeps an escaped quote from ending the loop and an
      // escaped $ from being refused above. A backslash before another character stands for
      // itself: `a\$b\n` gives `a$b\n`, with the last backslash kept.
      if (c == '\\' && end + 1 < raw.size() &&
          std::string_view("$`\"\\").find(raw[end + 1]) != std::string_view::npos) {
        c = raw[++end];
      }
      value += c;
    }
    if (end == raw.size()) return "the quote is not closed";
    ++end;
  } else {
    end = std::min(raw.find_first_of(kBlank), raw.size());
    value = raw.substr(0, end);
    if (value.find_first_of("'\"$`\\;&|<>(){}*?[]~") != std::string::npos) {
      return "a shell would read its characters otherwise: quote the value whole";
    }
  }
  // `TIMEOUT="1"'2'` leaves `'2'` here and `TIMEOUT=1 STALE_AFTER=2` leaves `STALE_AFTER=2`; both
  // are refused rather than cut short.
  std::string_view rest = trim(raw.substr(end));
  if (!rest.empty() && rest[0] != '#') return "there is more after the value: one setting a line";
  return nullptr;
}

// `seconds` is written only when the text parses as a number from 0 to `max`; on a refusal it
// keeps what it had.
bool parseSeconds(std::string_view text, std::int64_t max, std::int64_t& seconds) {
  std::optional<std::int64_t> n = core::parseInt<std::int64_t>(text, {0, max});
  if (n) seconds = *n;
  return n.has_value();
}

std::string quoted(std::string_view s) {
  // Built in place: GCC 12 warns falsely (-Wrestrict) on "'" + std::string&&.
  std::string out = "'";
  out += s;
  out += '\'';
  return out;
}

// needrestart's -k and -w choose checks; without -l among them its process
// scan does not run, and no service, container or session would be named.
// Its other options change its output or what it may do.
Failure parseOpts(std::string_view text, const std::string& where, Config& config) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t from = text.find_first_not_of(kBlank, at);
    if (from == std::string_view::npos) break;
    std::size_t to = text.find_first_of(kBlank, from);
    if (to == std::string_view::npos) to = text.size();
    words.emplace_back(text.substr(from, to - from));
    at = to;
  }
  bool checks = false, libraries = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // Looks among bundled letters too, so `-lr` gets this message and not the general one below. A
    // word with two dashes goes on to that one.
    if (w.size() > 1 && w[0] == '-' && w[1] != '-' && w.find('r') != std::string::npos) {
      return Failure(where + " may not choose a restart mode (" + quoted(w) +
                     "): the check only lists");
    }
    if (w.size() >= 2 && w.rfind("-t", 0) == 0) {
      // Takes both `-t5` and `-t 5` and stores either as two words. `++i` uses up the number,
      // which the option test below would otherwise refuse.
      std::string value = w.size() > 2 ? w.substr(2) : i + 1 < words.size() ? words[++i] : "";
      std::int64_t seconds = 0;
      if (!parseSeconds(value, 3600, seconds)) {
        return Failure(where + ": -t wants whole seconds from 0 to 3600, not " + quoted(value));
      }
      config.needrestartOpts.push_back("-t");
      config.needrestartOpts.push_back(value);
      continue;
    }
    if (w.size() < 2 || w[0] != '-' || w.find_first_not_of("klw", 1) != std::string::npos) {
      return Failure(where + " may hold only -l, -k, -w and -t SECONDS, not " + quoted(w));
    }
    // -t leaves this false, so `-t 5` alone needs no -l; `-k` sets it and needs an l in some word,
    // as in `-kl` or `-k -l`.
    checks = true;
    libraries = libraries || w.find('l') != std::string::npos;
    config.needrestartOpts.push_back(w);
  }
  if (checks && !libraries) {
    return Failure(where +
                   ": -k or -w without -l skips needrestart's process scan, and services, "
                   "containers and sessions would go unchecked; add -l");
  }
  return {};
}

Failure readOpts(std::string_view value, const std::string& where, Config& config) {
  // parseOpts appends as it goes: for `-l -v` it has stored -l before it refuses -v. The spare
  // Config keeps the old options whole on a refusal, and the move replaces those of an earlier
  // line instead of adding to them.
  Config opts;
  if (Failure refused = parseOpts(value, where, opts)) return refused;
  config.needrestartOpts = std::move(opts.needrestartOpts);
  return {};
}

Failure readTimeout(std::string_view value, const std::string& where, Config& config) {
  std::int64_t seconds = 0;
  // Zero is within parseSeconds' range, so it needs its own test. kMaxTimeout is tied to the
  // check's limit by a static_assert in check_run.h.
  if (!parseSeconds(value, kMaxTimeout, seconds) || seconds == 0) {
    return Failure(where + " must be whole seconds from 1 to " + std::to_string(kMaxTimeout) +
                   ", not " + quoted(value));
  }
  config.timeout = seconds;
  return {};
}

Failure readStaleAfter(std::string_view value, const std::string& where, Config& config) {
  std::int64_t seconds = 0;
  if (!parseSeconds(value, kMaxStaleAfter, seconds)) {
    return Failure(where + " must be whole seconds from 0 to " + std::to_string(kMaxStaleAfter) +
                   ", not " + quoted(value));
  }
  config.staleAfter = seconds;
  return {};
}

Failure readRebootMarker(std::string_view value, const std::string& where, Config& config) {
  if (!parseRebootMarker(value, config.rebootMarker)) {
    return Failure(where + " must be no, reboot or restarts, not " + quoted(value));
  }
  return {};
}

Failure readMetricsDir(std::string_view value, const std::string& where, Config& config) {
  if (!value.empty() && value[0] != '/') {
    return Failure(where + " must be an absolute path or empty, not " + quoted(value));
  }
  config.metricsDir = value;
  // Tells `METRICS_DIR=` from a file without the setting: both leave metricsDir empty, and without
  // the flag readSettings would put the default directory in.
  config.metricsDirSet = true;
  return {};
}

// A group's name as groupadd takes one; whether it exists is the check's to
// say, on the host it runs on.
Failure readStateGroup(std::string_view value, const std::string& where, Config& config) {
  bool name = value.size() <= 32 &&
              (value.empty() || value.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") ==
                                    std::string_view::npos) &&
              (value.empty() || value[0] != '-');
  if (!name) return Failure(where + " must be a group's name or empty, not " + quoted(value));
  config.stateGroup = value;
  return {};
}

// Globs of unit names, separated by blanks: the characters of unit names
// and of globs alone.
Failure readUnsafeRestarts(std::string_view value, const std::string& where, Config& config) {
  constexpr std::string_view kAllowed =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:-_.@\\*?[]! ";
  if (value.find_first_not_of(kAllowed) != std::string_view::npos || value.size() > 4096) {
    return Failure(where + " must be unit names or globs of them, separated by blanks, not " +
                   quoted(value));
  }
  // Cleared after the checks, so a refused value keeps the former list and an accepted one
  // replaces it.
  config.unsafeRestarts.clear();
  for (std::size_t at = 0; at < value.size();) {
    // Two spaces in a row make an empty piece, which is dropped: `a  b` is cut at 0-1, 2-2 and
    // 3-4, and gives `a` and `b`.
    std::size_t end = std::min(value.find(' ', at), value.size());
    if (end > at) config.unsafeRestarts.emplace_back(value.substr(at, end - at));
    at = end + 1;
  }
  return {};
}

constexpr Setting kSettings[] = {
    {"NEEDRESTART_OPTS", "\"\"", "options for needrestart besides \"-b -r l\"", readOpts},
    {"TIMEOUT", "300", "seconds needrestart may run", readTimeout},
    {"METRICS_DIR", kDefaultMetricsDir, "where restart_verdict.prom goes; empty: nowhere",
     readMetricsDir},
    {"STALE_AFTER", "129600", "seconds after which a published verdict is stale", readStaleAfter},
    {"REBOOT_MARKER", "no", "when to mark a reboot in /run/reboot-required", readRebootMarker},
    {"STATE_GROUP", "\"\"", "the group that may read the published state; empty: everyone",
     readStateGroup},
    {"UNSAFE_RESTARTS", "\"\"",
     "services the plan leaves to a reboot, besides the system bus, display and user managers",
     readUnsafeRestarts},
};

// The mark some editors put before the first line; sh would take it as part
// of the first name, and it is invisible in most editors and terminals.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// One line's setting into `config`; why it is refused, if it is. `at` names
// the line for the message: "FILE, line N".
Failure readSetting(std::string_view line, const std::string& at, std::size_t number,
                    std::string_view file, Config& config) {
  // Tested first because the mark would otherwise end up in the name and give an unknown setting
  // that looks right on screen. A comment behind a mark lands here too, since its first byte is
  // not '#'.
  if (line.rfind(kByteOrderMark, 0) == 0) {
    return Failure(at + ": " + (number == 1 ? "the file begins" : "the line begins") +
                   " with a UTF-8 byte-order mark (bytes EF BB BF), which sh would take as part "
                   "of the name: save the file without it");
  }
  if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
  std::size_t eq = line.find('=');
  // A line without '=' gets an empty name, as does one that starts with '='; both are refused
  // below.
  std::string name(line.substr(0, eq == std::string_view::npos ? 0 : eq));
  std::string value;
  const char* why = nullptr;
  if (name.empty()) {
    why = "no NAME=";
  } else if (kBlank.find(name.back()) != std::string_view::npos ||
             (eq + 1 < line.size() && kBlank.find(line[eq + 1]) != std::string_view::npos)) {
    // `TIMEOUT =60` comes here by the first test and `TIMEOUT= 60` by the second. `METRICS_DIR=`
    // does not: its '=' ends the line, and unquote takes it as an empty value.
    why = "spaces around '=', which sh reads as a command: write NAME=VALUE";
  } else {
    why = unquote(line.substr(eq + 1), value);
  }
  if (why != nullptr) {
    return Failure(at +
                   ": not a setting this check can read (NAME=VALUE, the value bare or quoted "
                   "whole): " +
                   why);
  }
  for (const Setting& setting : kSettings) {
    if (setting.name == name) return setting.read(value, name + " in " + std::string(file), config);
  }
  return Failure(at + ": unknown setting " + quoted(name));
}

}  // namespace

std::span<const Setting> settings() { return kSettings; }

Failure parseConfig(std::string_view text, std::string_view file, Config& config) {
  std::string refused;
  std::size_t number = 0;
  // The loop ends whether or not the text has a last line feed: for `TIMEOUT=7` lf becomes the
  // size, 9, and `at` becomes 10.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) lf = text.size();
    std::string_view line = trim(text.substr(at, lf - at));
    at = lf + 1;
    // Counted before blank and comment lines are skipped, so that the number is the one an editor
    // shows.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::string where = std::string(file) + ", line " + std::to_string(number);
    if (Failure why = readSetting(line, where, number, file, config)) {
      refused += (refused.empty() ? "" : "; ") + why.why();
    }
  }
  return refused.empty() ? Failure() : Failure(refused);
}

Failure readSettings(const std::string& file, Config& config,
                     const std::string& defaultMetricsDir) {
  constexpr std::size_t kMaxConfigSize = 1 << 20;
  Failure why;
  std::string text;
  // A missing file matches none of these branches and leaves `why` empty, so the defaults stand
  // without a complaint; other errors are reported.
  if (core::readRegularFile(AT_FDCWD, file, text, kMaxConfigSize)) {
    why = parseConfig(text, file, config);
  } else if (errno == EFBIG) {
    why = Failure(file + " is too large");
  } else if (errno != ENOENT) {
    why = Failure(core::errorText("cannot read " + file, errno));
  }
  struct stat st {};
  // Reached even after a refusal or a failed read, so that the failure can still be published. A
  // refused METRICS_DIR leaves the flag false and so gets the default directory too, if it exists.
  if (!config.metricsDirSet && stat(defaultMetricsDir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    config.metricsDir = defaultMetricsDir;
  }
  return why;
}

}  // namespace producer
