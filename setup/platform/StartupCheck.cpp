/*
 * Decides whether setup may run on this machine and returns 0 or an exit code.
 * CheckSystemPrerequisites tests the system version, then the system volume, then the volume setup
 * starts from, and stops at the first failure with one alert. All its knowledge comes through the
 * virtual methods of StartupFacts, so a caller can replace any answer. A fact that cannot be read
 * counts as unsupported.
 */
#include "setup/platform/StartupCheck.h"

#include "compat/Bundle.h"
#include "compat/Root.h"
#include "compat/SystemFacts.h"
#include "setup/platform/FileSystemPath.h"
#include "setup/platform/FileSystemVolume.h"

namespace {

// "/a/b" gives "/a", "/a" gives "/" and a name without a slash gives an empty string.
std::string ParentFolder(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

void Alert(StartupAlertSink* sink, StartupFacts& facts, const char* title, const char* body, const char* button)
{
    // The texts are looked up only when there is a sink to show them.
    if (sink)
        sink->ShowAlert(facts.LocalizedText(title), facts.LocalizedText(body), facts.LocalizedText(button));
}

// The volume has to be local, writable and case-insensitive. An exception from a query is turned
// into a refusal here, so it never reaches the caller.
bool SystemVolumeSupported(StartupFacts& facts)
{
    try {
        const std::string root = facts.SystemVolumePath();
        bool local = false, writable = false, sensitive = true;
        if (!facts.IsLocalDevice(root, local))
            return false;
        if (!facts.IsWritable(root, writable))
            return false;
        if (!facts.IsCaseSensitive(root, sensitive))
            return false;
        return local && writable && !sensitive;
    } catch (...) {
        return false;
    }
}

bool SetupVolumeSupported(StartupFacts& facts)
{
    try {
        bool sensitive = true;
        // Only case sensitivity counts here, so setup may start from a read-only or remote volume.
        return facts.IsCaseSensitive(facts.SetupFolder(), sensitive) && !sensitive;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool StartupFacts::SystemVersion(unsigned& major, unsigned& minor)
{
    unsigned bugfix = 0;
    return compat::ProductVersionNumbers(major, minor, bugfix);
}

std::string StartupFacts::SystemVolumePath()
{
    return compat::RootFolder();
}

std::string StartupFacts::SetupFolder()
{
    // A program outside a bundle counts its own folder as its bundle.
    std::string bundle = compat::MainBundlePath();
    if (bundle.empty())
        bundle = ParentFolder(compat::ExecutablePath());
    // The bundle's parent is wanted, not the bundle: "/d/Setup.app" gives "/d". Without a bundle,
    // "/d/bin/setup" first gives "/d/bin" and then also "/d".
    return ParentFolder(bundle);
}

bool StartupFacts::IsLocalDevice(const std::string& path, bool& local)
{
    return FileSystemVolume(FileSystemPath(path)).IsLocalDevice(local);
}

bool StartupFacts::IsWritable(const std::string& path, bool& writable)
{
    return FileSystemVolume(FileSystemPath(path)).IsWritable(writable);
}

bool StartupFacts::IsCaseSensitive(const std::string& path, bool& sensitive)
{
    return FileSystemVolume(FileSystemPath(path)).IsCaseSensitive(sensitive);
}

std::string StartupFacts::LocalizedText(const std::string& key)
{
    const std::string bundle = compat::MainBundlePath();
    if (bundle.empty())
        return std::string();
    return compat::LocalizedString(bundle, "Localizable", key).value_or(std::string());
}

int CheckSystemPrerequisites(StartupAlertSink* sink, StartupFacts* facts)
{
    StartupFacts machine;
    StartupFacts& f = facts ? *facts : machine;

    unsigned major = 0, minor = 0;
    bool versionRead = false;
    try {
        versionRead = f.SystemVersion(major, minor);
    } catch (...) {
        versionRead = false;
    }
    // The minor number matters only for major 10: 10.4 is refused, while 10.5 and 11.0 pass.
    if (!versionRead || major < 10 || (major == 10 && minor < 5)) {
        Alert(sink, f, "UnsupportedOSAlertTitle", "UnsupportedOSAlertBody", "UnsupportedOSAlertButtonLabel");
        return kUnsupportedOSExitCode;
    }

    if (!SystemVolumeSupported(f)) {
        Alert(sink, f, "UnsupportedFileSystemAlertTitle", "UnsupportedFileSystemAlertBody",
              "UnsupportedFileSystemAlertButtonLabel");
        return kUnsupportedFileSystemExitCode;
    }

    if (!SetupVolumeSupported(f)) {
        // Title, button and exit code match the system volume's refusal; only the body text tells
        // the two apart.
        Alert(sink, f, "UnsupportedFileSystemAlertTitle", "UnsupportedSetupFileSystemAlertBody",
              "UnsupportedFileSystemAlertButtonLabel");
        return kUnsupportedFileSystemExitCode;
    }
    return 0;
}
