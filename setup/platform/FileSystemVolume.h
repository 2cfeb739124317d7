#pragma once
// The mounted volume that holds a path (found from its nearest existing folder).
#include <cstdint>
#include <memory>
#include <string>

#include "setup/platform/FileSystemPath.h"

class FileSystemVolume {
public:
    struct FileSystemVolumeData {
        FileSystemPath mountPoint;
    };

    // Throws std::runtime_error when the path has no volume (empty, relative,
    // or running through a file).
    explicit FileSystemVolume(const FileSystemPath& path);

    const FileSystemPath& GetMountPoint() const { return m_data->mountPoint; }

    // Each answers false (out value untouched) when the volume cannot be read.
    bool IsCaseSensitive(bool& caseSensitive) const;
    bool IsWritable(bool& writable) const;
    bool GetFileSystemType(std::string& type) const;
    bool GetFreeSpace(std::uint64_t& bytes) const;
    bool IsRemovable(bool& removable) const;
    bool IsLocalDevice(bool& local) const;

private:
    std::shared_ptr<FileSystemVolumeData> m_data;
};
