/*
 * Ties a mkdtemp folder to the life of one non-copyable object, so that two owners never delete
 * the same tree, and adds helpers that read, write and probe files by full path.
 */
#pragma once
// A fresh folder below /tmp for one test, removed with its contents.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

class TestDir {
public:
    TestDir()
    {
        char name[] = "/tmp/zsuite-fl-XXXXXX";
        if (!::mkdtemp(name))
            throw std::runtime_error("mkdtemp failed");
        path_ = name;
    }
    ~TestDir()
    {
        // The error_code overload keeps file system errors from throwing out of a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TestDir(const TestDir&) = delete;
    TestDir& operator=(const TestDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool PathExists(const std::string& path)
{
    // lstat looks at the link itself, so a dangling link counts as existing.
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}
