// The process-wide payload session built from a written install source: the
// driver, the log file named after it with its banner, duplicates, failures,
// the debug marker, the end of the session, and the application object's
// services that create and refresh it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "tests/payload_session/InstallSourceFixture.h"

using namespace payload_session_test;

namespace {

// Month, day and four-digit year in local time, the form the log names end with. It is read at the
// moment of the call, so an expected name matches only a log named on the same local day.
std::string Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    std::strftime(date, sizeof date, "%m-%d-%Y", &local);
    return date;
}

// Marks a payload as an extension of {MAIN}. A payload carrying this is listed by
// GetPayloadCodes(false) but left out by GetPayloadCodes(true), and it does not become the driver,
// which is how the duplicates test gets a source without one.
const char* const kExtends =
    "<Extends type=\"langPack\"><ParentProductInfo><Family>Suite</Family>"
    "<ProductName>Prod</ProductName><VelmoCode>{MAIN}</VelmoCode></ParentProductInfo></Extends>";

class PayloadSession : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is not run, but TearDown still is.
        if (geteuid() != 0)
            GTEST_SKIP() << "the log and database folders are created as root only";
        // The session is process-wide and a second one is refused while one is held, so anything
        // left by an earlier test must go first.
        EndSession();
    }
    // Runs before the fixture's members are destroyed, so the session ends while root and source
    // still exist.
    void TearDown() override { EndSession(); }

    std::string LogFolder() const { return root.Path() + "/Library/Logs/Velmo/Installers"; }
    // Takes the bare file name, as GetLogFileName gives it, not a path.
    std::string LogFile(const std::string& name) const { return ReadText(LogFolder() + "/" + name); }

    // "{MAIN}" (the suite's product, named Prod 1.0) and its extension "{LANG}".
    void WriteSuite()
    {
        source.AddSuite("{MAIN}");
        source.AddPayload("{MAIN}", "{MAIN}", ProxyText("{MAIN}", "Prod", "1.0", "Main"), "Main", true);
        source.AddPayload("{MAIN}", "{LANG}", ProxyText("{LANG}", "Lang", "1.0", "Lang", kExtends), "Lang", true);
    }

    // Must stay declared before source, whose initializer reads root.Path(); members are built in
    // declaration order.
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
};

}  // namespace

// Follows one session through its whole life: early log entries, creation, lookups, refusal of a
// second session, the end, and a new start.
TEST_F(PayloadSession, BuildsTheSessionAndNamesTheLogAfterTheDriver)
{
    WriteSuite();
    source.WriteDatabase();
    // With capture on, an entry logged before the log has its file is held. Naming the log writes
    // it there and turns capture off again; both are checked below.
    PrivateRoot::ErrorLog()->capture = true;
    PrivateRoot::ErrorLog()->Log(LogLevel::Info, "said before the log had its place");

    ASSERT_TRUE(InitializeSession(FileSystemPath(source.Folder()), nullptr));
    std::shared_ptr<PayloadSessionManager> session = GetPayloadSessionManager();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->GetDriverCode(), "{MAIN}");
    EXPECT_EQ(session->GetSessionID(), "{MAIN}");
    // The codes come back sorted, {LANG} before {MAIN}, although the suite was written the other
    // way round. Passing true leaves only {MAIN}, since {LANG} extends it.
    EXPECT_EQ(session->GetPayloadCodes(false), (std::vector<std::string>{"{LANG}", "{MAIN}"}));
    EXPECT_EQ(session->GetPayloadCodes(true), (std::vector<std::string>{"{MAIN}"}));
    std::shared_ptr<ConfigurationData::ConfigurationDataStore> setupData;
    EXPECT_FALSE(session->GetSetupData(setupData)) << "no Setup.xml";
    EXPECT_TRUE(session->GetPayload("{LANG}"));
    EXPECT_FALSE(session->GetPayload("{NONE}"));
    EXPECT_EQ(GetPayloadAccessor("{LANG}"), session->GetPayload("{LANG}")) << "model lookups reach the session";

    // The name is made of the driver's product name, its version and the date: "Prod" and "1.0"
    // give "Prod 1.0 ", then the date and ".log".
    const std::string name = "Prod 1.0 " + Today() + ".log";
    std::string fileName;
    ASSERT_TRUE(session->GetLogFileName(fileName));
    EXPECT_EQ(fileName, name);
    EXPECT_EQ(PrivateRoot::ErrorLog()->GetLogFilePath(), LogFolder() + "/" + name);
    const std::string log = LogFile(name);
    for (const std::string& line : {std::string("for more information"), std::string("START - Installer Session"),
                                    std::string("QARN version: 5.0.12.0"), std::string("OSX version: "),
                                    std::string("said before the log had its place")})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_FALSE(PrivateRoot::ErrorLog()->capture);

    // A second session is refused while this one is held.
    EXPECT_FALSE(InitializeSession(FileSystemPath(source.Folder()), nullptr));
    // The refusal must not disturb the held session: the same object is still returned.
    EXPECT_EQ(GetPayloadSessionManager(), session);

    // The local pointer keeps the object alive past this call. The END banner and the new session
    // below therefore depend on EndSession itself, not on the last reference going away.
    EndSession();
    EXPECT_FALSE(GetPayloadSessionManager());
    EXPECT_NE(LogFile(name).find("END - Installer Session"), std::string::npos);
    EXPECT_TRUE(InitializeSession(FileSystemPath(source.Folder()), nullptr)) << "a new one after the end";
}

