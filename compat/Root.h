#pragma once
// The root folder under which every system folder lies (macOS layout).
#include <string>
#include <string_view>

namespace compat {

// ZCOMPAT_ROOT, default "/". Always absolute, without trailing "/" (except "/").
std::string RootFolder();

// True when the root is the real "/".
bool RootIsSystemRoot();

// An absolute path in the macOS layout ("/Library/Fonts") placed under the root.
std::string UnderRoot(std::string_view absolutePath);

}  // namespace compat
