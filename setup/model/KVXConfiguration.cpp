/*
 * Copies the key/value pairs of a payload's configuration documents into two stores, protected
 * ones into the product-configuration database and the rest into its cache, and takes them out
 * again. The entry points find the documents through a path recorded in the media database or
 * unpack them from Base64 texts into temporary files, then hand the paths to
 * ApplyKVXConfiguration. That settles which handles to use and runs one of two walkers, which go
 * document by document and block by block. Values are filed by subdomain, the code on their block,
 * so import and removal must derive it alike.
 */
#include "setup/model/KVXConfiguration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "compat/FolderFiles.h"
#include "compat/WholeFile.h"
#include "compat/WritableFile.h"
#include "setup/model/KVXConfigData.h"
#include "setup/model/MediaDB.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/platform/Base64.h"
#include "setup/platform/Conversions.h"

// RemoveDocument compares a block's code with this text for exact equality. The import has no such
// test, so it writes shared values that the document walk of a removal then passes over.
const char* const kKVXSharedGroupsCode = "/velmo/quillcast/groups";
const char* const kKVXOverrideFileName = "application.xml.override";

namespace {

using KVXConfigData::KVXConfigBlock;
using KVXConfigData::KVXConfigDataStore;
using KVXConfigData::KVXConfigProperty;

// Reads, writes and deletes in the product-configuration store and its cache share this one domain
// number. With different numbers in the two walkers, a removal would look for keys where the
// import did not put them.
constexpr int kConfigDomain = 1;
// Counts the opening brackets that ExpandKVXConfigPath looks at, not the replacements it makes;
// from the 33rd on, brackets are left to the later token expansion.
constexpr int kMaxPathBrackets = 32;
const char kTemporaryTemplate[] = "/tmp/KvxXXXXXX";

// Closes the media database on every way out.
struct MediaDBScope {
    // Passed by address to the open call. It stays null when nothing was opened, and the
    // destructor then has nothing to close.
    MediaDBHandle* handle = nullptr;
    ~MediaDBScope()
    {
        if (handle != nullptr)
            MediaDBClose(handle);
    }
};

std::string AttributeText(const XmlAttribute& attribute)
{
    // Starts empty, so an attribute for which GetValue writes nothing reads as an empty text.
    std::string text;
    attribute.GetValue(text);
    return text;
}

// Loads a document; a text the XML layer refuses (not UTF-8) counts as a
// document that did not load.
bool LoadDocument(KVXConfigDataStore& store, const std::string& path)
{
    try {
        return store.LoadFromFile(path);
    } catch (const std::exception&) {
        return false;
    }
}

// Writes the document back over its file: a new file beside it renamed over
// the old one, so a link at the path is replaced, never written through.
bool SaveDocument(const KVXConfigDataStore& store, const std::string& path)
{
    // The whole document is turned into bytes before the file is touched, so a store without a
    // document or a failed serialization leaves the old file as it was.
    std::string bytes;
    return store.GetDocument() != nullptr && store.GetDocument()->Serialize(bytes) &&
           compat::ReplaceFileContents(path, bytes, 0644);
}

// The blocks of a document: every Payload element, then every Other element.
std::vector<std::pair<KVXConfigBlock, bool>> Blocks(const KVXConfigDataStore& store)
{
    // The walkers depend on this order: by the time an Other block can stop the walk, the
    // document's Payload blocks have been handled. The flag beside a block is true for Payload.
    std::vector<KVXConfigBlock> payload, other;
    store.GetBlockList(KVXConfigData::kKVXPayloadBlock).GetItems(payload);
    store.GetBlockList(KVXConfigData::kKVXOtherBlock).GetItems(other);
    std::vector<std::pair<KVXConfigBlock, bool>> blocks;
    for (const KVXConfigBlock& block : payload)
        blocks.emplace_back(block, true);
    for (const KVXConfigBlock& block : other)
        blocks.emplace_back(block, false);
    return blocks;
}

// The result of a write to a product-configuration store, noted when it failed.
SqlResult Noted(KVXWriteFailures* failures, PCDHandle* store, SqlResult r)
{
    // The result goes back unchanged, so a call can be wrapped in place and still be compared with
    // kSqlOk. The store pointer kept with it tells a failure in the database from one in the
    // cache.
    if (r != kSqlOk && failures != nullptr)
        failures->emplace_back(store, r);
    return r;
}

// One document of the import; false when the walk over the documents stops.
bool ImportDocument(const std::string& path, const std::string& code, PCDHandle* pcd, PCDHandle* cache,
                    KVXWriteFailures* failures)
{
    // With code P1, a Payload block's protected property k=v goes to pcd under domain 1, subdomain
    // P1, key k; an unprotected one goes to cache under the same names. An Other block keeps the
    // code it came with.
    KVXConfigDataStore store;
    if (!LoadDocument(store, path))
        return false;
    bool changed = false;
    for (const auto& [block, isPayload] : Blocks(store)) {
        if (isPayload) {
            block.SetVelmoCode(code);
            changed = true;
        }
        // Read after the stamp, so a Payload block is filed under the payload's code whatever its
        // attribute said before. An Other block bearing that same code stops the walk; its values
        // would land among the payload's own.
        const std::string subDomain = AttributeText(block.VelmoCode());
        if (!isPayload && subDomain == code)
            return false;
        std::vector<KVXConfigProperty> data;
        block.GetDataList().GetItems(data);
        for (const KVXConfigProperty& property : data) {
            PCDHandle* target = property.IsProtected() ? pcd : cache;
            // The first write that fails ends the document. Values already set are not taken back
            // here, and the return skips the save below, so the file keeps its old attributes.
            if (Noted(failures, target,
                      PCDSetDomainValue(target, kConfigDomain, subDomain.c_str(), AttributeText(property.Key()).c_str(),
                                        property.GetValue().c_str())) != kSqlOk)
                return false;
        }
    }
    // Saving comes last, after the document's values went in. A document without Payload blocks
    // was not changed and is not rewritten.
    return !changed || SaveDocument(store, path);
}

// One document of the removal; false when the walk over the documents stops.
bool RemoveDocument(const std::string& path, const std::string& code, PCDHandle* pcd, PCDHandle* cache,
                    KVXWriteFailures* failures)
{
    // Mirrors ImportDocument and must change with it: the same stamp, the same subdomain and the
    // same choice of store by IsProtected. A difference in one of them would leave imported values
    // behind.
    KVXConfigDataStore store;
    if (!LoadDocument(store, path))
        return false;
    for (const auto& [block, isPayload] : Blocks(store)) {
        if (isPayload)
            block.SetVelmoCode(code);  // in memory only
        const std::string subDomain = AttributeText(block.VelmoCode());
        if (!isPayload && subDomain == code)
            return false;
        // Skips just this block; the walk goes on with the next one.
        if (subDomain == kKVXSharedGroupsCode)
            continue;
        std::vector<KVXConfigProperty> data;
        block.GetDataList().GetItems(data);
        for (const KVXConfigProperty& property : data) {
            PCDHandle* target = property.IsProtected() ? pcd : cache;
            if (Noted(failures, target,
                      PCDDeleteDomainValue(target, kConfigDomain, subDomain.c_str(),
                                           AttributeText(property.Key()).c_str())) != kSqlOk)
                return false;
        }
    }
    return true;
}

std::vector<std::string> DomainKeys(PCDHandle* pcd, const std::string& subDomain)
{
    // The rows end with a null pointer. The keys are copied out, so the caller can delete while it
    // loops over them; a failed read gives an empty list and looks the same as a subdomain without
    // keys.
    std::vector<std::string> keys;
    const char** rows = nullptr;
    if (PCDGetDomainKeys(pcd, kConfigDomain, subDomain.c_str(), &rows) == kSqlOk && rows != nullptr) {
        for (const char** row = rows; *row != nullptr; ++row)
            keys.emplace_back(*row);
    }
    return keys;
}

std::string DriverPayloadCode()
{
    // A hook that is not installed gives an empty code, on which the import leaves out the
    // DefaultDriverPayload record.
    const KVXSessionHooks& hooks = GetKVXSessionHooks();
    return hooks.driverPayloadCode ? hooks.driverPayloadCode() : std::string();
}

}  // namespace

