/*
 * Turns an exit code into its fixed English text, using the code as the index into a table.
 */
#include "setup/engine/ExitCodes.h"

namespace {

// The position of a text is its code, so a new text belongs at the end or in the slot of its own
// number; entry 24, for example, is the user's cancel. Entry 27 is empty because the enum has no
// such code, and it keeps 28 and later in place. The size has to match the number of texts, since
// missing ones would be null pointers, from which no std::string can be made.
const char* const kExitCodeTexts[35] = {
    "No error.",
    "Unable to parse command line.",
    "Unknown UI mode specified.",
    "Unable to initialize Zobrin.",
    "UI Workflow failed.",
    "Unable to initialize  UI workflow.",
    "Silent workflow completed with errors.",
    "Unable to complete Silent workflow.",
    "Exit with restart needed.",
    "Unsupported OS version.",
    "Unsupported filesystem on system disk.",
    "Another instance running, Only a single instance can be run at a time.",
    "TESK error.",
    "Media optimization failed.",
    "Failed due to insufficient privileges.",
    "Media DB Sync failed.",
    "Failed to load deployment file.",
    "EULA is not accepted.",
    "Velmo Rigwell Bootstrap Failed.",
    "Conflicting Processes running.",
    "install source path does not exist.",
    "payloads version is not supported by installed version of QARN.",
    "INSTALLDIR check failed.",
    "System requirement check failed for some payload.",
    "User cancelled out of install/uninstall/reinstall.",
    "Installer exceeding MAX_PATH limit.",
    "Media swap required to continue installation, cannot proceed.",
    "",
    "The base product is not installed.",
    "The base product has been moved.",
    "Installation done with errors due to low disk space.",
    "Installation failed due to low disk space.",
    "The patch is already applied.",
    "The product is not installed, cannot uninstall.",
    "Oops! A catastrophic error has occurred.",
};

}  // namespace

std::string GetExitCodeMessage(int code)
{
    // As unsigned, a negative code becomes a very large index, so one comparison covers both ends
    // of the range.
    const unsigned index = static_cast<unsigned>(code);
    if (index < sizeof kExitCodeTexts / sizeof kExitCodeTexts[0])
        return kExitCodeTexts[index];
    return "No Error Message specified";
}
