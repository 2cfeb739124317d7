// The cache helper's sanitizer options, compiled into the helper (and into
// the stand-ins that tests start in its place) in the sanitizer build only.
// The helper runs with an empty environment and its standard error on
// /dev/null, so its report reaches the parent through its exit status alone:
// a status nothing else in the helper uses, which the parent checks when it
// reaps it (compat/UnprivilegedHelper.h).
#include "compat/UnprivilegedHelper.h"

#if defined(ZSUITE_SANITIZE)

static_assert(compat::kHelperSanitizerExit == 86, "the options below spell the status out");

// An error reported by AddressSanitizer, or a leak found at the helper's end.
extern "C" const char* __asan_default_options()
{
    return "exitcode=86";
}

// Undefined behaviour (its runtime keeps options of its own).
extern "C" const char* __ubsan_default_options()
{
    return "exitcode=86";
}

#endif
