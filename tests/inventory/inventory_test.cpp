// The updater inventory after a payload operation and the configuration-
// folder sync, through the stand-in framework and the stand-in package-
// install library staged in "resources/libraries" beside the test's bundle.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/engine/UpdaterInventory.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/MediaDB.h"
#include "setup/model/PDB.h"
#include "tests/payload_session/InstallSourceFixture.h"

namespace fs = std::filesystem;
using payload_session_test::InstallSource;
using payload_session_test::PrivateRoot;
using payload_session_test::ProxyText;
using payload_session_test::ReadText;
using payload_session_test::WriteText;

namespace {

const std::string kLibraries = std::string(INVENTORY_ZUX) + "/resources/libraries";
const std::string kFramework = kLibraries + "/UpdaterInventory.framework";

// Holds one suite with two channel payloads, {CH-A} and {CH-B}. The tests act on {CH-A} through
// payload; {CH-B} serves as another code that the same product may be recorded under. SetUp builds
// the source and databases once per test, while Reset can run again for each row of a table.
class Inventory : public ::testing::Test {
protected:
    // The order matters here: sessions and loaded libraries from an earlier test go first, then
    // the services are saved, wired and used.
    void SetUp() override
    {
        ZEBLoader::UnloadAll();
        EndInstallerSession();
        EndSession();
        // Taken before WireSetup, so that TearDown can put back the services as they stood before
        // this test.
        saved = SetupApp::GetServices();
        WireSetup();
        source.AddSuite("{SUITE}");
        source.AddPayload("{SUITE}", "{CH-A}", ProxyText("{CH-A}", "ChA", "1.0", "CHA"), "CHA", true);
        source.AddPayload("{SUITE}", "{CH-B}", ProxyText("{CH-B}", "ChB", "1.0", "CHB"), "CHB", true);
        // Both payloads are added before the database is written, and the database is written
        // before the app is made on the same folder.
        source.WriteDatabase();
        app = std::make_unique<SetupApp>(FileSystemPath(source.Folder()));
        ASSERT_TRUE(app->ParseArguments({"Setup"}));
        // The local media database with the channel values.
        MediaDBHandle* media = nullptr;
        // Sql inserts rows but creates no tables, so the database is opened once through
        // MediaDBOpen before the inserts below.
        ASSERT_EQ(MediaDBOpen(&media), kSqlOk);
        ASSERT_EQ(MediaDBClose(media), kSqlOk);
        for (const char* code : {"{CH-A}", "{CH-B}"})
            Sql(std::string("INSERT INTO Payloads VALUES ('") + code + "', 'f', 'n', '1', 't')");
        Reset();
    }
    // A fresh installer session, empty stand-in records, no payload database
    // and an empty log.
    void Reset()
    {
        // The session ends before patchData is freed, because MakePatch gave one of its records a
        // raw pointer to that data.
        EndInstallerSession();
        patchData.reset();
        for (const char* name : {"UpdaterInventory.calls", "UpdaterInventory.results", "UpdaterInventory.mcl"})
            fs::remove(kFramework + "/" + name);
        for (const char* name : {"VelmoZPM.calls", "VelmoZPM.faults"})
            fs::remove(kLibraries + "/" + name);
        // Drops what Recorded wrote for an earlier row. The media database stays, which is why
        // Channel clears a code's old values itself.
        fs::remove(root.Path() + "/Library/Application Support/Velmo/tesk/pdb.db");
        session = GetInstallerSession();
        root.ErrorLog()->SetLogFilePath(root.LogPath());
        WriteText(root.LogPath(), "");
        // Each payload of the session data gets a fresh record, so no action, result or patch data
        // carries over from the row before. The table keeps ownership of the data; the record is
        // only handed the pointer.
        for (auto& [code, data] : session->GetSessionDataTable().payloads) {
            SessionPayload* record = session->CreateRecord(code);
            ASSERT_TRUE(record->SetSessionData(data.get()));
            session->GetAllRecords()[code] = record;
        }
        payload = session->GetAllRecords().at("{CH-A}");
    }
    // The installer session is ended while the app still exists, and the saved services go back
    // only after both sessions are over.
    void TearDown() override
    {
        EndInstallerSession();
        app.reset();
        EndSession();
        SetupApp::GetServices() = saved;
        ZEBLoader::UnloadAll();
    }

