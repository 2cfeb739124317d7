#pragma once
// Temporary folders, environment settings and a private message bus for the
// bootstrapper support tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>

#include "TestChild.h"

inline const std::string kHelper = SUPPORT_HELPER;

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "bsupport-XXXXXX").string();
        if (mkdtemp(pattern.data()))
            path_ = pattern;
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rest) const { return path_ + "/" + rest; }

private:
    std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A compat root of our own with "daemon" at the console. The daemon's home
// folder below the root is made unless the test wants it missing; the path is
// empty when the system has no such account.
class DaemonAtConsole {
public:
    explicit DaemonAtConsole(bool makeHome = true)
    {
        if (const passwd* pw = getpwnam("daemon")) {
            uid = pw->pw_uid;
            home = root.path() + pw->pw_dir;
            if (makeHome)
                std::filesystem::create_directories(home);
        }
    }

    TempDir root;
    ScopedEnv rootEnv{"ZCOMPAT_ROOT", root.path()};
    ScopedEnv console{"ZCOMPAT_CONSOLE_USER", std::string("daemon")};
    uid_t uid = 0;
    std::string home;
};

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

inline void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// "[LEVEL] module - message" of every line of a log, the time stamp cut off.
inline std::vector<std::string> LogBodies(const std::string& path)
{
    std::vector<std::string> bodies;
    for (const std::string& line : ReadLines(path)) {
        const auto tab = line.find('\t');
        bodies.push_back(tab == std::string::npos ? line : line.substr(tab + 1));
    }
    return bodies;
}

// A message bus of our own that every user may connect to, so that posters
// running as other users can be tried. One per test process.
class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override
    {
        chmod(dir_.path().c_str(), 0755);
        const std::string config = dir_ / "bus.conf";
        WriteFile(config,
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n"
                  "  <type>session</type>\n"
                  "  <listen>unix:dir=" +
                      dir_.path() +
                      "</listen>\n"
                      "  <auth>EXTERNAL</auth>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow user=\"*\"/>\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n"
                      "    <allow own=\"*\"/>\n"
                      "  </policy>\n"
                      "</busconfig>\n");
        daemon_ = std::make_unique<TestChild>(std::vector<std::string>{
            "/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"});
        const std::optional<std::string> address = daemon_->readLine();
        ASSERT_TRUE(address.has_value()) << "dbus-daemon gave no address";
        setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    }
    void TearDown() override { daemon_.reset(); }

private:
    TempDir dir_;
    std::unique_ptr<TestChild> daemon_;
};
