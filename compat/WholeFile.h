#pragma once
// Files read and written whole. Reading takes only a regular file (a FIFO or
// device put at the path never blocks the reader). Writing sends the new
// contents to a fresh file beside the target, which is then renamed over it:
// a reader sees the old file or the new one, never half of one, and a
// symbolic link at the path is replaced by the new file, not written through.
#include <sys/types.h>
#include <cstddef>
#include <string>

namespace compat {

// The contents of the regular file at `path` (links followed). False when it
// is not a regular file, cannot be read, or is larger than `maxSize`.
bool ReadRegularFile(const std::string& path, std::string& out, std::size_t maxSize = 16u << 20);

// The same for a file that may be another user's: a symbolic link at the
// path's last component is not followed, and at most `maxSize` + 1 bytes
// are read whatever the file claims.
bool ReadPlainFileNoFollow(const std::string& path, std::string& out, std::size_t maxSize);

// Replaces (or creates) the file at `path` with `bytes`. A regular file that
// was there keeps its owner and mode; a new file gets `mode`. False, with
// nothing changed, when the path is a folder, the folder cannot take a new
// file, or writing fails.
bool ReplaceFileContents(const std::string& path, const std::string& bytes, mode_t mode = 0644);

}  // namespace compat
