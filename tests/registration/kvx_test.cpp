// KVX configuration documents: import into pcd.db and cache.db, the records
// of the import, the removal driven by the media database's Branding
// documents, and the files written on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "registration_support.h"
#include "setup/model/KVXConfiguration.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAccessor.h"

namespace {

const char kCode[] = "{PAYLOAD-A}";
const char kGroups[] = "/velmo/quillcast/groups";

// A payload session holding one payload, found through the model's locator.
class TestSession : public PayloadAccessorSource {
public:
    static std::shared_ptr<TestSession>& Current()
    {
        static std::shared_ptr<TestSession> session;
        return session;
    }
    static std::shared_ptr<PayloadAccessorSource> Locate() { return Current(); }
    PayloadAccessorPtr GetPayload(const std::string& code) const override { return code == kCode ? payload : nullptr; }
    bool AddPayload(const std::string&, const PayloadAccessorPtr&) override { return false; }

    PayloadAccessorPtr payload;
};

class KVXTest : public RegistrationTest {
protected:
    void SetUp() override
    {
        RegistrationTest::SetUp();
        if (IsSkipped())
            return;
        AddInstalledPayload(kCode);
        AddMediaPayload(kCode);
    }
    void TearDown() override
    {
        GetKVXSessionHooks() = KVXSessionHooks();
        SetPayloadSessionLocator(nullptr);
        TestSession::Current().reset();
        RegistrationTest::TearDown();
    }

    std::string AppResources() const { return Root() + "/Applications/Quill.app/Contents/Resources"; }

    // domain_data rows of domain 1 as "subDomain|key|value", sorted.
    std::vector<std::string> Values(const std::string& file)
    {
        return RawDb(file).Rows(
            "SELECT subDomain, key, value FROM domain_data WHERE domain = '1' "
            "ORDER BY subDomain, key");
    }
    std::string PdbValue(const std::string& key)
    {
        return RawDb(PdbFile()).Value("SELECT ifnull(max(value), '<none>') FROM payload_data WHERE PayloadID = '" +
                                      std::string(kCode) + "' AND domain = 0 AND key = '" + key + "'");
    }

