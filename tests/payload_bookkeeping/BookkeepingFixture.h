/*
 * Each test gets a fresh installer session whose results can be checked on disk. SetUp ends any
 * earlier session and wires the services. Start, called once in a test, writes the source, seeds
 * pdb.db, and gives the session one SessionPayload for each payload in its data table. Operated
 * then stages an outcome for the session to record. The static readers open and close their own
 * handle on each call, so they report what has been committed, not what a pending transaction
 * holds.
 */
#pragma once
// An installer session over a written install source ({DRV} the driver,
// {P1} a payload of its suite) and a real pdb.db and pcd.db in a private
// compat root; helpers that read back what the bookkeeping wrote.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "setup/engine/InstallerSession.h"
#include "setup/engine/PayloadSessionManager.h"
#include "setup/engine/SessionBindings.h"
#include "setup/engine/SessionPayload.h"
#include "setup/engine/SetupApp.h"
#include "setup/engine/SetupWiring.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/model/PCD.h"
#include "setup/model/PDB.h"
#include "tests/payload_session/InstallSourceFixture.h"

namespace bookkeeping_test {

using payload_session_test::InstallSource;
using payload_session_test::PrivateRoot;
using payload_session_test::ProxyText;

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        EndInstallerSession();
        EndSession();
        // GetServices returns a reference to shared state, so a copy taken before WireSetup is
        // what TearDown can put back.
        saved = SetupApp::GetServices();
        WireSetup();
    }
    void TearDown() override
    {
        EndInstallerSession();
        app.reset();
        EndSession();
        PCDCacheEndRun();  // each test is a run of its own
        SetupApp::GetServices() = saved;
    }

    // `p1Body` is extra proxy text of {P1}; `installed` codes get an
    // installed row before the session starts.
    InstallerSession* Start(const std::string& p1Body = "", const std::vector<std::string>& installed = {},
                            const std::vector<std::string>& arguments = {"Setup"}, const std::string& driverBody = "")
    {
        source.AddSuite("{DRV}");
        source.AddPayload("{DRV}", "{DRV}", ProxyText("{DRV}", "Suite", "3.0", "DRV", driverBody), "DRV", true);
        source.AddPayload("{DRV}", "{P1}", ProxyText("{P1}", "Core", "3.0", "P1", p1Body), "P1", true);
        // Runs after the two standard payloads and before the database is written, so a test must
        // assign extraSetup before calling Start for its additions to count.
        extraSetup();
        source.WriteDatabase();
        PDBHandle* pdb = nullptr;
        EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
        for (const std::string& code : installed) {
            // Adding a payload leaves its row at kPDBNotInstalled; the state update below is what
            // makes it count as installed.
            EXPECT_EQ(PDBAddPayload(pdb, code.c_str(), "Other", code.c_str(), "1.0", "2010", nullptr, nullptr), kSqlOk);
            EXPECT_EQ(PDBUpdateInstallState(pdb, code.c_str(), kPDBInstalled), kSqlOk);
        }
        app = std::make_unique<SetupApp>(FileSystemPath(source.Folder()));
        EXPECT_TRUE(app->ParseArguments(arguments));
        InstallerSession* session = GetInstallerSession();
        // Walks the session's payloads, not `installed`: a code outside the source, such as {CX},
        // gets a database row but no record, and Record cannot find it.
        for (auto& [code, data] : session->GetSessionDataTable().payloads) {
            SessionPayload* record = session->CreateRecord(code);
            EXPECT_TRUE(record->SetSessionData(data.get()));
            session->GetAllRecords()[code] = record;
            session->GetSessionPayloads()[code] = record;
            if (auto loaded = LoadInstalledPayloadRecord(pdb, code)) {
                // The session's map shares ownership, so the raw pointer handed to SetPDBData does
                // not hang on this loop's local.
                session->GetInstalledRecords()[code] = loaded;
                EXPECT_TRUE(record->SetPDBData(loaded.get()));
            }
        }
        EXPECT_EQ(PDBClose(pdb), kSqlOk);
        // SetPayloadInstallDir takes INSTALLDIR from this property unless the payload has a fixed
        // folder.
        session->GetSessionProperties()["driverINSTALLDIR"] = InstallDir();
        return session;
    }
    std::function<void()> extraSetup = [] {};

    SessionPayload* Record(const std::string& code) { return GetInstallerSession()->GetAllRecords().at(code); }
    // Gives the payload an action and an operation result of the status.
    SessionPayload* Operated(const std::string& code, int action, int status)
    {
        SessionPayload* record = Record(code);
        // The tests pass 0 for an install and 2 for a removal.
        record->SetAction(action);
        OperationResult result;
        result.status = status;
        record->SetOperationResult(&result);
        return record;
    }
    std::string InstallDir() const { return root.Path() + "/Applications/Suite"; }

    static std::string Value(const std::string& code, const std::string& key, int domain = kPDBPayloadDomain)
    {
        PDBHandle* pdb = nullptr;
        if (PDBOpen(&pdb) != kSqlOk)
            return "<no database>";
        const char* value = nullptr;
        std::string out =
            PDBGetPayloadValue(pdb, code.c_str(), domain, key.c_str(), &value) == kSqlOk && value ? value : "<none>";
        PDBClose(pdb);
        return out;
    }
    // Returns -1 for a missing row and also when the database cannot be opened or read.
    static int State(const std::string& code)
    {
        PDBHandle* pdb = nullptr;
        if (PDBOpen(&pdb) != kSqlOk)
            return -1;
        int state = -1;
        if (PDBGetInstallState(pdb, code.c_str(), &state) != kSqlOk)
            state = -1;
        PDBClose(pdb);
        return state;
    }
    // The actors recorded for the product.
    static std::vector<std::string> UserActions(const std::string& code)
    {
        std::vector<std::string> out;
        PDBHandle* pdb = nullptr;
        if (PDBOpen(&pdb) != kSqlOk)
            return out;
        const char** rows = nullptr;
        // Rows lie flat, three pointers each, up to a null product code: {DRV}, QARN, x, null
        // yields just QARN for {DRV}.
        if (PDBGetUserActions(pdb, &rows) == kSqlOk && rows)
            for (const char** row = rows; row[0] != nullptr; row += 3)
                if (code == row[0])
                    out.push_back(row[1]);
        PDBClose(pdb);
        return out;
    }
    static std::string ConfigValue(const std::string& code, const std::string& key)
    {
        PCDHandle* pcd = nullptr;
        // An open that reports an error but still hands over a handle is read anyway.
        if (PCDOpen(&pcd) != kSqlOk && pcd == nullptr)
            return "<no database>";
        const char* value = nullptr;
        std::string out =
            PCDGetDomainValue(pcd, 1, code.c_str(), key.c_str(), &value) == kSqlOk && value ? value : "<none>";
        PCDClose(pcd);
        return out;
    }

    // Declared before source, whose folder is built from root.Path().
    PrivateRoot root;
    InstallSource source{root.Path() + "/src"};
    SetupApp::Services saved;
    std::unique_ptr<SetupApp> app;
};

}  // namespace bookkeeping_test
