/*
 * Turns a Verdict and an Attempt into text and back again. The status file and the attempt record
 * share one path: the writer quotes a value per line, and forEachField splits and unquotes the
 * lines for the reader, which matches names and so does not depend on their order. The why text
 * has its own tab-separated records, which readWhy joins to items by index, so the verdict it
 * fills must already hold the same items in the same order. The status and attempt readers store
 * values as they go and judge the whole at the end, so after a false return the target may be
 * partly filled.
 */
#include "verdict/state_files.h"

#include <algorithm>

#include "core/each_line.h"
#include "core/parse_int.h"
#include "core/terminal_text.h"
#include "core/text_widths.h"
#include "verdict/escape.h"
#include "verdict/pending_since.h"
#include "verdict/wording.h"

namespace verdict {

namespace {

// Below 10^18, so that no sum of times overflows.
bool parseNumber(std::string_view text, std::int64_t& n) {
  // The lower bound of 0 refuses negative times and counts too. On failure n keeps what it held,
  // which callers rely on for their defaults.
  std::optional<std::int64_t> parsed =
      core::parseInt<std::int64_t>(text, {0, 999'999'999'999'999'999});
  if (parsed) n = *parsed;
  return parsed.has_value();
}

// "" is none; anything else must be a number.
bool parseOptional(std::string_view text, std::optional<std::int64_t>& n) {
  // Cleared first, so that a damaged value leaves none and not an earlier time. An empty value and
  // a damaged one both end as none, and the return value alone tells them apart.
  n.reset();
  if (text.empty()) return true;
  std::int64_t value = 0;
  if (!parseNumber(text, value)) return false;
  n = value;
  return true;
}

// Calls `take(name, value)` for each NAME=VALUE line.
template <class Take>
void forEachField(std::string_view text, Take take) {
  core::forEachLine(text, [&](std::string_view line) {
    // std::find, not line.find: GCC 12 warns falsely (-Wstringop-overread)
    // on the latter once it is inlined across files.
    auto at = std::find(line.begin(), line.end(), '=');
    // A line without '=' is passed over, so it does not damage the file. The first '=' splits the
    // line: in perfdata=services=1;;;0 the name is perfdata and the value is services=1;;;0.
    if (at == line.end()) return;
    std::size_t eq = static_cast<std::size_t>(at - line.begin());
    // Quoted as sh reads it; a bare value (all a file of an older version
    // had) is taken as it stands.
    std::string_view raw = line.substr(eq + 1);
    // The unquoted copy lives only until take returns. A callback must copy the view it gets if it
    // wants to keep it.
    std::string value = raw.rfind('\'', 0) == 0 ? shellValue(raw) : std::string(raw);
    take(line.substr(0, eq), std::string_view(value));
  });
}

// The plugin's performance data.
std::string perfdata(const Verdict& v) {
  // Each entry reads like services=1;;;0: the value, two empty thresholds and a minimum of 0.
  auto one = [](const char* name, std::uint64_t n) {
    return std::string(name) + "=" + std::to_string(n) + ";;;0";
  };
  return one("services", v.counts.services) + " " + one("containers", v.counts.containers) + " " +
         one("sessions", v.counts.sessions) + " " + one("unparsed", v.notUnderstood);
}

// A report text as the status file holds it: one line, safe for sh and a
// terminal, and cut far beyond what the words show, so that they are the
// same worded from here as from the report.
std::string shown(std::string_view text) { return core::oneLine(text, core::width::kLongLine); }

// One table serves partWord and parsePart, so a word that is written can be read back. A new Part
// needs a row here, or it is written as "unknown".
constexpr std::pair<Part, const char*> kPartNames[] = {{Part::unchecked, "unchecked"},
                                                       {Part::current, "current"},
                                                       {Part::reboot, "reboot"},
                                                       {Part::unknown, "unknown"}};

const char* partWord(Part part) {
  for (auto [p, word] : kPartNames) {
    if (p == part) return word;
  }
  return "unknown";
}

// An unlisted word returns false and leaves part as it was, which parseStatus counts as a part
// present but not read.
bool parsePart(std::string_view word, Part& part) {
  for (auto [p, name] : kPartNames) {
    if (word == name) {
      part = p;
      return true;
    }
  }
  return false;
}

// The packages the status file lists, which its words name.
constexpr std::size_t kPackagesListed = 3;

// A package's name as one word of the list: Debian's names never hold a
// blank, and nothing else may.
std::string packageWord(std::string_view name) {
  // The order matters: oneLine first makes the name fit one line, then the blanks left in it
  // become '?', and an empty name becomes "?". Without this a name could add or drop a word, and
  // parsePackages would read the words after it in the wrong roles.
  std::string word = core::oneLine(name, core::width::kPackageWord);
  std::replace(word.begin(), word.end(), ' ', '?');
  return word.empty() ? "?" : word;
}

// Reads triples of words, at most nine words in all. "libssl3t64 1 1765700000 zlib1g - -" gives
// two packages, the second with neither security nor time known. The views point into text, and
// the names are copied out before it goes.
std::vector<PackageReason> parsePackages(std::string_view text) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size() && words.size() < 3 * kPackagesListed;) {
    // Past the last blank find gives npos, which min turns into the end of the text. The last word
    // is then taken whole, and at moves beyond the size, which ends the loop.
    std::size_t space = std::min(text.find(' ', at), text.size());
    words.push_back(text.substr(at, space - at));
    at = space + 1;
  }
  std::vector<PackageReason> out;
  // The bound i + 2 drops an unfinished triple at the end: seven words give two packages.
  for (std::size_t i = 0; i + 2 < words.size(); i += 3) {
    PackageReason p;
    p.name = words[i];
    // "-" leaves security unset, which is not the same as false. Any word but "-" and "1" reads as
    // false.
    if (words[i + 1] != "-") p.security = words[i + 1] == "1";
    std::int64_t at = 0;
    // "-" is not a number, so the time stays unset, as it does for a damaged one.
    if (parseNumber(words[i + 2], at)) p.upgradedAt = at;
    out.push_back(std::move(p));
  }
  return out;
}

std::string optionalTime(const std::optional<std::int64_t>& t) {
  return t ? std::to_string(*t) : "";
}

std::string optionalBool(const std::optional<bool>& b) { return b ? (*b ? "1" : "0") : ""; }

// Writes five fields in the order packageOf reads them, so the two must change together, along
// with the field counts that readWhy tests. p.items is not among them: whyText adds it for package
// lines alone.
std::string packageFields(const PackageReason& p) {
  return tsvEscaped(p.name) + "\t" + tsvEscaped(p.installedVersion) + "\t" +
         tsvEscaped(p.runningVersion) + "\t" + optionalTime(p.upgradedAt) + "\t" +
         optionalBool(p.security);
}

// "NAME INSTALLED RUNNING AT SECURITY" from fields[from...].
PackageReason packageOf(const std::vector<std::string>& f, std::size_t from) {
  // Reads f[from] to f[from + 4] without a check, so the caller must have tested the number of
  // fields first. A damaged time is left unset and the rest of the package is kept.
  PackageReason p;
  p.name = f[from];
  p.installedVersion = f[from + 1];
  p.runningVersion = f[from + 2];
  std::int64_t at = 0;
  if (parseNumber(f[from + 3], at)) p.upgradedAt = at;
  if (!f[from + 4].empty()) p.security = f[from + 4] == "1";
  return p;
}

}  // namespace

std::string whyText(const Verdict& v) {
  std::string out = "error\t" + tsvEscaped(v.whyError) + "\n";
  out += "counts\t" + std::to_string(v.counts.security) + "\t" + std::to_string(v.counts.usersOwn) +
         "\n";
  // An empty name stands for no kernel package, and then no line is written.
  if (!v.kernelPackage.name.empty()) out += "kernel\t" + packageFields(v.kernelPackage) + "\n";
  for (const PackageReason& p : v.packages) {
    out += "package\t" + packageFields(p) + "\t" + std::to_string(p.items) + "\n";
  }
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    const PendingItem& item = v.items[i];
    // The index ties the later file lines to their item, since names need not be unique or fit one
    // field. Item 2 with two files gives one "item 2" line and two "file 2" lines.
    out += "item\t" + std::to_string(i) + "\t" + tsvEscaped(item.usersOwn) + "\t" +
           tsvEscaped(item.noFiles) + "\n";
    for (const FileReason& f : item.files) {
      // Borrows PackageReason to reuse packageFields. A file without a package gets an empty name,
      // which readWhy turns back into none, and the final 0 is not written.
      PackageReason p{f.package.value_or(""), f.installedVersion, f.runningVersion,
                      f.upgradedAt,           f.security,         0};
      out +=
          "file\t" + std::to_string(i) + "\t" + tsvEscaped(f.path) + "\t" + packageFields(p) + "\n";
    }
  }
  return out;
}

