/* A package-install library that lacks zpm_postInstallPackages: binding it
 * must fail and leave nothing loaded. */
#include <stdint.h>

/* Seven entry points that do no work and return 0, setting only their out-parameters: a null
   library, a size of 0 and a fixed path. Since every call here would succeed, a failed bind can be
   put down to a missing symbol alone. */
int32_t zpm_createLibraryRefWithType(void** library, int32_t type)
{
    (void)type;
    *library = 0;
    return 0;
}
int32_t zpm_freeLiraryRef(void** library)
{
    (void)library;
    return 0;
}
int32_t zpm_installPackage(void* library, const char* path)
{
    (void)library;
    (void)path;
    return 0;
}
/* Writes through size without a check, so callers must pass a valid pointer. */
int32_t zpm_haveEnoughDiskSpaceToInstallPackages(void* library, const char* const* paths, int32_t count, uint64_t* size)
{
    (void)library;
    (void)paths;
    (void)count;
    *size = 0;
    return 0;
}
int32_t zpm_registerProgressTicksCallback(void* library, int32_t (*callback)(float))
{
    (void)library;
    (void)callback;
    return 0;
}
int32_t zpm_getCurrentZPMCFPath(void* library, const char** path)
{
    (void)library;
    *path = "/tmp";
    return 0;
}
int32_t zpm_createOrUpdateRVMInventory(void* library, const char* path)
{
    (void)library;
    (void)path;
    return 0;
}
