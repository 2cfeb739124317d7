// Payload loading from a real media database: accessors, failures and their
// log lines, Setup.xml volumes, media-source updates, the stored media
// record, on-demand lookups through the session, and the installer payload
// record built from an accessor.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/InstallerPayload.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/platform/FileSystemVolume.h"
#include "tests/payload_session/InstallSourceFixture.h"

using namespace payload_session_test;

namespace {

// Stands in for the appender that UpdateMediaInfo writes to. It keeps level and text of each call
// in arrival order, so a test can look for a line, or prove with an empty `entries` that nothing
// was logged.
class RecordingLog : public LogAppender {
public:
    void Log(int level, const std::string& text) override { entries.emplace_back(level, text); }
    // The level must match exactly while the text may be a part of an entry, so Has(2, "DS011")
    // misses the same words logged at level 4.
    bool Has(int level, const std::string& text) const
    {
        for (const auto& [l, t] : entries)
            if (l == level && t.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> entries;
};

// Takes each code from the proxy document, not from the media source, and keeps the order of the
// accessors so that callers can check the load order too. Each accessor must have a proxy, as the
// pointer is dereferenced unchecked.
std::vector<std::string> Codes(const std::vector<PayloadAccessorPtr>& accessors)
{
    std::vector<std::string> codes;
    for (const auto& accessor : accessors)
        codes.push_back(ReadProxyPayloadCode(*accessor->GetProxy()));
    return codes;
}

// Builds the configuration in memory from the content of the Media element, so no Setup.xml has to
// be written. A parse failure is reported with EXPECT because an ASSERT returns without a value,
// which does not compile in a function that returns one.
std::shared_ptr<ConfigurationData::ConfigurationDataStore> SetupXml(const std::string& media)
{
    auto store = std::make_shared<ConfigurationData::ConfigurationDataStore>();
    EXPECT_TRUE(store->LoadFromString("<Setup><Media>" + media + "</Media></Setup>"));
    return store;
}

// GoogleTest builds a new fixture for every test, so each one starts with an empty root, an empty
// log and an install source without a database. A test first queues its rows and then calls
// WriteDatabase before it loads.
class PayloadLoading : public ::testing::Test {
protected:
    // Must stay declared before `source`, whose initializer calls root.Path(). Destruction runs in
    // reverse, so the root folder is removed last.
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
};

}  // namespace

// Two suites share one database, and only the payloads linked to the first may come back. A
// payload counts as the suite's own when its code equals the suite's key, which is why "{SUITE}"
// is used below both as product and as payload code.
TEST_F(PayloadLoading, LoadsThePayloadsOfTheFirstSuiteAndMarksTheSuitesOwn)
{
    // The first suite row (in key order) is the suite loaded.
    source.AddSuite("{SUITE}");
    source.AddSuite("{TOTHER}");
    source.AddPayload("{SUITE}", "{SUITE}", ProxyText("{SUITE}", "Suite", "1.0", "SuiteMain"), "SuiteMain", true);
    source.AddPayload("{SUITE}", "{P2}", ProxyText("{P2}", "Part", "2.0", "PartTwo"), "PartTwo", true);
    // Linked only to the second suite, so it must be missing from the result without being listed
    // as failed.
    source.AddPayload("{TOTHER}", "{P3}", ProxyText("{P3}", "Other", "3.0", "Other"));
    source.WriteDatabase();

    std::vector<PayloadAccessorPtr> accessors;
    // Filled beforehand to prove that the load clears the list it is given instead of appending to
    // it.
    std::vector<std::string> failed{"stale"};
    ASSERT_TRUE(LoadSessionPayloads(source.PayloadsFolder(), nullptr, accessors, failed, nullptr));
    EXPECT_TRUE(failed.empty());
    // "{P2}" comes first although it was added second: the result is in code order, and 'P' sorts
    // before 'S'. The index checks below rely on this.
    ASSERT_EQ(Codes(accessors), (std::vector<std::string>{"{P2}", "{SUITE}"}));
    EXPECT_FALSE(accessors[0]->IsSuitePayload());
    EXPECT_TRUE(accessors[1]->IsSuitePayload());
    EXPECT_EQ(accessors[1]->GetFolder().GetString(), source.PayloadsFolder() + "/SuiteMain");
    const PayloadMediaSource& media = accessors[1]->GetMediaSource();
    EXPECT_EQ(media.GetPayloadCode(), "{SUITE}");
    // The path is relative to the folder above "payloads" and uses the target name twice, as
    // folder and as file name: SuiteMain gives /payloads/SuiteMain/SuiteMain.dmg.
    EXPECT_EQ(media.GetRelativePath(), "/payloads/SuiteMain/SuiteMain.dmg");
    // Without a Setup.xml the payload gets type 0 and volume index 1, the same as with an empty
    // Media element.
    EXPECT_EQ(media.GetMediaType(), 0);
    EXPECT_EQ(media.GetMediaVolumeIndex(), 1);
    EXPECT_EQ(root.LogLinesWith("DW013"), 0);
}

// One bad payload makes the whole call return false, yet the good ones are still delivered. Three
// payloads lack usable data and four carry a name that could lead out of the payloads folder; the
// two groups differ in what reaches the error log.
TEST_F(PayloadLoading, FailedPayloadsAreListedAndOnlyExceptionsLogged)
{
    source.AddSuite("S");
    source.AddPayload("S", "{GOOD}", ProxyText("{GOOD}", "Good", "1", "Good"));
    source.AddPayload("S", "{NOTARGET}", ProxyText("{NOTARGET}", "No", "1", ""));
    source.AddPayload("S", "{BROKEN}", "<PayloadInfo><BuildInfo>");
    // An empty proxy text makes AddPayload skip the PayloadData row, so this payload is known and
    // linked but has no document at all.
    source.AddPayload("S", "{NOPROXY}", "");
    source.AddPayload("S", "{UP}", ProxyText("{UP}", "Up", "1", ".."));
    source.AddPayload("S", "{SLASH}", ProxyText("{SLASH}", "Slash", "1", "a/b"));
    source.AddPayload("S", "x/y", ProxyText("x/y", "Code", "1", "Code"));
    // The database code is harmless here and the code inside the proxy is "..". It shows that the
    // inner code is checked as well, while the failure is listed under the database code "{ODD}".
    source.AddPayload("S", "{ODD}", ProxyText("..", "Odd", "1", "Odd"));
    source.WriteDatabase();

    std::vector<PayloadAccessorPtr> accessors;
    std::vector<std::string> failed;
    EXPECT_FALSE(LoadSessionPayloads(source.PayloadsFolder(), nullptr, accessors, failed, nullptr));
    EXPECT_EQ(Codes(accessors), (std::vector<std::string>{"{GOOD}"}));
    // Sorted on a copy so the check does not depend on the order of failures. "x/y" leads because
    // 'x' comes before '{' in ASCII.
    std::vector<std::string> sorted = failed;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted,
              (std::vector<std::string>{"x/y", "{BROKEN}", "{NOPROXY}", "{NOTARGET}", "{ODD}", "{SLASH}", "{UP}"}));
    // Missing data fails quietly; names that would leave their folder are
    // refused with one line each.
    EXPECT_EQ(root.LogLinesWith("DW013"), 4) << root.LogText();
    for (const char* code : {"{UP}", "{SLASH}", "x/y", "{ODD}"})
        EXPECT_EQ(root.LogLinesWith(std::string("DW013: Falied to load payload for ") + code + ". "), 1)
            << code << root.LogText();
    for (const char* code : {"{NOTARGET}", "{BROKEN}", "{NOPROXY}"})
        EXPECT_EQ(root.LogLinesWith(code), 0) << code;
}

// Covers a payloads folder without a database, a missing folder and a file that is no database.
// All three are failures of the source as a whole, so they show only in the return value and no
// payload code is listed.
TEST_F(PayloadLoading, AnInstallSourceWithoutAUsableMediaDatabaseFails)
{
    std::vector<PayloadAccessorPtr> accessors;
    std::vector<std::string> failed;
    // WriteDatabase has not been called, so the folder exists but is empty. Opening it must not
    // create a database, as SQLite does by default for a missing file.
    EXPECT_FALSE(LoadSessionPayloads(source.PayloadsFolder(), nullptr, accessors, failed, nullptr));
    EXPECT_FALSE(fs::exists(source.PayloadsFolder() + "/Media_db.db")) << "nothing is created on the source";
    EXPECT_FALSE(LoadSessionPayloads(root.Path() + "/nowhere", nullptr, accessors, failed, nullptr));

    // The file must have content: SQLite takes a zero-length file for a new, empty database. With
    // a wrong header sqlite3_open can still succeed, and the error appears only when the file is
    // first read.
    WriteText(source.PayloadsFolder() + "/Media_db.db", "this is not a database, just text long enough");
    EXPECT_FALSE(LoadSessionPayloads(source.PayloadsFolder(), nullptr, accessors, failed, nullptr));
    EXPECT_TRUE(accessors.empty());
    EXPECT_TRUE(failed.empty());
}

// With no rows queued, WriteDatabase still creates the schema. An empty but valid database is a
// success with no payloads, unlike the unusable sources of the test before.
TEST_F(PayloadLoading, AMediaDatabaseWithoutSuitesLoadsNothing)
{
    source.WriteDatabase();
    std::vector<PayloadAccessorPtr> accessors;
    std::vector<std::string> failed;
    EXPECT_TRUE(LoadSessionPayloads(source.PayloadsFolder(), nullptr, accessors, failed, nullptr));
    EXPECT_TRUE(accessors.empty());
}

// Loads the same database once per row with a different Media element. A payload is matched to a
// volume by its target name, "TP", through the folder attribute.
TEST_F(PayloadLoading, SetupXmlVolumesPlaceThePayload)
{
    source.AddSuite("S");
    source.AddPayload("S", "{TP}", ProxyText("{TP}", "Tool", "1", "TP"), "TP", true);
    source.WriteDatabase();
    // Asked of the file system rather than written down, because the mount point that holds the
    // temporary folder differs between machines.
    const std::string mountPoint =
        FileSystemVolume(FileSystemPath(source.PayloadsFolder())).GetMountPoint().GetString();
    // Volumes count from 1, so TP on the second gives index 2. If no volume names it, the type is
    // 0 and the index is one past the last: two volumes give 3, none gives 1. The fifth row fails
    // for want of a volume Name, since an empty Payload on a named volume loads in the next test.
    // In the last row "a/../../etc" goes down one level and up two, ending above the volume.
    const struct {
        std::string media;
        int type;
        int index;
        std::string name;
        std::string location;
        std::string error;  // the DW013 text when the payload fails
    } cases[] = {
        {"<Volume><Name>Disc A</Name><Payloads><Payload folder=\"Other\">x</Payload></Payloads></Volume>"
         "<Volume><Name>Disc B</Name><Payloads><Payload folder=\"TP\">sub/dir</Payload></Payloads></Volume>",
         1, 2, "Disc B", "sub/dir", ""},
        {"<Volume><Name>Disc A</Name></Volume>"
         "<Volume><Name>Disc B</Name><Payloads><Payload folder=\"Other\"/></Payloads></Volume>",
         0, 3, "", "", ""},
        {"", 0, 1, "", "", ""},
        {"<Volume><Name>Disc A</Name><Payloads><Payload>x</Payload></Payloads></Volume>", 0, 0, "", "",
         "Invalid configuration data.  @folder not specified for PayloadLocation: TP"},
        {"<Volume><Payloads><Payload folder=\"TP\"/></Payloads></Volume>", 0, 0, "", "",
         "Invalid configuration data.  Unable to get location for folder: TP"},
        {"<Volume><Name>D</Name><Payloads><Payload folder=\"TP\">a/../../etc</Payload></Payloads></Volume>", 0, 0, "",
         "", "Invalid configuration data.  Location leaves its volume for folder: TP"},
    };
    for (const auto& c : cases) {
        std::vector<PayloadAccessorPtr> accessors;
        std::vector<std::string> failed;
        const bool loaded = LoadSessionPayloads(source.PayloadsFolder(), SetupXml(c.media), accessors, failed, nullptr);
        // A bad entry fails the payload itself, not just its placement: the code lands in
        // `failed`, and the media checks further down have no accessor to look at.
        if (!c.error.empty()) {
            EXPECT_FALSE(loaded) << c.media;
            EXPECT_EQ(failed, (std::vector<std::string>{"{TP}"}));
            // The log is not cleared between rows. Exactly one match still works because each
            // failing row has its own error text; two rows with the same text would break the
            // count.
            EXPECT_EQ(root.LogLinesWith("DW013: Falied to load payload for {TP}. " + c.error), 1) << c.media;
            continue;
        }
        ASSERT_TRUE(loaded) << c.media;
        ASSERT_EQ(accessors.size(), 1u);
        const PayloadMediaSource& media = accessors[0]->GetMediaSource();
        EXPECT_EQ(media.GetMediaType(), c.type) << c.media;
        EXPECT_EQ(media.GetMediaVolumeIndex(), c.index) << c.media;
        EXPECT_EQ(media.GetMediaName(), c.name) << c.media;
        EXPECT_EQ(media.GetLocation(), c.location) << c.media;
        // Loading sets a path only for a payload placed on a volume, and then just the mount point
        // of the source. The full path to the file comes later, from UpdateMediaInfo.
        EXPECT_EQ(media.GetMediaPath().GetString(), c.type == 1 ? mountPoint : "") << c.media;
    }
}

// Each payload takes a different way through UpdateMediaInfo: file present, file missing, missing
// but named on a volume, a bad volume name, and no Satisfies element. Only {HERE} gets a real
// file. The bodies give a family without product name or version, which is enough for the update.
TEST_F(PayloadLoading, UpdateMediaInfoDecidesWhereTheFilesAre)
{
    source.AddSuite("S");
    source.AddPayload("S", "{HERE}",
                      ProxyText("{HERE}", "Here", "1", "Here",
                                "<Satisfies><ProductInfo><Family>Suite</Family></ProductInfo></Satisfies>"),
                      "Here", true);
    source.AddPayload("S", "{GONE}",
                      ProxyText("{GONE}", "Gone", "1", "Gone",
                                "<Satisfies><ProductInfo><Family>Suite</Family></ProductInfo></Satisfies>"));
    source.AddPayload("S", "{DISC}",
                      ProxyText("{DISC}", "Disc", "1", "Disc",
                                "<Satisfies><ProductInfo><Family>Suite</Family></ProductInfo></Satisfies>"));
    source.AddPayload("S", "{BADVOL}",
                      ProxyText("{BADVOL}", "Bad", "1", "BadVol",
                                "<Satisfies><ProductInfo><Family>Suite</Family></ProductInfo></Satisfies>"));
    // The last argument stops ProxyText from adding its default Satisfies element, so this proxy
    // has none.
    source.AddPayload("S", "{NOSAT}", ProxyText("{NOSAT}", "NoSat", "1", "NoSat", "", false));
    source.WriteDatabase();
    std::vector<PayloadAccessorPtr> accessors;
    std::vector<std::string> failed;
    // Loading succeeds for all five, {BADVOL} included: a volume name such as "../../x" is not
    // refused here but only when UpdateMediaInfo would build a path from it.
    ASSERT_TRUE(LoadSessionPayloads(
        source.PayloadsFolder(),
        SetupXml("<Volume><Name>Install Disc</Name><Payloads><Payload folder=\"Disc\">/extra</Payload>"
                 "</Payloads></Volume><Volume><Name>../../x</Name><Payloads><Payload folder=\"BadVol\"/>"
                 "</Payloads></Volume>"),
        accessors, failed, nullptr));
    std::map<std::string, PayloadAccessorPtr> byCode;
    for (const auto& accessor : accessors)
        byCode[accessor->GetMediaSource().GetPayloadCode()] = accessor;
    const FileSystemPath installer(source.Folder());
    // Changes the media source inside the shared accessor, so results are read back through
    // `byCode` and a second update of the same code starts from what the first one left. An
    // unknown code throws from at().
    auto update = [&](const std::string& code, const MediaSourceOptions* options, RecordingLog& log) {
        PayloadAccessorPtr accessor = byCode.at(code);
        return accessor->GetMediaSource().UpdateMediaInfo(options, accessor->GetProxy(), installer, nullptr, &log);
    };
    const MediaSourceOptions plain;

    RecordingLog here;
    ASSERT_TRUE(update("{HERE}", &plain, here));
    EXPECT_EQ(byCode["{HERE}"]->GetMediaSource().GetMediaPath().GetString(),
              source.PayloadsFolder() + "/Here/Here.dmg");
    EXPECT_TRUE(here.Has(4, "Updating media info for: {HERE}"));
    EXPECT_TRUE(here.Has(4, "Ignoring original data since install source is local"));
    // The file was found, so the line about a missing path must not appear.
    EXPECT_FALSE(here.Has(2, "DS011"));

    RecordingLog gone;
    // A missing file without any media record is only reported at level 2. The update still
    // succeeds and leaves the path where the file would be below the install source.
    ASSERT_TRUE(update("{GONE}", &plain, gone));
    EXPECT_TRUE(gone.Has(2, "DS011: Payload path does not exist and no media record specified."));
    EXPECT_EQ(byCode["{GONE}"]->GetMediaSource().GetMediaType(), 0);
    EXPECT_EQ(byCode["{GONE}"]->GetMediaSource().GetMediaPath().GetString(),
              source.PayloadsFolder() + "/Gone/Gone.dmg");

    // Missing below the source, named on a volume: read from the mounted disc.
    RecordingLog disc;
    ASSERT_TRUE(update("{DISC}", &plain, disc));
    // Held by reference on purpose: the later update with the `yrt` options changes this same
    // object, and the check after it reads the new path through this name.
    const PayloadMediaSource& onDisc = byCode["{DISC}"]->GetMediaSource();
    EXPECT_EQ(onDisc.GetMediaType(), 1);
    // Put together from the volumes folder below the compat root, the volume name, the location
    // and the relative path: /Volumes + /Install Disc + /extra + /payloads/Disc/Disc.dmg.
    EXPECT_EQ(onDisc.GetMediaPath().GetString(), root.Path() + "/Volumes/Install Disc/extra/payloads/Disc/Disc.dmg");
    EXPECT_TRUE(disc.Has(
        4, "  Type: 1, Volume Order: 1, Media Name: Install Disc\n  Path: " + onDisc.GetMediaPath().GetString()));

    // A volume name that is not one path component never becomes a path.
    RecordingLog badVolume;
    EXPECT_FALSE(update("{BADVOL}", &plain, badVolume));

    RecordingLog noSatisfies;
    EXPECT_FALSE(update("{NOSAT}", &plain, noSatisfies));
    // The update gives up before its first log line, so not even "Updating media info" is written.
    EXPECT_TRUE(noSatisfies.entries.empty());

    // The YRT workflow takes the install source whatever the records say.
    const MediaSourceOptions yrt{true};
    RecordingLog yrtLog;
    // Runs on the payload that was just moved to the disc and must bring it back below the install
    // source, although no file exists there.
    ASSERT_TRUE(update("{DISC}", &yrt, yrtLog));
    EXPECT_EQ(onDisc.GetMediaPath().GetString(), source.Folder() + "/payloads/Disc/Disc.dmg");
    EXPECT_TRUE(yrtLog.Has(
        4, "NOTE: Ignoring media info and setting media path as: " + source.Folder() + "/payloads/Disc/Disc.dmg"));
}

// For the family NonVelmoPayload the file is named by the component's Metadata, not by the target.
// Loading still fills in the usual "<target>.dmg"; UpdateMediaInfo replaces it with the package
// name, or fails if that name is absent or no plain file name.
TEST_F(PayloadLoading, ThirdPartyPayloadsAreReadFromTheirPackageName)
{
    const std::string thirdParty =
        "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family></ProductInfo></Satisfies>"
        "<ThirdPartyComponent><Metadata><Name>Flash Tool.pkg</Name></Metadata></ThirdPartyComponent>";
    const std::string escaping =
        "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family></ProductInfo></Satisfies>"
        "<ThirdPartyComponent><Metadata><Name>..</Name></Metadata></ThirdPartyComponent>";
    const std::string nameless = "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family></ProductInfo></Satisfies>";
    source.AddSuite("S");
    source.AddPayload("S", "{TP}", ProxyText("{TP}", "Tool", "1", "ToolDir", thirdParty));
    source.AddPayload("S", "{ESC}", ProxyText("{ESC}", "Esc", "1", "EscDir", escaping));
    source.AddPayload("S", "{NONAME}", ProxyText("{NONAME}", "NoName", "1", "NoName", nameless));
    source.WriteDatabase();
    WriteText(source.PayloadsFolder() + "/ToolDir/Flash Tool.pkg", "pkg");
    std::vector<PayloadAccessorPtr> accessors;
    std::vector<std::string> failed;
    // All three load, since the package name is not looked at until the update.
    ASSERT_TRUE(LoadSessionPayloads(source.PayloadsFolder(), nullptr, accessors, failed, nullptr));
    ASSERT_EQ(accessors.size(), 3u);
    std::map<std::string, PayloadAccessorPtr> byCode;
    for (const auto& accessor : accessors)
        byCode[accessor->GetMediaSource().GetPayloadCode()] = accessor;
    RecordingLog log;
    PayloadMediaSource& tool = byCode["{TP}"]->GetMediaSource();
    // The options may be null; the update then works without them.
    ASSERT_TRUE(tool.UpdateMediaInfo(nullptr, byCode["{TP}"]->GetProxy(), source.Folder(), nullptr, &log));
    EXPECT_EQ(tool.GetRelativePath(), "/payloads/ToolDir/Flash Tool.pkg");
    EXPECT_EQ(tool.GetMediaPath().GetString(), source.PayloadsFolder() + "/ToolDir/Flash Tool.pkg");

    PayloadMediaSource& escape = byCode["{ESC}"]->GetMediaSource();
    EXPECT_FALSE(escape.UpdateMediaInfo(nullptr, byCode["{ESC}"]->GetProxy(), source.Folder(), nullptr, &log));
    // A refused name must leave the relative path as loading set it, with no half-made change.
    EXPECT_EQ(escape.GetRelativePath(), "/payloads/EscDir/EscDir.dmg");
    EXPECT_FALSE(byCode["{NONAME}"]->GetMediaSource().UpdateMediaInfo(nullptr, byCode["{NONAME}"]->GetProxy(),
                                                                      source.Folder(), nullptr, &log));
}

// First reads records straight from the payload database, then checks that loading attaches the
// same record to the media source. The three codes cover a full record, one without a name and one
// without a path.
TEST_F(PayloadLoading, StoredMediaRecordIsReadFromThePayloadDatabase)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the database folders are created as root only";
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    for (const char* code : {"{FULL}", "{NONAME}", "{NOPATH}"})
        ASSERT_EQ(PDBAddPayload(pdb, code, "f", "n", "1", "s", nullptr, nullptr), kSqlOk);
    // An ASSERT in a lambda leaves only the lambda. A failed write is reported, but the test goes
    // on to the next line.
    auto set = [&](const char* code, const char* key, const char* value) {
        ASSERT_EQ(PDBSetPayloadValue(pdb, code, kPDBPayloadDomain, key, value), kSqlOk);
    };
    set("{FULL}", "mediaType", "1");
    set("{FULL}", "mediaVolumeIndex", "3x");
    set("{FULL}", "mediaPath", "/Volumes/Disc 3");
    set("{FULL}", "mediaName", "Disc 3");
    set("{NONAME}", "mediaType", "2");
    set("{NONAME}", "mediaVolumeIndex", "70000");
    set("{NONAME}", "mediaPath", "/src");
    set("{NOPATH}", "mediaType", "1");
    set("{NOPATH}", "mediaVolumeIndex", "1");
    // The load near the end runs after this handle is closed, so the values have to be committed
    // to be found there.
    ASSERT_EQ(PDBCommit(pdb), kSqlOk);

