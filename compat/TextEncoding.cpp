/*
 * Converts between 8-bit text and UTF-16 through one shared loop, run, which feeds iconv and
 * substitutes a fallback for input it cannot map. The two public converters differ in the fallback
 * they pass and in how much bad input they skip. Output goes through a Sink, which fills the
 * caller's buffer or merely counts, so a sizing call and a writing call follow the same path. The
 * language functions only pick the iconv name to hand to these converters.
 */
#include "compat/TextEncoding.h"

#include "compat/PreferredLanguages.h"

#include <iconv.h>
#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace compat {
namespace {

const char* utf16HostName()
{
    // The byte order is named outright because plain "UTF-16" may make iconv write a byte order
    // mark, which would add a unit to the output.
    return std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
}

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv()
    {
        // A failed iconv_open returns -1, not a descriptor, and must not be closed.
        if (ok())
            iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return cd_; }

private:
    iconv_t cd_;
};

// Output sink that either writes into the caller's buffer or, when there is
// none, into a scratch area whose contents are only counted.
class Sink {
public:
    // With a null buffer the capacity is ignored, since reset then points the cursor at the
    // scratch area.
    Sink(char* out, std::size_t capacity) : out_(out), capacity_(capacity) { reset(); }
    char** cursor() { return &cur_; }
    std::size_t* left() { return &left_; }
    bool counting() const { return out_ == nullptr; }
    // Room is gone: a counting sink drains its scratch; a real one is full.
    bool drain()
    {
        if (!counting())
            return false;
        // Adds only the used part: with 24 of 1024 bytes left, 1000 are counted before the scratch
        // is reused.
        counted_ += sizeof(scratch_) - left_;
        reset();
        return true;
    }
    // Writes all n bytes or none. After a drain there are 1024 bytes free, so n must not exceed
    // that; the fallbacks passed here are one or two bytes.
    bool put(const char* bytes, std::size_t n)
    {
        if (left_ < n && !drain())
            return false;
        std::memcpy(cur_, bytes, n);
        cur_ += n;
        left_ -= n;
        return true;
    }
    std::size_t bytesWritten() const { return counting() ? counted_ + (sizeof(scratch_) - left_) : capacity_ - left_; }

private:
    void reset()
    {
        cur_ = counting() ? scratch_ : out_;
        left_ = counting() ? sizeof(scratch_) : capacity_;
    }
    char* out_;
    std::size_t capacity_;
    char scratch_[1024];
    // Points into this object's own scratch when counting, so a copied Sink would write into the
    // original; run takes it by reference.
    char* cur_ = nullptr;
    std::size_t left_ = 0;
    std::size_t counted_ = 0;
};

// Runs iconv over the whole input. On a byte sequence without a mapping the
// fallback is written and `skip(in, left)` input bytes are passed over.
template <typename Skip>
ConversionResult run(const char* to, const char* from, const char* in, std::size_t inLeft, Sink& sink,
                     const char* fallback, std::size_t fallbackSize, Skip skip)
{
    ConversionResult result;
    Iconv cd(to, from);
    if (!cd.ok()) {
        result.status = ConversionStatus::cannotOpen;
        return result;
    }
    char* input = const_cast<char*>(in);
    while (inLeft > 0) {
        // iconv moves input, inLeft and the sink's cursor itself, even when it fails, so each
        // round resumes where the last one stopped. Any result but -1 means the input is used up.
        if (iconv(cd.get(), &input, &inLeft, sink.cursor(), sink.left()) != static_cast<std::size_t>(-1))
            break;
        // Saved at once, before another call can change errno.
        const int err = errno;
        if (err == E2BIG) {
            if (!sink.drain()) {
                result.status = ConversionStatus::outputFull;
                return result;
            }
        } else if (err == EILSEQ || err == EINVAL) {
            // EINVAL: the input ends inside a character; it has no mapping either.
            if (!sink.put(fallback, fallbackSize)) {
                result.status = ConversionStatus::outputFull;
                return result;
            }
            result.usedFallback = true;
            // An incomplete character can only be the tail of the input, so all that remains is
            // dropped for a single fallback. Otherwise skip must return at least 1, or the loop
            // would meet the same bytes forever.
            std::size_t n = err == EINVAL ? inLeft : skip(input, inLeft);
            input += n;
            inLeft -= n;
        } else {
            result.status = ConversionStatus::failed;
            return result;
        }
    }
    // A null input makes iconv write out whatever it still holds, such as the sequence returning a
    // stateful encoding to its initial state. This can also run out of room, hence the same
    // draining.
    while (iconv(cd.get(), nullptr, nullptr, sink.cursor(), sink.left()) == static_cast<std::size_t>(-1)) {
        const int err = errno;
        if (err != E2BIG || !sink.drain()) {
            result.status = err == E2BIG ? ConversionStatus::outputFull : ConversionStatus::failed;
            return result;
        }
    }
    // Set only on success; every earlier return leaves produced at 0.
    result.produced = sink.bytesWritten();
    return result;
}