// Adds packages and files to those v already has, so reading the same text twice would list them
// twice. A line of an unknown kind or with another number of fields is skipped.
void readWhy(std::string_view text, Verdict& v) {
  core::forEachLine(text, [&](std::string_view line) {
    std::vector<std::string> f;
    // The <= keeps an empty last field: "error" and a tab give two fields, the second empty. An
    // empty line gives one empty field, so f[0] exists for every line.
    for (std::size_t at = 0; at <= line.size();) {
      std::size_t tab = std::min(line.find('\t', at), line.size());
      // Split first and unescaped after: a tab inside a value is still written as \t at this point
      // and so does not end the field.
      f.push_back(tsvUnescaped(line.substr(at, tab - at)));
      at = tab + 1;
    }
    std::int64_t index = -1;
    // Finds the item whose index is in f[1], or null when that is no number or lies beyond
    // v.items. It is called only once the number of fields is known, so f[1] exists.
    auto item = [&]() -> PendingItem* {
      if (!parseNumber(f[1], index) || static_cast<std::size_t>(index) >= v.items.size()) {
        return nullptr;
      }
      return &v.items[static_cast<std::size_t>(index)];
    };
    if (f[0] == "error" && f.size() == 2) {
      v.whyError = f[1];
    } else if (f[0] == "counts" && f.size() == 3) {
      std::int64_t security = 0, own = 0;
      // Both numbers must read before either is stored, so a damaged line leaves the two counts as
      // they were.
      if (parseNumber(f[1], security) && parseNumber(f[2], own)) {
        v.counts.security = static_cast<std::size_t>(security);
        v.counts.usersOwn = static_cast<std::size_t>(own);
      }
    } else if (f[0] == "kernel" && f.size() == 6) {
      v.kernelPackage = packageOf(f, 1);
    } else if (f[0] == "package" && f.size() == 7) {
      PackageReason p = packageOf(f, 1);
      std::int64_t items = 0;
      if (parseNumber(f[6], items)) p.items = static_cast<std::size_t>(items);
      v.packages.push_back(std::move(p));
    } else if (f[0] == "item" && f.size() == 4) {
      if (PendingItem* i = item()) {
        i->usersOwn = f[2];
        i->noFiles = f[3];
      }
    } else if (f[0] == "file" && f.size() == 8) {
      if (PendingItem* i = item()) {
        PackageReason p = packageOf(f, 3);
        std::optional<std::string> package;
        if (!p.name.empty()) package = p.name;
        i->files.push_back(
            {f[2], package, p.installedVersion, p.runningVersion, p.upgradedAt, p.security});
      }
    }
  });
}

