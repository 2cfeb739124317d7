#pragma once
// A path's components, split at "/". Empty components (from a leading,
// trailing or doubled "/") never appear. Whether "." components go too is
// the caller's choice: a caller that compares paths as the system reads them
// drops them; a caller that must refuse a path holding one keeps them, so it
// can see it. ".." is always kept: only the file system knows what it names.
#include <string>
#include <vector>

namespace compat {

enum class DotComponents { Keep, Drop };

std::vector<std::string> Components(const std::string& path, DotComponents dots);

}  // namespace compat
