#pragma once
// The one process-wide record of a Bootstrapper run: the command-line values,
// the manifest's requirements and package list, the launch folder, and the
// binding of the package-install library (handle, entries, library object,
// target location). Each library wrapper answers -1 when its entry is not
// bound. No lock: the install thread only reads what the main thread no
// longer writes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bootstrapper/BootstrapperTypes.h"
#include "outside/zpm/zpm.h"

class FileLogger;

// Longest target-location text the session keeps (its buffer holds 1024 bytes).
inline constexpr std::size_t kTargetLocationMax = 1023;

class BootstrapperSession {
public:
    static BootstrapperSession* instance();
    // Tears the session down (frees the library object, closes the library,
    // shuts the logger down); false when there is none.
    static bool destroy();

    BootstrapperAction action() const { return action_; }
    void setAction(BootstrapperAction action) { action_ = action; }
    bool isSelfUpdate() const { return action_ == ActionPatch || action_ == ActionUpdate; }
    bool isSilent() const { return silent_; }
    void setSilent(bool silent) { silent_ = silent; }
    const std::optional<std::string>& targetLocation() const { return targetLocation_; }
    const std::optional<std::string>& corePackage() const { return corePackage_; }
    void forgetCorePackage() { corePackage_.reset(); }
    const std::optional<std::string>& appManagerFolder() const { return appManagerFolder_; }
    const std::optional<std::string>& appManagerExecutable() const { return appManagerExecutable_; }
    const std::optional<std::string>& launchFolder() const { return launchFolder_; }
    const std::string& bundlePath() const { return bundlePath_; }
    std::string requiredOsVersionText() const { return requiredOsVersionText_; }
    std::int32_t requiredOsVersion() const { return requiredOsVersion_; }
    std::int32_t requiredScreenWidth() const { return requiredScreenWidth_; }
    std::int32_t requiredScreenHeight() const { return requiredScreenHeight_; }
    const std::vector<std::string>& packageList() const { return packageList_; }
    std::vector<std::string>& packageList() { return packageList_; }
    std::uint64_t requiredSize() const { return requiredSize_; }
    FileLogger* logger() const { return logger_; }
    bool hasLibraryObject() const { return libraryObject_ != nullptr; }
    bool isLibraryLoaded() const { return libraryHandle_ != nullptr; }

    // The three options, each the whole argument as received ("" when not given).
    std::string overrideFileArgument;
    std::string deploymentFileArgument;
    std::string installSourceArgument;

    // major x 10000 + minor x 100 + service pack. False, with nothing
    // changed, for a version that number cannot stand for: a negative part,
    // a minor or service pack above 99, or a sum beyond 32 bits.
    bool setRequiredOsVersion(long major, long minor, long servicePack);
    void setRequiredScreen(std::optional<long> width, std::optional<long> height);

    // The launch folder from the running program's bundle; false when it does
    // not run from one.
    bool setLaunchPath();
    // The same from a given bundle path.
    bool setLaunchPathFromBundle(const std::string& bundle);
    // setLaunchPath, then the manifest: 0, -1 (no launch folder), -9 or -11.
    int initialize();
    void setCorePackage(const std::string& core, const std::string& folder, const std::string& executable);

    int createLibraryObject();
    int checkDiskSpace();
    int registerProgressCallback(ZpmProgressTicksCallback callback);
    int installPackage(const std::string& path);
    int postInstallPackages();
    int createOrUpdateRVMInventory(const std::string& signatureFile);

    bool isOsVersionSufficient();
    bool isScreenLargeEnough();
    // "<width> x <height>" of the requirement.
    std::string requiredScreenText() const;

private:
    friend bool loadPackageInstallLibrary(BootstrapperSession& session);
    BootstrapperSession();
    ~BootstrapperSession();
    BootstrapperSession(const BootstrapperSession&) = delete;
    BootstrapperSession& operator=(const BootstrapperSession&) = delete;
    void teardown();

    std::int32_t requiredOsVersion_ = 0;
    std::string requiredOsVersionText_;
    std::optional<std::string> targetLocation_;
    std::int32_t requiredScreenWidth_ = 0;
    std::int32_t requiredScreenHeight_ = 0;
    std::optional<std::string> launchFolder_;
    std::optional<std::string> corePackage_;
    std::optional<std::string> appManagerFolder_;
    std::optional<std::string> appManagerExecutable_;
    std::vector<std::string> packageList_;
    bool silent_ = false;
    FileLogger* logger_ = nullptr;
    ZpmLibraryRef libraryObject_ = nullptr;
    BootstrapperAction action_ = ActionInstall;
    std::uint64_t requiredSize_ = 0;
    std::string bundlePath_;
    void* libraryHandle_ = nullptr;
    zpm_createLibraryRefWithType_t createLibraryRef_ = nullptr;
    zpm_freeLiraryRef_t freeLibraryRef_ = nullptr;
    zpm_installPackage_t installPackage_ = nullptr;
    zpm_haveEnoughDiskSpaceToInstallPackages_t haveEnoughDiskSpace_ = nullptr;
    zpm_registerProgressTicksCallback_t registerProgressTicksCallback_ = nullptr;
    zpm_getCurrentZPMCFPath_t getCurrentPath_ = nullptr;
    zpm_createOrUpdateRVMInventory_t createOrUpdateInventory_ = nullptr;
    zpm_postInstallPackages_t postInstallPackages_ = nullptr;
};

// Binds "Contents/Dylibs/VelmoZPM.dylib" of the program's bundle and its
// eight entries; a library missing one is closed again. True when bound.
bool loadPackageInstallLibrary(BootstrapperSession& session);

// Reads "setup.xml" of the bundle's resources into the session: 0, -9 when
// it is missing, -11 when it cannot be used.
int parseSetupManifest(BootstrapperSession& session);