KVXSessionHooks& GetKVXSessionHooks()
{
    // Built on the first call and shared by the whole process; a hook assigned through the
    // reference is seen by later calls.
    static KVXSessionHooks hooks;
    return hooks;
}

int ImportKVXConfiguration(const std::string& firstPath, const std::string& secondPath, const std::string& thirdPath,
                           const std::string& payloadCode, PDBHandle* pdb, PCDHandle* pcd, PCDHandle* cache,
                           const std::string& driverPayloadCode, KVXWriteFailures* failures)
{
    // The handles are checked before a document is read or a record written, so this result means
    // that nothing was changed.
    if (pdb == nullptr || pcd == nullptr || cache == nullptr)
        return kKVXMissingHandle;
    bool complete = true;
    // Documents are taken in the order given and empty paths are passed over. A stop in the first
    // one leaves the second and third unread.
    for (const std::string* path : {&firstPath, &secondPath, &thirdPath}) {
        if (path->empty())
            continue;
        if (!ImportDocument(*path, payloadCode, pcd, cache, failures)) {
            complete = false;
            break;
        }
    }

    // The records are written even after a stopped walk: they say where the
    // values that did arrive came from.
    // The payload-database halves of the records are not checked: the
    // product-configuration halves decide, and a failure that ended the
    // payload database's transaction fails its commit all the same.
    const char* code = payloadCode.c_str();
    PDBSetPayloadValue(pdb, code, kPDBPayloadDomain, "KVXConfigPath", firstPath.c_str());
    SqlResult r = Noted(failures, pcd, PCDSetDomainValue(pcd, kConfigDomain, code, "KVXConfigPath", firstPath.c_str()));
    // The driver code goes to the product-configuration database only: the
    // payload database files the payload's own media signature under the key
    // that would otherwise take it.
    if (!driverPayloadCode.empty()) {
        const SqlResult driver =
            Noted(failures, pcd,
                  PCDSetDomainValue(pcd, kConfigDomain, code, "DefaultDriverPayload", driverPayloadCode.c_str()));
        // Keeps the earlier failure: the driver's result counts only when the path record went in.
        if (r == kSqlOk)
            r = driver;
    }
    // A failed record outranks a stopped walk: if the store answered 5, the caller gets 205 even
    // when complete is false.
    if (r != kSqlOk)
        return kKVXRecordFailed + r;
    // The override record holds the second path; the third document is walked, but its location is
    // not stored.
    if (!secondPath.empty()) {
        PDBSetPayloadValue(pdb, code, kPDBPayloadDomain, "KVXConfigOverridePath", secondPath.c_str());
        r = Noted(failures, pcd,
                  PCDSetDomainValue(pcd, kConfigDomain, code, "KVXConfigOverridePath", secondPath.c_str()));
        if (r != kSqlOk)
            return kKVXOverrideRecordFailed + r;
    }
    return complete ? kKVXOk : kKVXWalkStopped;
}

