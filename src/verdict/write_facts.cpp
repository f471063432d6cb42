/*
 * Turns one finished verdict into the texts that are published: a full JSON document, a smaller
 * JSON document of bounded size, Prometheus metrics, a banner, a longer text of details and
 * tab-separated records. The public functions at the end each read the verdict and return a new
 * string; they keep nothing between calls, so their order does not matter. They share the helpers
 * of the unnamed namespace, which quote and escape values, spell out unknown ones and work out
 * which packages stand behind an item. The full JSON lists everything it is given, while the other
 * forms stop at a limit somewhere and count what they leave out.
 */
#include "verdict/write_facts.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "core/each_line.h"
#include "core/terminal_text.h"
#include "core/text_widths.h"
#include "verdict/escape.h"
#include "verdict/metric_names.h"
#include "verdict/pending_since.h"
#include "verdict/wording.h"

namespace verdict {

namespace {

// The packages of an item, security updates first, each once.
std::vector<const FileReason*> packagesOfItem(const PendingItem& item) {
  // The result points into `item.files`, so the item must outlive it and its files must not change
  // meanwhile. When several files belong to one package, the first one stands for it, with its
  // versions and its security mark.
  std::vector<const FileReason*> out;
  for (const FileReason& f : item.files) {
    if (!f.package) continue;
    bool seen = std::any_of(out.begin(), out.end(),
                            [&](const FileReason* o) { return *o->package == *f.package; });
    if (!seen) out.push_back(&f);
  }
  // `security` has three states, and comparing with true puts "unknown" together with "no". The
  // partition is stable, so within both groups the packages keep the order of the item's files.
  std::stable_partition(out.begin(), out.end(),
                        [](const FileReason* f) { return f->security == true; });
  return out;
}

// What a banner says of an item after its name: " (libssl3t64: security
// update; zlib1g)", or that its user's own files alone hold it up.
std::string itemWhy(const PendingItem& item) {
  // This wins over the packages: when `usersOwn` is set, no package is named even if some of the
  // files have one.
  if (!item.usersOwn.empty()) return " (" + item.usersOwn + "'s own files alone)";
  std::string out;
  for (const FileReason* f : packagesOfItem(item)) {
    if (!out.empty()) out += "; ";
    out += *f->package;
    if (f->security == true) out += ": security update";
  }
  // Without any packaged file the name stands alone in the banner, with no empty parentheses after
  // it.
  return out.empty() ? "" : " (" + out + ")";
}

// The long output's line of an item: each package with the version still
// running and the one installed, each file no package owns.
std::string itemDetails(const PendingItem& item) {
  std::string out;
  auto add = [&](const std::string& text) {
    if (!out.empty()) out += ", ";
    out += text;
  };
  for (const FileReason* f : packagesOfItem(item)) {
    // With running version 3.0.1 and 3.0.2 installed this gives "3.0.1 -> 3.0.2". If the running
    // version is not known, the installed one stands alone, and if neither is known, the line
    // below adds just the package's name.
    std::string versions = f->runningVersion.empty()
                               ? f->installedVersion
                               : f->runningVersion + " -> " + f->installedVersion;
    add(*f->package + (versions.empty() ? "" : " " + versions) +
        (f->security == true ? " (security update)" : ""));
  }
  // A second pass, since packagesOfItem skips files without a package. These come after the
  // packages, one entry per file, and are not merged.
  for (const FileReason& f : item.files) {
    if (!f.package) add(f.path + " (no package)");
  }
  if (!item.usersOwn.empty()) out += "; " + item.usersOwn + "'s own files alone";
  return out;
}

const char* partName(Part part) {
  // There is no default case, so a compiler can warn when a new Part has no word here.
  // Part::unknown leaves the switch and shares the last return with any value outside the enum.
  switch (part) {
    case Part::unchecked:
      return "unchecked";
    case Part::current:
      return "current";
    case Part::reboot:
      return "reboot";
    case Part::unknown:
      break;
  }
  return "unknown";
}

// Makes a JSON string of any text, escapes included. Fixed words such as step names, states and
// kinds are put between plain quotes elsewhere; anything that comes from the host has to pass
// through here.
std::string quoted(std::string_view text) {
  // Built in place: GCC 12 warns falsely (-Wrestrict) on "\"" + std::string&&.
  std::string out = "\"";
  out += jsonEscape(text);
  out += '"';
  return out;
}

// The list starts as the single character "[", so a size above 1 means that an entry is already
// there and a comma is due. The other JSON builders here use the same test. No entries give "[]".
std::string jsonList(const std::vector<std::string>& entries) {
  std::string list = "[";
  for (const std::string& e : entries) {
    if (list.size() > 1) list += ", ";
    list += quoted(e);
  }
  return list + "]";
}

// What to do: each step's name, the items it fixes, its commands and notes.
std::string jsonPlan(const Verdict& v) {
  // Indexed by the number of the step's kind, so the order must match that enum. A new kind needs
  // its word here at the same position, or the index runs past the array.
  static constexpr const char* kSteps[] = {"restart", "reexec", "end_sessions",
                                           "restart_containers", "reboot"};
  std::string out = "[";
  for (const PlanStep& step : v.plan) {
    if (out.size() > 1) out += ", ";
    out += std::string("{\"step\": \"") + kSteps[static_cast<int>(step.kind)] +
           "\", \"items\": " + jsonList(step.items) + ", \"commands\": " + jsonList(step.commands) +
           ", \"notes\": " + jsonList(step.notes) + "}";
  }
  return out + "]";
}

// Only a missing time becomes null; a time of 0 is written as 0.
std::string orNull(const std::optional<std::int64_t>& t) { return t ? std::to_string(*t) : "null"; }

std::string orNull(const std::optional<bool>& b) { return b ? (*b ? "true" : "false") : "null"; }

// For fields in which an empty string means "not known" or "none". Fields that are quoted
// directly, such as a part's current and expected version, can be "" instead.
std::string textOrNull(const std::string& text) { return text.empty() ? "null" : quoted(text); }

// `package` is null for a part that has none, as with the microcode; its object then lacks the
// four package keys altogether, rather than holding nulls.
std::string jsonPart(const VersionPart& part, const PackageReason* package = nullptr) {
  std::string out = std::string("{\"state\": \"") + partName(part.state) +
                    "\", \"status\": " + (part.status ? quoted(*part.status) : "null") +
                    ", \"current\": " + quoted(part.current) +
                    ", \"expected\": " + quoted(part.expected);
  // The kernel's: the package of the image that is to run.
  if (package != nullptr) {
    out += ", \"package\": " + textOrNull(package->name) +
           ", \"installed_version\": " + textOrNull(package->installedVersion) +
           ", \"upgraded_at\": " + orNull(package->upgradedAt) +
           ", \"security\": " + orNull(package->security);
  }
  return out + "}";
}

std::string jsonFile(const FileReason& f) {
  return "{\"path\": " + quoted(f.path) +
         ", \"package\": " + (f.package ? quoted(*f.package) : "null") +
         ", \"installed_version\": " + textOrNull(f.installedVersion) +
         ", \"running_version\": " + textOrNull(f.runningVersion) +
         ", \"upgraded_at\": " + orNull(f.upgradedAt) + ", \"security\": " + orNull(f.security) +
         "}";
}

// Writes one item per line, in the verdict's order and with all its files. Unlike packagesOfItem
// it does not merge files of the same package.
std::string jsonPending(const Verdict& v) {
  std::string out = "[";
  for (const PendingItem& item : v.items) {
    out += out.size() > 1 ? ",\n    " : "\n    ";
    out += std::string("{\"kind\": \"") + kindName(item.kind) +
           "\", \"name\": " + quoted(item.name) + ", \"since\": " + orNull(item.since) +
           ", \"user_own\": " + textOrNull(item.usersOwn) + ", \"files\": [";
    for (std::size_t i = 0; i < item.files.size(); ++i) {
      if (i != 0) out += ", ";
      out += jsonFile(item.files[i]);
    }
    out += "], \"no_files\": " + textOrNull(item.noFiles) + "}";
  }
  // The size is still 1 when there was no item, so an empty list closes on the same line as "[]".
  return out + (out.size() > 1 ? "\n  ]" : "]");
}

std::string jsonPackage(const PackageReason& p) {
  return "{\"name\": " + quoted(p.name) +
         ", \"installed_version\": " + textOrNull(p.installedVersion) +
         ", \"running_version\": " + textOrNull(p.runningVersion) +
         ", \"upgraded_at\": " + orNull(p.upgradedAt) + ", \"security\": " + orNull(p.security) +
         ", \"items\": " + std::to_string(p.items) + "}";
}

std::string jsonPackages(const Verdict& v) {
  std::string out = "[";
  for (const PackageReason& p : v.packages) {
    out += out.size() > 1 ? ",\n    " : "\n    ";
    out += jsonPackage(p);
  }
  return out + (out.size() > 1 ? "\n  ]" : "]");
}

// needrestart's status as a number; -1 for a value that is none.
std::string statusNumber(const std::string& v) {
  // The result is used as a metric's value, so it must be a number whatever the input holds. "3"
  // stays "3", while "", "12" and "x" all become "-1".
  if (v.size() == 1 && v[0] >= '0' && v[0] <= '9') return v;
  return "-1";
}

// Writes a gauge's header and its one sample, so it suits a metric with a single series; calling
// it twice for one name would repeat the header. `labels` must come complete, with braces and
// escaped values, and `help` is written as it stands. Metrics with several samples build their
// header themselves.
void series(std::string& out, const char* name, const char* help, const std::string& value,
            const std::string& labels = "") {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  out += name + labels + " " + value + "\n";
}

std::string versionLabels(const std::string& current, const std::string& expected) {
  return "{current=\"" + promEscape(current) + "\",expected=\"" + promEscape(expected) + "\"}";
}

// The items of a kind by name, each with when it was first seen: one entry
// per name, in the order of names (as the producer's history keeps them).
std::map<std::string, std::int64_t> timesOf(const Verdict& v, ItemKind kind) {
  // Items whose first sighting is not known are left out, so this can be shorter than namesOf.
  // emplace does not overwrite: of two items with the same kind and name, the time of the first
  // one in the verdict stays.
  std::map<std::string, std::int64_t> times;
  for (const PendingItem& item : v.items) {
    if (item.kind == kind && item.since) times.emplace(item.name, *item.since);
  }
  return times;
}

// Keeps the verdict's order and repeated names, unlike timesOf.
std::vector<std::string> namesOf(const Verdict& v, ItemKind kind) {
  std::vector<std::string> names;
  for (const PendingItem& item : v.items) {
    if (item.kind == kind) names.push_back(item.name);
  }
  return names;
}

// The order in which pendingSince and zabbixJson go through the kinds. Where space runs out in
// zabbixJson, the last kind here loses its entries first.
constexpr ItemKind kKinds[] = {ItemKind::service, ItemKind::container, ItemKind::session};

std::string jsonTimes(const std::map<std::string, std::int64_t>& items) {
  std::string out = "{";
  for (const auto& [name, t] : items) {
    if (out.size() > 1) out += ", ";
    out += quoted(name) + ": " + std::to_string(t);
  }
  return out + "}";
}

std::string jsonSince(const Verdict& v) {
  return "{\"reboot\": " + orNull(v.rebootSince) +
         ", \"services\": " + jsonTimes(timesOf(v, ItemKind::service)) +
         ", \"containers\": " + jsonTimes(timesOf(v, ItemKind::container)) +
         ", \"sessions\": " + jsonTimes(timesOf(v, ItemKind::session)) + "}";
}

// The packages behind the pending items, at most kMaxPackageSeries of them
// (security ones first), and how many more: a host's upgrades cannot make a
// scrape as large as they like.
void packageSeries(std::string& out, const Verdict& v) {
  // The text format wants all samples of a metric together under its header, so one pass over the
  // packages fills three strings, which are then written one after the other.
  std::string info, items, upgraded;
  std::size_t shown = 0;
  for (const PackageReason& p : v.packages) {
    // The cap takes the first packages of the list, so which ones are shown depends wholly on the
    // order of `v.packages`. `shown` is needed again below: 12 packages with 10 shown leave out 2.
    if (shown == kMaxPackageSeries) break;
    ++shown;
    std::string package = "package=\"" + promEscape(p.name) + "\"";
    // An unknown upgrade time gives no sample at all, since a made-up value would read as a real
    // date.
    if (p.upgradedAt) {
      upgraded += std::string(metric::kPendingPackageUpgraded) + "{" + package + "} " +
                  std::to_string(*p.upgradedAt) + "\n";
    }
    // The value is a constant 1; what it tells is in the labels. A label cannot be null, so an
    // unset `security` is spelled "unknown".
    info += std::string(metric::kPendingPackageInfo) + "{" + package + ",installed_version=\"" +
            promEscape(p.installedVersion) + "\",security=\"" +
            (p.security ? (*p.security ? "true" : "false") : "unknown") + "\"} 1\n";
    items += std::string(metric::kPendingPackageItems) + "{" + package + "} " +
             std::to_string(p.items) + "\n";
  }
  out += std::string("# HELP ") + metric::kPendingPackageInfo +
         " A package behind pending items: its version installed, and whether a security origin "
         "published it (true, false, unknown).\n# TYPE " +
         metric::kPendingPackageInfo + " gauge\n" + info;
  out += std::string("# HELP ") + metric::kPendingPackageItems +
         " How many pending items each package holds up.\n# TYPE " + metric::kPendingPackageItems +
         " gauge\n" + items;
  out += std::string("# HELP ") + metric::kPendingPackageUpgraded +
         " When each package behind pending items was upgraded, by dpkg's log.\n# TYPE " +
         metric::kPendingPackageUpgraded + " gauge\n" + upgraded;
  series(out, metric::kPendingPackagesLeftOut, "Packages behind pending items past those listed.",
         std::to_string(v.packages.size() - shown));
  // The reason label is there only when the value is 0. oneLine runs before promEscape, so the
  // width applies to the text itself and not to its escaped form.
  series(out, metric::kWhyComplete,
         "Whether every pending item's files and packages could be read (0: not all; label "
         "reason).",
         v.whyError.empty() ? "1" : "0",
         v.whyError.empty()
             ? ""
             : "{reason=\"" + promEscape(core::oneLine(v.whyError, core::width::kField)) + "\"}");
  series(out, metric::kSecurityItems, "Pending items that a security update holds up.",
         std::to_string(v.counts.security));
  // The series is absent while no security update holds anything up, rather than present with a
  // value of 0, which would read as 1970.
  if (v.securitySince) {
    series(out, metric::kSecuritySince,
           "Since when a security update has held up a pending item (the oldest): that "
           "upgrade, else when the item was first seen pending.",
           std::to_string(*v.securitySince), "{package=\"" + promEscape(v.securityPackage) + "\"}");
  }
  // Each package with each item it holds up, once a pair.
  std::string pairs;
  std::size_t pairsShown = 0, pairsLeftOut = 0;
  for (const PendingItem& item : v.items) {
    std::set<std::string> named;
    for (const FileReason& f : item.files) {
      // `named` starts empty for each item: three files of one package in an item make one pair,
      // and the same package in another item makes a new one. Inserting comes before the cap is
      // checked, so pairs that are left out are counted once each too.
      if (!f.package || !named.insert(*f.package).second) continue;
      if (pairsShown == kMaxPackageItemSeries) {
        ++pairsLeftOut;
        // The loop goes on past the cap, because the rest still has to be counted.
        continue;
      }
      ++pairsShown;
      pairs += std::string(metric::kPackageItemInfo) + "{package=\"" + promEscape(*f.package) +
               "\",kind=\"" + kindName(item.kind) + "\",name=\"" + promEscape(item.name) +
               "\",running_version=\"" + promEscape(f.runningVersion) + "\",installed_version=\"" +
               promEscape(f.installedVersion) + "\",security=\"" +
               (f.security ? (*f.security ? "true" : "false") : "unknown") + "\"} 1\n";
    }
  }
  out += std::string("# HELP ") + metric::kPackageItemInfo +
         " A package and a pending item it holds up: the version the item still runs, the "
         "version installed, and whether a security origin published it.\n# TYPE " +
         metric::kPackageItemInfo + " gauge\n" + pairs;
  series(out, metric::kPackageItemsLeftOut, "Pairs of a package and an item past those listed.",
         std::to_string(pairsLeftOut));
}

// One record of fleetRecords: a metric's name, value and labels.
std::string record(const char* name, const std::string& value,
                   std::initializer_list<std::pair<const char*, std::string>> labels = {}) {
  // Joins the fields with tabs: "series", "-", the name, the value, then a "key=label" field for
  // each label. Values and labels are escaped, so a tab or line break in them cannot split a
  // record; names and keys are written raw and must be plain constants.
  std::string out = std::string("series\t-\t") + name + "\t" + tsvEscaped(value);
  for (const auto& [key, label] : labels) out += std::string("\t") + key + "=" + tsvEscaped(label);
  return out + "\n";
}

const char* securityWord(const std::optional<bool>& security) {
  return security ? (*security ? "true" : "false") : "unknown";
}

// Several samples share one header here, so series() does not fit. The reboot has only a kind
// label; the others also carry their name, and timesOf makes sure that no kind and name occur
// twice, which would make a scrape invalid.
void pendingSince(std::string& out, const Verdict& v) {
  static constexpr const char* kName = metric::kPendingSince;
  out += std::string("# HELP ") + kName +
         " When each pending item was first seen pending: the reboot, and each service, "
         "container and session.\n# TYPE " +
         kName + " gauge\n";
  if (v.rebootSince)
    out += std::string(kName) + "{kind=\"reboot\"} " + std::to_string(*v.rebootSince) + "\n";
  for (ItemKind kind : kKinds) {
    for (const auto& [name, t] : timesOf(v, kind)) {
      out += std::string(kName) + "{kind=\"" + kindName(kind) + "\",name=\"" + promEscape(name) +
             "\"} " + std::to_string(t) + "\n";
    }
  }
}

}  // namespace

// Builds the object by hand, a field a line. JSON allows no comma after the last field, so exactly
// one call must pass `last`, and a field added at the end has to take that over.
std::string factsJson(const Verdict& v) {
  std::string out = "{\n";
  auto field = [&](const char* name, const std::string& value, bool last = false) {
    out += std::string("  \"") + name + "\": " + value + (last ? "\n" : ",\n");
  };
  field("format", "1");
  field("status", std::to_string(static_cast<int>(v.status)));
  field("status_text", quoted(statusWord(v.status)));
  // Ages are worded as of the check and not as of the present, so the same verdict gives the same
  // text whenever it is written.
  field("summary", quoted(summaryOf(v, v.checkedAt)));
  field("checked_at", std::to_string(v.checkedAt));
  field("last_success_at", orNull(v.lastSuccessAt));
  field("last_run_ok", v.error.empty() ? "true" : "false");
  field("error", v.error.empty() ? "null" : quoted(v.error));
  field("stale_after", std::to_string(v.staleAfter));
  // The status file's derived times: when the reboot and the oldest restart
  // were first seen pending (null: not pending, or not known).
  field("reboot_since", orNull(v.rebootSince));
  field("restarts_since", orNull(v.restartsSince));
  field("kernel", jsonPart(v.kernel, &v.kernelPackage));
  field("microcode", jsonPart(v.microcode));
  field("services", jsonList(namesOf(v, ItemKind::service)));
  field("containers", jsonList(namesOf(v, ItemKind::container)));
  field("sessions", jsonList(namesOf(v, ItemKind::session)));
  field("lines_not_understood", std::to_string(v.notUnderstood));
  field("interpreters_unchecked", textOrNull(v.interpretersUnchecked));
  // Why: each item's outdated files and packages; the packages once each.
  field("pending", jsonPending(v));
  field("packages", jsonPackages(v));
  field("security_items", std::to_string(v.counts.security));
  field("security_since", orNull(v.securitySince));
  // Whether there is a package to name is decided by `securitySince`, so this field and the one
  // before it are null together.
  field("security_package", v.securitySince ? quoted(v.securityPackage) : "null");
  field("plan", jsonPlan(v));
  field("users_own_items", std::to_string(v.counts.usersOwn));
  // The last field depends on `tracked`: without it this one ends the object and takes no comma;
  // with it the comma stays and "since" ends the object.
  field("why_error", textOrNull(v.whyError), !v.tracked);
  if (v.tracked) field("since", jsonSince(v), true);
  return out + "}\n";
}

// Fills the space in order of importance: first the fixed fields, then packages up to a share of
// their own, then pending items until the whole nears kZabbixMax. Names are shortened and files
// are not listed at all, so that a long entry cannot use up the room.
std::string zabbixJson(const Verdict& v) {
  // What every field but the list may take at most: the summary is cut,
  // every other value a number or a word.
  std::string out = "{\n";
  // Adds the comma unconditionally, because "pending_left_out", written by hand at the end, is the
  // last field.
  auto field = [&](const char* name, const std::string& value) {
    out += std::string("  \"") + name + "\": " + value + ",\n";
  };
  field("format", "1");
  field("status", std::to_string(static_cast<int>(v.status)));
  field("status_text", quoted(statusWord(v.status)));
  field("summary", quoted(core::terminalLine(summaryOf(v, v.checkedAt), core::width::kLine)));
  field("checked_at", std::to_string(v.checkedAt));
  field("last_success_at", orNull(v.lastSuccessAt));
  field("last_run_ok", v.error.empty() ? "true" : "false");
  field("stale_after", std::to_string(v.staleAfter));
  field("reboot_since", orNull(v.rebootSince));
  field("restarts_since", orNull(v.restartsSince));
  // Here "services", "containers" and "sessions" are numbers, while factsJson has lists of names
  // under the same keys.
  field("services", std::to_string(v.counts.services));
  field("containers", std::to_string(v.counts.containers));
  field("sessions", std::to_string(v.counts.sessions));
  field("lines_not_understood", std::to_string(v.notUnderstood));
  field("interpreters_checked", v.interpretersUnchecked.empty() ? "true" : "false");
  field("security_items", std::to_string(v.counts.security));
  field("security_since", orNull(v.securitySince));
  field("security_package", v.securitySince
                                ? quoted(core::terminalLine(v.securityPackage, core::width::kField))
                                : "null");
  field("users_own_items", std::to_string(v.counts.usersOwn));
  // The packages behind the items, security ones first, while they fit in
  // their share of the file; the rest counted.
  constexpr std::size_t kPackagesMax = 8 << 10;
  std::string packages;
  std::size_t packagesLeftOut = 0;
  for (const PackageReason& p : v.packages) {
    std::string entry = "{\"name\": " + quoted(core::terminalLine(p.name, core::width::kField)) +
                        ", \"security\": " + orNull(p.security) +
                        ", \"upgraded_at\": " + orNull(p.upgradedAt) +
                        ", \"items\": " + std::to_string(p.items) + "}";
    // The 6 is the separator: a comma, a line break and four spaces. With 8000 bytes used, an
    // entry of 190 makes 8196, over the 8192 allowed, and is left out. From then on all later ones
    // are too, even if they are short enough, so the list is an unbroken start of the packages'
    // order.
    if (packagesLeftOut != 0 || packages.size() + entry.size() + 6 > kPackagesMax) {
      ++packagesLeftOut;
      continue;
    }
    packages += packages.empty() ? "\n    " : ",\n    ";
    packages += entry;
  }
  out += "  \"packages\": [" + packages + (packages.empty() ? "" : "\n  ") + "],\n";
  field("packages_left_out", std::to_string(packagesLeftOut));
  // Each pending item with when it was first seen, while the file stays
  // under its bound; room is kept for the count of the rest and the end.
  constexpr std::size_t kTail = 64;
  std::string pending;
  std::size_t leftOut = 0;
  // Going by kind first puts all services before the containers and those before the sessions,
  // whatever the order of the items.
  for (ItemKind kind : kKinds) {
    for (const PendingItem& i : v.items) {
      if (i.kind != kind) continue;
      std::string item = std::string("{\"kind\": \"") + kindName(kind) + "\", \"name\": " +
                         quoted(core::terminalLine(i.name, core::width::kField)) +
                         ", \"since\": " + orNull(i.since) + "}";
      // As with the packages, the first item that does not fit ends the list. What follows the
      // items, namely the key, the brackets and the closing lines, takes 45 bytes without the
      // count's digits, which kTail's 64 leave room for.
      if (leftOut != 0 || out.size() + pending.size() + item.size() + 4 + kTail > kZabbixMax) {
        ++leftOut;
        continue;
      }
      pending += (pending.empty() ? "\n    " : ",\n    ") + item;
    }
  }
  out += "  \"pending\": [" + pending + (pending.empty() ? "" : "\n  ") + "],\n";
  out += "  \"pending_left_out\": " + std::to_string(leftOut) + "\n}\n";
  return out;
}

std::string factsProm(const Verdict& v) {
  std::string out;
  // The enum's number is published as it is, here and in both JSON forms, so renumbering Status
  // would change what alerts and readers see.
  series(out, metric::kStatus,
         "Restart verdict: 0 all clear, 1 restarts pending, 2 reboot pending, 3 unknown.",
         std::to_string(static_cast<int>(v.status)));
  series(out, metric::kServices, "Services that still run outdated code.",
         std::to_string(v.counts.services));
  series(out, metric::kContainers, "Containers that still run outdated code.",
         std::to_string(v.counts.containers));
  series(out, metric::kSessions, "User sessions that still run outdated code.",
         std::to_string(v.counts.sessions));
  series(out, metric::kNotUnderstood, "Lines of the report that were not understood.",
         std::to_string(v.notUnderstood));
  // The versions only on info series: a newer pending kernel must not start
  // a new status series, which would reset an alert's "for:".
  if (v.kernel.status) {
    // The status and the versions are written only when there is a status; a missing one gives no
    // series, whereas one that is not a single digit gives -1.
    series(out, metric::kKernelStatus,
           "needrestart's kernel status: 0 unknown, 1 current, 2 ABI-compatible upgrade, "
           "3 version upgrade pending; -1 any other value.",
           statusNumber(*v.kernel.status));
    series(out, metric::kKernelInfo, "The running and the expected kernel.", "1",
           versionLabels(v.kernel.current, v.kernel.expected));
  }
  if (v.microcode.status) {
    series(out, metric::kMicrocodeStatus,
           "needrestart's microcode status: 0 unknown, 1 current, 2 obsolete; -1 any other value.",
           statusNumber(*v.microcode.status));
    series(out, metric::kMicrocodeInfo, "The running and the expected microcode.", "1",
           versionLabels(v.microcode.current, v.microcode.expected));
  }
  series(out, metric::kLastRun, "When the last check ran.", std::to_string(v.checkedAt));
  series(out, metric::kLastRunSuccess, "Whether the last check succeeded.",
         v.error.empty() ? "1" : "0");
  // Why, on a series of its own: a reason that changes from one failure to
  // the next must not start the success series anew.
  if (!v.error.empty()) {
    series(out, metric::kLastRunError, "Why the last check failed.", "1",
           "{reason=\"" + promEscape(core::oneLine(v.error, core::width::kLabel)) + "\"}");
  }
  series(out, metric::kInterpretersChecked,
         "Whether needrestart's interpreter scan ran (0: it ran out of time, and scripts went "
         "unchecked).",
         v.interpretersUnchecked.empty() ? "1" : "0",
         v.interpretersUnchecked.empty()
             ? ""
             : "{reason=\"" +
                   promEscape(core::oneLine(v.interpretersUnchecked, core::width::kLabel)) + "\"}");
  // If no successful check is known, the series is absent, so an age computed from it cannot start
  // from a false time.
  if (v.lastSuccessAt) {
    series(out, metric::kLastSuccess, "When the last check that succeeded ran.",
           std::to_string(*v.lastSuccessAt));
  }
  series(out, metric::kStaleAfter, "Age after which the verdict counts as stale.",
         std::to_string(v.staleAfter));
  if (v.tracked) pendingSince(out, v);
  packageSeries(out, v);
  return out;
}

// `now` affects only the summary's ages; the time of the check is printed unchanged. That lets a
// reader show an old verdict with ages as they are at the moment of reading.
std::string bannerHeading(const Verdict& v, std::int64_t now) {
  return "\nRestart verdict (checked " + utcTime(v.checkedAt) + "): " + summaryOf(v, now) + "\n";
}

std::string bannerText(const Verdict& v) {
  std::string out = bannerHeading(v, v.checkedAt);
  std::size_t shown = 0, more = 0;
  // Headings count as lines too. If kBannerLines were 3, one heading with four services would show
  // the heading and two names, then "... and 2 more lines". The first heading line from
  // bannerHeading is not counted.
  auto line = [&](std::string_view text) {
    if (shown == kBannerLines) {
      ++more;
      return;
    }
    out += core::terminalLine(text, core::width::kField) + "\n";
    ++shown;
  };
  auto list = [&](std::string_view heading, ItemKind kind) {
    bool first = true;
    for (const PendingItem& item : v.items) {
      if (item.kind != kind) continue;
      // The heading waits for the first item of its kind, so a kind without items leaves nothing
      // behind.
      if (first) line(heading);
      first = false;
      line(item.name + itemWhy(item));
    }
  };
  list("Services to restart:", ItemKind::service);
  list("Containers to restart:", ItemKind::container);
  list("User sessions to restart:", ItemKind::session);
  // Added directly and not through `line`, which would swallow it, as the limit has been reached
  // by then.
  if (more != 0) out += "... and " + std::to_string(more) + " more lines\n";
  return out;
}

std::string detailsText(std::string_view verdictText, const Verdict& v) {
  std::string out;
  std::size_t shown = 0, more = 0;
  // One limit covers everything below: the lines of `verdictText` come first, and the reasons get
  // what room they leave.
  auto line = [&](std::string_view text) {
    if (shown == kLongOutputLines) {
      ++more;
      return;
    }
    out += core::terminalLine(text, core::width::kLongLine) + "\n";
    ++shown;
  };
  core::forEachLine(verdictText, line);
  // Then why, an item a line: the packages and the versions, the files no
  // package owns; the items of which no file is known, a line a reason.
  bool heading = false;
  // Writes "Why:" once, before the first reason, so the heading is missing when there is nothing
  // to explain.
  auto why = [&](const std::string& text) {
    if (!heading) line("Why:");
    heading = true;
    line(text);
  };
  // Counts items per reason, so that many items with the same cause take one line: three of them
  // give "3 items with no outdated file named: " and the reason. The map puts the reasons in
  // alphabetical order. An item with neither files nor a reason is not mentioned.
  std::map<std::string, std::size_t> unexplained;
  for (const PendingItem& item : v.items) {
    if (item.files.empty()) {
      if (!item.noFiles.empty()) ++unexplained[item.noFiles];
      continue;
    }
    why(item.name + ": " + itemDetails(item));
  }
  for (const auto& [reason, n] : unexplained) {
    why(std::to_string(n) + (n == 1 ? " item" : " items") +
        " with no outdated file named: " + reason);
  }
  if (!v.whyError.empty()) line("Not everything behind them could be read: " + v.whyError);
  // In a monitoring plugin's output a "|" starts the performance data, so one inside a name or a
  // path would cut the text short there. "a|b" becomes "a!b". This must come after the last text
  // from outside has been added.
  std::replace(out.begin(), out.end(), '|', '!');
  if (more != 0) out += "... and " + std::to_string(more) + " more lines\n";
  return out;
}

std::string fleetRecords(const Verdict& v) {
  // The counts at the end take less than this.
  constexpr std::size_t kCounts = 1 << 10;
  std::string out;
  // Adds a record only if it leaves kCounts free, and tells the caller whether it did. A refusal
  // does not end the list: a shorter record later may still fit, unlike in zabbixJson.
  auto fits = [&](const std::string& line) {
    if (out.size() + line.size() > kFleetRecordsMax - kCounts) return false;
    out += line;
    return true;
  };
  std::vector<const PendingItem*> oldest;
  for (const PendingItem& item : v.items) oldest.push_back(&item);
  // Items without a known time count as the newest and go last, and stability keeps the verdict's
  // order among equals. Only pointers are sorted, so the verdict itself stays as it is.
  std::stable_sort(oldest.begin(), oldest.end(), [](const PendingItem* a, const PendingItem* b) {
    return a->since.value_or(INT64_MAX) < b->since.value_or(INT64_MAX);
  });
  // The result of `fits` is dropped on purpose, since the totals by kind at the end show how many
  // items there are in all. An unknown time is sent as an empty value.
  for (std::size_t i = 0; i < oldest.size() && i < kFleetItems; ++i) {
    const PendingItem& item = *oldest[i];
    (void)fits(record(metric::kPendingSince, item.since ? std::to_string(*item.since) : "",
                      {{"kind", kindName(item.kind)}, {"name", item.name}}));
  }
  std::size_t packagesLeft = 0;
  for (const PackageReason& p : v.packages) {
    std::string line = record(metric::kPendingPackageInfo, "1",
                              {{"package", p.name},
                               {"installed_version", p.installedVersion},
                               {"security", securityWord(p.security)}});
    // The upgrade time joins the same string, so a package's two records are taken or refused
    // together, and a refused package counts once.
    if (p.upgradedAt) {
      line += record(metric::kPendingPackageUpgraded, std::to_string(*p.upgradedAt),
                     {{"package", p.name}});
    }
    if (!fits(line)) ++packagesLeft;
  }
  std::size_t pairsLeft = 0;
  for (const PendingItem& item : v.items) {
    std::set<std::string> named;
    for (const FileReason& f : item.files) {
      // One record for each package of an item, as in packageSeries, but limited by size and not
      // by a number of pairs.
      if (!f.package || !named.insert(*f.package).second) continue;
      std::string line = record(metric::kPackageItemInfo, "1",
                                {{"package", *f.package},
                                 {"kind", kindName(item.kind)},
                                 {"name", item.name},
                                 {"running_version", f.runningVersion},
                                 {"installed_version", f.installedVersion},
                                 {"security", securityWord(f.security)}});
      if (!fits(line)) ++pairsLeft;
    }
  }
  // These skip `fits` and use the 1024 bytes it kept free, so the totals are there even when the
  // lists above filled their space.
  out += record(metric::kServices, std::to_string(v.counts.services));
  out += record(metric::kContainers, std::to_string(v.counts.containers));
  out += record(metric::kSessions, std::to_string(v.counts.sessions));
  // Adds the packages that did not fit here to `packagesMore`, the number the verdict already
  // carries.
  out += record(metric::kPendingPackagesLeftOut, std::to_string(packagesLeft + v.packagesMore));
  out += record(metric::kPackageItemsLeftOut, std::to_string(pairsLeft));
  out += v.whyError.empty() ? record(metric::kWhyComplete, "1")
                            : record(metric::kWhyComplete, "0",
                                     {{"reason", core::oneLine(v.whyError, core::width::kField)}});
  return out;
}

}  // namespace verdict
