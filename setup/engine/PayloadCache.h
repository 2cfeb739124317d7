#pragma once

// The local caches of third-party payloads: the payload cache that an install
// or repair runs from ("[VelmoCommon]/Installers/velmoTemp/<code>") and the
// uninstall cache a later removal runs from
// ("[VelmoCommon]/Uninstall/ThirdParty/<code>"). Copies a payload's folder
// into a cache and removes a payload cache again.
//
// Below the cache root ("[VelmoCommon]") nothing is created, copied or
// removed through a symbolic link: every folder is opened from its parent's
// descriptor without following links, so a link planted in a cache makes the
// copy fail instead of writing elsewhere. Codes must be single path
// components. Links inside a payload's folder are copied as links.

#include <cstdint>
#include <map>
#include <string>

#include "setup/platform/FileSystemPath.h"

class ThreadOperation;

// "[VelmoCommon]" expanded: the folder every cache lies below.
FileSystemPath GetPayloadCacheRoot();
// The payload cache folder of a code.
FileSystemPath GetPayloadCachePath(const std::string& payloadCode);
// The uninstall cache folder of a code.
FileSystemPath GetThirdPartyUninstallCachePath(const std::string& payloadCode);

// Results of CachePayloadFiles.
enum CachePayloadResult : int {
    kCacheNothing = 0,  // neither asked for nor given a destination
    kCacheDone = 1,     // copied; the payload path points at the copy
    kCacheFailed = 2,
};

// Copies the folder that holds `payloadPath` (its contents, not the folder
// itself) into `destination`, or into the payload cache of the code when the
// properties hold "cachePayload" and no destination is given. On success the
// payload path names the copy. Copy errors are logged once on `operation`
// (DF008, DF014, DF016, DF027) and leave what was copied for the caller to
// remove; a terminate message to the operation's worker stops the copy.
// `operation` may be null (nothing logged, no messages read).
int CachePayloadFiles(const std::string& payloadCode, const std::map<std::string, std::string>& properties,
                      FileSystemPath& payloadPath, ThreadOperation* operation, const FileSystemPath* destination);

// Removes the payload cache of the code with its contents (a link planted at
// its place is removed as a link), then "velmoTemp" when it is empty. True
// when nothing of the cache is left; false for a code that is not one path
// component or when a folder above the cache is a link.
bool RemoveCachedPayload(const std::string& payloadCode);

// The same for the uninstall cache of the code, then "ThirdParty" when it
// is empty. The cache is first moved aside to a hidden name beside it, and
// that move synced, before anything of it is deleted: a removal stopped
// part-way (a kill, a power cut) leaves the kept uninstaller whole at its
// place or gone from it, never half deleted there, and at most what was
// moved aside, which the next removal or copy of the code removes. The
// hidden name is ".<code>.removed", or a name of fixed length made from the
// code where that would not fit a file name. On failure `stayed`, when
// given, names what stayed (the cache at its place, or what was moved
// aside) and why.
bool RemoveThirdPartyUninstallCache(const std::string& payloadCode, std::string* stayed = nullptr);
// Removes only what a removal stopped part-way left moved aside (and then
// "ThirdParty" when it is empty). True when nothing of it is left;
// otherwise `stayed` as above.
bool RemoveThirdPartyUninstallLeftover(const std::string& payloadCode, std::string* stayed = nullptr);

// Walk callback of the copy (see FileSystemPath::ForEachEntry): `context` is
// the copy's own context; 0 go on, 1 stop, 2 skip the folder.
int CopyCacheEntry(const FileSystemPath& entry, std::uint32_t flags, void* context);

// The cache steps of a payload of a multi-disc source, which an install or
// repair of the suite's own payloads takes on itself (the engine only ever
// installs from the folder it is given): "installFromCache" "2" drops the
// cached copy, "cachePayload" (without "installFromCache" "1") copies the
// folder holding `payloadPath` into the cache. Either is the whole
// operation: true, with its status set on `operation` and `result` its
// return value (0 done, 1 failed; a failed copy leaves no cache behind).
// False when the operation has its own work to do.
bool RunPayloadCacheStep(const std::string& payloadCode, const std::map<std::string, std::string>& properties,
                         const FileSystemPath& payloadPath, ThreadOperation& operation, int& result);
