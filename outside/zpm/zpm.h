/* The C interface of the package-install library "VelmoZPM.dylib", which
 * installs the installer's core packages into a target location shared
 * between products. The Bootstrapper binds eight entries by name and Setup
 * one (the configuration-folder sync); neither links against the library.
 * Every entry returns a 32-bit signed result; a negative one is a failure.
 * This header holds only types and names, so both programs can include it
 * without taking in each other's code. */
#ifndef OUTSIDE_ZPM_ZPM_H
#define OUTSIDE_ZPM_ZPM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The library's file name, as the callers look it up. */
#define ZPM_LIBRARY_NAME "VelmoZPM.dylib"

/* Results the callers tell apart. */
enum {
    ZPM_RESULT_OK = 0,
    ZPM_RESULT_INSUFFICIENT_DISK_SPACE = -4,
    ZPM_RESULT_MANIFEST_PARSE_FAILED = -6,
    ZPM_RESULT_YCF_LOCKED = -15,
    ZPM_RESULT_NON_DEPLOYMENT_WORKFLOW_RUNNING = -16,
    ZPM_RESULT_CORE_PACKAGE_DONE = 30
};

/* Library object type: 1 for a window run that is no self-update, else 0. */
enum { ZPM_TYPE_SILENT_OR_UPDATE = 0, ZPM_TYPE_WINDOW = 1 };

typedef struct ZpmLibrary* ZpmLibraryRef;

/* Called with the install's progress ticks (0 to 100); answer 1 to stop the
 * install, 0 to go on. */
typedef int32_t (*ZpmProgressTicksCallback)(float ticks);

typedef int32_t (*zpm_createLibraryRefWithType_t)(ZpmLibraryRef* library, int32_t type);
typedef int32_t (*zpm_freeLiraryRef_t)(ZpmLibraryRef* library);
typedef int32_t (*zpm_installPackage_t)(ZpmLibraryRef library, const char* packagePath);
typedef int32_t (*zpm_haveEnoughDiskSpaceToInstallPackages_t)(ZpmLibraryRef library, const char* const* packagePaths,
                                                              int32_t packageCount, uint64_t* requiredSize);
typedef int32_t (*zpm_registerProgressTicksCallback_t)(ZpmLibraryRef library, ZpmProgressTicksCallback callback);
/* The text stays owned by the library object; callers copy it at once. */
typedef int32_t (*zpm_getCurrentZPMCFPath_t)(ZpmLibraryRef library, const char** path);
typedef int32_t (*zpm_createOrUpdateRVMInventory_t)(ZpmLibraryRef library, const char* signatureFilePath);
typedef int32_t (*zpm_postInstallPackages_t)(ZpmLibraryRef library);
typedef int32_t (*zpm_syncFromPathToYCF_t)(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* OUTSIDE_ZPM_ZPM_H */