int RemoveKVXConfiguration(const std::string& firstPath, const std::string& secondPath,
                           const std::string& /*thirdPath*/, const std::string& payloadCode, PDBHandle* pdb,
                           PCDHandle* pcd, PCDHandle* cache, KVXWriteFailures* failures)
{
    if (pdb == nullptr || pcd == nullptr || cache == nullptr)
        return kKVXMissingHandle;
    // The walk covers the first two documents; the third path is accepted but not read. Even when
    // the walk stops early, the sweep and the deletion of the records below still run.
    bool complete = true;
    for (const std::string* path : {&firstPath, &secondPath}) {
        if (path->empty())
            continue;
        if (!RemoveDocument(*path, payloadCode, pcd, cache, failures)) {
            complete = false;
            break;
        }
    }

    // Every key filed under the payload's code names a subdomain of its own.
    // A failed delete ends the sweep: the store's writes are lost anyway.
    bool swept = true;
    // The import files its KVXConfigPath, KVXConfigOverridePath and DefaultDriverPayload records
    // under the payload's code too, so this sweep also takes out the product-configuration halves
    // of the records. For a key K it first deletes what is filed under subdomain K, then K itself;
    // in the other order, a failure in between would lose the key that leads to that subdomain.
    for (const std::string& key : DomainKeys(pcd, payloadCode)) {
        // Once swept is false, the && skips the remaining deletes, so the sweep notes at most one
        // failure.
        for (const std::string& inner : DomainKeys(pcd, key))
            swept = swept && Noted(failures, pcd,
                                   PCDDeleteDomainValue(pcd, kConfigDomain, key.c_str(), inner.c_str())) == kSqlOk;
        swept = swept && Noted(failures, pcd,
                               PCDDeleteDomainValue(pcd, kConfigDomain, payloadCode.c_str(), key.c_str())) == kSqlOk;
        if (!swept) {
            complete = false;
            break;
        }
    }

    const char* code = payloadCode.c_str();
    // The payload-database halves go last, and their results are checked here, unlike in the
    // import. They do not pass through Noted, which takes a product-configuration handle.
    SqlResult r = PDBDeletePayloadValue(pdb, code, kPDBPayloadDomain, "KVXConfigPath");
    if (r != kSqlOk)
        return kKVXRecordFailed + r;
    if (!secondPath.empty()) {
        r = PDBDeletePayloadValue(pdb, code, kPDBPayloadDomain, "KVXConfigOverridePath");
        if (r != kSqlOk)
            return kKVXOverrideRecordFailed + r;
    }
    return complete ? kKVXOk : kKVXWalkStopped;
}