// Works on a session object of its own, not the process-wide one. Accessors without a proxy store
// are enough, as only their identity is compared.
TEST_F(PayloadSession, AddPayloadKeepsTheFirstAccessor)
{
    PayloadSessionManager session;
    auto first = std::make_shared<PayloadAccessor>(nullptr, PayloadMediaSource());
    auto second = std::make_shared<PayloadAccessor>(nullptr, PayloadMediaSource());
    EXPECT_TRUE(session.AddPayload("{A}", first));
    EXPECT_FALSE(session.AddPayload("{A}", second));
    EXPECT_FALSE(session.AddPayload("{B}", nullptr));
    EXPECT_EQ(session.GetPayload("{A}"), first);
    EXPECT_EQ(session.GetSessionID(), "") << "no driver, no identifier";
    // Starts non-empty to show that a failed call clears the output instead of leaving the old
    // text.
    std::string name = "stale";
    EXPECT_FALSE(session.GetLogFileName(name));
    EXPECT_EQ(name, "");
}

// Product name and version come from proxy text and end up in a file name. If either holds a
// slash, the whole "product version" part is replaced by the driver code, so "Prod" with "1/0"
// gives "{D}" and not "Prod {D}".
TEST_F(PayloadSession, LogNamesStayInsideTheLogFolder)
{
    const struct {
        std::string product;
        std::string version;
        std::string expected;  // before the date
    } cases[] = {
        {"Prod", "1.0", "Prod 1.0"},
        {"Prod/../../etc", "1.0", "{D}"},
        {"Prod", "1/0", "{D}"},
    };
    for (const auto& c : cases) {
        auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
        ASSERT_TRUE(proxy->LoadFromString(ProxyText("{D}", c.product, c.version, "D")));
        PayloadSessionManager session;
        session.AddPayload("{D}", std::make_shared<PayloadAccessor>(proxy, PayloadMediaSource()));
        session.SetDriverCode("{D}");
        std::string name;
        ASSERT_TRUE(session.GetLogFileName(name)) << c.product;
        EXPECT_EQ(name, c.expected + " " + Today() + ".log") << c.product;
    }
    PayloadSessionManager session;
    // The driver code is the last fallback. With no payload to name the log and a slash in the
    // code itself, there is no usable name and the call fails.
    session.SetDriverCode("a/b");
    std::string name;
    EXPECT_FALSE(session.GetLogFileName(name));
}

TEST_F(PayloadSession, DuplicateCodesFailWithOrWithoutALogName)
{
    // The same VelmoCode in two payload folders: once beside a driver (the
    // log gets its name), once with no driver at all.
    for (bool withDriver : {true, false}) {
        // Each round gets its own folder, so the paths expected in the log belong to that round
        // alone.
        InstallSource dup{root.Path() + (withDriver ? "/dup1" : "/dup2")};
        dup.AddSuite("{MAIN}");
        if (withDriver)
            dup.AddPayload("{MAIN}", "{MAIN}", ProxyText("{MAIN}", "Prod", "1.0", "Main"));
        dup.AddPayload("{MAIN}", "{A}", ProxyText("{A}", "A", "1", "DirA", kExtends));
        // Entered under another code than {A}, but its proxy text says {A}. The clash is found by
        // the code in the proxy, which is why the log lists both folders under {A}.
        dup.AddPayload("{MAIN}", "{A-COPY}", ProxyText("{A}", "A", "1", "DirA2", kExtends));
        dup.WriteDatabase();
        // A driver moves the log to a file named after it even though the session then fails.
        // Without one the path stays as it was, so the second round goes on writing to the first
        // round's log.
        const std::string before = PrivateRoot::ErrorLog()->GetLogFilePath();
        EXPECT_FALSE(InitializeSession(FileSystemPath(dup.Folder()), nullptr)) << withDriver;
        EXPECT_FALSE(GetPayloadSessionManager());
        const std::string logPath = PrivateRoot::ErrorLog()->GetLogFilePath();
        EXPECT_EQ(logPath != before, withDriver);
        const std::string log = ReadText(logPath);
        EXPECT_NE(log.find("Duplicate VelmoCodes exist in session.  See below"), std::string::npos) << log;
        // Both folders, in the order they were loaded.
        EXPECT_NE(log.find("VelmoCode: {A}\n\tPath: " + dup.PayloadsFolder() +
                           "/DirA2\n\tPath: " + dup.PayloadsFolder() + "/DirA\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Fatal error initializing from proxy files."), std::string::npos);
    }
}

