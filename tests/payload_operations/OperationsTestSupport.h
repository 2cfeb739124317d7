#pragma once
// The payload-operation tests' pieces: a private compat root with a real
// pdb.db, payload media folders for the stand-in engine, payload records
// written as the install bookkeeping writes them, and operations run on a
// real worker thread whose log the test reads.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/model/PDB.h"
#include "setup/model/PMMUtilities.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "tests/engine_bridge/BridgeTestSupport.h"

namespace optest {

using Properties = std::map<std::string, std::string>;
using bridgetest::Exists;
using bridgetest::PayloadFile;
using bridgetest::ReadFile;
using bridgetest::WriteFile;

inline constexpr const char* kCode = "{0PE12A70-0000-4000-8000-000000000001}";

// What a finished worker published, and what it logged.
struct Outcome {
    bool finished = false;
    int result = -1;
    int status = -2;
    std::map<std::string, std::string> details;
    int progress = -1;
    std::vector<std::string> errors;
    std::string log;

    bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
};

// A worker that keeps what its operation logged for the test.
class ObservedWorker : public ThreadPayloadOperation {
public:
    explicit ObservedWorker(const std::shared_ptr<ThreadOperation>& operation)
        : ThreadPayloadOperation(operation, nullptr, nullptr, "")
    {
    }
    void LogRelay(int level, const std::string& text) override
    {
        ThreadPayloadOperation::LogRelay(level, text);
        std::lock_guard<std::mutex> lock(mutex_);
        log_ += text + "\n";
    }
    std::string Log()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }

private:
    std::mutex mutex_;
    std::string log_;
};

// Runs the operation once on a real worker thread and waits for its end.
inline Outcome RunOperation(const std::shared_ptr<ThreadOperation>& operation)
{
    ObservedWorker worker(operation);
    Outcome outcome;
    if (!worker.Start())
        return outcome;
    for (int i = 0; i < 3000 && worker.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (worker.IsRunning())
        return outcome;
    ThreadPayloadOperationState state;
    worker.GetStatus(state);
    outcome.finished = true;
    outcome.result = operation->GetResult();
    outcome.status = state.status.GetCode();
    outcome.details = state.status.GetDetails();
    outcome.progress = state.progress;
    outcome.errors = state.errors;
    outcome.log = worker.Log();
    return outcome;
}

// An operation whose work is the test's (for calling the dispatch directly).
class BodyOperation : public ThreadOperation {
public:
    explicit BodyOperation(std::function<int(ThreadOperation*)> body) : body_(std::move(body)) {}
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override { return body_(this); }
    std::string GetName() override { return "BodyOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return false; }

private:
    std::function<int(ThreadOperation*)> body_;
};

// A private compat root with the folders Setup expects, a payload media
// folder and two candidate install folders.
class OperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = bridgetest::MakeTempFolder();
        ASSERT_FALSE(root.empty());
        setenv("ZCOMPAT_ROOT", root.c_str(), 1);
        ASSERT_TRUE(bridgetest::MakeFolders(root + "/Library/Application Support"));
        ASSERT_TRUE(bridgetest::MakeFolders(root + "/Applications"));
        media = root + "/source/payloads/Core";
        installDir = root + "/Applications/Velmo Suite";
        otherDir = root + "/Applications/Elsewhere";
    }
    void TearDown() override
    {
        unsetenv("ZCOMPAT_ROOT");
        bridgetest::RemoveTree(root);
    }

    void WriteCorePayload(const std::vector<std::string>& lines = {})
    {
        ASSERT_TRUE(bridgetest::WritePayload(media, lines, Files()));
    }
    static std::vector<PayloadFile> Files()
    {
        return {{"bin/tool", "#!/bin/sh\necho tool\n", 0755}, {"readme.txt", "Velmo suite core\n", 0644}};
    }
    bool FilesInstalledIn(const std::string& folder) const
    {
        for (const auto& f : Files())
            if (ReadFile(folder + "/" + f.relative) != f.content)
                return false;
        return true;
    }
    bool NoFilesIn(const std::string& folder) const
    {
        for (const auto& f : Files())
            if (Exists(folder + "/" + f.relative))
                return false;
        return true;
    }

    // The payload's records as the install bookkeeping leaves them after an
    // install: the row (installed), its values in domain 0, and the session
    // values of its session in domain 5.
    void RecordInstalled(const std::string& code, const Properties& values, const std::string& session,
                         const Properties& sessionValues = {}, int state = kPDBInstalled)
    {
        PDBHandle* handle = nullptr;
        ASSERT_EQ(PDBOpen(&handle), kSqlOk);
        ASSERT_EQ(PDBAddPayload(handle, code.c_str(), "Velmo Suite", "Core", "1.0.0.0", "2026-12-17", nullptr, nullptr),
                  kSqlOk);
        for (const auto& [key, value] : values)
            ASSERT_EQ(PDBSetPayloadValue(handle, code.c_str(), kPDBPayloadDomain, key.c_str(), value.c_str()), kSqlOk);
        ASSERT_EQ(PDBSetPayloadValue(handle, code.c_str(), kPDBPayloadDomain, "mostRecentSessionID", session.c_str()),
                  kSqlOk);
        // The session's own values are kept under its identifier.
        if (!sessionValues.empty()) {
            ASSERT_EQ(PDBAddPayload(handle, session.c_str(), "", "", "", "", nullptr, nullptr), kSqlOk);
        }
        for (const auto& [key, value] : sessionValues)
            ASSERT_EQ(PDBSetPayloadValue(handle, session.c_str(), kPDBPropertyDomain, key.c_str(), value.c_str()),
                      kSqlOk);
        if (state == kPDBInstalled) {
            ASSERT_EQ(PDBUpdateInstallState(handle, code.c_str(), state), kSqlOk);
        }
        ASSERT_EQ(PDBClose(handle), kSqlOk);
    }
    // The standard record of the core payload installed into installDir.
    void RecordCoreInstalled(const std::string& session = "{5E55-1}", const std::string& type = "SQLite")
    {
        Properties values{
            {"INSTALLDIR", installDir}, {"mediaPath", media}, {"mediaType", "0"}, {"mediaVolumeIndex", "1"}};
        if (!type.empty())
            values["payloadType"] = type;
        RecordInstalled(kCode, values, session);
    }

    static std::string Value(const std::string& code, int domain, const std::string& key)
    {
        PDBHandle* handle = nullptr;
        if (PDBOpen(&handle) != kSqlOk)
            return "<no database>";
        const char* value = nullptr;
        std::string out =
            PDBGetPayloadValue(handle, code.c_str(), domain, key.c_str(), &value) == kSqlOk && value ? value : "<none>";
        PDBClose(handle);
        return out;
    }
    static int InstallState(const std::string& code)
    {
        PDBHandle* handle = nullptr;
        if (PDBOpen(&handle) != kSqlOk)
            return -1;
        int state = -1;
        if (PDBGetInstallState(handle, code.c_str(), &state) != kSqlOk)
            state = -1;
        PDBClose(handle);
        return state;
    }
    std::string PdbFile() const { return root + "/Library/Application Support/Velmo/tesk/pdb.db"; }

public:
    std::string root, media, installDir, otherDir;
};

}  // namespace optest
