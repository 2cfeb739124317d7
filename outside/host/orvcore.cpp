/*
 * Provides the host's basic services: counted objects, text conversion, localized errors, typed
 * property lists and file paths. Paths are kept as UTF-8 and converted to or from UTF-16 at the
 * interface. Errors take their text from the Localizer, which falls back on the key itself when
 * its table has no entry. The standard folders come from the system unless a test has replaced
 * them; those replacements are shared by the whole process and guarded by one mutex.
 */
#include "outside/host/orvcore.h"

#include <cerrno>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "outside/host/HostTest.h"

namespace orvcore {
namespace utility {

namespace {
// Constructions minus destructions over all threads, which makes a leak visible as a count that
// doesn't return to its earlier value.
std::atomic<long> sLiveObjects{0};
}

RefCountedObject::RefCountedObject() noexcept
{
    ++sLiveObjects;
}
// A copy is a further live object. The reference count isn't taken over, since holders of the
// source don't hold the copy.
RefCountedObject::RefCountedObject(const RefCountedObject&) noexcept
{
    ++sLiveObjects;
}
RefCountedObject::~RefCountedObject()
{
    --sLiveObjects;
}

// Relaxed order is enough, because a caller adding a reference must already have access to a live
// object.
void RefCountedObject::IncrementRefCount() const noexcept
{
    mRefCount.fetch_add(1, std::memory_order_relaxed);
}

// fetch_sub returns the count before the subtraction, so 1 means this was the last reference. The
// acquire-release order makes writes by other former holders visible before the destructor runs.
void RefCountedObject::DecrementRefCount() const noexcept
{
    if (mRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

// Leaves the object alive even at zero, so the caller then has to take a new reference or delete
// it.
void RefCountedObject::DecrementRefCountNoDelete() const noexcept
{
    mRefCount.fetch_sub(1, std::memory_order_acq_rel);
}

long RefCountedObject::LiveObjectCount() noexcept
{
    return sLiveObjects.load();
}

UTF8String ToUTF8String(std::string_view bytes)
{
    if (bytes.empty())  // a default view has no data pointer at all
        return UTF8String();
    return UTF8String(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string ToStdString(const UTF8String& bytes)
{
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string ToStdString(const UTF16String& text)
{
    return ToStdString(UTF16to8(text));
}

namespace {

// Values from 0x10000 up become a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits give
// 0xD83D and lower ten bits 0xDE00. The caller must pass a valid code point.
void PutUnit(UTF16String& out, char32_t cp)
{
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out.push_back(static_cast<unsigned short>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<unsigned short>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<unsigned short>(cp));
    }
}

// Doesn't reject input: each malformed piece becomes one U+FFFD and decoding goes on behind it.
UTF16String DecodeUtf8(const unsigned char* s, std::size_t n)
{
    UTF16String out;
    // No byte yields more than one unit, so n is an upper bound and the string needn't grow.
    out.reserve(n);
    std::size_t i = 0;
    while (i < n) {
        unsigned char b = s[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int need;
        char32_t cp;
        // These bounds apply to the second byte only. Narrowing them for certain lead bytes rules
        // out overlong forms (after 0xE0 and 0xF0), surrogates (after 0xED) and values above
        // 0x10FFFF (after 0xF4).
        unsigned char lo = 0x80, hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            cp = b & 0x0F;
            if (b == 0xE0)
                lo = 0xA0;
            if (b == 0xED)
                hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            cp = b & 0x07;
            if (b == 0xF0)
                lo = 0x90;
            if (b == 0xF4)
                hi = 0x8F;
        } else {
            // Reached by stray continuation bytes, by 0xC0 and 0xC1, which could only start
            // overlong forms, and by lead bytes above 0xF4.
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        int got = 0;
        for (; got < need && j < n; ++got, ++j) {
            unsigned char c = s[j];
            unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
            if (c < l || c > h)
                break;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (got == need)
            PutUnit(out, cp);
        else
            out.push_back(0xFFFD);
        // Resumes at the byte that broke the sequence, so it isn't lost: E2 82 41 gives U+FFFD and
        // then "A".
        i = j;
    }
    return out;
}

// Each continuation byte carries six bits: 0x20AC becomes E2 82 AC. Surrogates aren't checked
// here; UTF16to8 replaces lone ones beforehand.
void AppendUtf8(UTF8String& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(static_cast<unsigned char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<unsigned char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<unsigned char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<unsigned char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<unsigned char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

UTF16String UTF8to16(const UTF8String& text)
{
    return DecodeUtf8(text.data(), text.size());
}

UTF16String UTF8to16(std::string_view text)
{
    return DecodeUtf8(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// Null counts as empty text.
UTF16String UTF8to16(const char* text)
{
    return UTF8to16(std::string_view(text ? text : ""));
}

// A lone surrogate becomes U+FFFD, so such text doesn't survive a round trip.
UTF8String UTF16to8(const UTF16String& text)
{
    UTF8String out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        // The bounds test comes before the look at the next unit. D83D DE00 joins to 0x1F600, and
        // the extra increment skips the low half.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

UTF16String AsciiToUTF16(const char* text)
{
    UTF16String out;
    // The cast to unsigned char prevents sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (const char* p = text; p && *p; ++p)
        out.push_back(static_cast<unsigned char>(*p));
    return out;
}

namespace {

// Maps one unit to one unit, so the length never changes. Covers ASCII, Latin-1, basic Greek and
// Cyrillic; other units, surrogates included, pass through.
unsigned short LowerUnit(unsigned short c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    // 0xD7 is the multiplication sign, which sits among the letters but has no case.
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2)
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    // This Cyrillic block lies 80 below its small letters: 0x401 becomes 0x451.
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

unsigned short UpperUnit(unsigned short c)
{
    if (c >= 'a' && c <= 'z')
        return c - 32;
    // Leaves out the division sign 0xF7. 0xDF and 0xFF lie outside the range because their
    // capitals aren't 32 below.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7))
        return c - 32;
    // 0x3C2, the final sigma, stays as it is, since the position 32 below it is unassigned.
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2)
        return c - 32;
    if (c >= 0x430 && c <= 0x44F)
        return c - 32;
    if (c >= 0x450 && c <= 0x45F)
        return c - 80;
    return c;
}

bool IsBlank(unsigned short c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

UTF16String ToLowerCase(const UTF16String& text)
{
    UTF16String out(text);
    for (auto& c : out)
        c = LowerUnit(c);
    return out;
}

UTF16String ToUpperCase(const UTF16String& text)
{
    UTF16String out(text);
    for (auto& c : out)
        c = UpperUnit(c);
    return out;
}

// Accepts an optional sign and decimal digits only. Bit 0 of flags permits blanks around the
// number, but not between sign and digits. On failure value is left untouched.
bool StringToNumber(const UTF16String& text, int& value, unsigned flags)
{
    std::size_t b = 0, e = text.size();
    if (flags & 1) {
        while (b < e && IsBlank(text[b]))
            ++b;
        while (e > b && IsBlank(text[e - 1]))
            --e;
    }
    bool negative = false;
    if (b < e && (text[b] == '-' || text[b] == '+'))
        negative = text[b++] == '-';
    // Catches empty text as well as a sign with nothing behind it.
    if (b == e)
        return false;
    long long v = 0;
    for (std::size_t i = b; i < e; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        v = v * 10 + (text[i] - '0');
        // Testing after each digit keeps v far from overflowing however long the text is. One more
        // than INT_MAX must pass, or "-2147483648" would be refused.
        if (v > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        v = -v;
    // Refuses 2147483648 without a minus sign, which the loop lets through.
    if (v > INT_MAX || v < INT_MIN)
        return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace utility

namespace config {

// The text is a Localizer key and null counts as an empty one. The unnamed parameters have no
// effect on the error.
void ThrowError(int level, const char* text, int code, int subCode, bool, const ReplacementValue&,
                const ReplacementValue&, const ReplacementValue&, const ReplacementValue&)
{
    throw Error(level, utility::ToStdString(Localizer::Get().GetString(text ? text : "")), code, subCode);
}

Localizer& Localizer::Get()
{
    static Localizer instance;
    return instance;
}

// The table is asked first, with the whole key. Otherwise a key such as "$$$/Menu/Open=Open"
// yields the part after its first "=", here "Open", and any other key is returned as its own text.
UTF16String Localizer::GetString(const char* key) const
{
    std::string k(key ? key : "");
    auto it = mTable.find(k);
    if (it != mTable.end())
        return it->second;
    auto eq = k.find('=');
    if (k.rfind("$$$/", 0) == 0 && eq != std::string::npos)
        return utility::UTF8to16(std::string_view(k).substr(eq + 1));
    return utility::UTF8to16(k);
}

void Localizer::SetString(const std::string& key, const UTF16String& text)
{
    mTable[key] = text;
}
void Localizer::Clear()
{
    mTable.clear();
}

}  // namespace config

namespace proplist {

// A value of another type counts as missing, and the output then keeps its old content.
bool PropList::GetStringValue(const std::string& key, UTF16String& value) const
{
    auto it = mValues.find(key);
    if (it == mValues.end() || !std::holds_alternative<UTF16String>(it->second))
        return false;
    value = std::get<UTF16String>(it->second);
    return true;
}

void PropList::SetStringValue(const std::string& key, const UTF16String& value)
{
    mValues[key] = value;
}

bool PropList::GetFloatValue(const std::string& key, float& value) const
{
    auto it = mValues.find(key);
    if (it == mValues.end() || !std::holds_alternative<float>(it->second))
        return false;
    value = std::get<float>(it->second);
    return true;
}

void PropList::SetFloatValue(const std::string& key, float value)
{
    mValues[key] = value;
}

// The list keeps ownership; the pointer dies when the key is overwritten or removed, or the list
// is cleared.
PropList* PropList::GetSubList(const std::string& key) const
{
    auto it = mValues.find(key);
    if (it == mValues.end() || !std::holds_alternative<std::unique_ptr<PropList>>(it->second))
        return nullptr;
    return std::get<std::unique_ptr<PropList>>(it->second).get();
}

// Replaces whatever the key held. An earlier sublist is destroyed, along with the pointers handed
// out for it.
PropList* PropList::NewSubList(const std::string& key)
{
    auto list = std::make_unique<PropList>();
    PropList* raw = list.get();
    mValues[key] = std::move(list);
    return raw;
}

bool PropList::RemoveValue(const std::string& key)
{
    return mValues.erase(key) > 0;
}
void PropList::Clear()
{
    mValues.clear();
}

std::vector<std::string> PropList::Keys() const
{
    std::vector<std::string> keys;
    for (const auto& [k, v] : mValues)
        keys.push_back(k);
    return keys;
}

}  // namespace proplist

namespace filesupport {

namespace fs = std::filesystem;

namespace {

// An empty base stays empty, so a child of an unknown folder doesn't turn into "/name" at the
// root.
std::string Join(const std::string& base, const std::string& name)
{
    if (base.empty())
        return std::string();
    if (!base.empty() && base.back() == '/')
        return base + name;
    return base + "/" + name;
}

// An unset optional means "ask the system", whereas an empty string is a replacement that yields
// an empty path.
struct StandardFolders {
    std::mutex lock;
    std::optional<std::string> docs, app, resources;
};

StandardFolders& Folders()
{
    static StandardFolders folders;
    return folders;
}

// Reads the user database and not the HOME variable, so changing the environment doesn't move the
// folder.
std::string HomeFolder()
{
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir)
        return pw->pw_dir;
    return std::string();
}

std::string ExecutableFolder()
{
    std::error_code ec;
    // The error_code form turns a failed lookup into an empty path instead of an exception.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

Dir::Dir(const UTF16String& fullPath) : mPath(utility::ToStdString(fullPath)) {}
Dir::Dir(const std::string& fullPathUtf8) : mPath(fullPathUtf8) {}

// stat follows symbolic links, so a link to a directory counts as one.
bool Dir::Exists() const
{
    struct stat st;
    return !mPath.empty() && ::stat(mPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

UTF16String Dir::GetFullPath() const
{
    return utility::UTF8to16(mPath);
}
Dir Dir::GetSubDir(const UTF16String& name) const
{
    return Dir(Join(mPath, utility::ToStdString(name)));
}
Dir Dir::GetSubDir(const char* name) const
{
    return Dir(Join(mPath, name));
}
File Dir::GetFile(const UTF16String& name) const
{
    return File(Join(mPath, utility::ToStdString(name)));
}
File Dir::GetFile(const char* name) const
{
    return File(Join(mPath, name));
}

Dir Dir::GetParentDir() const
{
    if (mPath.empty())
        return Dir();
    return Dir(fs::path(mPath).parent_path().string());
}

Dir Dir::UserDocsDir()
{
    // Held during the home lookup too, which matters because getpwuid returns a pointer into
    // static storage.
    std::lock_guard<std::mutex> g(Folders().lock);
    if (Folders().docs)
        return Dir(*Folders().docs);
    std::string home = HomeFolder();
    return home.empty() ? Dir() : Dir(Join(home, "Documents"));
}

Dir Dir::AppDir()
{
    std::lock_guard<std::mutex> g(Folders().lock);
    if (Folders().app)
        return Dir(*Folders().app);
    return Dir(ExecutableFolder());
}

File::File(const UTF16String& fullPath) : mPath(utility::ToStdString(fullPath)) {}
File::File(const std::string& fullPathUtf8) : mPath(fullPathUtf8) {}

// Anything that isn't a directory counts, devices and pipes included.
bool File::Exists() const
{
    struct stat st;
    return !mPath.empty() && ::stat(mPath.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A missing file isn't reported as read-only.
bool File::IsReadOnly() const
{
    return Exists() && ::access(mPath.c_str(), W_OK) != 0;
}
UTF16String File::GetFullPath() const
{
    return utility::UTF8to16(mPath);
}
UTF16String File::GetName() const
{
    return utility::UTF8to16(fs::path(mPath).filename().string());
}

Dir File::GetParentDir() const
{
    if (mPath.empty())
        return Dir();
    return Dir(fs::path(mPath).parent_path().string());
}

// The time is in UTC, with nanoseconds cut down to whole microseconds. A path that can't be
// examined gives not_a_date_time.
boost::posix_time::ptime File::Modified() const
{
    struct stat st;
    if (mPath.empty() || ::stat(mPath.c_str(), &st) != 0)
        return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + boost::posix_time::seconds(static_cast<long>(st.st_mtim.tv_sec)) +
           boost::posix_time::microseconds(st.st_mtim.tv_nsec / 1000);
}

namespace commondirs {

Dir ResourcesDir()
{
    {
        // The inner block releases the mutex before AppDir takes the same one; holding it across
        // that call would deadlock.
        std::lock_guard<std::mutex> g(Folders().lock);
        if (Folders().resources)
            return Dir(*Folders().resources);
    }
    // A replaced application folder therefore moves the default resources folder as well.
    return Dir::AppDir().GetSubDir("Resources");
}

}  // namespace commondirs
}  // namespace filesupport
}  // namespace orvcore

namespace orvhost {

// Sets all three under one lock, so no reader meets a mix of old and new values within a single
// locked read.
void SetStandardFolders(const std::string& documents, const std::string& application, const std::string& resources)
{
    auto& f = orvcore::filesupport::Folders();
    std::lock_guard<std::mutex> g(f.lock);
    f.docs = documents;
    f.app = application;
    f.resources = resources;
}

void ResetStandardFolders()
{
    auto& f = orvcore::filesupport::Folders();
    std::lock_guard<std::mutex> g(f.lock);
    f.docs.reset();
    f.app.reset();
    f.resources.reset();
}

}  // namespace orvhost