    std::int32_t type = -1;
    std::uint16_t index = 0;
    std::string path, name = "stale";
    // The volume index was stored as "3x": digits are read up to the first other character, giving
    // 3. The stale name must be overwritten.
    ASSERT_TRUE(ReadPayloadMediaRecord(pdb, "{FULL}", type, index, path, name));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(index, 3);
    EXPECT_EQ(path, "/Volumes/Disc 3");
    EXPECT_EQ(name, "Disc 3");
    ASSERT_TRUE(ReadPayloadMediaRecord(pdb, "{NONAME}", type, index, path, name));
    // The stored type was 2 but 0 comes back, and the name left over from the call before is
    // cleared. The record is still accepted.
    EXPECT_EQ(type, 0);
    // The index is cut to 16 bits without an error: 70000 - 65536 = 4464.
    EXPECT_EQ(index, static_cast<std::uint16_t>(70000));
    EXPECT_EQ(name, "");
    // Type and index alone are not enough; without a stored mediaPath there is no record, just as
    // for a code the database does not know.
    EXPECT_FALSE(ReadPayloadMediaRecord(pdb, "{NOPATH}", type, index, path, name));
    EXPECT_FALSE(ReadPayloadMediaRecord(pdb, "{NONE}", type, index, path, name));
    ASSERT_EQ(PDBClose(pdb), kSqlOk);

