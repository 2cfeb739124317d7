/*
 * Keeps a path as plain text and answers questions about it, from the text alone (parent, base
 * name, limits, appending) or by asking the file system anew, since nothing but the text is
 * stored. The queries on a single item use lstat and so describe a link itself, while comparison
 * goes through FindExistingPrefix, which uses stat and sees through links. The lstat queries
 * return false on failure and leave their output argument as it was; Equals throws instead. The
 * volume-root test joins both sides: it takes a mount point from FileSystemVolume and hands it to
 * Equals.
 */
#include "setup/platform/FileSystemPath.h"

#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <stdexcept>

#include "compat/Root.h"
#include "compat/Volumes.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/Md5.h"
#include "setup/platform/TextConversions.h"

namespace {

// The longest leading part of a path that exists, found by walking up the
// parents; its status and the rest of the path text below it.
struct ExistingPrefix {
    std::string prefix;
    struct stat status {};
    std::string remainder;
};

// For "/tmp/a/b" where just "/tmp" exists, the loop tries all three paths and leaves the prefix
// "/tmp", its status and the remainder "a/b". A path that exists in full has an empty remainder.
bool FindExistingPrefix(const FileSystemPath& path, ExistingPrefix& out)
{
    FileSystemPath current = path;
    for (;;) {
        if (stat(current.GetString().c_str(), &out.status) == 0)
            break;
        // Only a missing item sends the walk upwards. Another error, such as ENOTDIR for a path
        // below a plain file, makes the whole search fail.
        if (errno != ENOENT)
            return false;
        FileSystemPath parent = current.GetParent();
        // dirname gives "/" for "/" and "." for ".", so an unchanged text means no parent is left;
        // without this test the loop would not end.
        if (parent.GetString() == current.GetString())
            return false;
        current = parent;
    }
    const std::string& whole = path.GetString();
    out.prefix = current.GetString();
    std::string rest;
    if (out.prefix == whole) {
        rest.clear();
    } else if (whole.compare(0, out.prefix.size(), out.prefix) == 0 &&
               (out.prefix.back() == '/' || whole[out.prefix.size()] == '/')) {
        rest = whole.substr(out.prefix.size());
    } else {
        // A relative path whose existing prefix is the "." that dirname gives
        // for it (".hidden" starts with that text but is no child of it) keeps
        // its whole text.
        rest = whole;
    }
    // The remainder is compared as text: the separators next to the prefix
    // ("/" leaves "new", "/tmp/.." leaves "/new") and doubled ones inside must
    // not make two spellings of one place differ.
    out.remainder.clear();
    for (char c : rest) {
        if (c == '/' && (out.remainder.empty() || out.remainder.back() == '/'))
            continue;
        out.remainder.push_back(c);
    }
    return true;
}

}  // namespace

FileSystemPath::FileSystemPath(const std::string& text) : m_path(text)
{
    // Stopping at one character turns "/usr//" into "/usr" but keeps "///" as "/" rather than an
    // empty path.
    while (m_path.size() > 1 && m_path.back() == '/')
        m_path.pop_back();
}

FileSystemPath::FileSystemPath(const char* text) : FileSystemPath(std::string(text ? text : "")) {}

bool FileSystemPath::GetPath(std::string& out) const
{
    out = m_path;
    return true;
}

FileSystemPath FileSystemPath::GetParent() const
{
    // dirname may write into the text it is given, so it gets a copy and m_path stays intact.
    std::string buffer = m_path;
    const char* parent = dirname(buffer.data());
    if (parent == nullptr)
        throw std::runtime_error("Unable to get path parent.");
    return FileSystemPath(std::string(parent));
}

std::string FileSystemPath::GetBaseName() const
{
    std::string buffer = m_path;
    const char* base = ::basename(buffer.data());
    if (base == nullptr)
        throw std::runtime_error("Unable to get path base name.");
    return base;
}

FileSystemPath FileSystemPath::GetBaseNamePath() const
{
    return FileSystemPath(GetBaseName());
}

FileSystemPath& FileSystemPath::Append(const std::string& component)
{
    // Leading slashes are dropped, so a component that looks absolute still lands below this path:
    // "/usr" with "/lib" gives "/usr/lib".
    std::size_t start = component.find_first_not_of('/');
    if (start == std::string::npos)
        start = component.size();
    if (m_path.empty()) {
        m_path = GetCurrentDirectory().m_path;
        if (m_path.empty()) {
            // The working directory cannot be read (removed under us): stay
            // relative to it rather than turn the component into one below "/".
            m_path.assign(component, start, std::string::npos);
            return *this;
        }
    }
    // m_path cannot be empty here, which back() needs. The test keeps the root from turning into
    // "//".
    if (m_path.back() != '/')
        m_path.push_back('/');
    m_path.append(component, start, std::string::npos);
    return *this;
}

FileSystemPath FileSystemPath::MakeAbsolute() const
{
    if (!m_path.empty() && m_path[0] == '/')
        return *this;
    // The empty path makes Append start from the working directory. If that cannot be read, the
    // result is still relative, so a leading "/" is not guaranteed.
    FileSystemPath absolute;
    absolute.Append(m_path);
    return absolute;
}

