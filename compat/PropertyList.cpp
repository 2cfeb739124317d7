#include "compat/PropertyList.h"

#include <plist/plist.h>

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

}  // namespace

PlistDictionary::PlistDictionary() : m_root(plist_new_dict()) {}

PlistDictionary::~PlistDictionary()
{
    if (m_root != nullptr)
        plist_free(Root(m_root));
}

PlistDictionary::PlistDictionary(PlistDictionary&& other) noexcept : m_root(other.m_root)
{
    other.m_root = plist_new_dict();
}

PlistDictionary& PlistDictionary::operator=(PlistDictionary&& other) noexcept
{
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
    if (!dictionary && error != nullptr)
        *error += ": " + path;
    return dictionary;
}

std::optional<PlistDictionary> PlistDictionary::Parse(const std::string& data, std::string* error)
{
    plist_t root = nullptr;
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
    const std::string bytes(xml, length);
    plist_to_xml_free(xml);
    return ReplaceFileContents(path, bytes, 0644);
}

}  // namespace compat
