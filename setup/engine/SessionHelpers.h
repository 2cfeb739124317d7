#pragma once
// Small free functions of the session engine: installed-state queries on the
// payload database, the uninstall data folder, the inspection of an install
// path and its volume, C-string arrays, the property table handed to custom
// hooks, and the fixed list of locale codes.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "setup/engine/CustomHookLibrary.h"
#include "setup/platform/FileSystemPath.h"

struct PDBHandle;

// What CheckInstallPath finds out about a path.
struct PathCheckResult {
    int limitsResult = 0;  // FileSystemPath::CheckLimits: 0 usable, 2 too long, 3 empty or relative
    bool usable = false;
    bool exists = false;
    bool isVolumeRoot = false;
    bool localDevice = false;
    bool writable = false;
    bool caseSensitive = false;
    std::string mountPoint;
    std::string fileSystemType;
};

// Opens the payload database for one lookup: installed = the code's row has
// install state 2. True when the row was read or does not exist.
bool QueryPayloadInstalled(const std::string& code, bool& installed);

// Recorded and installed flags of a code and the code it now stands under
// (`latest`, in and out), from the open database; a third-party payload of
// the payload session is probed on the machine. Whether the state could be
// determined.
bool GetPayloadInstallState(const std::string& code, bool& recorded, bool& installed, std::string& latest,
                            PDBHandle* pdb);

// "[VelmoCommon]/Uninstall" and "<that>/<code>.data" (CustomHookWorkingCopyName).
FileSystemPath GetCommonUninstallFolder();
FileSystemPath GetPayloadUninstallDataPath(const std::string& code);

// Limits, existence and the volume's properties of the path. False only when
// the path is usable but its volume-root test could not be made; a path
// without a volume throws std::runtime_error (from FileSystemVolume).
bool CheckInstallPath(const std::string& path, PathCheckResult& out);

// The strings of a null-terminated array (a null array has none); their count.
int CStringArrayToSet(const char* const* strings, std::set<std::string>& out);
int CStringArrayToVector(const char* const* strings, std::vector<std::string>& out);

// The map as a hook property table: (key, value) pairs in key order, ended
// by a pair of null pointers; every text and the table allocated apart.
// Null for an empty map or when memory runs out. Release with
// FreeHookPropertyArray.
CustomHookPropertyTable BuildHookPropertyArray(const std::map<std::string, std::string>& properties);
void FreeHookPropertyArray(CustomHookPropertyTable table);

// The 58 locale codes of the fixed language list (the set is cleared first).
void GetDefaultLanguageList(std::set<std::string>& out);
// The same codes in their fixed order.
const std::vector<std::string>& DefaultLanguageCodes();
