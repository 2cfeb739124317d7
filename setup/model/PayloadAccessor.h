#pragma once
// One payload as the session loads it: its proxy document (kept as text in
// the media database) and its media source, which says where the payload's
// files are read from: below the install source, on a numbered volume of a
// multi-volume media set, or on a removable volume that must be mounted.
//
// Loading never trusts the documents with paths: the proxy's TargetName, the
// payload code, the third-party name and the Setup.xml volume names must each
// be one path component, and a Setup.xml location may not climb out of its
// volume with "..".
//
// The payload session lives in the engine; it registers a locator here so
// that the lookups of this layer (GetPayloadAccessor) can reach it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "setup/model/ConfigurationData.h"
#include "setup/model/MediaDB.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadProxy.h"
#include "setup/platform/FileSystemPath.h"

class LogAppender;

// What the media-source update asks of the application object.
struct MediaSourceOptions {
    bool yrtWorkflow = false;  // the files lie below the install source, whatever the records say
};

class PayloadMediaSource {
public:
    struct PayloadMediaInfo {
        std::int32_t mediaType = 0;     // 0 install source or a local path, 1 a media volume
        std::uint16_t volumeIndex = 0;  // counted from 1 in Setup.xml's volume order
        FileSystemPath mediaPath;
        std::string mediaName;  // the volume's name
        // "  Type: 1, Volume Order: 2, Media Name: Disc\n  Path: /Volumes/Disc".
        std::string ToString() const;
    };

    // Empty: no code, no proxy, a default current record.
    PayloadMediaSource() = default;
    // `payloadFile` lies below `installSourceRoot`; the current record comes
    // from the Setup.xml volume that lists the payload's folder, the original
    // one from the payload database. Throws std::runtime_error on bad
    // configuration data (a location without "folder", a matching volume
    // without a name, a location that climbs out with "..").
    PayloadMediaSource(const FileSystemPath& installSourceRoot, const FileSystemPath& payloadFile,
                       const ProxyStorePtr& proxy, const std::vector<ConfigurationData::VolumeInfo>& volumes);
    // A copy takes the current record, the relative path, the location text
    // and the proxy; its payload code stays empty and its original record null.
    PayloadMediaSource(const PayloadMediaSource& other);
    PayloadMediaSource& operator=(const PayloadMediaSource& other);
    // A move keeps everything (the accessor is built this way).
    PayloadMediaSource(PayloadMediaSource&& other) = default;
    PayloadMediaSource& operator=(PayloadMediaSource&& other) = default;

    // Decides where the payload's files are read from once the install source
    // is known. `options` null: no application object. `pdb` is not read.
    // `logger` null: nothing is logged.
    bool UpdateMediaInfo(const MediaSourceOptions* options, const ProxyStorePtr& proxy,
                         const FileSystemPath& installSourceRoot, PDBHandle* pdb, LogAppender* logger);

    std::int32_t GetMediaType() const { return m_current.mediaType; }
    std::uint16_t GetMediaVolumeIndex() const { return m_current.volumeIndex; }
    std::string GetMediaName() const { return m_current.mediaName; }
    FileSystemPath GetMediaPath() const { return m_current.mediaPath; }

    const std::string& GetPayloadCode() const { return m_payloadCode; }
    const std::shared_ptr<PayloadMediaInfo>& GetOriginalMediaInfo() const { return m_original; }
    const PayloadMediaInfo& GetCurrentMediaInfo() const { return m_current; }
    // Below the install-source root, beginning with "/".
    const std::string& GetRelativePath() const { return m_relativePath; }
    const std::string& GetLocation() const { return m_location; }

private:
    std::string m_payloadCode;
    std::shared_ptr<PayloadMediaInfo> m_original;
    PayloadMediaInfo m_current;
    std::string m_relativePath;
    std::string m_location;
    ProxyStorePtr m_proxy;
};

class PayloadAccessor {
public:
    PayloadAccessor(ProxyStorePtr proxy, PayloadMediaSource mediaSource, FileSystemPath folder = FileSystemPath())
        : m_folder(std::move(folder)), m_proxy(std::move(proxy)), m_mediaSource(std::move(mediaSource))
    {
    }

    // The payload's folder on the install source (empty when loaded without one).
    const FileSystemPath& GetFolder() const { return m_folder; }
    const ProxyStorePtr& GetProxy() const { return m_proxy; }
    // Whether this is the loaded suite's own payload (its code is the suite's
    // product ID).
    bool IsSuitePayload() const { return m_suitePayload; }
    void SetSuitePayload(bool suite) { m_suitePayload = suite; }
    PayloadMediaSource& GetMediaSource() { return m_mediaSource; }
    const PayloadMediaSource& GetMediaSource() const { return m_mediaSource; }

private:
    FileSystemPath m_folder;
    ProxyStorePtr m_proxy;
    bool m_suitePayload = false;
    PayloadMediaSource m_mediaSource;
};

using PayloadAccessorPtr = std::shared_ptr<PayloadAccessor>;

// What the model needs of the payload session: payloads by code.
class PayloadAccessorSource {
public:
    virtual ~PayloadAccessorSource();
    // Null when the session does not hold the code.
    virtual PayloadAccessorPtr GetPayload(const std::string& payloadCode) const = 0;
    // False when the code is present already or the accessor is null.
    virtual bool AddPayload(const std::string& payloadCode, const PayloadAccessorPtr& accessor) = 0;
};

// The process-wide payload session, as the engine hands it out (null when
// there is none). Registered by the engine; unset, there is no session.
using PayloadSessionLocator = std::shared_ptr<PayloadAccessorSource> (*)();
void SetPayloadSessionLocator(PayloadSessionLocator locator);

// Every payload of one suite. The media database is the local copy when a
// product ID is given, else the one in the media folder. False when a
// payload failed (its code is in `failed`) or the media database could not
// be opened or read; a database without suites or payloads loads nothing.
bool LoadSessionPayloads(const FileSystemPath& mediaFolder,
                         const std::shared_ptr<ConfigurationData::ConfigurationDataStore>& setupData,
                         std::vector<PayloadAccessorPtr>& accessors, std::vector<std::string>& failed,
                         const char* productId);

// One payload from the open media database; `out` is null on failure. Only
// exceptions (bad configuration data, unusable names) are logged, with
// "DW013" on the logger "Velmo Setup Error".
void LoadPayloadFromProxy(PayloadAccessorPtr& out, MediaDBHandle* mediaDb, const std::string& payloadCode,
                          const FileSystemPath& mediaFolder, const std::vector<ConfigurationData::VolumeInfo>& volumes);

// The session's accessor of the code; when it holds none, the payload is
// loaded from the local media database and registered with the session.
PayloadAccessorPtr GetPayloadAccessor(const std::string& payloadCode);

// "mediaType", "mediaVolumeIndex", "mediaPath" and "mediaName" (optional) of
// the payload's domain 0; false when one of the first three is missing.
bool ReadPayloadMediaRecord(PDBHandle* pdb, const std::string& payloadCode, std::int32_t& type,
                            std::uint16_t& volumeIndex, std::string& path, std::string& name);

// The proxy's InstallerProperties "VelmoCode"; empty when absent.
std::string ReadProxyPayloadCode(const PayloadProxy::ProxyFileDataStore& proxy);
