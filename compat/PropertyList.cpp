/*
 * Wraps a libplist dictionary in reads and writes of strings and string arrays, and keeps binary
 * lists that would unfold enormously away from the parser. ReadFile loads the bytes and passes
 * them to Parse, which measures a binary list with BinaryListShape before libplist sees it and
 * accepts only a dictionary at the top. The object owns the tree in `m_root` and frees it in its
 * destructor. Values are copied in and out, so callers never hold a node. WriteFile produces XML
 * whatever format was read.
 */
#include "compat/PropertyList.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>

#include "compat/WholeFile.h"

namespace compat {
namespace {

plist_t Root(void* p)
{
    return static_cast<plist_t>(p);
}

std::optional<std::string> StringOf(plist_t node)
{
    // A missing key arrives as a null node, so callers cannot tell an absent value from one of
    // another type.
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    char* text = nullptr;
    plist_get_string_val(node, &text);
    if (text == nullptr)
        return std::nullopt;
    std::string value(text);
    std::free(text);
    return value;
}

// libplist turns every reference of a binary list into a copy of the object
// it names, and checks each level against the whole path above it: a few
// hundred bytes that name one array twice, level upon level, unfold into
// billions of nodes, and a long chain costs the square of its length. A
// binary list is parsed only when, unfolded, it has no more nodes than it
// has bytes (each reference takes one at least, so only a list that repeats
// containers has more) and nests at most kMaxBinaryDepth containers.
constexpr std::size_t kMaxBinaryDepth = 512;

// Counts the unfolded nodes without unfolding them: a depth-first walk totals each object once and
// reuses that total at every further reference. If array A names B twice and B holds two strings,
// B counts 3 and A counts 3 + 3 + 1 = 7, though only four objects are stored. The work therefore
// grows with the references stored, not with the unfolded size.
class BinaryListShape {
public:
    // Keeps a pointer into `data`, so the string must outlive this object and stay unchanged.
    explicit BinaryListShape(const std::string& data)
        : bytes_(reinterpret_cast<const unsigned char*>(data.data())), size_(data.size())
    {
    }

    bool Bounded()
    {
        constexpr std::size_t kTrailer = 32;
        // The 8-byte header and the trailer are the least a binary list can have.
        if (size_ < 8 + kTrailer)
            return false;
        const std::size_t trailer = size_ - kTrailer;
        // The trailer holds the two widths in its bytes 6 and 7, then three 8-byte numbers: object
        // count, index of the top object, and position of the offset table.
        offsetSize_ = bytes_[trailer + 6];
        refSize_ = bytes_[trailer + 7];
        std::uint64_t top = 0;
        if (!Int(trailer + 8, 8, count_) || !Int(trailer + 16, 8, top) || !Int(trailer + 24, 8, table_))
            return false;
        // A zero width would divide by zero, and one above 8 would not fit 64 bits. Dividing the
        // table's space avoids a product that could wrap: 100 bytes of 2-byte offsets allow at
        // most 50 objects. This also ties the size of the two vectors below to the size of the
        // data.
        if (offsetSize_ == 0 || offsetSize_ > 8 || refSize_ == 0 || refSize_ > 8 || count_ == 0 || top >= count_ ||
            table_ >= trailer || (trailer - table_) / offsetSize_ < count_)
            return false;
        nodes_.assign(count_, 0);
        state_.assign(count_, kNew);
        std::vector<Frame> path;
        std::uint64_t topNodes = 0;
        if (!Enter(top, path, topNodes))
            return false;
        // An explicit stack takes the place of recursion. If the top object is a leaf, the path is
        // empty and the loop is skipped.
        while (!path.empty()) {
            Frame& frame = path.back();
            if (frame.next < frame.refs) {
                std::uint64_t child = 0;
                if (!Int(frame.refsAt + frame.next * refSize_, refSize_, child) || child >= count_)
                    return false;
                ++frame.next;
                if (state_[child] == kOpen)  // a list that holds itself
                    return false;
                // Enter may push onto `path` and so invalidate `frame`; from here on the code goes
                // through path.back() instead.
                if (state_[child] == kDone)
                    frame.sum += nodes_[child];
                else if (path.size() >= kMaxBinaryDepth || !Enter(child, path, path.back().sum))
                    return false;
                // Tested after every addition, so both terms are at most `size_` and the 64-bit
                // sum cannot wrap.
                if (path.back().sum > size_)
                    return false;
                continue;
            }
            const std::uint64_t index = frame.index;
            // The 1 is the container itself. From now on other references to it take this total.
            nodes_[index] = frame.sum + 1;
            state_[index] = kDone;
            path.pop_back();
            std::uint64_t& parentSum = path.empty() ? topNodes : path.back().sum;
            parentSum += nodes_[index];
            if (parentSum > size_)
                return false;
        }
        return topNodes <= size_;
    }

private:
    // kNew is not reached yet, kOpen is a container on the current path, and kDone has its total
    // in `nodes_`. Meeting a kOpen child therefore means a cycle.
    enum State : unsigned char { kNew, kOpen, kDone };
    // A container being counted: `refsAt` is the byte position of its first reference, `next` the
    // reference to follow next, and `sum` the nodes found below it so far.
    struct Frame {
        std::uint64_t index;
        std::uint64_t refsAt;
        std::uint64_t refs;
        std::uint64_t next;
        std::uint64_t sum;
    };

