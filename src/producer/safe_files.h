// File work for code that runs as root: everything relative to a directory
// held by descriptor, never through a link, new files created exclusively
// and synced before they are renamed into place.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/file_io.h"
#include "producer/failure.h"

namespace producer {

// Opens the directory at absolute `path` one component at a time, refusing
// a symbolic link anywhere on the way. With `create`, a missing last
// component is made with mode 0755.
Failure openDirectory(const std::string& path, bool create, core::Fd& dir);

// Refuses a directory that another user could change: it must belong to this
// process's user and be writable by nobody else.
Failure checkOwnDirectory(int dir, std::string_view path);

// openDirectory, then checkOwnDirectory: a directory root may write in.
Failure openOwnDirectory(const std::string& path, bool create, core::Fd& dir);

// Creates `name` in `dir` exclusively (a link or any file already there
// fails), with `mode` set on the descriptor, writes `data` and syncs it.
Failure writeNewFile(int dir, const std::string& name, std::string_view data, mode_t mode = 0644);

// Replaces `name` in `dir` by a file holding `data`, with `mode`: written
// under a temporary name starting with `tmpPrefix`, synced, renamed over
// `name`, and the directory synced.
Failure replaceFile(int dir, const std::string& name, std::string_view tmpPrefix,
                    std::string_view data, mode_t mode = 0644);

// Places a file holding `data` at `name` in `dir` whole, and only if nothing
// is there: written under a temporary name starting with `tmpPrefix`,
// synced, and renamed without replacing. `placed` says whether it was;
// something already there is no failure.
Failure placeNewFile(int dir, const std::string& name, std::string_view tmpPrefix,
                     std::string_view data, bool& placed);

// Points the symbolic link `name` in `dir` at `target` in one rename.
Failure replaceSymlink(int dir, const std::string& name, const std::string& target);

// The target of the symbolic link `name` in `dir`; empty if there is none.
std::string linkTarget(int dir, const std::string& name);

// The names in a directory, without "." and "..".
std::vector<std::string> directoryEntries(int dir);

// Removes `name` from `dir`, a directory with all it holds, without
// following links; quiet when it is already gone.
void removeTree(int dir, const std::string& name);

// Syncs a directory, so that the renames in it survive a power cut.
Failure syncDirectory(int dir, std::string_view path);

}  // namespace producer