    // The media source keeps the stored record as its original; a copy drops
    // it and the code, a move keeps both.
    source.AddSuite("S");
    // Uses the code stored above, which is the only link between this payload and its stored
    // record.
    source.AddPayload("S", "{FULL}", ProxyText("{FULL}", "Full", "1", "Full"));
    source.WriteDatabase();
    std::vector<PayloadAccessorPtr> accessors;
    std::vector<std::string> failed;
    ASSERT_TRUE(LoadSessionPayloads(source.PayloadsFolder(), nullptr, accessors, failed, nullptr));
    ASSERT_EQ(accessors.size(), 1u);
    const PayloadMediaSource& media = accessors[0]->GetMediaSource();
    ASSERT_TRUE(media.GetOriginalMediaInfo());
    EXPECT_EQ(media.GetOriginalMediaInfo()->mediaName, "Disc 3");
    EXPECT_EQ(media.GetOriginalMediaInfo()->mediaPath.GetString(), "/Volumes/Disc 3");
    const PayloadMediaSource copy(media);
    EXPECT_EQ(copy.GetPayloadCode(), "");
    EXPECT_FALSE(copy.GetOriginalMediaInfo());
    EXPECT_EQ(copy.GetRelativePath(), media.GetRelativePath());
}

namespace {

// The locator is a plain function that cannot carry state, so the session it returns lives in this
// variable. Tests that set it reset both it and the locator at their end, because both outlast a
// single test.
std::shared_ptr<PayloadAccessorSource> g_testSession;
std::shared_ptr<PayloadAccessorSource> TestSession()
{
    return g_testSession;
}

// A session reduced to a map: unknown codes give null, and adding refuses a null accessor or a
// code already held, keeping the first one. The map is public so tests can seed, inspect and empty
// it behind the lookup's back.
class MapSession : public PayloadAccessorSource {
public:
    PayloadAccessorPtr GetPayload(const std::string& code) const override
    {
        const auto found = payloads.find(code);
        return found == payloads.end() ? nullptr : found->second;
    }
    bool AddPayload(const std::string& code, const PayloadAccessorPtr& accessor) override
    {
        return accessor && payloads.emplace(code, accessor).second;
    }
    std::map<std::string, PayloadAccessorPtr> payloads;
};

}  // namespace

