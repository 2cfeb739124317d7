#pragma once
// Import of a payload's KVX configuration documents into the
// product-configuration database (protected values) and its cache (the
// others), the record of where they came from, and the removal of what a
// product's own documents put there. A call opens and closes its own
// database handles unless the caller hands it open ones (KVXStores), whose
// transactions it then joins; nothing here throws.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "setup/platform/FileSystemPath.h"

struct PCDHandle;
struct PDBHandle;

// What these functions need of the running installer session beyond its
// payloads (which they reach through GetPayloadAccessor). The session
// installs the hooks when it starts; an absent hook answers as a run without
// a session would (no driver payload, 32-bit folders, folder tokens only).
struct KVXSessionHooks {
    // The session's driver payload code; empty when there is none.
    std::function<std::string()> driverPayloadCode;
    // Whether the payload's session record is a 64-bit payload; nothing when
    // the payload has no record.
    std::function<std::optional<bool>(const std::string& payloadCode)> payloadIs64Bit;
    // The session's expansion of bracketed tokens, with 32-bit or 64-bit
    // folders.
    std::function<std::string(const std::string& text, bool use32BitFolders)> expandTokens;
};
KVXSessionHooks& GetKVXSessionHooks();

// Open handles of the three stores, for a caller that makes the KVX step part
// of its own transactions: the step reads through them what the caller wrote
// before it, and writes only through them.
// The writes to pcd.db or its cache that failed during a walk: the store and
// the write's result, in order.
using KVXWriteFailures = std::vector<std::pair<PCDHandle*, int>>;

struct KVXStores {
    PDBHandle* pdb = nullptr;
    PCDHandle* pcd = nullptr;
    PCDHandle* cache = nullptr;
    // When set, every failed write to pcd or cache is noted here, so that the
    // caller can drop that store's writes and say why.
    KVXWriteFailures* failures = nullptr;
};

// Walker results.
inline constexpr int kKVXOk = 0;
// The walk over the documents stopped part-way (a document that did not load,
// a value that could not be written, a failed save, an Other block filed
// under the payload itself); what was written stays, and so do the records.
inline constexpr int kKVXWalkStopped = 100;
// 200 + store code: the KVXConfigPath (or driver) record failed.
inline constexpr int kKVXRecordFailed = 200;
// 300 + store code: the KVXConfigOverridePath record failed.
inline constexpr int kKVXOverrideRecordFailed = 300;
inline constexpr int kKVXMissingHandle = 9999;

// The subdomain whose values a removal leaves in place (shared groups).
extern const char* const kKVXSharedGroupsCode;  // "/velmo/quillcast/groups"
// The file beside a payload's media folder (and, once written, beside its KVX
// document) that holds the overrides of an install.
extern const char* const kKVXOverrideFileName;  // "application.xml.override"

// After a successful install or repair: the payload's recorded KVXConfigPath
// (media database), the user's override file and "application.xml.override"
// beside the payload's media folder (when it exists). False when the media
// database or the recorded path is missing, or the import failed.
bool ImportPayloadKVXConfiguration(const std::string& payloadCode, const std::string& userOverridePath,
                                   const KVXStores* stores = nullptr);

// After a removal: the product's Branding documents "KVXConfig" and
// "KVXConfigOverride" of the media database drive the removal. False when
// "KVXConfig" is missing or cannot be decoded or written, or the removal
// failed.
bool RemoveBrandingKVXConfiguration(const std::string& payloadCode, const KVXStores* stores = nullptr);

// Opens the three stores (or takes the caller's) and runs the import (or the
// removal); true when the walker returned 0. False at once for an empty first
// path.
bool ApplyKVXConfiguration(const std::string& payloadCode, const std::string& firstPath, const std::string& secondPath,
                           const std::string& thirdPath, bool import, const KVXStores* stores = nullptr);

// The walkers (results above). The import rewrites a document in place when
// it stamped the payload's code into a Payload block; the removal never
// writes a document.
int ImportKVXConfiguration(const std::string& firstPath, const std::string& secondPath, const std::string& thirdPath,
                           const std::string& payloadCode, PDBHandle* pdb, PCDHandle* pcd, PCDHandle* cache,
                           const std::string& driverPayloadCode, KVXWriteFailures* failures = nullptr);
int RemoveKVXConfiguration(const std::string& firstPath, const std::string& secondPath, const std::string& thirdPath,
                           const std::string& payloadCode, PDBHandle* pdb, PCDHandle* pcd, PCDHandle* cache,
                           KVXWriteFailures* failures = nullptr);

// "[INSTALLDIR]" becomes the payload's recorded install folder (payload
// database, read through pdb when given) when it has one; the other tokens go
// to the session's expansion; the result is made absolute. Always true.
bool ExpandKVXConfigPath(const std::string& payloadCode, const std::string& text, FileSystemPath& out,
                         PDBHandle* pdb = nullptr);

// A new private file "/tmp/KvxXXXXXX" holding the bytes; `path` gets its
// name. On failure nothing is left behind and `path` is the template.
bool WriteTemporaryFile(const std::vector<unsigned char>& bytes, std::string& path);
// Removes the file and empties `path`; an absent file counts as removed.
// False for an empty path or a file that stays.
bool RemoveTemporaryFile(std::string& path);

// Writes the user's override file, as "application.xml.override", into the
// folder of the payload's recorded KVX document, replacing an older one. True
// when there is no override file to write; false when the file does not
// read as an XML document, the payload has no recorded KVX document or its
// folder is missing.
bool WriteKVXConfigOverrideFile(const std::string& overrideFilePath, const std::string& payloadCode,
                                PDBHandle* pdb = nullptr);

// The removal of a payload's configuration values driven by the media
// database's Branding documents (RemoveBrandingKVXConfiguration).
bool ImportKVXConfigFromMedia(const std::string& payloadCode, const KVXStores* stores = nullptr);
