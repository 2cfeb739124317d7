#pragma once

#include <sys/types.h>

#include <string>

// Text-level file operations. They never throw on a file-system failure and
// never follow a symbolic link where a swapped link could redirect them.
namespace fileops {

// The C library's directory-name rule: /a/b gives /a, /a gives /, / gives /,
// a bare name gives ".".
std::string ParentText(const std::string& path);

// Creates one folder with `mode`. With `inherit`, the mode is set again on
// the new folder itself (so the creation mask does not apply; failing that
// the folder is removed and the result is false), then the folder takes the
// owner and group of its parent when they can be read.
bool CreateDirectoryAt(const std::string& path, mode_t mode, bool inherit);

} // namespace fileops
