// A removal that failed for one payload, finished by running the same remove
// deployment again once the cause is gone: the second run removes what is
// left and ends 0, and the machine keeps nothing of the product (files,
// database records, kept uninstallers, uninstall registration).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::SetupRun;
using e2e::Workspace;
namespace fs = std::filesystem;

// How the first removal is made to fail, and how the failure is taken away
// before the second.
enum class Failure {
    kConverterUninstaller,  // the third-party payload's kept uninstaller exits with 3
    kOwnPayload,            // the engine fails the removal of an own-type payload
};

struct RerunCase {
    const char* name;
    Failure how;
    const char* code;  // the payload whose removal fails
    int firstExit;
};

std::string KeptUninstaller(const Workspace& ws)
{
    return ws.AtRoot("Library/Application Support/Velmo/Uninstall/ThirdParty/") + e2e::kConverter + "/remove-converter";
}

std::string Manifest(const Workspace& ws, const std::string& code)
{
    return ws.InstallFolder() + "/.ZEBEngine/" + code + ".manifest";
}

int CountInLogs(const Workspace& ws, const std::string& text)
{
    const std::string logs = ws.Logs();
    int n = 0;
    for (size_t at = logs.find(text); at != std::string::npos; at = logs.find(text, at + 1))
        ++n;
    return n;
}

// Every file (not folder) below the path, relative to the compat root.
std::vector<std::string> FilesBelow(const Workspace& ws, const std::string& path)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_directory())
            files.push_back(it->path().string().substr(ws.Root().size()));
    return files;
}

// The rows a query gives, one line each.
std::string Rows(const std::string& db, const std::string& query)
{
    std::string rows;
    sqlite3* handle = nullptr;
    if (sqlite3_open_v2(db.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(
            handle, query.c_str(),
            [](void* out, int n, char** values, char**) {
                for (int i = 0; i < n; ++i)
                    *static_cast<std::string*>(out) += std::string(values[i] ? values[i] : "NULL") + " ";
                *static_cast<std::string*>(out) += "\n";
                return 0;
            },
            &rows, nullptr);
    sqlite3_close(handle);
    return rows;
}

class RemovalRerun : public ::testing::Test {
protected:
    void SetUp() override
    {
        Workspace probe;
        if (const std::string blocker = e2e::DeployBlocker(probe); !blocker.empty())
            GTEST_SKIP() << blocker;
    }
};

TEST_F(RemovalRerun, SecondRunOfTheRemovalFinishesIt)
{
    const RerunCase cases[] = {
        {"the converter's uninstaller fails once", Failure::kConverterUninstaller, e2e::kConverter, 6},
        {"an own-type payload's removal fails once", Failure::kOwnPayload, e2e::kPlugins, 6},
        {"the driver's own removal fails once", Failure::kOwnPayload, e2e::kViewer, 7},
    };
    for (const RerunCase& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        const std::string source = ws.MakeSource();
        ASSERT_EQ(ws.Deploy(source, "install.xml").exitCode, 0) << ws.Logs();

        std::string kept;
        if (c.how == Failure::kConverterUninstaller) {
            kept = e2e::ReadText(KeptUninstaller(ws));
            ASSERT_FALSE(kept.empty());
            e2e::WriteText(KeptUninstaller(ws), "#!/bin/sh\nexit 3\n");
        } else {
            kept = e2e::ReadText(Manifest(ws, c.code));
            ASSERT_EQ(kept.rfind("ZEBManifest 1\n", 0), 0u) << kept;
            e2e::WriteText(Manifest(ws, c.code), kept + "remove-fail-at 1\n");
        }

        const SetupRun first = ws.Deploy(source, "remove.xml");
        EXPECT_EQ(first.exitCode, c.firstExit) << first.Describe() << ws.Logs();
        EXPECT_NE(e2e::ResultText(first).find(std::string("fail:") + c.code), std::string::npos)
            << e2e::ResultText(first);

        // The cause goes: the uninstaller works again, the engine no longer fails.
        if (c.how == Failure::kConverterUninstaller)
            e2e::WriteText(KeptUninstaller(ws), kept);
        else if (fs::exists(Manifest(ws, c.code)))
            e2e::WriteText(Manifest(ws, c.code), kept);
        const int dw040Before = CountInLogs(ws, "DW040");

        const SetupRun second = ws.Deploy(source, "remove.xml");
        EXPECT_EQ(second.exitCode, 0) << second.Describe() << ws.Logs();
        EXPECT_EQ(CountInLogs(ws, "DW040"), dw040Before) << ws.Logs();

        EXPECT_EQ(FilesBelow(ws, ws.InstallFolder()), std::vector<std::string>{}) << "left on disk";
        const std::string pdb = ws.DatabaseFolder() + "/pdb.db";
        EXPECT_EQ(Rows(pdb, "SELECT PayloadID, installState FROM payloads"), "") << "left in pdb.db";
        EXPECT_EQ(Rows(pdb, "SELECT PayloadID, key FROM payload_data"), "") << "left in pdb.db";
        const std::string pcd = ws.AtRoot("Library/Application Support/Velmo/Velmo PCD/pcd.db");
        EXPECT_EQ(Rows(pcd, "SELECT subDomain, key FROM domain_data WHERE domain = 1"), "") << "left in pcd.db";
        EXPECT_EQ(FilesBelow(ws, ws.AtRoot("Library/Application Support/Velmo/Uninstall")), std::vector<std::string>{})
            << "kept uninstallers or the uninstall registration left";
        EXPECT_EQ(FilesBelow(ws, ws.AtRoot("Applications/Utilities")), std::vector<std::string>{})
            << "the uninstaller's alias left";
    }
}

}  // namespace