std::string statusFileText(const Verdict& v) {
  using namespace status_field;
  std::string out;
  // Values quoted as sh reads them: `. status` is safe in any shell.
  auto field = [&](const char* name, const std::string& value) {
    out += std::string(name) + "=" + shellQuoted(value) + "\n";
  };
  auto time = [](const std::optional<std::int64_t>& t) { return t ? std::to_string(*t) : ""; };
  field(kStatus, std::to_string(static_cast<int>(v.status)));
  // For people and scripts: parseStatus does not read this word back and takes the status from the
  // number alone.
  field(kStatusText, statusWord(v.status));
  field(kCheckedAt, std::to_string(v.checkedAt));
  field(kLastSuccessAt, time(v.lastSuccessAt));
  field(kLastRunOk, v.error.empty() ? "1" : "0");
  field(kStaleAfter, std::to_string(v.staleAfter));
  field(kError, core::oneLine(v.error, core::width::kField));
  // Worded at the check's own time, so the ages in it are those of checkedAt. A reader that wants
  // present ages words the parts again with its own time.
  field(kSummary, summaryOf(v, v.checkedAt));
  field(kPerfdata, perfdata(v));
  // For the plugin's age thresholds: when the reboot and the oldest restart
  // were first seen pending; empty when not pending or not known.
  field(kRebootSince, time(v.rebootSince));
  field(kRestartsSince, time(v.restartsSince));
  field(kKernelState, partWord(v.kernel.state));
  field(kKernelStatus, shown(v.kernel.status.value_or("")));
  field(kKernelCurrent, shown(v.kernel.current));
  field(kKernelExpected, shown(v.kernel.expected));
  field(kMicrocodeState, partWord(v.microcode.state));
  field(kMicrocodeStatus, shown(v.microcode.status.value_or("")));
  field(kMicrocodeCurrent, shown(v.microcode.current));
  field(kMicrocodeExpected, shown(v.microcode.expected));
  field(kServices, std::to_string(v.counts.services));
  field(kContainers, std::to_string(v.counts.containers));
  field(kSessions, std::to_string(v.counts.sessions));
  field(kNotUnderstood, std::to_string(v.notUnderstood));
  field(kReadError, std::to_string(v.readError));
  field(kComplete, v.complete ? "1" : "0");
  field(kInterpretersUnchecked, core::oneLine(v.interpretersUnchecked, core::width::kField));
  field(kSecurityItems, std::to_string(v.counts.security));
  field(kUsersOwn, std::to_string(v.counts.usersOwn));
  std::string packages;
  std::size_t listed = std::min<std::size_t>(v.packages.size(), kPackagesListed);
  for (std::size_t i = 0; i < listed; ++i) {
    const PackageReason& p = v.packages[i];
    if (!packages.empty()) packages += ' ';
    packages += packageWord(p.name) + " " + (p.security ? (*p.security ? "1" : "0") : "-") + " " +
                (p.upgradedAt ? std::to_string(*p.upgradedAt) : "-");
  }
  field(kPackages, packages);
  // Packages held but not listed, plus those the verdict had already only counted: with 5 held and
  // packagesMore 2 this is 5 - 3 + 2 = 4.
  field(kPackagesMore, std::to_string(v.packages.size() - listed + v.packagesMore));
  field(kSecuritySince, time(v.securitySince));
  // Needs the test on the time, because packageWord turns an empty name into "?", which would look
  // like a package.
  field(kSecurityPackage, v.securitySince ? packageWord(v.securityPackage) : "");
  return out;
}