TEST_F(PayloadSession, FailuresLeaveNoSession)
{
    const struct {
        const char* label;
        std::string proxy;
        const char* line;  // logged besides the fatal line, or null
    } cases[] = {
        {"no code", ProxyText("", "Prod", "1.0", "Main"), "Possibly malformed proxy file"},
        {"no target", ProxyText("{MAIN}", "Prod", "1.0", ""), nullptr},
        {"escaping target", ProxyText("{MAIN}", "Prod", "1.0", "../x"), "DW013"},
    };
    // Raised when the folder is named, so the log name below uses the next number: the first round
    // has bad0 and fail1.log.
    int n = 0;
    for (const auto& c : cases) {
        InstallSource bad{root.Path() + "/bad" + std::to_string(n++)};
        bad.AddSuite("{MAIN}");
        bad.AddPayload("{MAIN}", "{MAIN}", c.proxy);
        bad.WriteDatabase();
        // A fresh log for each case keeps lines of an earlier failure from satisfying the
        // searches. The path is asked for again afterwards because initialization can move the
        // log.
        PrivateRoot::ErrorLog()->SetLogFilePath(root.Path() + "/fail" + std::to_string(n) + ".log");
        EXPECT_FALSE(InitializeSession(FileSystemPath(bad.Folder()), nullptr)) << c.label;
        EXPECT_FALSE(GetPayloadSessionManager()) << c.label;
        const std::string log = ReadText(PrivateRoot::ErrorLog()->GetLogFilePath());
        EXPECT_NE(log.find("Initialization Failures"), std::string::npos) << c.label << log;
        EXPECT_NE(log.find("Fatal error initializing from proxy files."), std::string::npos) << c.label;
        // std::string::find must not be given a null pointer.
        if (c.line) {
            EXPECT_NE(log.find(c.line), std::string::npos) << c.label << log;
        }
    }
    // No media database on the source at all.
    InstallSource empty{root.Path() + "/empty"};
    EXPECT_FALSE(InitializeSession(FileSystemPath(empty.Folder()), nullptr));
    EXPECT_FALSE(GetPayloadSessionManager());
}

