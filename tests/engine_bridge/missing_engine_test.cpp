// The bridge run from a bundle whose "resources/libraries" holds no payload
// engine, then one whose library lacks the engine's entries; and the engine
// the build stages beside Setup.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compat/Bundle.h"
#include "setup/engine/ZEBLoader.h"
#include "tests/engine_bridge/BridgeTestSupport.h"

using namespace bridgetest;

namespace {

// Checks what the bridge reports when the engine library is absent, and when a library of that
// name lacks the engine's entries. The fixture works on the real library folder beside the test's
// bundle, not on a temporary one, so it unloads the library and deletes it after each test. The
// last test goes around the bridge and opens the staged engine directly to look up and call its
// entries.
constexpr const char* kCategory = "Missing Engine Test";
const std::string kNoLibrary = "DW012: Cannot load library 'ZEBEngine.dylib' - File not found.";

std::string EntryMissing(const char* entry)
{
    return std::string("DW012: Invalid library file ZEBEngine.dylib. Cannot get ") + entry + " API";
}

class MissingEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEBLoader::UnloadAll();
        folder = MakeTempFolder();
        ASSERT_FALSE(folder.empty());
        logPath = UseLogFile(kCategory, folder + "/bridge.log");
        libraries = ZEBLoader::DefaultLibraryFolder();
        ASSERT_FALSE(libraries.empty()) << "the test runs from a bundle";
    }
    void TearDown() override
    {
        ZEBLoader::UnloadAll();
        // The other tests need the folder without an engine, and one test puts a library there.
        // The result is ignored because there is often nothing to delete.
        unlink((libraries + "/ZEBEngine.dylib").c_str());
        RemoveTree(folder);
    }
    std::string folder, logPath, libraries;
};

TEST_F(MissingEngine, BothOperationsFailWithTheTwoLines)
{
    ASSERT_FALSE(Exists(libraries + "/ZEBEngine.dylib"));
    const Properties properties{
        {"INSTALLDIR", folder + "/install"}, {"velmoCode", "{C0DE}"}, {"mediaPath", folder + "/media"}};
    struct Case {
        const char* name;
        std::function<int(BridgeOperation&, UIThreadOperationManager*)> body;
        // Each operation looks up its own entry, so the second error line differs between install
        // and removal.
        const char* entry;
        const char* logged;
    } cases[] = {
        {"install", InstallBody(properties), "ZEBEngineDoPayloadOperation", "InstallPayload failed."},
        {"remove", RemoveBody("{C0DE}", properties), "ZEBEngineDoPayloadOperation2", "UninstallPayload failed."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Worker worker(c.body, kCategory);
        Outcome outcome = worker.Wait();
        ASSERT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.status, 2);
        // Progress of 100 means that the operation has ended, not that it succeeded; status 2
        // carries the failure.
        EXPECT_EQ(outcome.progress, 100);
        // The comparison is exact, so the load error has to come first and the missing entry
        // second, with nothing else.
        EXPECT_EQ(outcome.errors, (std::vector<std::string>{kNoLibrary, EntryMissing(c.entry)}));
        const std::string log = ReadFile(logPath);
        EXPECT_NE(log.find(kNoLibrary), std::string::npos) << log;
        EXPECT_NE(log.find(EntryMissing(c.entry)), std::string::npos) << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
    EXPECT_FALSE(Exists(folder + "/install"));
}

TEST_F(MissingEngine, ALibraryWithoutTheEntriesGivesOnlyTheSecondLine)
{
    ASSERT_TRUE(MakeFolders(libraries));
    // The copy takes the engine's file name, so loading works and only the lookup of the entry
    // fails. That is why one error line is expected.
    ASSERT_EQ(std::system(("/bin/cp '" + std::string(OTHER_LIBRARY) + "' '" + libraries + "/ZEBEngine.dylib'").c_str()),
              0);
    // cp takes the mode from its source, so it is set here to be the same whatever the source had.
    ASSERT_EQ(chmod((libraries + "/ZEBEngine.dylib").c_str(), 0644), 0);
    Worker worker(InstallBody({{"velmoCode", "{C0DE}"}}), kCategory);
    Outcome outcome = worker.Wait();
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.errors, (std::vector<std::string>{EntryMissing("ZEBEngineDoPayloadOperation")}));
}

// Outside a bundle there is no engine folder at all: the search folders are
// never used for the engine.
TEST_F(MissingEngine, ABundleIsNeeded)
{
    EXPECT_FALSE(compat::MainBundlePath().empty());
    // Cuts off the bundle's own name: /x/Test.app would give /x/resources/libraries.
    EXPECT_EQ(ZEBLoader::DefaultLibraryFolder(),
              compat::MainBundlePath().substr(0, compat::MainBundlePath().rfind('/')) + "/resources/libraries");
}

}  // namespace

namespace {

// The engine the build stages beside Setup's bundle is the one the bridge
// tests load: a trusted file that exports both entries and nothing of Setup.
TEST(StagedEngine, SitsBesideSetupWithBothEntries)
{
    std::string reason;
    ASSERT_TRUE(IsTrustedLibraryFile(STAGED_ENGINE, &reason)) << reason;
    // RTLD_NOW resolves the symbols at once, so a missing one fails here and not at a later call.
    // RTLD_LOCAL keeps the engine's symbols from serving libraries loaded afterwards.
    void* handle = dlopen(STAGED_ENGINE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "ZEBEngineDoPayloadOperation"), nullptr);
    EXPECT_NE(dlsym(handle, "ZEBEngineDoPayloadOperation2"), nullptr);
    // The mangled name is ThreadOperation::SetStatus(int, OperationStatus const&), a method on
    // Setup's side that must not be found through the engine.
    EXPECT_EQ(dlsym(handle, "_ZN13ThreadOperation9SetStatusEiRK15OperationStatus"), nullptr);
    // Without a controller or properties it refuses and reports failure.
    auto install = reinterpret_cast<ZEBEngineDoPayloadOperationFunc>(dlsym(handle, "ZEBEngineDoPayloadOperation"));
    auto remove = reinterpret_cast<ZEBEngineDoPayloadOperation2Func>(dlsym(handle, "ZEBEngineDoPayloadOperation2"));
    ASSERT_NE(install, nullptr);
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(install(nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(remove(nullptr, nullptr, nullptr, nullptr));
    // The two function pointers are no longer valid once the library is closed, so this comes
    // after the last call.
    dlclose(handle);
}

}  // namespace