bool parseStatus(std::string_view text, Published& p) {
  using namespace status_field;
  Verdict& v = p.verdict;
  bool status = false, checked = false, stale = false, times = true, ok = true;
  // The verdict's parts: all of them, or the words alone.
  int parts = 0, partsRead = 0;
  // Counts a part as present before trying to read it. The gap between parts and partsRead is how
  // a damaged part is told from one that is not in the file.
  auto count = [&](std::string_view value, std::uint64_t& n) {
    std::int64_t read = 0;
    ++parts;
    if (parseNumber(value, read)) {
      n = static_cast<std::uint64_t>(read);
      ++partsRead;
    }
  };
  auto size = [&](std::string_view value, std::size_t& n) {
    std::uint64_t read = 0;
    count(value, read);
    // Reached even when count could not read the value, so a damaged size becomes 0.
    n = static_cast<std::size_t>(read);
  };
  auto part = [&](std::string_view value, VersionPart& into) {
    ++parts;
    if (parsePart(value, into.state)) ++partsRead;
  };
  std::string kernelStatus, microcodeStatus;
  forEachField(text, [&](std::string_view name, std::string_view value) {
    std::int64_t n = 0;
    if (name == kStatus) {
      // The bound keeps the cast within the four statuses. A later status line replaces the result
      // of an earlier one.
      status = parseNumber(value, n) && n <= 3;
      if (status) v.status = static_cast<Status>(n);
    } else if (name == kCheckedAt) {
      checked = parseNumber(value, v.checkedAt);
    } else if (name == kStaleAfter) {
      stale = parseNumber(value, v.staleAfter);
    } else if (name == kSummary) {
      p.summary = value;
    } else if (name == kPerfdata) {
      p.perfdata = value;
    } else if (name == kError) {
      v.error = value;
    } else if (name == kRebootSince) {
      // parseOptional stands before && so that the value is still read after an earlier time
      // failed. One bad time is remembered, while an absent field does no harm.
      times = parseOptional(value, v.rebootSince) && times;
    } else if (name == kRestartsSince) {
      times = parseOptional(value, v.restartsSince) && times;
    } else if (name == kSecuritySince) {
      times = parseOptional(value, v.securitySince) && times;
    } else if (name == kSecurityPackage) {
      v.securityPackage = value;
    } else if (name == kLastSuccessAt) {
      times = parseOptional(value, v.lastSuccessAt) && times;
    } else if (name == kLastRunOk) {
      ok = value == "1" || value == "0";
      // Anything but "0" counts as a good run here, but ok has already marked a value such as
      // "yes" as damage.
      p.lastRunOk = value != "0";
    } else if (name == kKernelState) {
      part(value, v.kernel);
    } else if (name == kKernelStatus) {
      kernelStatus = value;
    } else if (name == kKernelCurrent) {
      v.kernel.current = value;
    } else if (name == kKernelExpected) {
      v.kernel.expected = value;
    } else if (name == kMicrocodeState) {
      part(value, v.microcode);
    } else if (name == kMicrocodeStatus) {
      microcodeStatus = value;
    } else if (name == kMicrocodeCurrent) {
      v.microcode.current = value;
    } else if (name == kMicrocodeExpected) {
      v.microcode.expected = value;
    } else if (name == kServices) {
      size(value, v.counts.services);
    } else if (name == kContainers) {
      size(value, v.counts.containers);
    } else if (name == kSessions) {
      size(value, v.counts.sessions);
    } else if (name == kNotUnderstood) {
      count(value, v.notUnderstood);
    } else if (name == kReadError) {
      std::uint64_t error = 0;
      count(value, error);
      v.readError = static_cast<int>(error);
    } else if (name == kInterpretersUnchecked) {
      v.interpretersUnchecked = value;
    } else if (name == kSecurityItems) {
      size(value, v.counts.security);
    } else if (name == kUsersOwn) {
      size(value, v.counts.usersOwn);
    } else if (name == kPackagesMore) {
      size(value, v.packagesMore);
    } else if (name == kPackages) {
      v.packages = parsePackages(value);
    } else if (name == kComplete) {
      ++parts;
      if (value == "1" || value == "0") ++partsRead;
      v.complete = value != "0";
    }
  });
  // Set after all lines, since the status may come before its state. The writer gives an empty
  // value both for none and for an empty status, and the state tells which: none only when
  // unchecked.
  if (v.kernel.state != Part::unchecked) v.kernel.status = kernelStatus;
  if (v.microcode.state != Part::unchecked) v.microcode.status = microcodeStatus;
  // A failed check's reason is its error; the words of an older file say it.
  if (!p.lastRunOk && v.error.empty()) v.error = "the check failed";
  v.tracked = v.rebootSince || v.restartsSince;
  // Two states, three pending counts, lines_not_understood, read_error, security_items,
  // users_own_items, packages_more and complete. A new part changes this number, or no file reads
  // as worded.
  constexpr int kParts = 11;
  p.worded = parts == kParts && partsRead == kParts;
  // Either no parts or exactly the full set: a file with 10 of them, a repeated one or an
  // unreadable one is refused, so no verdict is worded from half its parts.
  return status && checked && stale && times && ok && (parts == 0 || p.worded);
}