// Each step changes one property of the file: owner, kind, or number of names. The path is
// unlinked between steps because symlink, link and mkdir fail on an existing name.
TEST_F(PayloadSession, DebugMarkerCountsOnlyAsARootOwnedFileWithOneName)
{
    const std::string marker = root.Path() + "/qarn3debug";
    EXPECT_FALSE(DebugMarkerPresent(marker));
    WriteText(marker, "");
    EXPECT_TRUE(DebugMarkerPresent(marker));
    // Hands the file to a user other than root. Only root may do this, which SetUp has made sure
    // of.
    ASSERT_EQ(chown(marker.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(DebugMarkerPresent(marker)) << "anyone may write to /tmp";
    ASSERT_EQ(unlink(marker.c_str()), 0);
    // The target is itself a root-owned file with one name, so the link is refused for being a
    // link and not for what it points to.
    WriteText(root.Path() + "/target", "");
    ASSERT_EQ(symlink((root.Path() + "/target").c_str(), marker.c_str()), 0);
    EXPECT_FALSE(DebugMarkerPresent(marker)) << "a link is not the marker";
    ASSERT_EQ(unlink(marker.c_str()), 0);
    // Any user may give a root file a second name in /tmp (one every user
    // may write, such as the cache, where both share a file system).
    ASSERT_EQ(link((root.Path() + "/target").c_str(), marker.c_str()), 0);
    EXPECT_FALSE(DebugMarkerPresent(marker)) << "a second name of a root file is not the marker";
    EXPECT_FALSE(DebugMarkerPresent(root.Path() + "/target")) << "nor is the file's first name";
    ASSERT_EQ(unlink(marker.c_str()), 0);
    // Removing the second name brings the link count from two back to one, and the same file
    // counts again.
    EXPECT_TRUE(DebugMarkerPresent(root.Path() + "/target")) << "one name again";
    ASSERT_EQ(mkdir(marker.c_str(), 0755), 0);
    EXPECT_FALSE(DebugMarkerPresent(marker));
}

TEST_F(PayloadSession, LogLevelOptionTurnsOnDebugEntries)
{
    // The marker could let debug entries through by itself, and the info round expects them to be
    // dropped.
    if (DebugMarkerPresent())
        GTEST_SKIP() << "this machine has the debug marker";
    WriteSuite();
    source.WriteDatabase();
    for (const char* option : {"--logLevel=info", "--logLevel=DEBUG"}) {
        SetupApp app(FileSystemPath(source.Folder()));
        ASSERT_TRUE(app.ParseArguments({"Setup", option}));
        // Set after the arguments are parsed, so the option has to take effect during
        // InitializeSession. It also undoes the level left by an earlier round.
        PrivateRoot::ErrorLog()->SetMaxLevel(LogLevel::Info);
        ASSERT_TRUE(InitializeSession(FileSystemPath(source.Folder()), nullptr));
        // Both rounds share a driver and so a log name; the option in the text tells their entries
        // apart.
        const std::string line = std::string("debug entry after ") + option;
        PrivateRoot::ErrorLog()->Log(LogLevel::Debug, line);
        const std::string log = ReadText(PrivateRoot::ErrorLog()->GetLogFilePath());
        EXPECT_EQ(log.find(line) != std::string::npos, std::string(option) == "--logLevel=DEBUG") << log;
        // Without this the next round's InitializeSession would be refused.
        EndSession();
    }
}

TEST_F(PayloadSession, ApplicationServicesCreateAndRefreshTheSession)
{
    WriteSuite();
    source.WriteDatabase();
    source.WriteSetupXml(
        "<Setup><Media><Volume><Name>Disc 1</Name></Volume><Volume><Name>Disc 2</Name>"
        "</Volume></Media></Setup>");
    // The services are shared by the whole process and WireSetup replaces them, so a copy is kept
    // and put back at the end. The inner block destroys the app before that.
    SetupApp::Services saved = SetupApp::GetServices();
    WireSetup();
    {
        SetupApp app(FileSystemPath(source.Folder()));
        ASSERT_TRUE(app.ParseArguments({"Setup"}));
        // Nothing has called InitializeSession here: the wired services create the session on this
        // request and make it the process-wide one.
        std::shared_ptr<PayloadSessionManager> session = app.GetSession();
        ASSERT_TRUE(session);
        EXPECT_EQ(session, GetPayloadSessionManager());
        // One for each Volume element in the Setup.xml written above.
        EXPECT_EQ(app.mediaVolumeCount, 2);
        std::shared_ptr<ConfigurationData::ConfigurationDataStore> setupData;
        EXPECT_TRUE(session->GetSetupData(setupData));
        // The path is built from the payloads folder, the directory named in the proxy text, and
        // the image inside it.
        EXPECT_EQ(session->GetPayload("{MAIN}")->GetMediaSource().GetMediaPath().GetString(),
                  source.PayloadsFolder() + "/Main/Main.dmg");
        std::map<std::string, std::string> properties;
        app.BuildSessionProperties(properties);
        EXPECT_EQ(properties["SessionID"], "{MAIN}");
        const std::string log = ReadText(PrivateRoot::ErrorLog()->GetLogFilePath());
        // The refresh covers the extension as well as the driver.
        for (const char* line : {"Updating Media Sources", "Updated source path: ", "Updating media info for: {LANG}",
                                 "Updating media info for: {MAIN}"})
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    SetupApp::GetServices() = saved;
}

// The database holds two suites, but naming {OTHER} must load its payload alone, without {MAIN} or
// {LANG}.
TEST_F(PayloadSession, MasterProductLoadsThatProductFromTheLocalCopy)
{
    WriteSuite();
    source.AddSuite("{OTHER}");
    // Has no Extends element, so it becomes the driver although its code differs from the suite's.
    source.AddPayload("{OTHER}", "{O1}", ProxyText("{O1}", "Other", "2.0", "O1"));
    source.WriteDatabase();
    // Fills the local copy from the source folder. It has to come before InitializeSession, which
    // is given a folder with nothing to read.
    ASSERT_EQ(SyncMediaDBFromFolder(source.PayloadsFolder().c_str()), kSqlOk);
    // The folder given holds no payloads: the local copy is read.
    ASSERT_TRUE(InitializeSession(FileSystemPath(root.Path() + "/elsewhere"), "{OTHER}"));
    EXPECT_EQ(GetPayloadSessionManager()->GetPayloadCodes(false), (std::vector<std::string>{"{O1}"}));
    EXPECT_EQ(GetPayloadSessionManager()->GetDriverCode(), "{O1}");
}
