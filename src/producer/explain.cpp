#include "producer/explain.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>

#include "core/each_line.h"
#include "core/file_io.h"
#include "core/parse_int.h"
#include "producer/needrestart_reasons.h"
#include "producer/process_files.h"

namespace producer {

namespace {

using verdict::ItemKind;

void note(std::string& whyError, const std::string& why) {
  if (why.empty() || whyError.find(why) != std::string::npos) return;
  whyError = whyError.empty() ? why : whyError + "; " + why;
}

// Users by uid, as /etc/passwd names them.
std::map<uid_t, std::string> readUsers(const std::string& passwd) {
  std::map<uid_t, std::string> users;
  std::string text;
  if (!core::readRegularFile(AT_FDCWD, passwd, text, 16 << 20)) return users;
  core::forEachLine(text, [&](std::string_view line) {
    std::size_t c1 = line.find(':');
    std::size_t c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
    std::size_t c3 = c2 == std::string_view::npos ? c2 : line.find(':', c2 + 1);
    if (c3 == std::string_view::npos) return;
    std::optional<uid_t> uid = core::parseInt<uid_t>(line.substr(c2 + 1, c3 - c2 - 1));
    if (uid) users.emplace(*uid, std::string(line.substr(0, c1)));
  });
  return users;
}

// Whether `pid` runs in the host's own root, whose package database this
// check reads (a container's files are its own).
bool inHostRoot(pid_t pid, const std::string& proc) {
  struct stat root {
  }, host{};
  return stat((proc + "/" + std::to_string(pid) + "/root/.").c_str(), &root) == 0 &&
         stat("/", &host) == 0 && root.st_dev == host.st_dev && root.st_ino == host.st_ino;
}

// The files of one item: each process's outdated mappings and the files
// needrestart named (its scripts, which are in no map), each once.
std::vector<std::string> filesOf(const std::vector<pid_t>& pids, const Reasons& reasons,
                                 const ExplainPlaces& places, std::string& whyError,
                                 bool& otherRoot) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  auto add = [&](const std::string& path) {
    if (files.size() < kMaxFilesOfItem && seen.insert(path).second) files.push_back(path);
  };
  for (pid_t pid : pids) {
    if (!inHostRoot(pid, places.proc)) {
      // Gone, or in a root of its own: the maps cannot say which file it is.
      struct stat st {};
      if (stat((places.proc + "/" + std::to_string(pid)).c_str(), &st) == 0) otherRoot = true;
    }
    std::vector<std::string> mapped;
    if (outdatedFiles(pid, mapped, places.proc)) {
      for (const std::string& path : mapped) add(path);
    } else {
      note(whyError, "a process ended before its maps were read");
    }
    for (const std::string& path : reasons.outdated.at(pid).named) add(path);
  }
  return files;
}

// Whether `path` belongs to `uid` on the host, by its owner, without
// following a link.
bool ownedBy(const std::string& path, uid_t uid) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

// Each package's installed version, the upgrade that left the old one
// running, and whether a security origin published it.
struct PackageFacts {
  std::map<std::string, std::string> installed;
  std::map<std::string, Upgrade> upgrades;
  std::set<std::string> security;
  bool securityKnown = false;
};

PackageFacts packageFacts(const RecordPlaces& records, const std::set<std::string>& packages,
                          std::string& whyError) {
  PackageFacts f;
  if (packages.empty()) return f;
  note(whyError, installedVersions(records, packages, f.installed));
  note(whyError, lastUpgrades(records, f.installed, f.upgrades));
  note(whyError, securityPublished(records, f.installed, f.securityKnown, f.security));
  return f;
}

void describe(verdict::FileReason& file, const PackageFacts& f) {
  if (!file.package) return;
  auto v = f.installed.find(*file.package);
  if (v == f.installed.end()) return;
  file.installedVersion = v->second;
  if (auto u = f.upgrades.find(*file.package); u != f.upgrades.end()) {
    file.runningVersion = u->second.from;
    file.upgradedAt = u->second.at;
  }
  if (f.securityKnown) file.security = f.security.count(*file.package) != 0;
}

// The package of the kernel that is to run: its image, by the version the
// report expects.
void explainKernel(verdict::Verdict& v, const RecordPlaces& records, std::string& whyError) {
  if (v.kernel.state != verdict::Part::reboot || v.kernel.expected.empty()) return;
  std::string package = "linux-image-" + v.kernel.expected;
  PackageFacts f = packageFacts(records, {package}, whyError);
  auto installed = f.installed.find(package);
  if (installed == f.installed.end()) return;
  v.kernelPackage.name = package;
  v.kernelPackage.installedVersion = installed->second;
  if (auto u = f.upgrades.find(package); u != f.upgrades.end()) {
    v.kernelPackage.runningVersion = u->second.from;
    v.kernelPackage.upgradedAt = u->second.at;
  }
  if (f.securityKnown) v.kernelPackage.security = f.security.count(package) != 0;
}

}  // namespace