FileSystemPath FileSystemPath::GetCurrentDirectory()
{
    // Sized by the C library: working directories can be longer than 1024 bytes.
    char* cwd = getcwd(nullptr, 0);
    if (cwd == nullptr)
        return FileSystemPath();
    FileSystemPath result{std::string(cwd)};
    // Given a null buffer, getcwd allocates the text itself, so it has to be freed once copied.
    free(cwd);
    return result;
}

bool FileSystemPath::SetCurrentDirectory() const
{
    return chdir(m_path.c_str()) == 0;
}

bool FileSystemPath::ReplaceExtension(const std::string& extension)
{
    // The extension has to bring its own dot: "a.txt" with ".bak" gives "a.bak". A text without a
    // dot just gets the extension appended.
    const std::size_t dot = m_path.rfind('.');
    if (dot != std::string::npos)
        m_path.erase(dot);
    m_path += extension;
    return true;
}

int FileSystemPath::CheckLimits() const
{
    if (m_path.empty() || m_path[0] != '/')
        return 3;
    if (m_path.size() > 1024)
        return 2;
    std::size_t start = 0;
    while (start < m_path.size()) {
        std::size_t slash = m_path.find('/', start);
        if (slash == std::string::npos)
            slash = m_path.size();
        // The length between two slashes counts: 255 bytes pass, 256 fail. The leading slash gives
        // a component of length 0, which passes.
        if (slash - start >= 256)
            return 2;
        start = slash + 1;
    }
    return 0;
}

bool FileSystemPath::Exists() const
{
    struct stat st {};
    return lstat(m_path.c_str(), &st) == 0;
}

bool FileSystemPath::IsDirectory(bool& isDirectory) const
{
    struct stat st {};
    if (lstat(m_path.c_str(), &st) != 0)
        return false;
    isDirectory = S_ISDIR(st.st_mode);
    return true;
}

bool FileSystemPath::IsSymbolicLink(bool& isLink) const
{
    struct stat st {};
    if (lstat(m_path.c_str(), &st) != 0)
        return false;
    isLink = S_ISLNK(st.st_mode);
    return true;
}

bool FileSystemPath::GetFileSize(std::uint64_t& size) const
{
    struct stat st {};
    if (lstat(m_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool FileSystemPath::GetOwner(uid_t& uid, gid_t& gid) const
{
    struct stat st {};
    if (lstat(m_path.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    uid = st.st_uid;
    gid = st.st_gid;
    return true;
}

bool FileSystemPath::Equals(const FileSystemPath& other) const
{
    ExistingPrefix left, right;
    if (!FindExistingPrefix(*this, left)) {
        throw std::runtime_error("Comparison of paths cannot succeed because the left-hand-side is invalid.");
    }
    if (!FindExistingPrefix(other, right)) {
        throw std::runtime_error("Comparison of paths cannot succeed because the right-hand-side is invalid.");
    }
    // Device and inode together identify an object, so different spellings of one folder, or a
    // link to it, match here.
    if (left.status.st_dev != right.status.st_dev || left.status.st_ino != right.status.st_ino)
        return false;
    bool caseSensitive = false;
    // Both prefixes are the same object by now, so one case rule serves both remainders.
    // "/tmp/New" and "/tmp/new", neither existing, are equal just when that volume ignores case.
    if (!compat::IsCaseSensitive(left.prefix, caseSensitive)) {
        throw std::runtime_error("Comparison of paths cannot succeed due to FSGetCatalogInfo errors.");
    }
    const CFString a = CreateCFString(left.remainder);
    const CFString b = CreateCFString(right.remainder);
    return caseSensitive ? a == b : CFStringEqualsIgnoringCase(a, b);
}

bool FileSystemPath::IsVolumeRoot(bool& isRoot) const
{
    FileSystemVolume volume(*this);
    // Comparing by identity accepts other spellings of the mount point too.
    isRoot = volume.GetMountPoint().Equals(*this);
    return true;
}

bool IsSinglePathComponent(const std::string& name)
{
    // The explicit length 2 keeps the NUL in the search set; without it the literal would end
    // after "/".
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

std::string FileNameOfCode(const std::string& prefix, const std::string& code, const std::string& suffix)
{
    const std::string plain = prefix + code + suffix;
    if (plain.size() <= NAME_MAX)
        return plain;
    std::string digest;
    Md5Hex(digest, code.begin(), code.end());
    // With a 3-byte prefix, a 250-byte code and a 4-byte suffix, the plain name has 257 bytes, so
    // this one is used and has 3 + 32 + 4 + 4 = 43. Prefix and suffix are not shortened and must
    // be short themselves.
    return prefix + digest + suffix + "-md5";
}

bool GetMountedVolumePath(const std::string& volumeName, FileSystemPath& path)
{
    // The name comes from Setup.xml; it must not lead out of "Volumes".
    if (!IsSinglePathComponent(volumeName))
        return false;
    // Mounted media appear below the compat root's "Volumes" folder.
    FileSystemPath volumes(compat::UnderRoot("/Volumes"));
    path = volumes.MakeAbsolute();
    path.Append(volumeName);
    return true;
}