// Follows GetPayloadAccessor through its sources in order: the session first, then the local copy
// of the media database. What is loaded from the copy is added to the session, so the next lookup
// returns the same object.
TEST_F(PayloadLoading, LookupsLoadFromTheLocalCopyAndJoinTheSession)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the database folders are created as root only";
    source.AddSuite("S");
    source.AddPayload("S", "{LATE}", ProxyText("{LATE}", "Late", "1", "Late"));
    source.WriteDatabase();
    SetPayloadSessionLocator(&TestSession);
    auto session = std::make_shared<MapSession>();
    g_testSession = session;
    // Has no proxy at all, which shows that an accessor held by the session is handed out as it
    // is, without reading its document.
    auto held = std::make_shared<PayloadAccessor>(nullptr, PayloadMediaSource());
    session->payloads["{HELD}"] = held;

    EXPECT_EQ(GetPayloadAccessor("{HELD}"), held);
    // The database on the install source is already written, but the lookup does not go there. The
    // miss is not remembered either, since the same code is found once the copy has been synced.
    EXPECT_EQ(GetPayloadAccessor("{LATE}"), nullptr) << "no local copy yet";
    ASSERT_EQ(SyncMediaDBFromFolder(source.PayloadsFolder().c_str()), kSqlOk);
    PayloadAccessorPtr late = GetPayloadAccessor("{LATE}");
    ASSERT_TRUE(late);
    EXPECT_EQ(session->payloads.at("{LATE}"), late);
    EXPECT_EQ(GetPayloadAccessor("{LATE}"), late);
    EXPECT_EQ(GetPayloadAccessor("{UNKNOWN}"), nullptr);

    g_testSession.reset();
    // The locator is still set but now returns null, so the accessor must come from the local copy
    // again.
    EXPECT_TRUE(GetPayloadAccessor("{LATE}")) << "without a session it is still found";
    SetPayloadSessionLocator(nullptr);
}

