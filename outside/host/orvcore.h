// Stand-in of the host application's core library "orvcore": intrusively
// counted objects, the host's byte and UTF-16 strings and their conversions,
// geometry values, framework errors and the localizer, property lists, files
// and folders, and the console command base.
//
// Promises: a RefCountedObject is deleted exactly when its atomic count drops
// from one to zero; UTF-8/UTF-16 conversion never fails (malformed input
// becomes U+FFFD); ThrowError never returns. Everything lives in the one
// shared library of the stand-in, so every module loaded into a process sees
// the same singletons.
#ifndef OUTSIDE_HOST_ORVCORE_H
#define OUTSIDE_HOST_ORVCORE_H

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/intrusive_ptr.hpp>

namespace orvcore {
namespace utility {

// Base of every counted host object. The count starts at 0; the first
// boost::intrusive_ptr takes it to 1.
class RefCountedObject {
public:
    RefCountedObject() noexcept;
    RefCountedObject(const RefCountedObject&) noexcept;
    RefCountedObject& operator=(const RefCountedObject&) noexcept { return *this; }
    virtual ~RefCountedObject();

    void IncrementRefCount() const noexcept;
    // Deletes the object when the count reaches zero.
    void DecrementRefCount() const noexcept;
    // Gives up one reference without deleting at zero: a maker that held its
    // new object while lending it out hands it over as it was made.
    void DecrementRefCountNoDelete() const noexcept;
    long GetRefCount() const noexcept { return mRefCount.load(); }

    // Counted objects alive in the process (every subclass).
    static long LiveObjectCount() noexcept;

private:
    mutable std::atomic<long> mRefCount{0};
};

inline void intrusive_ptr_add_ref(const RefCountedObject* p) noexcept
{
    p->IncrementRefCount();
}
inline void intrusive_ptr_release(const RefCountedObject* p) noexcept
{
    p->DecrementRefCount();
}

// The host's allocator family; here a thin layer over std::allocator.
class SmallBlockAllocator {
public:
    template <class T>
    struct STLAllocator {
        using value_type = T;
        STLAllocator() noexcept = default;
        template <class U>
        STLAllocator(const STLAllocator<U>&) noexcept
        {
        }
        T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
        void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
        template <class U>
        bool operator==(const STLAllocator<U>&) const noexcept
        {
            return true;
        }
    };
};

// A set of flag bits passed by value.
template <class T>
class Flags {
public:
    Flags() noexcept = default;
    explicit Flags(T bits) noexcept : mBits(bits) {}
    T Get() const noexcept { return mBits; }
    bool IsSet(T bit) const noexcept { return (mBits & bit) == bit; }

private:
    T mBits{};
};

}  // namespace utility

// The host's byte string (also its UTF-8 text type) and its UTF-16 string.
using UTF8String = std::basic_string<unsigned char, std::char_traits<unsigned char>,
                                     utility::SmallBlockAllocator::STLAllocator<unsigned char>>;
using UTF16String = std::basic_string<unsigned short, std::char_traits<unsigned short>,
                                      utility::SmallBlockAllocator::STLAllocator<unsigned short>>;

namespace utility {

// Conversions between the host's strings and std::string (bytes unchanged).
UTF8String ToUTF8String(std::string_view bytes);
std::string ToStdString(const UTF8String& bytes);
// UTF-16 to UTF-8 bytes as std::string.
std::string ToStdString(const UTF16String& text);

// UTF-8 to UTF-16; malformed sequences become U+FFFD, one per maximal
// invalid subpart. Code points above U+FFFF become surrogate pairs.
UTF16String UTF8to16(const UTF8String& text);
UTF16String UTF8to16(std::string_view text);
UTF16String UTF8to16(const char* text);
// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD. U+0000 is kept.
UTF8String UTF16to8(const UTF16String& text);
// Each byte of an ASCII text as one code unit.
UTF16String AsciiToUTF16(const char* text);

// Case mapping of ASCII, Latin-1, Greek and Cyrillic letters; other code
// units pass unchanged.
UTF16String ToLowerCase(const UTF16String& text);
UTF16String ToUpperCase(const UTF16String& text);

// Decimal integer (optional sign); with flags bit 1 surrounding blanks are
// allowed. False, and the value untouched, for anything else or overflow.
bool StringToNumber(const UTF16String& text, int& value, unsigned flags);

}  // namespace utility

namespace geom {

template <class T>
struct PointT {
    T x{};
    T y{};
    constexpr PointT() = default;
    constexpr PointT(T px, T py) : x(px), y(py) {}
    bool operator==(const PointT&) const = default;
};

// Storage order: left, top, width, height.
template <class T>
struct RectT {
    T left{};
    T top{};
    T width{};
    T height{};
    constexpr RectT() = default;
    constexpr RectT(T l, T t, T w, T h) : left(l), top(t), width(w), height(h) {}
    bool operator==(const RectT&) const = default;
    T Right() const { return left + width; }
    T Bottom() const { return top + height; }
    bool IsEmpty() const { return !(width > T{}) || !(height > T{}); }
    bool Contains(const PointT<T>& p) const { return p.x >= left && p.x < Right() && p.y >= top && p.y < Bottom(); }
};

// Three rows of three, stored row by row; the identity by default.
template <class T>
struct MatrixT {
    T m[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    T& operator()(int r, int c) { return m[r][c]; }
    const T& operator()(int r, int c) const { return m[r][c]; }
    bool operator==(const MatrixT&) const = default;
};

}  // namespace geom

namespace config {

struct ReplacementValue {
    std::string text;
};

// The framework's error: what ThrowError raises.
class Error : public std::runtime_error {
public:
    Error(int level, const std::string& message, int code, int subCode)
        : std::runtime_error(message), mLevel(level), mCode(code), mSubCode(subCode)
    {
    }
    int GetLevel() const noexcept { return mLevel; }
    int GetCode() const noexcept { return mCode; }
    int GetSubCode() const noexcept { return mSubCode; }

private:
    int mLevel;
    int mCode;
    int mSubCode;
};

// Raises Error with the localized text ("$$$/key=Default" gives Default when
// the localizer has no entry for the key). Never returns.
[[noreturn]] void ThrowError(int level, const char* text, int code, int subCode, bool report,
                             const ReplacementValue& r1 = ReplacementValue(),
                             const ReplacementValue& r2 = ReplacementValue(),
                             const ReplacementValue& r3 = ReplacementValue(),
                             const ReplacementValue& r4 = ReplacementValue());

// The process-wide localizer. Look-ups of unknown keys give the default text
// after "=" of a "$$$/..." key, else the key itself.
class Localizer {
public:
    static Localizer& Get();
    UTF16String GetString(const char* key) const;
    UTF16String GetString(const std::string& key) const { return GetString(key.c_str()); }
    // Test side: entries of the table.
    void SetString(const std::string& key, const UTF16String& text);
    void Clear();

private:
    std::map<std::string, UTF16String> mTable;
};

}  // namespace config

namespace proplist {

// A hierarchical list of named UTF-16 strings, 32-bit floats and sub-lists.
// Sub-lists belong to their parent; a key holds one value of one kind.
class PropList {
public:
    PropList() = default;
    PropList(const PropList&) = delete;
    PropList& operator=(const PropList&) = delete;