    // Reads a big-endian number, so the bytes 01 02 give 258. The bounds test subtracts because
    // `at + width` could wrap.
    bool Int(std::uint64_t at, std::size_t width, std::uint64_t& value) const
    {
        if (at > size_ || size_ - at < width)
            return false;
        value = 0;
        for (std::size_t i = 0; i < width; ++i)
            value = value << 8 | bytes_[at + i];
        return true;
    }

    // Starts on an object: a leaf is counted into `sum` at once, a container
    // (array, set, dictionary) goes on the path.
    bool Enter(std::uint64_t index, std::vector<Frame>& path, std::uint64_t& sum)
    {
        std::uint64_t at = 0;
        if (!Int(table_ + index * offsetSize_, offsetSize_, at) || at >= size_)
            return false;
        const unsigned marker = bytes_[at];
        // The high four bits give the type, the low four the count: 0xD3 is a dictionary of 3
        // pairs, hence 6 references.
        const unsigned type = marker >> 4;
        if (type != 0xA && type != 0xC && type != 0xD) {
            nodes_[index] = 1;
            state_[index] = kDone;
            sum += 1;
            return true;
        }
        std::uint64_t count = marker & 0xF;
        std::uint64_t refsAt = at + 1;
        // 0xF means the count follows as an integer object, whose low bits give its width as a
        // power of two. AF 10 14 is an array of 20 entries, with references starting at `at + 3`.
        if (count == 0xF) {
            if (refsAt >= size_ || (bytes_[refsAt] >> 4) != 0x1 || (bytes_[refsAt] & 0xF) > 3)
                return false;
            const std::size_t width = std::size_t{1} << (bytes_[refsAt] & 0xF);
            if (!Int(refsAt + 1, width, count))
                return false;
            refsAt += 1 + width;
        }
        const std::uint64_t refs = type == 0xD ? count * 2 : count;
        // `count` is tested by itself because doubling a huge one could wrap to a small `refs`.
        // Once this passes, every reference of the container lies inside the data.
        if (count > size_ || refsAt > size_ || (size_ - refsAt) / refSize_ < refs)
            return false;
        state_[index] = kOpen;
        path.push_back({index, refsAt, refs, 0, 0});
        return true;
    }