// --- the installer payload record ------------------------------------------

namespace {

// Parses a proxy from memory and pairs it with a default media source, so the record tests need no
// database or folders. `version` becomes the format version of the document.
PayloadAccessorPtr AccessorOf(const std::string& body, const std::string& version = "2.0")
{
    auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
    EXPECT_TRUE(proxy->LoadFromString("<PayloadInfo version=\"" + version + "\">" + body + "</PayloadInfo>"));
    return std::make_shared<PayloadAccessor>(proxy, PayloadMediaSource());
}

}  // namespace

// One document fills every section the record reads, with values chosen so that a wrong source
// would show: two platforms, two languages, dependencies with and without a type, and disk space
// entries that share a root.
TEST(InstallerPayloadRecord, ReadsEverythingOnceFromTheProxy)
{
    auto accessor = AccessorOf(
        "<BuildInfo><Property name=\"ProcessorFamily\">x64</Property></BuildInfo>"
        "<ProtectedContent compression=\"1\"/>"
        "<InstallerProperties><Property name=\"VelmoCode\">{C}</Property></InstallerProperties>"
        "<InstallDir><Platform name=\"Default\" folderName=\"D\">[Apps]/D</Platform>"
        "<Platform name=\"OSX\" folderName=\"Tool\" isFixed=\"1\">[Apps]/Tool</Platform></InstallDir>"
        "<Languages languageIndependent=\"1\"><Language>en_US</Language><Language>de_DE</Language></Languages>"
        "<Satisfies><ProductInfo><Family>Suite</Family><ProductName>Tool</ProductName>"
        "<ProductVersion>3.1</ProductVersion></ProductInfo></Satisfies>"
        "<Extends type=\"langPack\"><ParentProductInfo minVersion=\"2.0\"><Family>Suite</Family>"
        "<ProductName>Main</ProductName><VelmoCode>{MAIN}</VelmoCode></ParentProductInfo></Extends>"
        "<UIParent><UIParentProductInfo><Family>Suite</Family><ProductName>Shell</ProductName>"
        "</UIParentProductInfo></UIParent>"
        "<Dependencies><ProductInfo type=\"Required\" minVersion=\"1.5\"><Family>F</Family>"
        "<ProductName>A</ProductName></ProductInfo><ProductInfo><Family>F</Family>"
        "<ProductName>B</ProductName></ProductInfo></Dependencies>"
        "<Upgrades><VelmoCode>{OLD}</VelmoCode></Upgrades><Conflicts><VelmoCode>{BAD}</VelmoCode></Conflicts>"
        "<InstallDestinationMetadata>"
        "<Destination><Root>[Apps]</Root><TotalSize>100</TotalSize><MaxPathComponent>a/b</MaxPathComponent></"
        "Destination>"
        "<Destination><Root>[Apps]</Root><TotalSize>250</TotalSize><MaxPathComponent>a/b/c</MaxPathComponent></"
        "Destination>"
        "<Destination><Root>[Common]</Root><TotalSize>7 kB</TotalSize></Destination>"
        "</InstallDestinationMetadata><ValidationResults>ok</ValidationResults>",
        "2.1.3");
    InstallerPayload record("{C}", accessor);
    EXPECT_EQ(record.proxyVersion, FourPartVersion(2, 1, 3, 0));
    EXPECT_TRUE(record.IsX64());
    EXPECT_TRUE(record.compressedContent);
    EXPECT_EQ(record.installerProperties.at("VelmoCode"), "{C}");
    // The OSX entry wins over Default, although Default comes first in the document. Name and
    // fixed flag are taken from the same entry.
    EXPECT_EQ(record.installDirDefault, "[Apps]/Tool");
    EXPECT_EQ(record.installDirName, "Tool");
    EXPECT_TRUE(record.installDirFixed);
    EXPECT_EQ(record.languages, (std::vector<std::string>{"en_US", "de_DE"}));
    EXPECT_TRUE(record.languageIndependent);
    EXPECT_EQ(record.satisfies.productName, "Tool");
    EXPECT_EQ(record.satisfies.version, FourPartVersion(3, 1, 0, 0));
    ASSERT_TRUE(record.hasExtensionParent);
    ASSERT_TRUE(record.extensionParent);
    EXPECT_EQ(record.extensionParent->product.productName, "Main");
    // A parent or a dependency carries its minVersion attribute as the version of its product.
    EXPECT_EQ(record.extensionParent->product.version, FourPartVersion(2, 0, 0, 0));
    EXPECT_EQ(record.extensionParent->type, kDependencyLangPack);
    EXPECT_EQ(record.extensionParent->payloadCode, "{MAIN}");
    ASSERT_TRUE(record.uiParent);
    EXPECT_EQ(record.uiParent->productName, "Shell");
    // The UI parent in the document names no version, so the current framework version is filled
    // in.
    EXPECT_EQ(record.uiParent->version, CurrentFrameworkVersion());
    record.DropUIParent();
    EXPECT_FALSE(record.uiParent);
    ASSERT_EQ(record.requirements.size(), 2u);
    EXPECT_EQ(record.requirements[0]->type, kDependencyRequired);
    EXPECT_EQ(record.requirements[0]->product.version, FourPartVersion(1, 5, 0, 0));
    EXPECT_EQ(record.requirements[1]->type, kDependencyCritical) << "no type: critical";
    EXPECT_FALSE(record.thirdParty);
    EXPECT_EQ(record.upgradeCodes, (std::vector<std::string>{"{OLD}"}));
    EXPECT_EQ(record.conflictCodes, (std::vector<std::string>{"{BAD}"}));
    // Three destinations become two entries because equal roots are merged: [Apps] sums to 100 +
    // 250 = 350 bytes and keeps the deeper path "a/b/c".
    ASSERT_EQ(record.diskSpace.entries.size(), 2u);
    EXPECT_EQ(record.diskSpace.entries[0].bytes, 350u);
    EXPECT_EQ(record.diskSpace.entries[0].deepestPath, "a/b/c");
    // From "7 kB" only the leading number is used; the unit is not applied.
    EXPECT_EQ(record.diskSpace.entries[1].bytes, 7u);
    // Compares addresses: the record points at the accessor's own media source, so a later update
    // of that source is visible through the record.
    EXPECT_EQ(record.mediaSource, &accessor->GetMediaSource());
    EXPECT_FALSE(record.mediaPresent);
    EXPECT_TRUE(record.hasValidationResults);
    EXPECT_EQ(record.installTime, 0);
}

