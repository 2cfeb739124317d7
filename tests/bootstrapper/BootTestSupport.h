#pragma once
// Fixtures of the Bootstrapper tests: a private system root with the log of
// the current user, install media laid out as they ship (the program's bundle
// with its manifest and package-install library, the core package), and
// readers of what the stand-ins record.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/setup_entry/RunTools.h"

namespace boottest {

using entrytest::ReadText;
using entrytest::RunProgram;
using entrytest::RunResult;
using entrytest::TempFolder;
using entrytest::WriteText;

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name)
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
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

inline std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& wanted)
{
    for (const auto& line : lines)
        if (line.find(wanted) != std::string::npos)
            return true;
    return false;
}

inline void MakeFolders(const std::string& path)
{
    std::filesystem::create_directories(path);
}

// The system root of a test: every system folder below it, the current user
// (root, in the test runs) at the console with its home below it too.
struct PrivateRoot {
    TempFolder folder;
    std::string root = folder.path();
    std::string home = root + "/root";
    std::string target = root + "/Library/Application Support/Velmo/ZPM/YCF";
    PrivateRoot()
    {
        chmod(root.c_str(), 0755);
        MakeFolders(root + "/Library/Application Support");
        MakeFolders(home);
    }
    std::string logPath() const { return home + "/Library/Logs/Nimbo.log"; }
    std::vector<std::string> log() const { return Lines(ReadText(logPath())); }
    std::vector<std::string> environment() const { return {"ZCOMPAT_ROOT=" + root, "ZCOMPAT_CONSOLE_USER="}; }
};

// Install media: <media>/Bootstrapper.app with its manifest and library,
// <media>/packages/core.zpkg whose files are given by the test.
struct Media {
    TempFolder folder;
    std::string launch = folder.path();
    std::string bundle = launch + "/Bootstrapper.app";
    std::string program = bundle + "/Contents/MacOS/Bootstrapper";
    std::string dylibs = bundle + "/Contents/Dylibs";
    std::string core = launch + "/packages/core.zpkg";

    Media()
    {
        chmod(launch.c_str(), 0755);
        MakeFolders(bundle + "/Contents/MacOS");
        MakeFolders(bundle + "/Contents/Resources");
        MakeFolders(dylibs);
        MakeFolders(core + "/files");
        entrytest::CopyFile(ZPM_LIBRARY, dylibs + "/VelmoZPM.dylib", 0755);
        WriteText(core + "/package.txt", "name=core\nversion=1.0\ncore=1\n");
        WriteText(launch + "/packages/install.sig", "install\n");
        WriteManifest(ManifestText());
    }

    static std::string ManifestText(const std::string& checks = "", const std::string& extra = "")
    {
        return "<?xml version=\"1.0\"?>\n<setup_info>\n" + checks +
               "<package_core><zpmx_location>/packages/core.zpkg</zpmx_location>"
               "<target_location>Nimbo</target_location><executable>Nimbo</executable></package_core>\n" +
               extra + "</setup_info>\n";
    }
    void WriteManifest(const std::string& text) const { WriteText(bundle + "/Contents/Resources/setup.xml", text); }
    void AddProgram() const { entrytest::CopyFile(BOOTSTRAPPER_PROGRAM, program, 0755); }
    // A file of the core package, below its files/ folder.
    void AddCoreFile(const std::string& relative, const std::string& from, mode_t mode) const
    {
        const std::string to = core + "/files/" + relative;
        MakeFolders(std::filesystem::path(to).parent_path().string());
        entrytest::CopyFile(from, to, mode);
    }
    void AddCoreText(const std::string& relative, const std::string& text) const
    {
        const std::string to = core + "/files/" + relative;
        MakeFolders(std::filesystem::path(to).parent_path().string());
        WriteText(to, text);
    }
    // The stand-in Setup and the application manager's interface files.
    void AddStandInSetupAndInterfaceFiles() const
    {
        AddCoreFile("ZUX/Setup.app/Contents/MacOS/Setup", STAND_IN_SETUP, 0755);
        AddCoreText("Nimbo/NimboVire.swf", "swf\n");
        AddCoreText("Nimbo/NimboVire-app.xml", "<application/>\n");
        // An application manager left running by a failing test quits soon.
        AddCoreText("Nimbo/Nimbo.app/Contents/MacOS/Nimbo.behaviour", "linger=20000\n");
    }
    void SetFaults(const std::string& lines) const { WriteText(dylibs + "/VelmoZPM.faults", lines); }
    std::vector<std::string> libraryCalls() const { return Lines(ReadText(dylibs + "/VelmoZPM.calls")); }
};

}  // namespace boottest
