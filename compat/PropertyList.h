#pragma once
// A property-list dictionary held in memory (libplist underneath), read from
// a file, changed and written back whole as an XML property list. Writing
// replaces the file atomically (compat/AtomicFile.h).
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace compat {

class PlistDictionary {
public:
    // An empty dictionary.
    PlistDictionary();
    ~PlistDictionary();
    PlistDictionary(PlistDictionary&& other) noexcept;
    PlistDictionary& operator=(PlistDictionary&& other) noexcept;
    PlistDictionary(const PlistDictionary&) = delete;
    PlistDictionary& operator=(const PlistDictionary&) = delete;

    // The dictionary in an XML or binary property-list file. Nothing when the
    // file cannot be read, cannot be parsed or does not hold a dictionary;
    // `error` then says which.
    static std::optional<PlistDictionary> ReadFile(const std::string& path, std::string* error = nullptr);
    // The same for property-list bytes held in memory.
    static std::optional<PlistDictionary> Parse(const std::string& data, std::string* error = nullptr);

    // The string value of a key; nothing when absent or not a string.
    std::optional<std::string> GetString(const std::string& key) const;
    // The strings of an array value (other elements skipped); nothing when the
    // key is absent or not an array.
    std::optional<std::vector<std::string>> GetStringArray(const std::string& key) const;
    // Every entry whose value is a string.
    std::map<std::string, std::string> Strings() const;

    // Sets the key, replacing whatever value it had.
    void SetString(const std::string& key, const std::string& value);
    void SetStringArray(const std::string& key, const std::vector<std::string>& values);

    // Writes the dictionary as an XML property list; false when it cannot be
    // serialised or written.
    bool WriteFile(const std::string& path) const;

private:
    void* m_root;  // plist_t, a PLIST_DICT
};

}  // namespace compat