    // Runs SQL on the media database file through a connection of its own, opened and closed for
    // each call. The error text is null on success, which sqlite3_free accepts.
    void Sql(const std::string& sql)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root.Path() + "/Library/Application Support/Velmo/tesk/Media_db.db").c_str(), &db),
                  SQLITE_OK);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
            << sql << ": " << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // Replaces all values of the code, so a key left out of the map is really absent afterwards.
    // Codes and values go into the SQL text as they are and must not contain a single quote.
    void Channel(const std::string& code, const std::map<std::string, std::string>& values)
    {
        Sql("DELETE FROM PayloadData WHERE PayloadID = '" + code + "'");
        for (const auto& [key, value] : values)
            Sql("INSERT INTO PayloadData VALUES ('" + code + "', '0', '" + key + "', '" + value + "')");
    }
    // Sets what the inventory update looks at. In the tables below, action 0 is an install, 1 a
    // repair, 2 a removal and 4 nothing to do; status 0 is success, 5 success with a restart
    // needed and 2 a failure.
    void Outcome(int action, int status)
    {
        payload->SetAction(action);
        OperationResult result;
        result.status = status;
        payload->SetOperationResult(&result);
    }
    // Makes the record a patch (it names a patch target in the payload database).
    void MakePatch()
    {
        patchData = std::make_unique<InstalledPayloadRecord>();
        patchData->payloadCode = "{CH-A}";
        patchData->patchCodes = {"{TARGET}"};
        ASSERT_TRUE(payload->SetPDBData(patchData.get()));
    }
    // Adds the payload to the payload database under the given code. The install state is written
    // only for kPDBInstalled; with another value the entry keeps the state PDBAddPayload gave it.
    void Recorded(const std::string& code, int state)
    {
        PDBHandle* pdb = nullptr;
        ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
        ASSERT_EQ(PDBAddPayload(pdb, code.c_str(), "Suite", code.c_str(), "1.0", "2010", nullptr, nullptr), kSqlOk);
        if (state == kPDBInstalled) {
            ASSERT_EQ(PDBUpdateInstallState(pdb, code.c_str(), kPDBInstalled), kSqlOk);
        }
        ASSERT_EQ(PDBClose(pdb), kSqlOk);
    }
    // One line for each call, with its arguments and the answer, such as "add CH7 info7 null null
    // -> 1". The text is empty when no call was made.
    static std::string Calls() { return ReadText(kFramework + "/UpdaterInventory.calls"); }
    static std::string Registered() { return ReadText(kFramework + "/UpdaterInventory.mcl"); }

    // Must stay above source, whose initializer uses root.Path(); members are built in the order
    // they are declared.
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
    InstallerSession* session = nullptr;
    SessionPayload* payload = nullptr;
    std::unique_ptr<InstalledPayloadRecord> patchData;
};

const std::map<std::string, std::string> kChannel{{"ChannelID", "CH7"}, {"ChannelInfo", "info7"}};
const std::map<std::string, std::string> kPatchChannel{
    {"ChannelID", "CH7"}, {"ChannelInfo", "info7"}, {"UpdateID", "UP1"}, {"UpdateInfo", "upinfo1"}};

