#pragma once
// Text-level file operations. They never throw on a file-system failure and
// never follow a symbolic link where a swapped link could redirect them.

#include "compat/FolderFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace fileops {

// Owns one open descriptor (-1 for none) and closes it when it goes.
using Fd = compat::Fd;

// The C library's directory-name rule: /a/b gives /a, /a gives /, / gives /,
// a bare name gives ".".
std::string ParentText(const std::string& path);

// Creates one folder with `mode`. With `inherit`, the mode is set again on
// the new folder itself (so the creation mask does not apply; failing that
// the folder is removed and the result is false), then the folder takes the
// owner and group of its parent when they can be read.
bool CreateDirectoryAt(const std::string& path, mode_t mode, bool inherit);

// Removes the folder at `path` with its contents without following any
// symbolic link: a link inside the tree is removed as a link, and a path
// that is a link, a file or nothing is left alone. True unless a folder
// could not be read; the first entry that cannot be removed stops the
// removal and leaves its folder in place.
bool RemoveTree(const std::string& path);

// Removes the folder `name` below the open folder `parentFd` (AT_FDCWD with a
// whole path) as RemoveTree does; a link or file at `name` is left alone.
// Every step goes through descriptors, so a folder swapped for a link
// between listing and opening is never entered.
bool RemoveTreeAt(int parentFd, const char* name);

// Opens a regular file for reading (its status in `st`); -1 for anything else.
int OpenRegularFile(const std::string& path, struct stat& st);

// Copies the regular file `source` to a new file `name` below the open folder
// `dirFd` (AT_FDCWD with a whole path), never through a link at `name`: data,
// permission bits (set-id bits only for the same owner or group) and dates.
// Nothing is left at `name` when it fails; an existing `name` fails.
bool CopyRegularFileAt(const std::string& source, int dirFd, const std::string& name);

// The same copy made durable, for a copy a later run depends on: written to
// a new file beside `name`, synced, then renamed over `name` (a file or a
// link there is replaced, never written through), so that `name` holds the
// old file or the whole new one whatever moment the system stops. The
// caller syncs the folder to make the new name itself durable. On failure
// nothing of the copy is left and errno tells why.
bool CopyRegularFileDurablyAt(const std::string& source, int dirFd, const std::string& name);

// "." or "..".
bool IsDotEntry(const char* name);

// Whether a listed entry is a folder (never through a link), asking the file
// system when the listing does not say.
bool IsFolderEntry(int dirFd, const struct dirent* entry);

// Copies everything `in` still has to read into `out`, going on after an
// interrupted call; false on the first read or write that fails.
bool CopyData(int in, int out);

}  // namespace fileops