bool startsWithLanguage(std::string_view language, std::string_view code)
{
    if (language.size() < code.size())
        return false;
    // Only language is folded to lower case, so code must already be lower case.
    for (std::size_t i = 0; i < code.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(language[i])) != code[i])
            return false;
    // The code must end at a separator or the end of the text: "ja" and "ja_JP" match "ja", but
    // "jam" does not.
    return language.size() == code.size() || language[code.size()] == '_' || language[code.size()] == '-' ||
           language[code.size()] == '.';
}

}  // namespace

TextEncoding textEncodingForLanguage(std::string_view language)
{
    if (startsWithLanguage(language, "ja"))
        return {"CP932"};
    if (startsWithLanguage(language, "ko"))
        return {"CP949"};
    if (startsWithLanguage(language, "zh")) {
        std::string rest;
        for (char c : language.substr(2))
            rest += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // Only what directly follows "zh" decides: "zh-Hant-HK" leaves "-hant-hk" and is
        // traditional, while "zh-Hans-HK" leaves "-hans-hk" and gets GB18030.
        bool traditional = rest.rfind("_tw", 0) == 0 || rest.rfind("-tw", 0) == 0 || rest.rfind("_hk", 0) == 0 ||
                           rest.rfind("-hk", 0) == 0 || rest.rfind("-hant", 0) == 0 || rest.rfind("_hant", 0) == 0 ||
                           rest.rfind("_mo", 0) == 0 || rest.rfind("-mo", 0) == 0;
        return traditional ? TextEncoding{"BIG5"} : TextEncoding{"GB18030"};
    }
    return {"MACINTOSH"};
}

TextEncoding applicationTextEncoding()
{
    auto languages = preferredLanguages();
    return languages.empty() ? TextEncoding{"MACINTOSH"} : textEncodingForLanguage(languages.front());
}

TextEncoding utf8Encoding()
{
    return {"UTF-8"};
}

ConversionResult convertTextToUtf16(const TextEncoding& encoding, const void* bytes, std::size_t byteCount,
                                    char16_t* out, std::size_t capacityUnits)
{
    Sink sink(reinterpret_cast<char*>(out), capacityUnits * sizeof(char16_t));
    // Held as a char16_t, so its bytes are already in the host order that utf16HostName names.
    const char16_t replacement = u'\uFFFD';
    auto result = run(utf16HostName(), encoding.iconvName.c_str(), static_cast<const char*>(bytes), byteCount, sink,
                      reinterpret_cast<const char*>(&replacement), sizeof replacement,
                      [](const char*, std::size_t) { return std::size_t{1}; });
    // The sink counts bytes, while callers expect UTF-16 units.
    result.produced /= sizeof(char16_t);
    return result;
}

ConversionResult convertUtf16ToText(const TextEncoding& encoding, const char16_t* units, std::size_t unitCount,
                                    char* out, std::size_t capacityBytes)
{
    Sink sink(out, capacityBytes);
    // Pass over one character: a surrogate pair counts as one.
    auto skip = [](const char* in, std::size_t left) {
        char16_t first;
        std::memcpy(&first, in, sizeof first);
        // D83D DE00 is skipped as 4 bytes and yields one "?"; a high surrogate followed by
        // anything else is skipped alone, so the next unit still gets converted.
        if (first >= 0xD800 && first <= 0xDBFF && left >= 4) {
            char16_t second;
            std::memcpy(&second, in + 2, sizeof second);
            if (second >= 0xDC00 && second <= 0xDFFF)
                return std::size_t{4};
        }
        return std::min<std::size_t>(2, left);
    };
    return run(encoding.iconvName.c_str(), utf16HostName(), reinterpret_cast<const char*>(units),
               unitCount * sizeof(char16_t), sink, "?", 1, skip);
}

void appendUtf8(std::string& out, char32_t cp)
{
    // The lead byte tells the length and each later byte carries six bits: U+20AC takes the
    // three-byte branch and becomes E2 82 AC.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace compat
