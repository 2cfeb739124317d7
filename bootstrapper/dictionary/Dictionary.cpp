/*
 * Stores localised texts by key and answers requests that carry their own default after "=".
 * Loading looks at the first bytes to tell a binary table from text; text is read line by line,
 * and each line becomes an entry. format_ selects whether adding and looking up use the binary
 * table or the entries. Values are decoded when stored, and writing an entry as a line puts the
 * escapes back.
 */
#include "bootstrapper/dictionary/Dictionary.h"

#include "bootstrapper/dictionary/DictionaryText.h"
#include "bootstrapper/dictionary/FastArray.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quarry_private {

DictionaryEntry::DictionaryEntry(const uint8_t* key, uint32_t keySize, const char16_t* valueText, uint32_t valueLength)
    : ByteRunKey(key, keySize), value_(quarry::decodeValueText(valueText, valueLength))
{
}

// Takes a value that is already decoded; passing it through decodeValueText again could change
// text that merely looks like an escape.
DictionaryEntry::DictionaryEntry(const uint8_t* key, uint32_t keySize, const quarry::ByteRunValueRef& value)
    : ByteRunKey(key, keySize), value_(value)
{
}

namespace {

void writeUnit(std::ostream& out, char16_t unit)
{
    out.write(reinterpret_cast<const char*>(&unit), sizeof unit);
}

}  // namespace

// The raw form is the bare key followed by the bare value, without quotes or separator. The other
// form is one quoted line: key Greet with value a"b gives "Greet=a\"b" and a line feed.
void DictionaryEntry::write(std::ostream& out, bool raw, quarry::EncodingSelector encoding) const
{
    if (raw) {
        ByteRunKey::write(out, true, encoding);
        if (encoding == nullptr) {
            out.write(reinterpret_cast<const char*>(value_->bytes()), value_->size());
            return;
        }
        const std::u16string_view text = value_.text();
        const uint32_t size = quarry::measureUnicodeAsText(text.data(), static_cast<uint32_t>(text.size()), encoding);
        // A size of 0 or 1 leaves no text to write, as the buffer also has to hold the terminating
        // zero that strlen relies on below.
        if (size <= 1)
            return;
        std::vector<char> bytes(size);
        quarry::convertUnicodeToText(text.data(), static_cast<uint32_t>(text.size()), bytes.data(), size, encoding);
        out.write(bytes.data(), static_cast<std::streamsize>(std::strlen(bytes.data())));
        return;
    }
    writeUnit(out, u'"');
    // A key that begins with "$" reads back only behind the "$$$" prefix.
    if (keySize() > 0 && keyBytes()[0] == '$')
        for (char16_t u : std::u16string_view(u"$$$"))
            writeUnit(out, u);
    ByteRunKey::write(out, false, encoding);
    writeUnit(out, u'=');
    const std::u16string_view text = value_.text();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        switch (c) {
            case u'\n':
                writeUnit(out, u'\\');
                writeUnit(out, u'n');
                break;
            case u'\r':
                writeUnit(out, u'\\');
                writeUnit(out, u'r');
                break;
            case u'"':
                writeUnit(out, u'\\');
                writeUnit(out, u'"');
                break;
            // Escape characters are doubled and a "#{" spelt as a number, so that
            // reading the line back gives the same value.
            case u'\\':
                // A last backslash would hide the closing quote; it goes as a number.
                if (i + 1 == text.size()) {
                    for (char16_t u : std::u16string_view(u"#{5C}"))
                        writeUnit(out, u);
                } else {
                    writeUnit(out, u'\\');
                    writeUnit(out, u'\\');
                }
                break;
            case u'^':
                writeUnit(out, u'^');
                writeUnit(out, u'^');
                break;
            case u'#':
                if (i + 1 < text.size() && text[i + 1] == u'{') {
                    // Only the "#" is replaced; the brace follows as an ordinary unit in the next
                    // round, so a#{b is written as a#{23}{b.
                    for (char16_t u : std::u16string_view(u"#{23}"))
                        writeUnit(out, u);
                } else {
                    writeUnit(out, c);
                }
                break;
            // Units that end a line (or the file) when read go as numbers too.
            case 0:
            case 0x2028:
            case 0x2029: {
                // The longest result, #{2029}, has 7 characters and with its terminating zero just
                // fills the array.
                char number[8];
                std::snprintf(number, sizeof number, "#{%X}", static_cast<unsigned>(c));
                for (const char* p = number; *p; ++p)
                    writeUnit(out, static_cast<char16_t>(*p));
                break;
            }
            default:
                writeUnit(out, c);
        }
    }
    writeUnit(out, u'"');
    writeUnit(out, u'\n');
}

