#pragma once

// The file operations beyond FileSystemPath's own members (those are
// declared in FileSystemPath.h and defined in FileOperations.cpp).
#include "setup/platform/FileSystemPath.h"

// The folder for temporary items: "/tmp". Always true.
bool GetTemporaryFolder(FileSystemPath& path);

// Creates a new, uniquely named folder "/tmp/.tempdirXXXXXXXX" (mode 0700).
bool CreateTemporaryDirectory(FileSystemPath& path);

// Copies a file, or a folder with its whole contents (links stay links), to
// a destination that must not exist yet.
bool CopyFileSystemItem(const FileSystemPath& source, const FileSystemPath& destination);