    // Runs the import walker on open handles, as ApplyKVXConfiguration does.
    int Import(const std::string& first, const std::string& second, const std::string& third,
               const std::string& driver = "")
    {
        PCDHandle* pcd = nullptr;
        PDBHandle* pdb = nullptr;
        PCDHandle* cache = nullptr;
        EXPECT_EQ(PCDOpen(&pcd), kSqlOk);
        EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
        EXPECT_EQ(PCDCacheOpen(&cache), kSqlOk);
        const int r = ImportKVXConfiguration(first, second, third, kCode, pdb, pcd, cache, driver);
        PCDClose(pcd);
        PDBClose(pdb);
        PCDClose(cache);
        return r;
    }
};

const char kAppDocument[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Configuration>
  <Payload velmoCode="">
    <Data key="Public" protected="0">open</Data>
    <Data key="Secret" protected="1">closed</Data>
    <Data key="Odd" protected="yes">odd</Data>
    <Data key="Plain">plain</Data>
    <Data key="Empty" protected="0"/>
  </Payload>
  <Other velmoCode="/velmo/quillcast/groups">
    <Data key="Group" protected="1">shared</Data>
  </Other>
  <Other velmoCode="{OTHER}">
    <Data key="Theme" protected="0">dark</Data>
  </Other>
</Configuration>
)";

// Where each Data value goes, and the Payload block stamped with the code in
// the file on disk.
TEST_F(KVXTest, ImportSendsValuesByProtectionAndStampsTheDocument)
{
    const std::string doc = AppResources() + "/KVX/app.xml";
    WriteText(doc, kAppDocument);
    chmod(doc.c_str(), 0640);
    ASSERT_EQ(Import(doc, "", ""), kKVXOk);

    EXPECT_EQ(Values(PcdFile()),
              (std::vector<std::string>{std::string(kGroups) + "|Group|shared",
                                        std::string(kCode) + "|KVXConfigPath|" + doc, std::string(kCode) + "|Odd|odd",
                                        std::string(kCode) + "|Plain|plain", std::string(kCode) + "|Secret|closed"}));
    EXPECT_EQ(Values(CacheFile()), (std::vector<std::string>{"{OTHER}|Theme|dark", std::string(kCode) + "|Empty|",
                                                             std::string(kCode) + "|Public|open"}));
    EXPECT_EQ(PdbValue("KVXConfigPath"), doc);
    EXPECT_EQ(PdbValue("KVXConfigOverridePath"), "<none>");

    // The rewritten file carries the code, keeps its mode and still loads.
    const std::string text = ReadFile(doc);
    EXPECT_NE(text.find("velmoCode=\"{PAYLOAD-A}\""), std::string::npos) << text;
    EXPECT_NE(text.find("velmoCode=\"{OTHER}\""), std::string::npos);
    EXPECT_EQ(ModeOf(doc), 0640u);
    ASSERT_EQ(Import(doc, "", ""), kKVXOk);
    EXPECT_EQ(Values(CacheFile()).size(), 3u);
}

// A cache no one can use for the run (here a FIFO another user left at its
// journal's name) costs only its own values: the protected values and the
// records still go into pcd.db and the payload database, and the import
// and the removal succeed.
TEST_F(KVXTest, AGivenUpCacheCostsOnlyItsOwnValues)
{
    const std::string doc = AppResources() + "/KVX/app.xml";
    WriteText(doc, kAppDocument);
    // The cache exists, as after an earlier run; then the FIFO is planted.
    PCDHandle* pcd = nullptr;
    ASSERT_EQ(PCDOpen(&pcd), kSqlOk);
    ASSERT_EQ(PCDClose(pcd), kSqlOk);
    ASSERT_EQ(mkfifo((CacheFile() + "-journal").c_str(), 0666), 0);

    EXPECT_TRUE(ApplyKVXConfiguration(kCode, doc, "", "", true));
    EXPECT_TRUE(PCDCacheSkipped());
    EXPECT_EQ(Values(PcdFile()),
              (std::vector<std::string>{std::string(kGroups) + "|Group|shared",
                                        std::string(kCode) + "|KVXConfigPath|" + doc, std::string(kCode) + "|Odd|odd",
                                        std::string(kCode) + "|Plain|plain", std::string(kCode) + "|Secret|closed"}));
    EXPECT_EQ(PdbValue("KVXConfigPath"), doc);
    std::filesystem::remove(CacheFile() + "-journal");
    EXPECT_TRUE(Values(CacheFile()).empty());

    EXPECT_TRUE(ApplyKVXConfiguration(kCode, doc, "", "", false));
    EXPECT_EQ(PdbValue("KVXConfigPath"), "<none>");
    EXPECT_EQ(Values(PcdFile()), std::vector<std::string>{std::string(kGroups) + "|Group|shared"});
}

// The second document is recorded as the override path; the driver payload
// code is recorded in the product-configuration database.
TEST_F(KVXTest, ImportRecordsTheOverrideAndTheDriver)
{
    const std::string doc = AppResources() + "/KVX/app.xml";
    const std::string mine = Root() + "/override.xml";
    WriteText(doc, "<Configuration><Payload><Data key=\"A\">1</Data></Payload></Configuration>");
    WriteText(mine,
              "<Configuration><Payload><Data key=\"A\">2</Data><Data key=\"B\" protected=\"0\">3</Data>"
              "</Payload></Configuration>");
    ASSERT_EQ(Import(doc, mine, "", "{DRIVER}"), kKVXOk);

    EXPECT_EQ(Values(PcdFile()), (std::vector<std::string>{std::string(kCode) + "|A|2",
                                                           std::string(kCode) + "|DefaultDriverPayload|{DRIVER}",
                                                           std::string(kCode) + "|KVXConfigOverridePath|" + mine,
                                                           std::string(kCode) + "|KVXConfigPath|" + doc}));
    EXPECT_EQ(PdbValue("KVXConfigOverridePath"), mine);
    // The payload database keeps its own keys: no driver code under them.
    EXPECT_EQ(PdbValue("mediaSignature"), "<none>");
    EXPECT_EQ(PdbValue("DefaultDriverPayload"), "<none>");
}

// A walk that stops part-way reports it, keeps what it wrote and still
// writes the records.
TEST_F(KVXTest, ImportThatStopsPartWayReportsFailure)
{
    const std::string doc = AppResources() + "/KVX/app.xml";
    WriteText(doc, "<Configuration><Payload><Data key=\"First\">1</Data></Payload></Configuration>");
    struct Case {
        const char* name;
        std::string second;  // text of the second document; empty: no file
    } cases[] = {
        {"missing second document", ""},
        {"malformed second document", "<Configuration><Payload>"},
        {"Other block filed under the payload itself", std::string("<Configuration><Other velmoCode=\"") + kCode +
                                                           "\"><Data key=\"X\">x</Data></Other>"
                                                           "</Configuration>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string second = Root() + "/second.xml";
        std::filesystem::remove(second);
        if (!c.second.empty())
            WriteText(second, c.second);
        const std::string third = Root() + "/third.xml";
        WriteText(third, "<Configuration><Payload><Data key=\"Third\">3</Data></Payload></Configuration>");

        EXPECT_EQ(Import(doc, second, third), kKVXWalkStopped);
        const std::vector<std::string> values = Values(PcdFile());
        EXPECT_NE(std::find(values.begin(), values.end(), std::string(kCode) + "|First|1"), values.end());
        EXPECT_EQ(std::find(values.begin(), values.end(), std::string(kCode) + "|Third|3"), values.end());
        EXPECT_EQ(std::find(values.begin(), values.end(), std::string(kCode) + "|X|x"), values.end());
        EXPECT_EQ(PdbValue("KVXConfigPath"), doc);
        EXPECT_EQ(PdbValue("KVXConfigOverridePath"), second);
    }
    EXPECT_FALSE(ApplyKVXConfiguration(kCode, doc, Root() + "/absent.xml", "", true));
    EXPECT_TRUE(ApplyKVXConfiguration(kCode, doc, "", "", true));
}

TEST_F(KVXTest, MissingHandlesAndEmptyFirstPath)
{
    EXPECT_EQ(ImportKVXConfiguration("a", "", "", kCode, nullptr, nullptr, nullptr, ""), kKVXMissingHandle);
    EXPECT_EQ(RemoveKVXConfiguration("a", "", "", kCode, nullptr, nullptr, nullptr), kKVXMissingHandle);
    EXPECT_FALSE(ApplyKVXConfiguration(kCode, "", "", "", true));
}

// The stamped document replaces a link at its path instead of writing
// through it.
TEST_F(KVXTest, RewriteReplacesALinkAndLeavesItsTarget)
{
    const std::string elsewhere = Root() + "/elsewhere.xml";
    const std::string original = "<Configuration><Payload><Data key=\"A\">1</Data></Payload></Configuration>";
    WriteText(elsewhere, original);
    const std::string doc = AppResources() + "/KVX/app.xml";
    std::filesystem::create_directories(AppResources() + "/KVX");
    ASSERT_EQ(symlink(elsewhere.c_str(), doc.c_str()), 0);

    ASSERT_EQ(Import(doc, "", ""), kKVXOk);
    EXPECT_FALSE(IsLink(doc));
    EXPECT_NE(ReadFile(doc).find(kCode), std::string::npos);
    EXPECT_EQ(ReadFile(elsewhere), original);
}

// The whole road: the path recorded in the media database, the install folder
// recorded in the payload database, the user's override file and the
// override beside the payload's media folder.
TEST_F(KVXTest, ImportPayloadConfigurationFromTheMediaRecord)
{
    const std::string installDir = Root() + "/Applications/Quill.app";
    {
        PDBHandle* pdb = nullptr;
        ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
        ASSERT_EQ(PDBSetPayloadValue(pdb, kCode, 0, "INSTALLDIR", installDir.c_str()), kSqlOk);
        ASSERT_EQ(PDBClose(pdb), kSqlOk);
    }
    SetMediaValue(kCode, "KVXConfigPath", "[INSTALLDIR]/Contents/Resources/KVX/app.xml");
    const std::string doc = AppResources() + "/KVX/app.xml";
    WriteText(doc, "<Configuration><Payload><Data key=\"A\">app</Data></Payload></Configuration>");
    // The session holds the payload, read from "PayloadA" of the install
    // source; the override lies beside its media path.
    const std::string source = Root() + "/source";
    const std::string proxyFile = source + "/payloads/PayloadA/PayloadA.proxy.xml";
    WriteText(proxyFile, "");
    const std::string beside = source + "/payloads/PayloadA/application.xml.override";
    WriteText(beside, "<Configuration><Payload><Data key=\"B\">media</Data></Payload></Configuration>");
    auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
    ASSERT_TRUE(proxy->LoadFromString(
        std::string("<PayloadInfo><InstallerProperties><Property name=\"VelmoCode\">") + kCode +
        "</Property></InstallerProperties><Satisfies><ProductInfo><Family>Velmo</Family></ProductInfo></Satisfies>"
        "</PayloadInfo>"));
    PayloadMediaSource media(FileSystemPath(source), FileSystemPath(proxyFile), proxy, {});
    MediaSourceOptions options;
    options.yrtWorkflow = true;
    ASSERT_TRUE(media.UpdateMediaInfo(&options, proxy, FileSystemPath(source), nullptr, nullptr));
    ASSERT_EQ(media.GetMediaPath().GetString(), proxyFile);
    TestSession::Current() = std::make_shared<TestSession>();
    TestSession::Current()->payload = std::make_shared<PayloadAccessor>(proxy, std::move(media));
    SetPayloadSessionLocator(&TestSession::Locate);
    GetKVXSessionHooks().driverPayloadCode = [] { return std::string("{DRIVER}"); };

    ASSERT_TRUE(ImportPayloadKVXConfiguration(kCode, ""));
    EXPECT_EQ(Values(PcdFile()),
              (std::vector<std::string>{std::string(kCode) + "|A|app", std::string(kCode) + "|B|media",
                                        std::string(kCode) + "|DefaultDriverPayload|{DRIVER}",
                                        std::string(kCode) + "|KVXConfigPath|" + doc}));

    // Without the override beside the media folder the import goes on alone.
    std::filesystem::remove(beside);
    EXPECT_TRUE(ImportPayloadKVXConfiguration(kCode, ""));

    // Without a recorded path, or without the media database, nothing happens.
    EXPECT_FALSE(ImportPayloadKVXConfiguration("{UNKNOWN}", ""));
    std::filesystem::remove(MediaFile());
    EXPECT_FALSE(ImportPayloadKVXConfiguration(kCode, ""));
}

TEST_F(KVXTest, ExpandConfigPath)
{
    std::vector<std::pair<std::string, bool>> asked;
    GetKVXSessionHooks().expandTokens = [&](const std::string& text, bool use32) {
        asked.emplace_back(text, use32);
        std::string out = text;
        const std::size_t at = out.find("[Session]");
        if (at != std::string::npos)
            out.replace(at, 9, "/session");
        return out;
    };
    {
        PDBHandle* pdb = nullptr;
        ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
        ASSERT_EQ(PDBSetPayloadValue(pdb, kCode, 0, "INSTALLDIR", "/Apps/Quill"), kSqlOk);
        ASSERT_EQ(PDBClose(pdb), kSqlOk);
    }
    struct Case {
        std::string code, text, expected;
    } cases[] = {
        {kCode, "[INSTALLDIR]/KVX/a.xml", "/Apps/Quill/KVX/a.xml"},
        {kCode, "[Session]/[INSTALLDIR]/a.xml", "/session//Apps/Quill/a.xml"},
        // no install folder recorded: the token is left to the session
        {"{OTHER}", "/x/[INSTALLDIR]/a.xml", "/x/[INSTALLDIR]/a.xml"},
        {kCode, "[Session]/a.xml", "/session/a.xml"},
    };
    for (const Case& c : cases) {
        FileSystemPath out;
        EXPECT_TRUE(ExpandKVXConfigPath(c.code, c.text, out));
        EXPECT_EQ(out.GetString(), c.expected) << c.text;
    }
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[2].first, "/x/[INSTALLDIR]/a.xml");
    EXPECT_TRUE(asked[0].second);  // no session record: 32-bit folders
    GetKVXSessionHooks().payloadIs64Bit = [](const std::string&) { return std::optional<bool>(true); };
    FileSystemPath out;
    ExpandKVXConfigPath(kCode, "[Session]/x", out);
    EXPECT_FALSE(asked.back().second);
    // A relative result is made absolute.
    GetKVXSessionHooks() = KVXSessionHooks();
    ExpandKVXConfigPath(kCode, "relative/a.xml", out);
    EXPECT_EQ(out.GetString(), std::filesystem::current_path().string() + "/relative/a.xml");
}

// Removal driven by the Branding documents: values of the product's
// documents go, shared groups stay, every subdomain named under the code is
// swept, the payload database forgets the paths.
TEST_F(KVXTest, RemovalFromBrandingDocuments)
{
    const std::string doc = AppResources() + "/KVX/app.xml";
    const std::string mine = Root() + "/override.xml";
    WriteText(doc, kAppDocument);
    WriteText(mine, "<Configuration><Payload><Data key=\"Mine\" protected=\"0\">m</Data></Payload></Configuration>");
    ASSERT_EQ(Import(doc, mine, ""), kKVXOk);
    {
        PCDHandle* pcd = nullptr;
        ASSERT_EQ(PCDOpen(&pcd), kSqlOk);
        // A key under the code that names a subdomain of its own.
        ASSERT_EQ(PCDSetDomainValue(pcd, 1, kCode, "Linked", "x"), kSqlOk);
        ASSERT_EQ(PCDSetDomainValue(pcd, 1, "Linked", "Inner", "y"), kSqlOk);
        ASSERT_EQ(PCDSetDomainValue(pcd, 1, "Unrelated", "Kept", "z"), kSqlOk);
        ASSERT_EQ(PCDClose(pcd), kSqlOk);
    }
    SetBranding(kCode, "KVXConfig", Base64(ReadFile(doc)));
    SetBranding(kCode, "KVXConfigOverride", Base64(ReadFile(mine)));

    ASSERT_TRUE(RemoveBrandingKVXConfiguration(kCode));
    EXPECT_EQ(Values(PcdFile()),
              (std::vector<std::string>{std::string(kGroups) + "|Group|shared", "Unrelated|Kept|z"}));
    EXPECT_EQ(Values(CacheFile()), std::vector<std::string>{});
    EXPECT_EQ(PdbValue("KVXConfigPath"), "<none>");
    EXPECT_EQ(PdbValue("KVXConfigOverridePath"), "<none>");
    // The documents themselves are left as they were.
    EXPECT_NE(ReadFile(doc).find(kCode), std::string::npos);
}

// A removal that stops part-way says so, and still forgets the records.
TEST_F(KVXTest, RemovalThatStopsPartWayReportsFailure)
{
    const std::string doc = AppResources() + "/KVX/app.xml";
    WriteText(doc, kAppDocument);
    ASSERT_EQ(Import(doc, "", ""), kKVXOk);
    PCDHandle* pcd = nullptr;
    PDBHandle* pdb = nullptr;
    PCDHandle* cache = nullptr;
    ASSERT_EQ(PCDOpen(&pcd), kSqlOk);
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    ASSERT_EQ(PCDCacheOpen(&cache), kSqlOk);
    EXPECT_EQ(RemoveKVXConfiguration(Root() + "/absent.xml", doc, "", kCode, pdb, pcd, cache), kKVXWalkStopped);
    PCDClose(pcd);
    PDBClose(pdb);
    PCDClose(cache);
    EXPECT_EQ(PdbValue("KVXConfigPath"), "<none>");
    // The document that was never reached left its cache values.
    EXPECT_EQ(Values(CacheFile()).size(), 3u);
}

TEST_F(KVXTest, RemovalNeedsADecodableBrandingDocument)
{
    EXPECT_FALSE(RemoveBrandingKVXConfiguration(kCode));
    SetBranding(kCode, "KVXConfig", "@@not base64@@=x");
    EXPECT_FALSE(ImportKVXConfigFromMedia(kCode));
    std::filesystem::remove(MediaFile());
    EXPECT_FALSE(RemoveBrandingKVXConfiguration(kCode));
}

TEST(KVXTemporaryFiles, WriteAndRemove)
{
    std::string path;
    ASSERT_TRUE(WriteTemporaryFile({'a', 'b', 0, 'c'}, path));
    EXPECT_EQ(path.rfind("/tmp/Kvx", 0), 0u);
    EXPECT_EQ(path.size(), std::string("/tmp/KvxXXXXXX").size());
    EXPECT_EQ(ReadFile(path), std::string("ab\0c", 4));
    EXPECT_EQ(ModeOf(path), 0600u);
    const std::string kept = path;
    EXPECT_TRUE(RemoveTemporaryFile(path));
    EXPECT_TRUE(path.empty());
    EXPECT_NE(access(kept.c_str(), F_OK), 0);

    std::string gone = kept;
    EXPECT_TRUE(RemoveTemporaryFile(gone));  // already absent
    std::string empty;
    EXPECT_FALSE(RemoveTemporaryFile(empty));
    // A folder cannot be removed as a file: it stays, and so does the path.
    std::string folder = "/tmp/kvx-test-folder-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    std::filesystem::create_directories(folder + "/inside");
    std::string asked = folder;
    EXPECT_FALSE(RemoveTemporaryFile(asked));
    EXPECT_EQ(asked, folder);
    std::filesystem::remove_all(folder);
}

// /tmp is everyone's: at the fixed name a leftover is looked for, another
// user's file is left alone (root could remove it, and must not), and a
// link is removed as a link, its target untouched.
TEST(KVXTemporaryFiles, SomeoneElsesFileAtTheLeftoverNameStays)
{
    ASSERT_EQ(geteuid(), 0u) << "the plants are another user's";
    const std::string fixed = "/tmp/KvxXXXXXX";
    std::filesystem::remove(fixed);
    WriteFile(fixed, "not root's");
    ASSERT_EQ(chown(fixed.c_str(), 65534, 65534), 0);
    std::string path;
    ASSERT_TRUE(WriteTemporaryFile({'x'}, path));
    EXPECT_NE(path, fixed);
    EXPECT_EQ(ReadFile(fixed), "not root's") << "another user's file was removed";
    std::string theirs = fixed;
    EXPECT_FALSE(RemoveTemporaryFile(theirs));
    EXPECT_EQ(ReadFile(fixed), "not root's");
    EXPECT_TRUE(RemoveTemporaryFile(path));
    std::filesystem::remove(fixed);

    const std::string target = "/tmp/kvx-link-target";
    WriteFile(target, "target");
    ASSERT_EQ(symlink(target.c_str(), fixed.c_str()), 0);
    ASSERT_TRUE(WriteTemporaryFile({'y'}, path));
    struct stat st;
    EXPECT_NE(lstat(fixed.c_str(), &st), 0) << "the link stayed";
    EXPECT_EQ(ReadFile(target), "target");
    EXPECT_TRUE(RemoveTemporaryFile(path));
    std::filesystem::remove(target);
}

// The user's override file lands beside the recorded KVX document, replacing
// what (or the link that) was there.
TEST_F(KVXTest, OverrideFileIsWrittenBesideTheDocument)
{
    SetMediaValue(kCode, "KVXConfigPath", AppResources() + "/KVX/app.xml");
    std::filesystem::create_directories(AppResources() + "/KVX");
    const std::string target = AppResources() + "/KVX/application.xml.override";
    const std::string victim = Root() + "/victim";
    WriteText(victim, "keep");
    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    const std::string mine = Root() + "/mine.xml";
    const std::string text = "<Configuration><Payload><Data key=\"A\">1</Data></Payload></Configuration>";
    WriteText(mine, text);

    ASSERT_TRUE(WriteKVXConfigOverrideFile(mine, kCode));
    EXPECT_FALSE(IsLink(target));
    EXPECT_EQ(ReadFile(target), text);
    EXPECT_EQ(ReadFile(victim), "keep");

    EXPECT_TRUE(WriteKVXConfigOverrideFile("", kCode));  // nothing asked
    WriteText(mine, "not xml at all");
    EXPECT_FALSE(WriteKVXConfigOverrideFile(mine, kCode));
    EXPECT_EQ(ReadFile(target), text);
    EXPECT_FALSE(WriteKVXConfigOverrideFile(Root() + "/absent.xml", kCode));
    WriteText(mine, text);
    EXPECT_FALSE(WriteKVXConfigOverrideFile(mine, "{UNKNOWN}"));
    SetMediaValue(kCode, "KVXConfigPath", Root() + "/no/such/folder/app.xml");
    EXPECT_FALSE(WriteKVXConfigOverrideFile(mine, kCode));
}

}  // namespace