bool ApplyKVXConfiguration(const std::string& payloadCode, const std::string& firstPath, const std::string& secondPath,
                           const std::string& thirdPath, bool import, const KVXStores* stores)
{
    // Filled in only when the caller passes no stores. The closing steps test these handles, so a
    // caller's handles stay open for its own transactions.
    KVXStores own;
    if (stores == nullptr) {
        PCDOpen(&own.pcd);
        PDBOpen(&own.pdb);
        // A cache that does not open drops its values; the rest still goes in.
        PCDCacheOpenOrDrop(&own.cache);
    }
    const KVXStores& used = stores != nullptr ? *stores : own;
    // Stands unless a walker runs, so an empty first path or a missing product-configuration
    // handle comes out as false. A missing pdb or cache is caught by the walker's own check with
    // the same result.
    int result = kKVXMissingHandle;
    if (!firstPath.empty() && used.pcd != nullptr) {
        result = import ? ImportKVXConfiguration(firstPath, secondPath, thirdPath, payloadCode, used.pdb, used.pcd,
                                                 used.cache, DriverPayloadCode(), used.failures)
                        : RemoveKVXConfiguration(firstPath, secondPath, thirdPath, payloadCode, used.pdb, used.pcd,
                                                 used.cache, used.failures);
    }
    if (own.pcd != nullptr)
        PCDClose(own.pcd);
    if (own.pdb != nullptr)
        PDBClose(own.pdb);
    if (own.cache != nullptr)
        PCDClose(own.cache);
    return result == kKVXOk;
}

bool ExpandKVXConfigPath(const std::string& payloadCode, const std::string& text, FileSystemPath& out, PDBHandle* pdb)
{
    // With the install folder /opt/quill, "[INSTALLDIR]/app.xml" has its brackets at 0 and 11;
    // those 12 characters are replaced and the text becomes "/opt/quill/app.xml".
    std::string result = text;
    std::size_t from = 0;
    for (int brackets = 0; brackets < kMaxPathBrackets; ++brackets) {
        const std::size_t open = result.find('[', from);
        if (open == std::string::npos)
            break;
        const std::size_t close = result.find(']', open);
        if (close == std::string::npos)
            break;
        if (result.compare(open + 1, close - open - 1, "INSTALLDIR") == 0) {
            PDBHandle* own = nullptr;
            std::string installDir;
            bool found = false;
            PDBHandle* reader = pdb;
            // Without a caller's handle the database is opened just for this lookup. If that
            // fails, the token stays in the text for the expansion further down.
            if (reader == nullptr && PDBOpenIfExists(&own) == kSqlOk)
                reader = own;
            if (reader != nullptr) {
                const char* value = nullptr;
                if (PDBGetPayloadValue(reader, payloadCode.c_str(), kPDBPayloadDomain, "INSTALLDIR", &value) ==
                        kSqlOk &&
                    value != nullptr) {
                    // Copied before the handle it was read through may be closed just below.
                    installDir = value;
                    found = true;
                }
            }
            if (own != nullptr)
                PDBClose(own);
            if (found) {
                result.replace(open, close - open + 1, installDir);
                // One replacement ends the search: a second [INSTALLDIR] is left to the token
                // expansion, and brackets inside the install folder are not looked at here.
                break;
            }
        }
        // Moves past the opening bracket, not the closing one, so that an inner token is found: in
        // "[[INSTALLDIR]" the try at 0 compares "[INSTALLDIR" and fails, the next one starts at 1
        // and matches.
        from = open + 1;
    }

    const KVXSessionHooks& hooks = GetKVXSessionHooks();
    // A payload without a session record is taken as a 32-bit one, the kind
    // every older payload is.
    std::optional<bool> is64 = hooks.payloadIs64Bit ? hooks.payloadIs64Bit(payloadCode) : std::nullopt;
    const bool use32Bit = !is64.value_or(false);
    if (hooks.expandTokens) {
        result = hooks.expandTokens(result, use32Bit);
    } else {
        ExpandPropertyTokens({}, result, use32Bit);
    }
    out = FileSystemPath(result).MakeAbsolute();
    return true;
}