    const unsigned char* bytes_;
    std::size_t size_;
    std::size_t offsetSize_ = 0, refSize_ = 0;
    std::uint64_t count_ = 0, table_ = 0;
    std::vector<std::uint64_t> nodes_;
    std::vector<State> state_;
};

}  // namespace

PlistDictionary::PlistDictionary() : m_root(plist_new_dict()) {}

PlistDictionary::~PlistDictionary()
{
    if (m_root != nullptr)
        plist_free(Root(m_root));
}

PlistDictionary::PlistDictionary(PlistDictionary&& other) noexcept : m_root(other.m_root)
{
    // The moved-from object gets a new empty dictionary, so it can still be used.
    other.m_root = plist_new_dict();
}

PlistDictionary& PlistDictionary::operator=(PlistDictionary&& other) noexcept
{
    // After the swap, the old tree is freed when `other` is destroyed.
    if (this != &other)
        std::swap(m_root, other.m_root);
    return *this;
}

std::optional<PlistDictionary> PlistDictionary::ReadFile(const std::string& path, std::string* error)
{
    std::string data;
    if (!ReadRegularFile(path, data)) {
        if (error != nullptr)
            *error = "cannot read property list: " + path;
        return std::nullopt;
    }
    std::optional<PlistDictionary> dictionary = Parse(data, error);
    // Parse sets the text on each of its failures, so the path is appended to a fresh message.
    if (!dictionary && error != nullptr)
        *error += ": " + path;
    return dictionary;
}

std::optional<PlistDictionary> PlistDictionary::Parse(const std::string& data, std::string* error)
{
    plist_t root = nullptr;
    // Must come before plist_from_memory, which does the unfolding. Data shorter than 8 bytes
    // simply compares unequal.
    if (data.compare(0, 8, "bplist00") == 0 && !BinaryListShape(data).Bounded()) {
        if (error != nullptr)
            *error = "binary property list repeats or nests its objects beyond reason";
        return std::nullopt;
    }
    // Empty data leaves `root` null and is reported as unparsable.
    if (!data.empty())
        plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    if (root == nullptr) {
        if (error != nullptr)
            *error = "cannot parse property list";
        return std::nullopt;
    }
    if (plist_get_node_type(root) != PLIST_DICT) {
        plist_free(root);
        if (error != nullptr)
            *error = "property list is not a dictionary";
        return std::nullopt;
    }
    PlistDictionary dictionary;
    // The constructor made an empty dictionary, which has to be freed before the parsed tree takes
    // its place.
    plist_free(Root(dictionary.m_root));
    dictionary.m_root = root;
    return dictionary;
}

std::optional<std::string> PlistDictionary::GetString(const std::string& key) const
{
    return StringOf(plist_dict_get_item(Root(m_root), key.c_str()));
}

std::optional<std::vector<std::string>> PlistDictionary::GetStringArray(const std::string& key) const
{
    plist_t array = plist_dict_get_item(Root(m_root), key.c_str());
    if (array == nullptr || plist_get_node_type(array) != PLIST_ARRAY)
        return std::nullopt;
    std::vector<std::string> values;
    const uint32_t size = plist_array_get_size(array);
    for (uint32_t i = 0; i < size; ++i) {
        // Elements that are not strings are skipped, so positions may differ from those in the
        // list. An empty array gives an empty vector, not nothing.
        if (std::optional<std::string> text = StringOf(plist_array_get_item(array, i)))
            values.push_back(*text);
    }
    return values;
}

std::map<std::string, std::string> PlistDictionary::Strings() const
{
    std::map<std::string, std::string> out;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(Root(m_root), &it);
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        // The key is a copy to be freed here, while the value still belongs to the tree. A null
        // key marks the end.
        plist_dict_next_item(Root(m_root), it, &key, &value);
        if (key == nullptr)
            break;
        if (std::optional<std::string> text = StringOf(value))
            out.emplace(key, *text);
        std::free(key);
    }
    std::free(it);
    return out;
}

void PlistDictionary::SetString(const std::string& key, const std::string& value)
{
    // The dictionary takes over the new node and frees the one it replaces.
    plist_dict_set_item(Root(m_root), key.c_str(), plist_new_string(value.c_str()));
}

void PlistDictionary::SetStringArray(const std::string& key, const std::vector<std::string>& values)
{
    plist_t array = plist_new_array();
    for (const std::string& value : values)
        plist_array_append_item(array, plist_new_string(value.c_str()));
    plist_dict_set_item(Root(m_root), key.c_str(), array);
}

bool PlistDictionary::WriteFile(const std::string& path) const
{
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(Root(m_root), &xml, &length);
    if (xml == nullptr)
        return false;
    // Copied so that libplist's buffer can be released before the write, whatever its result.
    const std::string bytes(xml, length);
    plist_to_xml_free(xml);
    return ReplaceFileContents(path, bytes, 0644);
}

}  // namespace compat