// Where a single entry is expected, two are treated like none: the record does not pick the first,
// and the fields stay empty or null. This holds for the satisfied product, the extension parent
// and the UI parent.
TEST(InstallerPayloadRecord, AmbiguousOrMissingEntriesAreLeftOut)
{
    auto accessor = AccessorOf(
        "<Satisfies><ProductInfo><Family>A</Family></ProductInfo><ProductInfo><Family>B</Family>"
        "</ProductInfo></Satisfies>"
        "<Extends><ParentProductInfo><Family>P</Family></ParentProductInfo><ParentProductInfo>"
        "<Family>Q</Family></ParentProductInfo></Extends>"
        "<UIParent><UIParentProductInfo/><UIParentProductInfo/></UIParent>"
        "<Requires><ProductInfo><Family>R</Family></ProductInfo></Requires>",
        "0.9");
    InstallerPayload record("{C}", accessor);
    EXPECT_EQ(record.satisfies.productFamily, "");
    EXPECT_FALSE(record.hasExtensionParent);
    EXPECT_FALSE(record.extensionParent);
    EXPECT_FALSE(record.uiParent);
    EXPECT_TRUE(record.requirements.empty()) << "a format below 1 has no usable dependency list";
    EXPECT_FALSE(record.IsX64());
    EXPECT_FALSE(record.hasValidationResults);

    // A record cannot exist without an accessor. Passing null throws, and so does the form that
    // takes only a code when the lookup finds nothing.
    EXPECT_THROW(InstallerPayload("{C}", nullptr), std::runtime_error);
    // Clears the locator first, so the lookup by code cannot be answered by a session.
    SetPayloadSessionLocator(nullptr);
    EXPECT_THROW(InstallerPayload("{NO SUCH PAYLOAD}"), std::runtime_error);
}

