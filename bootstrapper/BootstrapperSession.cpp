/*
 * Holds the state of one run and wraps the package-install library loaded at run time. A session
 * is created on first use, gets its launch folder and manifest through initialize(), and is bound
 * to the library by loadPackageInstallLibrary(). createLibraryObject() must follow before the
 * other wrappers, because they pass the stored library object on as it is. The requirement checks
 * compare values set from outside with what the system reports. destroy() undoes all this in
 * reverse order: object, library, logger.
 */
#include "bootstrapper/BootstrapperSession.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "bootstrapper/support/FileLogger.h"
#include "compat/Bundle.h"
#include "compat/Display.h"
#include "compat/SystemFacts.h"

namespace {

// Set by the first instance() and cleared by destroy(). A call to instance() after that builds a
// new session with default values, so pointers kept from before must not be used.
BootstrapperSession* gSession = nullptr;

// Drops trailing slashes first, so "/Apps/Install.app/" and "/Apps/Install.app" both give "/Apps".
// "/Install.app" gives "/", and a name without a slash gives "", which the caller treats as
// failure.
std::string ParentFolder(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

}  // namespace

BootstrapperSession* BootstrapperSession::instance()
{
    if (!gSession)
        gSession = new BootstrapperSession();
    return gSession;
}

bool BootstrapperSession::destroy()
{
    if (!gSession)
        return false;
    BootstrapperSession* session = gSession;
    // Cleared before the teardown, so from here on a further destroy() finds no session and
    // answers false.
    gSession = nullptr;
    session->teardown();
    delete session;
    return true;
}

BootstrapperSession::BootstrapperSession() : logger_(FileLogger::instance()) {}

BootstrapperSession::~BootstrapperSession() = default;

void BootstrapperSession::teardown()
{
    // The object has to go before the library is closed, because the function that frees it lives
    // in that library. If freeing fails, this is logged and the library is closed all the same.
    if (libraryObject_) {
        if (freeLibraryRef_ && freeLibraryRef_(&libraryObject_) == 0)
            libraryObject_ = nullptr;
        else
            FileLogger::warn(logger_, kSetupModule, "Unable to free ZPM object");
    }
    if (libraryHandle_) {
        dlclose(libraryHandle_);
        libraryHandle_ = nullptr;
    }
    targetLocation_.reset();
    launchFolder_.reset();
    corePackage_.reset();
    appManagerFolder_.reset();
    appManagerExecutable_.reset();
    // The logger goes last, since the steps above may still write a warning.
    if (logger_) {
        FileLogger::shutdown();
        logger_ = nullptr;
    }
}

// Version 10.15.7 becomes 10 x 10000 + 15 x 100 + 7 = 101507. The limit on major is found by
// subtracting and dividing, so the test itself cannot overflow: with minor and service pack 0 the
// largest major is 214748, with both at 99 it is 214747.
bool BootstrapperSession::setRequiredOsVersion(long major, long minor, long servicePack)
{
    // Each part must keep to its own digits of the number, and the number to
    // its 32 bits: a wrapped requirement would be passed by every system.
    if (major < 0 || minor < 0 || minor > 99 || servicePack < 0 || servicePack > 99 ||
        major > (std::numeric_limits<std::int32_t>::max() - minor * 100 - servicePack) / 10000)
        return false;
    requiredOsVersion_ = static_cast<std::int32_t>(major * 10000 + minor * 100 + servicePack);
    char text[96];
    std::snprintf(text, sizeof text, "%ld.%ld.%ld", major, minor, servicePack);
    requiredOsVersionText_ = text;
    return true;
}

// A missing width or height leaves the stored value alone; both start at 0, which any display
// meets.
void BootstrapperSession::setRequiredScreen(std::optional<long> width, std::optional<long> height)
{
    if (width)
        requiredScreenWidth_ = static_cast<std::int32_t>(*width);
    if (height)
        requiredScreenHeight_ = static_cast<std::int32_t>(*height);
}

bool BootstrapperSession::setLaunchPath()
{
    return setLaunchPathFromBundle(compat::MainBundlePath());
}

bool BootstrapperSession::setLaunchPathFromBundle(const std::string& bundle)
{
    if (bundle.empty()) {
        FileLogger::debug(logger_, kSetupModule, "Unable to retrieve main bundle path");
        return false;
    }
    const std::string folder = ParentFolder(bundle);
    if (folder.empty()) {
        FileLogger::debug(logger_, kSetupModule, "Unable to retrieve CString for main bundle path");
        return false;
    }
    // Bundle path and launch folder are set together, after both tests, so a failed call leaves
    // the earlier pair untouched.
    bundlePath_ = bundle;
    launchFolder_ = folder;
    FileLogger::info(logger_, kSetupModule, "Launch Path set to %s", folder.c_str());
    return true;
}

int BootstrapperSession::initialize()
{
    // A bundle already named (by the start-up, or a host) is kept.
    if (bundlePath_.empty() && !setLaunchPath())
        return BootstrapperExitCode::InternalError;
    return parseSetupManifest(*this);
}

// The core package also joins the package list, and so counts in the disk space check. Each call
// appends again, and forgetCorePackage() does not take the entry out of the list.
void BootstrapperSession::setCorePackage(const std::string& core, const std::string& folder,
                                         const std::string& executable)
{
    corePackage_ = core;
    packageList_.push_back(core);
    appManagerFolder_ = folder;
    appManagerExecutable_ = executable;
}

bool loadPackageInstallLibrary(BootstrapperSession& session)
{
    // A library that is already bound is kept, so repeated checks can call this freely.
    if (session.libraryHandle_)
        return true;
    FileLogger* log = session.logger_;
    const std::string path = session.bundlePath_ + "/Contents/Dylibs/" ZPM_LIBRARY_NAME;
    // RTLD_NOW resolves the library's own symbols at once, so an unmet dependency fails here and
    // not in the middle of an installation. With no bundle path nothing is opened, as the path
    // would otherwise start at "/Contents".
    void* handle = session.bundlePath_.empty() ? nullptr : dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        FileLogger::fatal(log, kSetupModule, "Unable to load VelmoZPM.dylib. dlerror() = %s",
                          error ? error : "no bundle");
        return false;
    }
    // Pairs each exported name with the member that receives its address. dlsym() compares the
    // names letter by letter, so they must keep the library's spelling, including
    // "zpm_freeLiraryRef".
    struct Entry {
        const char* name;
        void** slot;
    } entries[] = {
        {"zpm_createLibraryRefWithType", reinterpret_cast<void**>(&session.createLibraryRef_)},
        {"zpm_freeLiraryRef", reinterpret_cast<void**>(&session.freeLibraryRef_)},
        {"zpm_installPackage", reinterpret_cast<void**>(&session.installPackage_)},
        {"zpm_haveEnoughDiskSpaceToInstallPackages", reinterpret_cast<void**>(&session.haveEnoughDiskSpace_)},
        {"zpm_registerProgressTicksCallback", reinterpret_cast<void**>(&session.registerProgressTicksCallback_)},
        {"zpm_getCurrentZPMCFPath", reinterpret_cast<void**>(&session.getCurrentPath_)},
        {"zpm_createOrUpdateRVMInventory", reinterpret_cast<void**>(&session.createOrUpdateInventory_)},
        {"zpm_postInstallPackages", reinterpret_cast<void**>(&session.postInstallPackages_)},
    };
    for (const Entry& entry : entries) {
        // Clears any older error, so that the text read after a failed lookup belongs to this
        // entry.
        dlerror();
        void* symbol = dlsym(handle, entry.name);
        if (!symbol) {
            const char* error = dlerror();
            FileLogger::fatal(log, kSetupModule, "Unable to locate %s function. dlerror() = %s", entry.name,
                              error ? error : "");
            // Entries bound in earlier turns are reset too: after dlclose() they would point into
            // unloaded code. Null entries make the wrappers answer -1.
            for (const Entry& bound : entries)
                *bound.slot = nullptr;
            dlclose(handle);
            return false;
        }
        *entry.slot = symbol;
    }
    // Stored only once every entry is bound, so isLibraryLoaded() is never true for a partly bound
    // library.
    session.libraryHandle_ = handle;
    return true;
}

