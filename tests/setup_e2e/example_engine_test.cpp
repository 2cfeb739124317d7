// The example's payloads of the suite's own type, as the made install source
// holds them, installed and removed by the stand-in payload engine through
// the engine bridge (the engine loaded from "resources/libraries" beside this
// test's bundle), on real worker threads over a private compat root.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "setup/engine/ThirdPartyInstallers.h"
#include "setup/engine/ZEBLoader.h"
#include "setup/engine/ZEBPayloadBridge.h"
#include "tests/engine_bridge/BridgeTestSupport.h"
#include "tests/setup_e2e/E2EFixture.h"

namespace {

constexpr const char* kCategory = "Example Engine Test";

struct EnginePayload {
    const char* code;
    const char* target;
};
const EnginePayload kViewer{e2e::kViewer, "VelmoViewer"};
const EnginePayload kPlugins{e2e::kPlugins, "ViewerPlugins"};
const EnginePayload kFrench{e2e::kFrench, "ViewerFrench"};

// The files below a folder, as relative paths.
std::vector<std::string> FilesBelow(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = e2e::fs::recursive_directory_iterator(folder, ec); it != e2e::fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file())
            files.push_back(e2e::fs::relative(it->path(), folder).string());
    std::sort(files.begin(), files.end());
    return files;
}

class ExampleThroughTheEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEBLoader::UnloadAll();
        SetReplacedPayloadsLookup(nullptr);
        setenv("ZCOMPAT_ROOT", ws.Root().c_str(), 1);
        bridgetest::UseLogFile(kCategory, ws.Path() + "/engine.log");
        source = ws.MakeSource();
    }
    void TearDown() override
    {
        ZEBLoader::UnloadAll();
        unsetenv("ZCOMPAT_ROOT");
    }

    std::string Media(const EnginePayload& p) const
    {
        return source + "/payloads/" + p.target + "/" + p.target + ".dmg";
    }
    bridgetest::Outcome Install(const EnginePayload& p)
    {
        bridgetest::Worker worker(bridgetest::InstallBody({{"INSTALLDIR", ws.InstallFolder()},
                                                           {"velmoCode", p.code},
                                                           {"payloadType", "SQLite"},
                                                           {"mediaPath", Media(p)}}),
                                  kCategory);
        return worker.Wait();
    }
    bridgetest::Outcome Remove(const EnginePayload& p)
    {
        bridgetest::Worker worker(
            bridgetest::RemoveBody(p.code, {{"INSTALLDIR", ws.InstallFolder()}, {"payloadType", "SQLite"}}), kCategory);
        return worker.Wait();
    }
    std::string Log() const { return e2e::ReadText(ws.Path() + "/engine.log"); }

    e2e::Workspace ws;
    std::string source;
};

TEST_F(ExampleThroughTheEngine, PayloadsInstallIntoOneBundleAndLeaveOneByOne)
{
    for (const EnginePayload& p : {kViewer, kPlugins, kFrench}) {
        const bridgetest::Outcome done = Install(p);
        ASSERT_TRUE(done.finished) << p.code;
        EXPECT_EQ(done.result, 0) << p.code << "\n" << Log();
        EXPECT_EQ(done.status, 0) << p.code;
    }
    // Every file of every payload, as the source holds it.
    std::vector<std::string> expected;
    for (const EnginePayload& p : {kViewer, kPlugins, kFrench})
        for (const std::string& file : FilesBelow(Media(p) + "/files")) {
            expected.push_back(file);
            EXPECT_EQ(e2e::ReadText(ws.InstallFolder() + "/" + file), e2e::ReadText(Media(p) + "/files/" + file))
                << file;
        }
    for (const EnginePayload& p : {kViewer, kPlugins, kFrench})
        expected.push_back(std::string(".ZEBEngine/") + p.code + ".manifest");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(FilesBelow(ws.InstallFolder()), expected);

    // The plug-ins go; the viewer's bundle they lay in stays.
    ASSERT_EQ(Remove(kPlugins).result, 0) << Log();
    EXPECT_FALSE(e2e::fs::exists(ws.InstallFolder() + "/Velmo Viewer.app/Contents/PlugIns"));
    EXPECT_TRUE(e2e::fs::exists(ws.InstallFolder() + "/Velmo Viewer.app/Contents/Info.plist"));
    ASSERT_EQ(Remove(kFrench).result, 0) << Log();
    ASSERT_EQ(Remove(kViewer).result, 0) << Log();
    EXPECT_TRUE(FilesBelow(ws.InstallFolder()).empty()) << Log();
}

// The third-party payload's installer and the uninstaller it leaves, run as
// Setup runs an "application" installer: with the "--" prefix and "="
// delimiter of its proxy, and an empty environment.
TEST_F(ExampleThroughTheEngine, ThirdPartyInstallerAndUninstallerDoWhatTheirProxySays)
{
    const std::string folder = source + "/payloads/SampleConverter";
    auto run = [&](const std::string& program) {
        int exitStatus = -1;
        bridgetest::Worker worker(
            [&](bridgetest::BridgeOperation& operation, UIThreadOperationManager*) {
                return InstallThirdPartyPayload(FileSystemPath(program), "application", {{"payloadDir", folder}}, "--",
                                                "=", {"target", ws.InstallFolder()}, &operation, exitStatus);
            },
            kCategory);
        const bridgetest::Outcome outcome = worker.Wait();
        EXPECT_TRUE(outcome.finished);
        EXPECT_EQ(outcome.result, 0) << Log();
        return exitStatus;
    };
    ASSERT_TRUE(e2e::fs::create_directories(ws.InstallFolder()));
    EXPECT_EQ(run(folder + "/install-converter"), 0) << Log();
    EXPECT_EQ(e2e::ReadText(ws.InstallFolder() + "/Sample Converter/converter.txt"), "Sample Converter 2.3\n");
    EXPECT_NE(Log().find("Sample Converter installed in " + ws.InstallFolder()), std::string::npos) << Log();
    EXPECT_EQ(run(folder + "/Tools/remove-converter"), 0) << Log();
    EXPECT_FALSE(e2e::fs::exists(ws.InstallFolder() + "/Sample Converter"));
    // Without the folder to act on, the installer refuses with its own code.
    int refused = -1;
    bridgetest::Worker bare(
        [&](bridgetest::BridgeOperation& operation, UIThreadOperationManager*) {
            return InstallThirdPartyPayload(FileSystemPath(folder + "/install-converter"), "application", {}, "--", "=",
                                            {}, &operation, refused);
        },
        kCategory);
    bare.Wait();
    EXPECT_EQ(refused, 2);
}

}  // namespace
