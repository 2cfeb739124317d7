/*
 * Turns payload records of a media database into accessors and works out where each payload's
 * files are to be read. Loading parses the stored proxy text, checks its names, and builds a media
 * source that matches the payload's folder to a configured volume and fetches the recorded media
 * data from the payload database. Once the install source is known, a separate update step settles
 * the final path, either below that source or on a mounted volume. Lookups by code ask the
 * registered session first and fall back to the local media database, handing what they load back
 * to the session.
 */
#include "setup/model/PayloadAccessor.h"

#include <cstdlib>
#include <map>
#include <stdexcept>

#include "setup/model/ThirdPartyProxy.h"
#include "setup/platform/FileSystemVolume.h"
#include "setup/platform/LogFactory.h"

namespace {

const char* const kErrorLoggerName = "Velmo Setup Error";
// Read and written without a lock, so registration has to come before any concurrent
// GetPayloadAccessor call.
PayloadSessionLocator g_locator = nullptr;

// A Setup.xml location names a folder on its volume; it may go down, never up.
bool ClimbsOut(const std::string& location)
{
    // A std::string can carry a NUL, but C path functions stop reading there, so the path used
    // could differ from the one checked.
    if (location.find('\0') != std::string::npos)
        return true;
    std::size_t start = 0;
    // Compares whole components between slashes: "a/../b" is rejected at its second piece, while
    // "a..b" and "..." pass. The <= lets an empty text or the empty piece after a trailing slash
    // through as a harmless last round.
    while (start <= location.size()) {
        const std::size_t end = location.find('/', start);
        const std::size_t stop = end == std::string::npos ? location.size() : end;
        if (location.compare(start, stop - start, "..") == 0 && stop - start == 2)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// PayloadMediaSource

std::string PayloadMediaSource::PayloadMediaInfo::ToString() const
{
    return "  Type: " + std::to_string(mediaType) + ", Volume Order: " + std::to_string(volumeIndex) +
           ", Media Name: " + mediaName + "\n  Path: " + mediaPath.GetString();
}

// Fills the relative path first, then the original record, then the current one. When no volume
// lists the folder, nothing is thrown: the media name stays empty and the type 0, which
// UpdateMediaInfo later reads as having no media volume to fall back on.
PayloadMediaSource::PayloadMediaSource(const FileSystemPath& installSourceRoot, const FileSystemPath& payloadFile,
                                       const ProxyStorePtr& proxy,
                                       const std::vector<ConfigurationData::VolumeInfo>& volumes)
    : m_proxy(proxy)
{
    const std::string& file = payloadFile.GetString();
    const std::string& root = installSourceRoot.GetString();
    // Cuts by length alone, without comparing the prefix, so the file must really lie below the
    // root. Root "/Volumes/Disc" and file "/Volumes/Disc/payloads/X/X.dmg" give
    // "/payloads/X/X.dmg".
    m_relativePath = file.size() >= root.size() ? file.substr(root.size()) : std::string();
    const std::string folderName = payloadFile.GetParent().GetBaseName();

    if (proxy)
        m_payloadCode = ReadProxyPayloadCode(*proxy);

    PDBHandle* pdb = nullptr;
    // The original record is optional: without a code, a database or a complete media record,
    // m_original stays null and construction goes on.
    if (!m_payloadCode.empty() && PDBOpenIfExists(&pdb) == kSqlOk && pdb) {
        auto original = std::make_shared<PayloadMediaInfo>();
        std::string path;
        if (ReadPayloadMediaRecord(pdb, m_payloadCode, original->mediaType, original->volumeIndex, path,
                                   original->mediaName)) {
            original->mediaPath = FileSystemPath(path);
            m_original = original;
        }
        PDBClose(pdb);
    }

    // Counts volumes from 1 while searching. With three volumes and the folder on the second, it
    // ends at 2; with no match it ends at 4, so the index means something only together with a
    // media name.
    m_current.volumeIndex = 1;
    for (const ConfigurationData::VolumeInfo& constVolume : volumes) {
        ConfigurationData::VolumeInfo volume = constVolume;
        std::vector<ConfigurationData::PayloadLocation> locations;
        volume.GetPayloadLocations().GetItems(locations);
        bool matched = false;
        for (const ConfigurationData::PayloadLocation& location : locations) {
            std::string folder;
            location.GetFolder().GetValue(folder);
            // Applies to each location visited before the match, including those of other
            // payloads, so one entry without a folder stops this payload from loading.
            if (folder.empty())
                throw std::runtime_error("Invalid configuration data.  @folder not specified for PayloadLocation: " +
                                         folderName);
            if (folder != folderName)
                continue;
            m_current.mediaType = 1;
            m_current.mediaName = volume.GetName().GetText();
            m_location = location.GetText();
            if (ClimbsOut(m_location))
                throw std::runtime_error("Invalid configuration data.  Location leaves its volume for folder: " +
                                         folderName);
            // Only the mount point for now; a successful UpdateMediaInfo replaces it with the full
            // path of the payload's file.
            m_current.mediaPath = FileSystemVolume(payloadFile).GetMountPoint();
            if (m_current.mediaName.empty())
                throw std::runtime_error("Invalid configuration data.  Unable to get location for folder: " +
                                         folderName);
            matched = true;
            break;
        }
        // Leaves before the increment below, so volumeIndex keeps the number of the matching
        // volume.
        if (matched)
            break;
        ++m_current.volumeIndex;
    }
}

// Leaves the payload code and original record at their defaults. Log lines that UpdateMediaInfo
// writes through a copy therefore show no code; move the object where these two are needed.
PayloadMediaSource::PayloadMediaSource(const PayloadMediaSource& other)
    : m_current(other.m_current),
      m_relativePath(other.m_relativePath),
      m_location(other.m_location),
      m_proxy(other.m_proxy)
{
}

PayloadMediaSource& PayloadMediaSource::operator=(const PayloadMediaSource& other)
{
    // Without this test, assigning an object to itself would wipe its own code and original
    // record.
    if (this != &other) {
        // Cleared rather than left alone, so the target does not keep the code and record of the
        // payload it held before.
        m_payloadCode.clear();
        m_original.reset();
        m_current = other.m_current;
        m_relativePath = other.m_relativePath;
        m_location = other.m_location;
        m_proxy = other.m_proxy;
    }
    return *this;
}

// Tries the install source first and the named volume second. The yrtWorkflow option skips that
// choice and takes the path below the source even if nothing exists there. A true return means
// mediaPath has been set; on false it keeps its former value, though the relative path may already
// carry a third-party name.
bool PayloadMediaSource::UpdateMediaInfo(const MediaSourceOptions* options, const ProxyStorePtr& proxy,
                                         const FileSystemPath& installSourceRoot, PDBHandle* pdb, LogAppender* logger)
{
    (void)pdb;  // handed on by the session; the original record was read at construction
    bool thirdParty = false;
    if (!CheckNonVelmoPayload(proxy, thirdParty))
        return false;
    const std::string& root = installSourceRoot.GetString();
    if (thirdParty) {
        PayloadProxy::ThirdPartyComponent component = proxy->GetThirdPartyComponent();
        std::string name;
        if (!GetThirdPartyName(component, name))
            return false;
        // The name becomes the last component of the payload's path.
        if (!IsSinglePathComponent(name)) {
            if (logger)
                logger->LogWithCode(LogLevel::Error, "DS011", "Invalid third-party name for " + m_payloadCode);
            return false;
        }
        const std::string full = root + m_relativePath;
        // Swaps only the last component: with relative path "/payloads/X/X.dmg" and name
        // "Setup.pkg", the result is "/payloads/X/Setup.pkg". The new value is stored, so a later
        // call starts from it and the same name gives the same path.
        const std::size_t slash = full.rfind('/');
        const std::string replaced = (slash == std::string::npos ? std::string() : full.substr(0, slash + 1)) + name;
        m_relativePath = replaced.size() >= root.size() ? replaced.substr(root.size()) : replaced;
    }
    if (logger)
        logger->Log(LogLevel::Info, "Updating media info for: " + m_payloadCode);

    const FileSystemPath candidate(root + m_relativePath);
    bool useMountedVolume = false;
    if (options && options->yrtWorkflow) {
        m_current.mediaPath = candidate;
        if (logger)
            logger->Logf(LogLevel::Info, "NOTE: Ignoring media info and setting media path as: %s",
                         candidate.GetString().c_str());
    } else {
        // A missing file leads to the mounted volume when a media name is known. Without a name
        // the error is logged but does not end the update; the removable test below decides the
        // outcome.
        if (!candidate.Exists()) {
            if (!m_current.mediaName.empty())
                useMountedVolume = true;
            else if (logger)
                logger->LogWithCode(LogLevel::Error, "DS011",
                                    "Payload path does not exist and no media record specified.");
        }
        if (!useMountedVolume) {
            bool removable = false;
            try {
                FileSystemVolume(installSourceRoot).IsRemovable(removable);
            } catch (const std::exception&) {
                removable = false;  // no volume to ask: treated as a local folder
            }
            // On a fixed volume the path below the source wins over the configured volume: the
            // type goes back to 0, while the media name and index stay as they were.
            if (!removable) {
                m_current.mediaType = 0;
                m_current.mediaPath = candidate;
                if (logger)
                    logger->Log(LogLevel::Info, "Ignoring original data since install source is local");
            } else if (m_current.mediaName.empty()) {
                if (options && logger)
                    logger->LogWithCode(LogLevel::Error, "DS011",
                                        "No media information provided for removable source location");
                return false;
            } else {
                // Even when the file was found below a removable source, the path is rebuilt from
                // the volume's name, so it follows wherever that volume is mounted.
                useMountedVolume = true;
            }
        }
        if (useMountedVolume) {
            FileSystemPath mounted;
            if (!GetMountedVolumePath(m_current.mediaName, mounted))
                return false;
            if (logger)
                logger->Log(LogLevel::Debug, "Updated install source from removable media info");
            // Joins mount point, location and relative path: "/Volumes/Disc", "Velmo" and
            // "/payloads/X/X.dmg" give "/Volumes/Disc/Velmo/payloads/X/X.dmg". A slash is added
            // before the location only if it lacks one.
            std::string path = mounted.GetString();
            if (!m_location.empty())
                path += (m_location.front() == '/' ? "" : "/") + m_location;
            // The relative path has no leading slash when the root it was cut from ended in one;
            // without this step the two parts would run together.
            if (!m_relativePath.empty() && m_relativePath.front() != '/' && !path.empty() && path.back() != '/')
                path += '/';
            m_current.mediaPath = FileSystemPath(path + m_relativePath);
        }
    }
    if (logger)
        logger->Log(LogLevel::Info, m_current.ToString());
    return true;
}

// ---------------------------------------------------------------------------
// Loading

PayloadAccessorSource::~PayloadAccessorSource() = default;

void SetPayloadSessionLocator(PayloadSessionLocator locator)
{
    // Replaces any earlier locator. Passing null leaves GetPayloadAccessor with the local media
    // database alone.
    g_locator = locator;
}

std::string ReadProxyPayloadCode(const PayloadProxy::ProxyFileDataStore& proxy)
{
    std::map<std::string, std::string> properties;
    proxy.GetInstallerProperties().GetMap(properties);
    const auto found = properties.find("VelmoCode");
    return found == properties.end() ? std::string() : found->second;
}

void LoadPayloadFromProxy(PayloadAccessorPtr& out, MediaDBHandle* mediaDb, const std::string& payloadCode,
                          const FileSystemPath& mediaFolder, const std::vector<ConfigurationData::VolumeInfo>& volumes)
{
    // Reset up front, so each early return below reports failure through a null result. A missing
    // record, unreadable proxy text or an absent TargetName ends this way without a log entry.
    out.reset();
    // Exceptions stop here, which lets LoadSessionPayloads go on to the next code and lets callers
    // reach their close of the media database.
    try {
        // Codes name cache and uninstall folders later on.
        if (!IsSinglePathComponent(payloadCode))
            throw std::runtime_error("Invalid payload code.");
        const char* text = nullptr;
        if (MediaDBGetPayloadValue(mediaDb, payloadCode.c_str(), 0, "PayloadInfo", &text) != kSqlOk || !text)
            return;
        auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
        if (!proxy->LoadFromString(text))
            return;
        std::map<std::string, std::string> buildInfo;
        proxy->GetBuildInfo().GetMap(buildInfo);
        const auto target = buildInfo.find("TargetName");
        if (target == buildInfo.end())
            return;
        const std::string& targetName = target->second;
        // The name is used twice, as folder and as file, so a separator in it would move both
        // elsewhere.
        if (!IsSinglePathComponent(targetName))
            throw std::runtime_error("Invalid TargetName: " + targetName);
        // The proxy may omit its code, but one that is present becomes the media source's payload
        // code and its key into the payload database.
        const std::string proxyCode = ReadProxyPayloadCode(*proxy);
        if (!proxyCode.empty() && !IsSinglePathComponent(proxyCode))
            throw std::runtime_error("Invalid VelmoCode in proxy.");

        FileSystemPath folder = mediaFolder;
        folder.Append(targetName);
        FileSystemPath file = folder;
        file.Append(targetName + ".dmg");
        // The root is the parent of the media folder, so the relative path includes that folder's
        // own name: "/Volumes/Disc/payloads" with target "X" gives "/payloads/X/X.dmg".
        PayloadMediaSource source(mediaFolder.GetParent(), file, proxy, volumes);
        // The move matters: copying the source would drop its payload code and original record.
        out = std::make_shared<PayloadAccessor>(proxy, std::move(source), folder);
    } catch (const std::exception& error) {
        out.reset();
        if (Logger* logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), kErrorLoggerName))
            logger->LogWithCode(LogLevel::Error, "DW013",
                                "Falied to load payload for " + payloadCode + ". " + error.what());
    } catch (...) {
        out.reset();
        if (Logger* logger = LogFactory::GetLogger(LogFactory::GetInstanceList(), kErrorLoggerName))
            logger->LogWithCode(LogLevel::Error, "DW013",
                                "Falied to load payload for " + payloadCode + ". Unknown exception");
    }
}

// Loads the payloads one by one and carries on past failures, so accessors can hold usable entries
// even when the result is false. A false result with an empty failed list points to the database
// rather than to a payload.
bool LoadSessionPayloads(const FileSystemPath& mediaFolder,
                         const std::shared_ptr<ConfigurationData::ConfigurationDataStore>& setupData,
                         std::vector<PayloadAccessorPtr>& accessors, std::vector<std::string>& failed,
                         const char* productId)
{
    accessors.clear();
    failed.clear();
    std::vector<ConfigurationData::VolumeInfo> volumes;
    if (setupData)
        setupData->GetMediaVolumes().GetItems(volumes);

    MediaDBHandle* mediaDb = nullptr;
    SqlResult opened = kSqlFailed;
    if (productId) {
        opened = MediaDBOpen(&mediaDb);
    } else {
        // Opening would create an empty database on the install source; a
        // source without one has nothing to offer and is a failure.
        std::string file;
        if (JoinDbPath(mediaFolder.GetString(), kMediaDBFileName, file) && IsPlainFile(file))
            opened = MediaDBOpenInFolder(&mediaDb, mediaFolder.GetString().c_str());
    }
    if (opened != kSqlOk || !mediaDb)
        return false;

    bool readable = true;
    const char** suites = nullptr;
    SqlResult r = MediaDBGetSuiteProducts(mediaDb, &suites);
    std::string product;
    // A given product ID takes precedence over the first listed suite, but only if the database
    // lists at least one suite.
    if (r == kSqlOk && suites && suites[0])
        product = productId ? productId : suites[0];
    else if (r != kSqlNotFound)
        readable = false;

    std::vector<std::string> codes;
    if (!product.empty()) {
        const char** payloads = nullptr;
        r = MediaDBGetPayloadsOfProduct(mediaDb, product.c_str(), &payloads);
        // The codes are gathered as strings before loading begins, because each load queries the
        // same handle again.
        if (SqlAddTexts(r, payloads, codes) != kSqlOk)
            readable = false;
    }
    for (const std::string& code : codes) {
        PayloadAccessorPtr accessor;
        LoadPayloadFromProxy(accessor, mediaDb, code, mediaFolder, volumes);
        if (!accessor) {
            failed.push_back(code);
            continue;
        }
        accessor->SetSuitePayload(code == product);
        accessors.push_back(accessor);
    }
    MediaDBClose(mediaDb);
    return readable && failed.empty();
}

PayloadAccessorPtr GetPayloadAccessor(const std::string& payloadCode)
{
    // The shared pointer keeps the session alive until the loaded accessor has been added below.
    std::shared_ptr<PayloadAccessorSource> session = g_locator ? g_locator() : nullptr;
    if (session) {
        if (PayloadAccessorPtr accessor = session->GetPayload(payloadCode))
            return accessor;
    }
    // Only looked up: a missing local copy is not created here.
    MediaDBHandle* mediaDb = nullptr;
    if (MediaDBOpenIfExists(&mediaDb) != kSqlOk || !mediaDb)
        return nullptr;
    PayloadAccessorPtr accessor;
    // With no volumes passed, the current record has no media name and keeps index 1.
    LoadPayloadFromProxy(accessor, mediaDb, payloadCode, FileSystemPath(), {});
    // A refused add is ignored: the caller still gets the accessor loaded here.
    if (accessor && session)
        session->AddPayload(payloadCode, accessor);
    MediaDBClose(mediaDb);
    return accessor;
}

bool ReadPayloadMediaRecord(PDBHandle* pdb, const std::string& payloadCode, std::int32_t& type,
                            std::uint16_t& volumeIndex, std::string& path, std::string& name)
{
    std::string values[4];
    const char* const keys[4] = {"mediaType", "mediaVolumeIndex", "mediaPath", "mediaName"};
    for (int i = 0; i < 4; ++i) {
        const char* value = nullptr;
        // The first three keys are required; index 3, the name, may be missing and then stays
        // empty.
        if (PDBGetPayloadValue(pdb, payloadCode.c_str(), kPDBPayloadDomain, keys[i], &value) == kSqlOk && value)
            values[i] = value;  // the handle reuses its buffer on the next query
        else if (i < 3)
            return false;
    }
    // The outputs are written only after the required values were found, so a false return leaves
    // the caller's variables untouched. Any type text other than "1" is read as 0.
    type = values[0] == "1" ? 1 : 0;
    // Text that does not start with a number yields index 0, which lies outside the count from 1
    // used for configured volumes.
    volumeIndex = static_cast<std::uint16_t>(std::atoi(values[1].c_str()));
    path = values[2];
    name = values[3];
    return true;
}