TEST_F(Inventory, InstallsAndRepairsAreRegistered)
{
    // Each row pairs an outcome with the expected call and log text. The logged number tells the
    // cases apart: -1 goes with rows where the framework is not called, while 0 and 2 are the
    // framework's own answers. Only an answer of 1 is logged as a success.
    struct Case {
        const char* name;
        int action;
        int status;
        std::map<std::string, std::string> values;
        bool patch;
        const char* chosen;  // the stand-in's answer, or null for its own
        const char* call;    // the recorded call, empty for none
        const char* logged;
    } cases[] = {
        {"install", 0, 0, kChannel, false, nullptr, "add CH7 info7 null null -> 1\n",
         "Successfully updated the qvu inventory for {CH-A}"},
        {"repair needing a restart", 1, 5, kChannel, false, nullptr, "add CH7 info7 null null -> 1\n",
         "Successfully updated the qvu inventory for {CH-A}"},
        {"failed install", 0, 2, kChannel, false, nullptr, "",
         "The qvu inventory was not updated for payload {CH-A} ChA 1.0.0.0, value of local var is -1"},
        {"no channel",
         0,
         0,
         {{"ChannelInfo", "info7"}},
         false,
         nullptr,
         "",
         "The qvu inventory was not updated for payload {CH-A} ChA 1.0.0.0, value of local var is -1"},
        {"channel without info", 0, 0, {{"ChannelID", "CH7"}}, false, nullptr, "", "value of local var is -1"},
        {"nothing to do", 4, 0, kChannel, false, nullptr, "", "value of local var is -1"},
        {"patch", 0, 0, kPatchChannel, true, nullptr, "add CH7 info7 UP1 upinfo1 -> 1\n",
         "Successfully updated the qvu inventory"},
        {"patch without its update", 0, 0, kChannel, true, nullptr, "", "value of local var is -1"},
        {"framework refuses", 0, 0, kChannel, false, "0", "add CH7 info7 null null -> 0\n",
         "Failed to update the qvu inventory for {CH-A} ChA 1.0.0.0 return values 0:"},
        {"framework does not do it", 0, 0, kChannel, false, "2", "add CH7 info7 null null -> 2\n",
         "The qvu inventory was not updated for payload {CH-A} ChA 1.0.0.0, value of local var is 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        Channel("{CH-A}", c.values);
        if (c.patch)
            MakePatch();
        if (c.chosen)
            WriteText(kFramework + "/UpdaterInventory.results", std::string("add=") + c.chosen + "\n");
        Outcome(c.action, c.status);
        // The result is 0 in every row, even when the framework refuses, so only the recorded call
        // and the log show what happened.
        EXPECT_EQ(UpdateUpdaterInventory(session, *payload), 0);
        EXPECT_EQ(Calls(), c.call);
        // Exactly one line must hold the text, so a message logged twice fails as well.
        EXPECT_EQ(root.LogLinesWith(c.logged), 1) << root.LogText();
    }
}

// A channel is taken out only when the payload is no longer installed and the code it now stands
// under does not use the same channel. With latestCode {CH-B}, channel CH7 blocks the removal of
// CH7, while CH8 lets it through.
TEST_F(Inventory, RemovalsLeaveTheChannelWhileItIsStillInUse)
{
    struct Case {
        const char* name;
        bool stillInstalled;
        const char* recordedUnder;  // the code the payload stands under
        const char* otherChannel;   // that code's channel
        bool patch;
        const char* call;
    } cases[] = {
        {"removed", false, "", "", false, "remove CH7 null -> 1\n"},
        {"still installed", true, "", "", false, ""},
        {"recorded under a code of the same channel", false, "{CH-B}", "CH7", false, ""},
        {"recorded under a code of another channel", false, "{CH-B}", "CH8", false, "remove CH7 null -> 1\n"},
        {"patch", false, "", "", true, "remove CH7 UP1 -> 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        // The values include UpdateID in every row, yet the plain removal expects "null" for it:
        // the update is named only when the record is a patch.
        Channel("{CH-A}", kPatchChannel);
        if (*c.otherChannel)
            Channel("{CH-B}", {{"ChannelID", c.otherChannel}, {"ChannelInfo", "other"}});
        if (c.patch)
            MakePatch();
        // Registered by its install first.
        Outcome(0, 0);
        UpdateUpdaterInventory(session, *payload);
        const std::string registered = Registered();
        ASSERT_FALSE(registered.empty());
        // Forgets the "add" line of the install, so that Calls() below holds the removal alone.
        // The registration itself stays in place.
        fs::remove(kFramework + "/UpdaterInventory.calls");

        if (c.stillInstalled)
            Recorded("{CH-A}", kPDBInstalled);
        // Set after the install step, so it bears only on the removal.
        payload->GetInstallStateRecord().latestCode = c.recordedUnder;
        Outcome(2, 0);
        EXPECT_EQ(UpdateUpdaterInventory(session, *payload), 0);
        EXPECT_EQ(Calls(), c.call);
        // The registration must be gone exactly when a removal call was expected; an empty
        // expected call means it must still be there.
        EXPECT_EQ(Registered().empty(), *c.call != 0) << Registered();
    }
}

TEST_F(Inventory, WithoutTheFrameworkNothingIsRegistered)
{
    const std::string hidden = kFramework + ".hidden";
    fs::rename(kFramework, hidden);
    Channel("{CH-A}", kChannel);
    Outcome(0, 0);
    EXPECT_EQ(UpdateUpdaterInventory(session, *payload), 0);
    // Moved back before the checks, so that a failed one cannot leave the framework hidden from
    // later tests.
    fs::rename(hidden, kFramework);
    EXPECT_EQ(
        root.LogLinesWith("The qvu inventory was not updated for payload {CH-A} ChA 1.0.0.0, value of local var is -1"),
        1)
        << root.LogText();
    int a = 0, b = 0;
    // Lets the loader start afresh now that the framework is back at its path.
    ZEBLoader::UnloadAll();
    EXPECT_EQ(RemoveFromUpdaterInventory(&a, &b, "CH7", nullptr), 0);  // found again, nothing registered
}

TEST_F(Inventory, TheConfigurationFolderSyncGoesThroughThePackageLibrary)
{
    const std::string folder = root.Path() + "/ovu";
    WriteText(folder + "/prefs/settings.txt", "shared settings\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(SyncConfigurationFolderFromOption(folder), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Value returned by ZPM : 0\n");
    EXPECT_EQ(ReadText(root.Path() + "/Library/Application Support/Velmo/ZPM/YCF/prefs/settings.txt"),
              "shared settings\n");

    // The test chooses the library's answer.
    WriteText(kLibraries + "/VelmoZPM.faults", "sync=7\n");
    testing::internal::CaptureStdout();
    // Both entry points reach the same library call, and the library's answer comes back unchanged
    // as the result and in the printed line.
    EXPECT_EQ(SyncConfigurationFolder(folder.c_str()), 7);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Value returned by ZPM : 7\n");
    EXPECT_EQ(ReadText(kLibraries + "/VelmoZPM.calls"), "sync " + folder + "\nsync " + folder + "\n");

    // A value that does not fit the 1024-byte buffer is refused whole: the
    // library never sees a path cut short.
    const std::string longest = "/" + std::string(1022, 'a');
    // The longest accepted path has 1 + 1022 = 1023 characters, which with the final null fills
    // the 1024 bytes. One more character no longer fits.
    const std::string tooLong = longest + "b";
    EXPECT_EQ(SyncConfigurationFolderFromOption(tooLong), -1);
    // The length 9 keeps the null inside the string. Read as a C string it would end at "/tmp",
    // another folder than the one given, so it is refused.
    EXPECT_EQ(SyncConfigurationFolderFromOption(std::string("/tmp\0/etc", 9)), -1);
    // Searching for the first 100 characters also finds a shortened path. This has to come before
    // the accepted call below, which records the same beginning.
    EXPECT_EQ(ReadText(kLibraries + "/VelmoZPM.calls").find(longest.substr(0, 100)), std::string::npos);
    testing::internal::CaptureStdout();
    // Still 7, because the faults file from above is in place.
    EXPECT_EQ(SyncConfigurationFolderFromOption(longest), 7);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(ReadText(kLibraries + "/VelmoZPM.calls").find("sync " + longest + "\n"), std::string::npos);
}

// SetUp has unloaded the libraries, so the sync has to look for the file, which is hidden for the
// length of the call. The folder "/tmp" is an ordinary one, and the -1 comes from the missing
// library.
TEST_F(Inventory, ASyncWithoutThePackageLibraryAnswersMinusOne)
{
    const std::string hidden = kLibraries + "/VelmoZPM.dylib.hidden";
    fs::rename(kLibraries + "/VelmoZPM.dylib", hidden);
    testing::internal::CaptureStdout();
    const int result = SyncConfigurationFolder("/tmp");
    const std::string out = testing::internal::GetCapturedStdout();
    fs::rename(hidden, kLibraries + "/VelmoZPM.dylib");
    EXPECT_EQ(result, -1);
    EXPECT_EQ(out, "Unable to locate ZPM Module\n");
}

}  // namespace
