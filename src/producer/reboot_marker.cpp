#include "producer/reboot_marker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "core/each_line.h"
#include "core/file_io.h"
#include "core/parse_int.h"
#include "producer/safe_files.h"

namespace producer {

namespace {

constexpr char kMarker[] = "reboot-required";
constexpr char kPackages[] = "reboot-required.pkgs";
// In the runtime directory: which of those files this producer made.
constexpr char kNote[] = "reboot-marker";
// As update-notifier words it; tools only look for the file.
constexpr char kText[] = "*** System restart required ***\n";
constexpr std::string_view kPackage = "restart-verdict";
constexpr char kPackageLine[] = "restart-verdict\n";

// A file, as the one this producer made. Its device and inode tell it from
// another file while it exists, and its change time from a later file that
// got the same inode number once it was gone; a file another program wrote
// to or touched since has a new change time, and is no longer this
// producer's alone.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t changedSec = 0;
  std::int64_t changedNsec = 0;
  bool operator==(const Identity&) const = default;
};

std::optional<Identity> identityOf(int dir, const char* name) {
  struct stat st {};
  if (fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return Identity{st.st_dev, st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

// What this producer made: the marker, the package list, or a line added to
// another program's list (which stays that program's).
struct Note {
  std::optional<Identity> marker, packages;
  bool lineAdded = false;
};

Note readNote(int runtime) {
  Note note;
  std::string text;
  if (!core::readRegularFile(runtime, kNote, text, 4096)) return note;
  core::forEachLine(text, [&](std::string_view line) {
    std::size_t space = line.find(' ');
    std::string_view what = line.substr(0, space);
    if (what == "line") note.lineAdded = true;
    if (space == std::string_view::npos) return;
    Identity id;
    std::string_view rest = line.substr(space + 1);
    auto number = [&](auto& field) {
      std::string_view word = rest.substr(0, rest.find(' '));
      rest.remove_prefix(std::min(rest.size(), word.size() + 1));
      auto n = core::parseInt<std::remove_reference_t<decltype(field)>>(word);
      if (n) field = *n;
      return n.has_value();
    };
    if (!number(id.dev) || !number(id.ino) || !number(id.changedSec) || !number(id.changedNsec)) {
      return;
    }
    if (what == "marker") note.marker = id;
    if (what == "packages") note.packages = id;
  });
  return note;
}

Failure writeNote(int runtime, const Note& note) {
  std::string text;
  auto line = [&](const char* what, const std::optional<Identity>& id) {
    if (!id) return;
    text += std::string(what) + " " + std::to_string(id->dev) + " " + std::to_string(id->ino) +
            " " + std::to_string(id->changedSec) + " " + std::to_string(id->changedNsec) + "\n";
  };
  line("marker", note.marker);
  line("packages", note.packages);
  if (note.lineAdded) text += "line\n";
  if (text.empty()) {
    if (unlinkat(runtime, kNote, 0) != 0 && errno != ENOENT) {
      return Failure(core::errorText("cannot remove the reboot marker's note", errno));
    }
    return {};
  }
  return replaceFile(runtime, kNote, ".reboot-marker.", text);
}

// `name` as this producer's own file holding `text`, unless another program's
// file is there; `id` keeps which file that is.
Failure place(int dir, const char* name, std::string_view text, std::optional<Identity>& id) {
  if (id && identityOf(dir, name) == id) return {};
  id.reset();
  bool placed = false;
  if (Failure why = placeNewFile(dir, name, std::string(".") + name + ".", text, placed))
    return why;
  if (placed) id = identityOf(dir, name);
  return {};
}

// The package list's lines, and whether it holds this producer's line:
// empty when there is no list.
struct PackageList {
  std::string text;
  bool ours = false;  // a "restart-verdict" line is in it
};

PackageList readPackages(int dir) {
  PackageList list;
  if (!core::readRegularFile(dir, kPackages, list.text, 1 << 16)) list.text.clear();
  core::forEachLine(list.text, [&](std::string_view line) {
    if (line == kPackage) list.ours = true;
  });
  return list;
}

// The list without one line of this producer's, and whether another
// package's line is left in it.
std::string withoutOwnLine(std::string_view text, bool& othersListed) {
  std::string rest;
  bool dropped = false;
  othersListed = false;
  core::forEachLine(text, [&](std::string_view line) {
    if (!dropped && line == kPackage) {
      dropped = true;
      return;
    }
    if (!line.empty()) othersListed = true;
    rest.append(line).push_back('\n');
  });
  return rest;
}

// Another program's package list gets this producer's line, once, the way
// packages add theirs: appended.
Failure addLine(int dir, Note& note) {
  if (note.packages || note.lineAdded) return {};
  if (readPackages(dir).ours) {  // added before the note was lost, or kept from a list of ours
    note.lineAdded = true;
    return {};
  }
  core::Fd fd(openat(dir, kPackages, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return Failure(core::errorText(std::string("cannot add to ") + kPackages, fd ? EINVAL : errno));
  }
  if (!core::writeAll(fd.get(), kPackageLine) || fsync(fd.get()) != 0) {
    return Failure(core::errorText(std::string("cannot add to ") + kPackages, errno));
  }
  note.lineAdded = true;
  return {};
}

// Removes `name` only while it is the file this producer made.
void takeBack(int dir, const char* name, std::optional<Identity>& id) {
  if (id && identityOf(dir, name) == id) unlinkat(dir, name, 0);
  id.reset();
}

// Takes this producer's line out of the package list, whoever made the
// list: a list of its own that holds nothing else goes, any other keeps
// every other line. `othersListed`: another package still wants the reboot.
Failure takeBackLine(int dir, Note& note, bool& othersListed) {
  PackageList list = readPackages(dir);
  std::string rest = withoutOwnLine(list.text, othersListed);
  bool added = note.packages || note.lineAdded;
  bool own = note.packages && identityOf(dir, kPackages) == note.packages;
  note.packages.reset();
  note.lineAdded = false;
  if (!added || !list.ours) return {};
  if (own && !othersListed) {
    if (unlinkat(dir, kPackages, 0) != 0 && errno != ENOENT) {
      return Failure(core::errorText(std::string("cannot remove ") + kPackages, errno));
    }
    return {};
  }
  return replaceFile(dir, kPackages, std::string(".") + kPackages + ".", rest);
}

}  // namespace

bool parseRebootMarker(std::string_view word, RebootMarker& marker) {
  if (word == "no") {
    marker = RebootMarker::no;
  } else if (word == "reboot") {
    marker = RebootMarker::reboot;
  } else if (word == "restarts") {
    marker = RebootMarker::restarts;
  } else {
    return false;
  }
  return true;
}

std::optional<bool> markerWanted(RebootMarker marker, const verdict::Verdict& v) {
  using verdict::Part;
  if (marker == RebootMarker::no) return false;
  bool reboot = v.kernel.state == Part::reboot || v.microcode.state == Part::reboot;
  bool unclear = v.kernel.state == Part::unknown || v.microcode.state == Part::unknown;
  std::size_t items = v.counts.services + v.counts.containers + v.counts.sessions;
  bool wanted = reboot || (marker == RebootMarker::restarts && items > v.counts.usersOwn);
  // A marker made for restarts that are done goes, whatever the kernel's
  // status; one for a reboot still pending stays (unknown is not done).
  if (!wanted && unclear && v.rebootSince) return std::nullopt;
  return wanted;
}

// applyRebootMarker, without the context of its failures.
static Failure applyMarker(const std::string& path, int runtime, bool wanted) {
  Note note = readNote(runtime);
  // Nothing to mark and nothing of this producer's to take back: the
  // directory is not even opened.
  if (!wanted && !note.marker && !note.packages && !note.lineAdded) return {};
  core::Fd fd;
  if (Failure why = openOwnDirectory(path, false, fd)) return why;
  int dir = fd.get();
  if (wanted) {
    if (Failure why = place(dir, kMarker, kText, note.marker)) return why;
    if (Failure why = place(dir, kPackages, kPackageLine, note.packages)) return why;
    if (!note.packages) {
      if (Failure why = addLine(dir, note)) return why;
    }
  } else {
    bool othersListed = false;
    if (Failure why = takeBackLine(dir, note, othersListed)) return why;
    // A marker another package's line still asks for stays: the reboot is
    // that package's now.
    if (othersListed) {
      note.marker.reset();
    } else {
      takeBack(dir, kMarker, note.marker);
    }
  }
  return writeNote(runtime, note);
}

Failure applyRebootMarker(const std::string& path, int runtime, bool wanted) {
  return applyMarker(path, runtime, wanted).within("cannot mark the reboot");
}

}  // namespace producer