    bool GetStringValue(const std::string& key, UTF16String& value) const;
    void SetStringValue(const std::string& key, const UTF16String& value);
    bool GetFloatValue(const std::string& key, float& value) const;
    void SetFloatValue(const std::string& key, float value);
    // Null when the key holds no sub-list.
    PropList* GetSubList(const std::string& key) const;
    // A new empty sub-list under the key, replacing what the key held.
    PropList* NewSubList(const std::string& key);
    bool RemoveValue(const std::string& key);
    void Clear();
    std::size_t Size() const { return mValues.size(); }
    std::vector<std::string> Keys() const;

private:
    using Value = std::variant<UTF16String, float, std::unique_ptr<PropList>>;
    std::map<std::string, Value> mValues;
};

}  // namespace proplist

namespace filesupport {

class File;

// A folder named by its full path; a default-constructed Dir is empty (names
// nothing), which is how "not found" is answered.
class Dir {
public:
    Dir() = default;
    explicit Dir(const UTF16String& fullPath);
    explicit Dir(const std::string& fullPathUtf8);

    bool IsEmpty() const { return mPath.empty(); }
    bool Exists() const;
    UTF16String GetFullPath() const;
    const std::string& GetFullPathUTF8() const { return mPath; }
    // The folder or file of that name inside this one (not checked).
    Dir GetSubDir(const UTF16String& name) const;
    Dir GetSubDir(const char* name) const;
    File GetFile(const UTF16String& name) const;
    File GetFile(const char* name) const;
    Dir GetParentDir() const;
    bool operator==(const Dir& other) const { return mPath == other.mPath; }

    // The user's documents folder and the application's folder; the test side
    // may replace them (orvhost::SetStandardFolders).
    static Dir UserDocsDir();
    static Dir AppDir();

private:
    std::string mPath;
};

class File {
public:
    File() = default;
    explicit File(const UTF16String& fullPath);
    explicit File(const std::string& fullPathUtf8);

    bool IsEmpty() const { return mPath.empty(); }
    bool Exists() const;
    // True when the file exists and the process may not write it.
    bool IsReadOnly() const;
    UTF16String GetFullPath() const;
    const std::string& GetFullPathUTF8() const { return mPath; }
    UTF16String GetName() const;
    Dir GetParentDir() const;
    // Modification time in UTC with microseconds; not_a_date_time when the
    // file has none.
    boost::posix_time::ptime Modified() const;

private:
    std::string mPath;
};

namespace commondirs {
// The application's resources folder.
Dir ResourcesDir();
}  // namespace commondirs

}  // namespace filesupport

namespace console {

// The console's output: it collects what is written to it.
class OutputStream {
public:
    void Write(const UTF16String& text) { mText += text; }
    const UTF16String& Text() const { return mText; }

private:
    UTF16String mText;
};

// A named console command.
class Command {
public:
    Command(const UTF16String& name, const UTF16String& description) : mName(name), mDescription(description) {}
    virtual ~Command() = default;
    virtual void Execute(const UTF16String& arguments, OutputStream& output) = 0;
    const UTF16String& GetName() const { return mName; }
    const UTF16String& GetDescription() const { return mDescription; }

private:
    UTF16String mName;
    UTF16String mDescription;
};

}  // namespace console
}  // namespace orvcore

#endif