void explain(verdict::Verdict& v, std::string_view said, bool saidCut,
             const ExplainPlaces& places) {
  if (saidCut) note(v.whyError, "needrestart's reasons were cut at their bound");
  explainKernel(v, places.records, v.whyError);
  if (v.items.empty()) return;
  if (said.find("] #") == std::string_view::npos) {
    note(v.whyError, "needrestart gave no reasons on standard error");
  }
  Reasons reasons = parseReasons(said);
  std::map<uid_t, std::string> users = readUsers(places.passwd);
  std::vector<std::vector<pid_t>> pids = processesOf(reasons, v.items, users);

  std::set<std::string> paths;
  for (std::size_t i = 0; i < v.items.size(); ++i) {
    verdict::PendingItem& item = v.items[i];
    if (pids[i].empty()) {
      item.noFiles = "needrestart named no process of it in its reasons";
      continue;
    }
    bool otherRoot = false;
    std::vector<std::string> files = filesOf(pids[i], reasons, places, v.whyError, otherRoot);
    if (item.kind == ItemKind::container || otherRoot) {
      item.noFiles = "its files are a container's, whose package database is not read";
      continue;
    }
    if (files.empty()) item.noFiles = "no outdated file was found in the maps of its processes";
    for (const std::string& path : files) {
      item.files.push_back({path, std::nullopt, "", "", std::nullopt, std::nullopt});
      paths.insert(path);
    }
  }

  std::map<std::string, std::optional<std::string>> owners;
  note(v.whyError, fileOwners(places.records, {paths.begin(), paths.end()}, owners));
  std::set<std::string> packages;
  for (const auto& [path, owner] : owners) {
    if (owner) packages.insert(*owner);
  }
  PackageFacts facts = packageFacts(places.records, packages, v.whyError);

  std::map<std::string, verdict::PackageReason> byName;
  for (verdict::PendingItem& item : v.items) {
    std::set<std::string> ofItem;
    bool security = false;
    for (verdict::FileReason& file : item.files) {
      file.package = owners[file.path];
      describe(file, facts);
      security = security || file.security == true;
      if (!file.package) continue;
      ofItem.insert(*file.package);
      verdict::PackageReason& p = byName[*file.package];
      p.name = *file.package;
      p.installedVersion = file.installedVersion;
      p.runningVersion = file.runningVersion;
      p.upgradedAt = file.upgradedAt;
      p.security = file.security;
    }
    for (const std::string& name : ofItem) ++byName[name].items;
    if (security) ++v.counts.security;
    // A session only its user's own files hold up (files the user owns, or
    // that no package owns): that user's doing, named so, and never a
    // reason for root to reboot.
    std::size_t at = item.name.find(" @ ");
    if (item.kind == ItemKind::session && at != std::string::npos && !item.files.empty()) {
      std::string user = item.name.substr(0, at);
      std::optional<uid_t> uid;
      for (const auto& [id, name] : users) {
        if (name == user) uid = id;
      }
      bool own =
          std::all_of(item.files.begin(), item.files.end(), [&](const verdict::FileReason& f) {
            return !f.package || (uid && ownedBy(f.path, *uid));
          });
      if (own) {
        item.usersOwn = user;
        ++v.counts.usersOwn;
      }
    }
  }
  for (auto& [name, p] : byName) v.packages.push_back(std::move(p));
  // Security updates first, then by how many items each holds up.
  std::stable_sort(v.packages.begin(), v.packages.end(),
                   [](const verdict::PackageReason& a, const verdict::PackageReason& b) {
                     if ((a.security == true) != (b.security == true)) return a.security == true;
                     return a.items > b.items;
                   });
}

}  // namespace producer