// Only the attribute value "1" switches a capability on: "true" counts as false, and so does a
// missing Capabilities element. The last row also shows that a ProductCode below RawConflicts in
// an applePackage component leaves platformConflict unset.
TEST(InstallerPayloadRecord, ThirdPartyCapabilities)
{
    const std::string satisfies = "<Satisfies><ProductInfo><Family>NonVelmoPayload</Family></ProductInfo></Satisfies>";
    const struct {
        std::string component;
        bool repairable;
        bool uninstallable;
    } cases[] = {
        {"<Capabilities><Repair isRepairable=\"1\"/><Uninstall isUninstallable=\"1\"/></Capabilities>", true, true},
        {"<Capabilities><Repair isRepairable=\"true\"/><Uninstall isUninstallable=\"0\"/></Capabilities>", false,
         false},
        {"<Metadata><RawConflicts><ProductCode>{X}</ProductCode></RawConflicts><Type>applePackage</Type></Metadata>",
         false, false},
    };
    for (const auto& c : cases) {
        InstallerPayload record(
            "{TP}", AccessorOf(satisfies + "<ThirdPartyComponent>" + c.component + "</ThirdPartyComponent>"));
        ASSERT_TRUE(record.thirdParty) << c.component;
        EXPECT_EQ(record.thirdParty->repairable, c.repairable) << c.component;
        EXPECT_EQ(record.thirdParty->uninstallable, c.uninstallable) << c.component;
        EXPECT_FALSE(record.thirdParty->platformConflict);
    }
    // The third-party family appears here only as the second of two products, which must not turn
    // the payload into a third-party one.
    InstallerPayload own("{OWN}", AccessorOf("<Satisfies><ProductInfo><Family>Suite</Family></ProductInfo>"
                                             "<ProductInfo><Family>NonVelmoPayload</Family></ProductInfo>"
                                             "</Satisfies>"));
    EXPECT_FALSE(own.thirdParty);
}

// The type is not part of a constructed record here but fetched on demand: GetPackageType looks up
// the accessor by code and keeps the answer in the object.
TEST(InstallerPayloadRecord, PackageTypeIsReadThroughTheSessionOnce)
{
    auto session = std::make_shared<MapSession>();
    session->payloads["{TP}"] =
        AccessorOf("<ThirdPartyComponent><Metadata><Type>applePackage</Type></Metadata></ThirdPartyComponent>");
    g_testSession = session;
    SetPayloadSessionLocator(&TestSession);
    ThirdPartyPayloadInfo info;
    EXPECT_EQ(info.GetPackageType("{TP}"), "applePackage");
    // Emptying the session proves the second answer comes from the object, as the payload can no
    // longer be found there.
    session->payloads.clear();
    EXPECT_EQ(info.GetPackageType("{TP}"), "applePackage") << "kept after the first read";
    // A new object is needed because `info` already holds a type. A code that cannot be found
    // gives an empty text instead of an exception.
    ThirdPartyPayloadInfo unknown;
    EXPECT_EQ(unknown.GetPackageType("{GONE}"), "");
    g_testSession.reset();
    SetPayloadSessionLocator(nullptr);
}
