/*
 * Finds the mounted volume that holds a path and answers questions about it. The constructor does
 * the search and keeps just the mount point; each query then asks again with that mount point, so
 * no answer is stored in the object. Construction either sets m_data or throws, which is why the
 * queries use it without a null check.
 */
#include "setup/platform/FileSystemVolume.h"

#include <cerrno>
#include <stdexcept>

#include "compat/Volumes.h"
#include "setup/platform/SystemFolders.h"

namespace {

[[noreturn]] void ThrowNoVolume(const FileSystemPath& path)
{
    throw std::runtime_error("Unable to locate volume for path. Please verify that path " + path.GetString() +
                             " is a valid path. Please ensure that if any intermediate directories exist, "
                             "they are valid directories and not files/symlinks");
}

}  // namespace

FileSystemVolume::FileSystemVolume(const FileSystemPath& path)
{
    const std::string& text = path.GetString();
    if (text.empty() || text[0] != '/')
        ThrowNoVolume(path);
    FileSystemPath current = path;
    compat::MountEntry entry;
    for (;;) {
        const int error = compat::FindMount(current.GetString(), entry);
        if (error == 0)
            break;
        // A path that does not exist yet still belongs to a volume, so a missing or overlong one
        // is retried with its parent: "/Data/new/app" leads to "/Data/new", then "/Data". Other
        // errors throw at once, naming the path as it was given, not the parent reached.
        if (error != ENOENT && error != ENAMETOOLONG)
            ThrowNoVolume(path);
        FileSystemPath parent = current.GetParent();
        // The root is its own parent, so the search ends here instead of looping.
        if (parent.GetString() == current.GetString())
            ThrowNoVolume(path);
        current = parent;
    }
    m_data = std::make_shared<FileSystemVolumeData>();
    m_data->mountPoint = FileSystemPath(entry.mountPoint);
}

bool FileSystemVolume::IsCaseSensitive(bool& caseSensitive) const
{
    // The local flag keeps the caller's variable unchanged when the query fails.
    bool flag = false;
    if (!compat::IsCaseSensitive(m_data->mountPoint.GetString(), flag))
        return false;
    caseSensitive = flag;
    return true;
}

bool FileSystemVolume::IsWritable(bool& writable) const
{
    bool flag = false;
    if (!compat::IsWritable(m_data->mountPoint.GetString(), flag))
        return false;
    writable = flag;
    return true;
}

bool FileSystemVolume::GetFileSystemType(std::string& type) const
{
    // The file system type was not kept at construction, so the mount is looked up again and the
    // call fails if that lookup does.
    compat::MountEntry entry;
    if (compat::FindMount(m_data->mountPoint.GetString(), entry) != 0)
        return false;
    type = entry.fsType;
    return true;
}

bool FileSystemVolume::GetFreeSpace(std::uint64_t& bytes) const
{
    std::uint64_t free = 0;
    if (!compat::GetFreeBytes(m_data->mountPoint.GetString(), free))
        return false;
    bytes = free;
    return true;
}

bool FileSystemVolume::IsRemovable(bool& removable) const
{
    removable = IsRemovableVolumeAt(m_data->mountPoint);
    return true;
}

bool FileSystemVolume::IsLocalDevice(bool& local) const
{
    compat::MountEntry entry;
    if (compat::FindMount(m_data->mountPoint.GetString(), entry) != 0)
        return false;
    local = compat::IsLocalDevice(entry);
    return true;
}