std::string attemptText(const Attempt& a) {
  using namespace attempt_field;
  std::string out;
  auto field = [&](const char* name, const std::string& value) {
    out += std::string(name) + "=" + shellQuoted(value) + "\n";
  };
  field(kAt, std::to_string(a.at));
  field(kOk, a.ok ? "1" : "0");
  field(kError, core::oneLine(a.error, core::width::kAttemptError));
  field(kState, a.stateDir);
  // Three cases: "1", "0" and empty for none.
  field(kRebootMarker, a.rebootMarker ? (*a.rebootMarker ? "1" : "0") : "");
  field(kRunningSince, a.runningSince ? std::to_string(*a.runningSince) : "");
  field(kRunningUntil, a.runningUntil ? std::to_string(*a.runningUntil) : "");
  field(kRequestsSeen, std::to_string(a.requestsSeen));
  field(kPid, std::to_string(a.pid));
  field(kParent, std::to_string(a.parent));
  return out;
}

// Fields that are absent keep what a held before, so a reused Attempt can carry old values into
// the result. Pass a fresh one where that matters.
bool parseAttempt(std::string_view text, Attempt& a) {
  using namespace attempt_field;
  bool at = false, ok = false, running = true;
  forEachField(text, [&](std::string_view name, std::string_view value) {
    if (name == kAt) {
      at = parseNumber(value, a.at);
    } else if (name == kOk) {
      ok = value == "1" || value == "0";
      a.ok = value == "1";
    } else if (name == kError) {
      a.error = value;
    } else if (name == kState) {
      // An empty or unknown marker matches no branch and leaves a.rebootMarker untouched, without
      // failing the record.
      a.stateDir = value;
    } else if (name == kRebootMarker && (value == "1" || value == "0")) {
      a.rebootMarker = value == "1";
    } else if (name == kRunningSince) {
      running = parseOptional(value, a.runningSince) && running;
    } else if (name == kRunningUntil) {
      running = parseOptional(value, a.runningUntil) && running;
    } else if (name == kPid) {
      (void)parseNumber(value, a.pid);
    } else if (name == kParent) {
      (void)parseNumber(value, a.parent);
    } else if (name == kRequestsSeen) {
      std::int64_t n = 0;
      if (parseNumber(value, n)) a.requestsSeen = static_cast<std::uint64_t>(n);
    }
  });
  // Both or neither.
  running = running && a.runningSince.has_value() == a.runningUntil.has_value();
  // Only the time, the outcome and the running pair decide. A bad pid, parent or requests_seen is
  // ignored and leaves its default.
  return at && ok && running;
}

}  // namespace verdict