bool WriteTemporaryFile(const std::vector<unsigned char>& bytes, std::string& path)
{
    path = kTemporaryTemplate;
    std::string leftOver = path;
    // Clears away a file whose name is literally the template. The result is ignored, since
    // mkostemp picks a fresh name anyway.
    RemoveTemporaryFile(leftOver);
    std::string name = kTemporaryTemplate;
    // mkostemp overwrites the six X characters in place, so it needs a writable buffer, and it
    // creates the file exclusively, with access for its owner. O_CLOEXEC keeps the descriptor out
    // of programs started meanwhile.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = compat::WriteAll(fd, bytes.data(), bytes.size());
    // The close runs even after a failed write, and its result counts, because some file systems
    // report a write error only then.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(name.c_str());
        return false;
    }
    path = name;
    return true;
}

bool RemoveTemporaryFile(std::string& path)
{
    if (path.empty())
        return false;
    // The folder is /tmp, which every user writes: only a file of ours (or a
    // link, itself) is removed, never someone else's file left at the name.
    const std::string::size_type slash = path.rfind('/');
    // "/tmp/KvxAb12Cd" splits at 4 into "/tmp" and "KvxAb12Cd". A bare name is looked up in the
    // current folder, and a slash at 0 needs its own case because substr would give an empty
    // folder.
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const compat::FolderFd dir(folder);
    if (!dir.IsOpen())
        return false;
    // The look and the removal both go through the open folder descriptor, so they act in the same
    // folder even if its path is renamed between them.
    switch (compat::LookAt(dir.Get(), name, static_cast<long>(::geteuid()))) {
        case compat::Entry::kAbsent:
            break;
        case compat::Entry::kPlain:
            // A file that vanished since the look counts as removed, like kAbsent.
            if (::unlinkat(dir.Get(), name.c_str(), 0) != 0 && errno != ENOENT)
                return false;
            break;
        case compat::Entry::kLink:
            if (!compat::RemoveLink(dir.Get(), name))
                return false;
            break;
        case compat::Entry::kPlanted:
        case compat::Entry::kUnusable:
            return false;
    }
    path.clear();
    return true;
}

bool ImportPayloadKVXConfiguration(const std::string& payloadCode, const std::string& userOverridePath,
                                   const KVXStores* stores)
{
    MediaDBScope media;
    if (MediaDBOpenIfExists(&media.handle) != kSqlOk || media.handle == nullptr)
        return false;
    const char* recorded = nullptr;
    if (MediaDBGetPayloadValue(media.handle, payloadCode.c_str(), kPDBPayloadDomain, "KVXConfigPath", &recorded) !=
            kSqlOk ||
        recorded == nullptr || *recorded == '\0')
        return false;
    FileSystemPath expanded;
    ExpandKVXConfigPath(payloadCode, recorded, expanded, stores != nullptr ? stores->pdb : nullptr);

    // The third document is optional: no accessor, no media path, no file, or an exception from
    // the path calls leaves it empty, and the import goes on without it.
    std::string thirdPath;
    PayloadAccessorPtr payload = GetPayloadAccessor(payloadCode);
    const FileSystemPath mediaPath = payload ? payload->GetMediaSource().GetMediaPath() : FileSystemPath();
    if (!mediaPath.GetString().empty() && mediaPath.Exists()) {
        try {
            FileSystemPath beside = mediaPath.GetParent();
            beside.Append(kKVXOverrideFileName);
            if (beside.Exists())
                thirdPath = beside.GetString();
        } catch (const std::exception&) {
        }
    }
    if (expanded.GetString().empty())
        return false;
    // The user's override travels as the second path, the one whose location is recorded; the file
    // beside the media folder goes third.
    return ApplyKVXConfiguration(payloadCode, expanded.GetString(), userOverridePath, thirdPath, true, stores);
}