void DictionaryEntry::writeKey(std::ostream& out, bool raw, quarry::EncodingSelector encoding) const
{
    ByteRunKey::write(out, raw, encoding);
}

bool parseKeySpec(const char* request, KeySpec& out)
{
    if (request == nullptr || *request == 0)
        return false;
    return splitEntry(std::string_view(request), out.key, out.defaultText);
}

}  // namespace quarry_private

namespace quarry {

using quarry_private::DictionaryEntry;
using quarry_private::FastArray;
using quarry_private::kBinaryMagic;

// Takes the dictionary's own count on the table, which the destructor gives back.
Dictionary::Dictionary() : binaryTable_(new FastArray)
{
    binaryTable_->addRef();
}

Dictionary::~Dictionary()
{
    binaryTable_->release();
}

// A stream shorter than the binary magic loads nothing.
void Dictionary::load(std::istream& in)
{
    auto reader = quarry_private::createDictionaryReader(in);
    // Creating the reader may have run into the end of a short stream; with the error flags still
    // set, tellg would answer -1 and no position could be restored.
    in.clear();
    const auto textStart = in.tellg();
    in.seekg(0);
    char head[kBinaryMagic.size()];
    in.read(head, kBinaryMagic.size());
    if (static_cast<std::size_t>(in.gcount()) < kBinaryMagic.size())
        return;
    if (std::string_view(head, kBinaryMagic.size()) == kBinaryMagic) {
        loadBinary(in);
        return;
    }
    // Goes back to where the reader had stopped, undoing the look at the magic, so that readLine
    // continues from its own position.
    in.seekg(textStart);
    while (const char16_t* line = reader->readLine()) {
        if (reader->lineLength() > 0)
            addLine(line, reader->lineLength());
    }
}

void Dictionary::addLine(const char16_t* line, uint32_t length)
{
    quarry_private::LineSpec parsed;
    if (!quarry_private::parseLineSpec(std::u16string_view(line, length), parsed))
        return;
    std::vector<uint8_t> key(parsed.key.size());
    // Keys are held as one byte per unit, the form in which lookup searches for them.
    for (std::size_t i = 0; i < parsed.key.size(); ++i)
        key[i] = static_cast<uint8_t>(parsed.key[i]);
    const auto keySize = static_cast<uint32_t>(key.size());
    const auto valueLength = static_cast<uint32_t>(parsed.value.size());
    if (format_ == kBinaryFormat) {
        binaryTable_->add(key.data(), keySize, decodeValueText(parsed.value.data(), valueLength), nullptr);
        return;
    }
    const quarry_private::ByteRunKey probe(key.data(), keySize, quarry_private::ByteRunKey::Borrow{});
    // Removes and frees an entry with the same key first, so the last line for a key wins.
    // Deleting null, when there was none, does nothing. The probe only borrows the bytes of key,
    // which outlives it.
    delete remove(probe);
    insert(new DictionaryEntry(key.data(), keySize, parsed.value.data(), valueLength));
}

// Answers the stored value if the key is known, else the request's own default, decoded like a
// stored text. A null or empty request, or a missing key without default, gives the shared empty
// value. The encoding applies to the default text only.
ByteRunValueRef Dictionary::lookup(const char* request, EncodingSelector encoding)
{
    quarry_private::KeySpec parsed;
    if (!quarry_private::parseKeySpec(request, parsed))
        return ByteRunValueRef();
    const auto* keyBytes = reinterpret_cast<const uint8_t*>(parsed.key.data());
    const auto keySize = static_cast<uint32_t>(parsed.key.size());
    if (format_ == kBinaryFormat) {
        uint32_t index;
        if (binaryTable_->find(keyBytes, keySize, index))
            return binaryTable_->value(index);
    } else {
        const quarry_private::ByteRunKey probe(keyBytes, keySize, quarry_private::ByteRunKey::Borrow{});
        if (auto* entry = dynamic_cast<DictionaryEntry*>(find(probe)))
            return entry->value();
    }
    if (parsed.defaultText.empty())
        return ByteRunValueRef();
    const auto defaultSize = static_cast<uint32_t>(parsed.defaultText.size());
    if (encoding != nullptr) {
        const ByteRunValueRef converted = makeUnicodeValue(parsed.defaultText.data(), defaultSize, encoding);
        return decodeValueText(converted.text().data(), converted.length());
    }
    // Default texts are ASCII; any other byte is taken as the Latin-1 character.
    std::u16string units(parsed.defaultText.begin(), parsed.defaultText.end());
    // Overwrites the plain copy, because a signed char would be sign-extended: byte 0xE9 would
    // arrive as 0xFFE9 instead of 0x00E9.
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<unsigned char>(parsed.defaultText[i]);
    return decodeValueText(units.data(), defaultSize);
}

}  // namespace quarry
