/*
 * Gives tests state that lasts for one scope: a constructor sets up the folder or variable and the
 * destructor puts things back, also when a fatal assertion returns early. The helpers that write
 * into the folder build their paths with operator/, as tests do. The two free functions turn a
 * failed lstat into an exception and an exception into text to compare.
 */
#pragma once
// Shared pieces of the foundation tests: a unique temporary folder (removed
// with everything in it), environment settings, and the text of a failure.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>

class TempRoot {
public:
    TempRoot()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/foundation.XXXXXX";
        // mkdtemp replaces the six X characters in place, so pattern holds the real name
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempRoot()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    // A copy's destructor would remove the folder while the original still uses it.
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    void MakeDirs(const std::string& relative) const { std::filesystem::create_directories(*this / relative); }
    void WriteFile(const std::string& relative, const std::string& data) const
    {
        std::filesystem::create_directories(std::filesystem::path(*this / relative).parent_path());
        std::ofstream(*this / relative, std::ios::binary) << data;
    }

private:
    std::string m_path;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_name(name)
    {
        // Copied before setenv, which may invalidate getenv's pointer; m_had tells an unset
        // variable from an empty one.
        if (const char* old = getenv(name)) {
            m_had = true;
            m_old = old;
        }
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (m_had)
            setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_name;
    bool m_had = false;
    std::string m_old;
};

inline struct stat LStat(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("lstat failed: " + path);
    return st;
}

// The text of the runtime_error that fn throws.
inline std::string ThrownText(const std::function<void()>& fn)
{
    try {
        // Exceptions of other types pass through to the caller.
        fn();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(nothing thrown)";
}