bool RemoveBrandingKVXConfiguration(const std::string& payloadCode, const KVXStores* stores)
{
    std::string first, second;
    bool result = false;
    {
        // Both Base64 texts are decoded inside this scope, before the media database closes. The
        // early return comes before a temporary file exists, so it has nothing to clean up.
        MediaDBScope media;
        if (MediaDBOpenIfExists(&media.handle) != kSqlOk || media.handle == nullptr)
            return false;
        const char* config = nullptr;
        const char* override = nullptr;
        const bool hasConfig =
            MediaDBGetBrandingResource(media.handle, payloadCode.c_str(), "KVXConfig", &config) == kSqlOk &&
            config != nullptr;
        const bool hasOverride =
            MediaDBGetBrandingResource(media.handle, payloadCode.c_str(), "KVXConfigOverride", &override) == kSqlOk &&
            override != nullptr;
        if (hasConfig) {
            std::vector<unsigned char> bytes;
            bool decoded = true;
            DecodeBase64(config, config + std::strlen(config), bytes, decoded);
            if (decoded && WriteTemporaryFile(bytes, first)) {
                if (hasOverride) {
                    std::vector<unsigned char> overrideBytes;
                    bool overrideDecoded = true;
                    DecodeBase64(override, override + std::strlen(override), overrideBytes, overrideDecoded);
                    // An override that cannot be unpacked is dropped, and the removal runs on the
                    // main document alone. The clear matters because WriteTemporaryFile leaves the
                    // template text in second on failure, which would otherwise be taken for a
                    // path.
                    if (!overrideDecoded || !WriteTemporaryFile(overrideBytes, second))
                        second.clear();
                }
                result = ApplyKVXConfiguration(payloadCode, first, second, std::string(), false, stores);
            } else {
                first.clear();
            }
        }
    }
    // Deleted only after the walker has read them; a file that stays does not change the result.
    if (!first.empty())
        RemoveTemporaryFile(first);
    if (!second.empty())
        RemoveTemporaryFile(second);
    return result;
}

bool WriteKVXConfigOverrideFile(const std::string& overrideFilePath, const std::string& payloadCode, PDBHandle* pdb)
{
    if (overrideFilePath.empty())
        return true;
    // These bytes are what gets written at the end. The store below is loaded solely to see that
    // the file parses and is then discarded, before anything is replaced.
    std::string bytes;
    if (!compat::ReadRegularFile(overrideFilePath, bytes))
        return false;
    {
        KVXConfigDataStore check;
        if (!LoadDocument(check, overrideFilePath))
            return false;
    }

    // Copied out of the scope, so the media database is closed before the path is expanded and the
    // file written.
    std::string recordedPath;
    {
        MediaDBScope media;
        if (MediaDBOpenIfExists(&media.handle) != kSqlOk || media.handle == nullptr)
            return false;
        const char* recorded = nullptr;
        if (MediaDBGetPayloadValue(media.handle, payloadCode.c_str(), kPDBPayloadDomain, "KVXConfigPath", &recorded) !=
                kSqlOk ||
            recorded == nullptr)
            return false;
        recordedPath = recorded;
    }
    FileSystemPath document;
    ExpandKVXConfigPath(payloadCode, recordedPath, document, pdb);
    try {
        FileSystemPath target = document.GetParent();
        // A failed query and a path that is not a folder both give false; no folder is created
        // here.
        bool isFolder = false;
        if (!target.IsDirectory(isFolder) || !isFolder)
            return false;
        target.Append(kKVXOverrideFileName);
        return compat::ReplaceFileContents(target.GetString(), bytes, 0644);
    } catch (const std::exception&) {
        return false;
    }
}

bool ImportKVXConfigFromMedia(const std::string& payloadCode, const KVXStores* stores)
{
    // Nothing is imported on this path: the call ends in ApplyKVXConfiguration with import set to
    // false.
    return RemoveBrandingKVXConfiguration(payloadCode, stores);
}