int BootstrapperSession::createLibraryObject()
{
    if (libraryObject_)
        return 0;
    if (!createLibraryRef_)
        return -1;
    // A window install, repair or uninstall takes the window type; a silent run, a patch or an
    // update takes the other.
    const int type = (!silent_ && !isSelfUpdate()) ? ZPM_TYPE_WINDOW : ZPM_TYPE_SILENT_OR_UPDATE;
    int rc = createLibraryRef_(&libraryObject_, type);
    if (rc != 0)
        return rc;
    if (!getCurrentPath_)
        return -1;
    const char* text = nullptr;
    rc = getCurrentPath_(libraryObject_, &text);
    if (rc != 0)
        return rc;
    // The library's text must fit the 1024-byte buffer it is kept in; a text
    // that is missing or would be cut names no usable folder.
    if (!text || std::strlen(text) > kTargetLocationMax)
        return -1;
    // Keeps a copy of its own, so the session does not depend on how long the library keeps its
    // text.
    targetLocation_ = std::string(text);
    return 0;
}

int BootstrapperSession::checkDiskSpace()
{
    if (!haveEnoughDiskSpace_)
        return -1;
    // The array borrows the character pointers of packageList_, so the list must not change until
    // the call returns. The library writes the needed size into requiredSize_.
    std::vector<const char*> paths;
    for (const std::string& package : packageList_)
        paths.push_back(package.c_str());
    return haveEnoughDiskSpace_(libraryObject_, paths.data(), static_cast<int32_t>(paths.size()), &requiredSize_);
}

