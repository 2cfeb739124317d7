#pragma once
// The file calls a program makes, in their order: this file puts its own
// fsync, rename, renameat, mkdirat, symlinkat, unlink, unlinkat and write in
// front of the C library's (linked into a test program, or preloaded into
// another program), so that the code under test calls them. Each call that
// succeeded on a path below a chosen folder is handed as one text to a
// listener: "<call> <path>" with the path below the folder ("rename <from>
// -> <to>"; unlinkat of a folder is "rmdir"). Nothing else changes: the
// calls go straight to the kernel.
#include <string>

namespace filecalls {

using Listener = void (*)(const std::string& call);

// From now on the calls below `folder` (a real path: the calls are noted by
// the real paths of their descriptors) go to `listener`; null stops it.
void Listen(const std::string& folder, Listener listener);

}  // namespace filecalls
