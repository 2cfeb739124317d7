#pragma once
// One POSIX path as UTF-8 text, and the questions the installer asks about it.
#include <sys/types.h>
#include <cstdint>
#include <string>
#include <vector>

class FileSystemPath;

// Folder-walk callback: (entry, flags, context) -> 0 go on, 1 stop, 2 skip folder.
using FileSystemWalkCallback = int (*)(const FileSystemPath& entry, std::uint32_t flags, void* context);
inline constexpr std::uint32_t kWalkEntryFile = 0;
inline constexpr std::uint32_t kWalkEntryFolder = 0x80000000u;
inline constexpr std::uint32_t kWalkFolderDone = 0x80000001u;

class FileSystemPath {
public:
    FileSystemPath() = default;
    // Trailing "/" characters are dropped while the text is longer than one.
    FileSystemPath(const std::string& text);  // NOLINT: a path is its text
    FileSystemPath(const char* text);         // NOLINT

    const std::string& GetString() const { return m_path; }
    std::string GetPathString() const { return m_path; }
    bool GetPath(std::string& out) const;

    // dirname(3) of the text; throws std::runtime_error when it yields nothing.
    FileSystemPath GetParent() const;
    // basename(3) of the text; throws std::runtime_error when it yields nothing.
    std::string GetBaseName() const;
    FileSystemPath GetBaseNamePath() const;

    // Adds one component in place (an empty path first becomes the working
    // directory). Not normalised afterwards.
    FileSystemPath& Append(const std::string& component);
    FileSystemPath MakeAbsolute() const;
    static FileSystemPath GetCurrentDirectory();
    bool SetCurrentDirectory() const;
    // Replaces everything from the last "." of the whole text; always true.
    bool ReplaceExtension(const std::string& extension);
    // 0 usable, 2 too long (1024 bytes, or a component of 256), 3 empty/relative.
    int CheckLimits() const;

    // Queries on the file's own status (links are not followed).
    bool Exists() const;
    bool IsDirectory(bool& isDirectory) const;
    bool IsSymbolicLink(bool& isLink) const;
    bool GetFileSize(std::uint64_t& size) const;
    bool GetOwner(uid_t& uid, gid_t& gid) const;

    // Whether both paths name the same object (existing parts by identity, the
    // missing rest by text under the volume's case rule). Throws std::runtime_error
    // when a side has no existing prefix.
    bool Equals(const FileSystemPath& other) const;
    bool NotEquals(const FileSystemPath& other) const { return !Equals(other); }
    // Whether the path is the mount point of its volume; volume errors pass through.
    bool IsVolumeRoot(bool& isRoot) const;

    // File operations (defined with the file-operation code).
    bool CreateDirectory(mode_t mode, bool inherit) const;
    bool CreateDirectories(mode_t mode, bool inherit) const;
    bool CreateDirectoriesDefault() const;
    bool Remove() const;
    bool RemoveDirectory() const;
    bool SetPermissions(mode_t mode) const;
    bool SetOwner(uid_t uid, gid_t gid) const;
    bool CreateSymbolicLink(const std::string& target) const;
    bool ReadSymbolicLink(std::string& target) const;
    bool RemoveAll() const;
    bool ListDirectory(std::vector<FileSystemPath>& entries) const;
    int ForEachEntry(FileSystemWalkCallback callback, void* context, bool recursive) const;
    bool ReadFile(std::vector<std::uint8_t>& data) const;
    bool CopyFile(const FileSystemPath& destination) const;
    bool CopyTree(const FileSystemPath& destination) const;
    bool CreateAliasFile(const FileSystemPath& target, const FileSystemPath* iconSource) const;
    bool ResolveAlias(FileSystemPath& target) const;
    bool RegisterWithLaunchServices() const;

private:
    std::string m_path;
};

// Whether a text taken from a document can be used as one path component:
// not empty, not "." or "..", no "/" and no NUL.
bool IsSinglePathComponent(const std::string& name);

// A file name made from a payload code: prefix, code and suffix where that
// fits a file name (255 bytes), and otherwise prefix, the MD5 of the code in
// 32 lowercase hex digits, the suffix and "-md5". A long code's name thus
// never ends in the suffix, so it is never a shorter code's name.
std::string FileNameOfCode(const std::string& prefix, const std::string& code, const std::string& suffix);

// "/Volumes" (under the compat root) made absolute with the volume name
// appended. False, `path` untouched, when the name is not one component.
bool GetMountedVolumePath(const std::string& volumeName, FileSystemPath& path);
