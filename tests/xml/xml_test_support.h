#pragma once
// Temporary folders and file helpers for the XML tests.
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Runs "xmllint --noout" on the file; its exit status (0 = well-formed).
int RunXmllint(const std::string& path);
// UTF-16 bytes (with a byte-order mark) of ASCII/Latin-1 text.
std::string ToUtf16(const std::string& latin1, bool bigEndian);
