#pragma once
// The updater inventory and the package-install library's configuration
// folder, both outside libraries called by name from "resources/libraries"
// beside the bundle: the two inventory entries, the per-payload inventory
// step the install loop runs after each payload operation, and the
// configuration-folder sync the workflow runs when a parent passes
// "userOVUPath". The libraries stay loaded in the loader until the run ends;
// the databases are opened and closed within each step. Nothing here stops
// the run: a missing library or entry answers -1. Main thread only.
#include <string>

class SessionPayload;
class InstallerSession;

// The entry record handed to the inventory (Setup passes a null text and 0).
struct UpdaterInventoryEntry {
    const char* text = nullptr;
    int value = 0;
};

// The inventory's entries: 1 done, 0 failed, anything else not done; -1 when
// the framework or the entry cannot be found.
int AddToUpdaterInventory(int* out1, int* out2, const char* channelId, const char* channelInfo,
                          UpdaterInventoryEntry* entry, const char* updateId, const char* updateInfo);
int RemoveFromUpdaterInventory(int* out1, int* out2, const char* channelId, const char* updateId);

// Registers a successfully installed or repaired payload of an update
// channel, or removes a removed one (unless it is still installed, or its
// recorded code shares the channel), from the media database's "ChannelID",
// "ChannelInfo" and, for patches, "UpdateID" and "UpdateInfo". The outcome
// is logged; always 0.
int UpdateUpdaterInventory(InstallerSession* session, SessionPayload& payload);

// Hands the folder to the package-install library's "zpm_syncFromPathToYCF";
// its result (0 success), or -1 when the entry cannot be resolved. Writes
// the library's answer to standard output.
int SyncConfigurationFolder(const char* path);

// The longest "userOVUPath" value the sync takes: its buffer is 1024 bytes.
inline constexpr std::size_t kMaxConfigurationFolderPath = 1023;

// The workflow's call with the option's value: a value of 1024 bytes or more
// (or one holding a NUL) is refused with -1, never cut short into another
// path; otherwise SyncConfigurationFolder.
int SyncConfigurationFolderFromOption(const std::string& value);