int BootstrapperSession::registerProgressCallback(ZpmProgressTicksCallback callback)
{
    if (!registerProgressTicksCallback_)
        return -1;
    return registerProgressTicksCallback_(libraryObject_, callback);
}

int BootstrapperSession::installPackage(const std::string& path)
{
    if (!installPackage_)
        return -1;
    return installPackage_(libraryObject_, path.c_str());
}

int BootstrapperSession::postInstallPackages()
{
    if (!postInstallPackages_)
        return -1;
    return postInstallPackages_(libraryObject_);
}

int BootstrapperSession::createOrUpdateRVMInventory(const std::string& signatureFile)
{
    if (!createOrUpdateInventory_)
        return -1;
    return createOrUpdateInventory_(libraryObject_, signatureFile.c_str());
}

bool BootstrapperSession::isOsVersionSufficient()
{
    unsigned major = 0, minor = 0, bugFix = 0;
    if (!compat::ProductVersionNumbers(major, minor, bugFix)) {
        // The three numbers come from one version text here.
        FileLogger::fatal(logger_, kSetupModule, "Unable to retrieve OS major version");
        return true;
    }
    FileLogger::trace(logger_, kSetupModule, "System OS Version - major = %ld, minor = %ld, bugFix = %ld",
                      static_cast<long>(major), static_cast<long>(minor), static_cast<long>(bugFix));
    // Uses the same formula as setRequiredOsVersion(), so plain numbers compare in version order:
    // against a requirement of 101507, system 10.14.6 gives 101406 and fails, while 11.0.0 gives
    // 110000 and passes.
    const long version = static_cast<long>(major) * 10000 + static_cast<long>(minor) * 100 + bugFix;
    FileLogger::debug(logger_, kSetupModule, "Comparing system version = %ld with required version = %ld ", version,
                      static_cast<long>(requiredOsVersion_));
    return version >= requiredOsVersion_;
}

bool BootstrapperSession::isScreenLargeEnough()
{
    unsigned width = 0, height = 0;
    const bool shown = compat::MainDisplaySize(width, height);
    FileLogger::debug(logger_, kSetupModule, "Comparing system resolution = %ldx%ld with required resolution = %ldx%ld",
                      static_cast<long>(width), static_cast<long>(height), static_cast<long>(requiredScreenWidth_),
                      static_cast<long>(requiredScreenHeight_));
    // A machine without a display runs headless deployments: nobody will look
    // at a window, so a silent run passes; a window run passes only when the
    // manifest asks for no size.
    if (!shown)
        return silent_ || (requiredScreenWidth_ <= 0 && requiredScreenHeight_ <= 0);
    // Both sides must fit: for a required 1024 x 768, a display of 1280 x 800 passes and one of
    // 1280 x 720 fails.
    return static_cast<long>(width) >= requiredScreenWidth_ && static_cast<long>(height) >= requiredScreenHeight_;
}

std::string BootstrapperSession::requiredScreenText() const
{
    char text[64];
    std::snprintf(text, sizeof text, "%ld x %ld", static_cast<long>(requiredScreenWidth_),
                  static_cast<long>(requiredScreenHeight_));
    return text;
}
