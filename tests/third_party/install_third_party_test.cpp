// Install of a third-party payload on a real worker thread: the payload's
// installer is a shell script run by the process runner, the payload
// database a real pdb.db on a private compat root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "setup/engine/InstallThirdPartyPayloadOperation.h"
#include "setup/engine/PayloadCache.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadAccessor.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "tests/files_logging/TestDir.h"
#include "tests/sql/db_test_support.h"

namespace {

namespace fs = std::filesystem;
using Properties = std::map<std::string, std::string>;
using Operation = InstallThirdPartyPayloadOperation<LocalFileSourceProvider>;

// ProxyText writes this code into the proxy as the VelmoCode property, and the tests use the same
// code to look up the database record and both cache folders, so the two uses must agree.
const char kCode[] = "{TP-INSTALL}";

// A file that does not exist gives an empty string, because the failed stream hands over no
// characters. A missing record therefore shows up as a failed comparison, not as an exception.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The texts go unescaped into the Install capability, so they must be well-formed Value elements
// or empty. With the prefix "--" and the delimiter "=", the two arguments reach the installer as
// "--target=<folder>" and "--quiet".
std::string ProxyText(const std::string& capabilityTexts)
{
    return std::string(
               "<PayloadInfo version=\"2.0\"><BuildInfo><Property name=\"Created\">2010-03-03</Property>"
               "</BuildInfo><InstallerProperties><Property name=\"VelmoCode\">") +
           kCode +
           "</Property><Property name=\"ProductName\">Tool</Property><Property name=\"ProductVersion\">2.0"
           "</Property></InstallerProperties><Satisfies><ProductInfo><Family>NonVelmoPayload</Family>"
           "<ProductName>Tool</ProductName><ProductVersion>2.0</ProductVersion></ProductInfo></Satisfies>"
           "<ThirdPartyComponent><Metadata><Name>Tool.sh</Name><Type>application</Type><Properties>"
           "<Property name=\"UninstallerType\">application</Property>"
           "<Property name=\"path\">[PAYLOAD]/Tools/Remove.sh</Property></Properties></Metadata>"
           "<Arguments prefix=\"--\" delimiter=\"=\"><Install><Argument name=\"target\">[INSTALLDIR]</Argument>"
           "<Argument name=\"quiet\"/></Install></Arguments>"
           "<Capabilities><Install>" +
           capabilityTexts +
           "</Install></Capabilities>"
           "</ThirdPartyComponent></PayloadInfo>";
}

// Run leaves the operation, its status and its progress in the members, so a test checks them
// after Run returns. A second Run in the same test replaces them but keeps the folders and the
// database of the first.
class InstallThirdParty : public TempRootTest {
protected:
    void SetUp() override
    {
        TempRootTest::SetUp();
        source = Root() + "/media/payloads/TP";
        installDir = Root() + "/Applications/Tool";
        record = Root() + "/record.txt";
        fs::create_directories(source + "/Tools");
        WriteText(source + "/Tools/Remove.sh", "#!/bin/sh\n");
    }
    // The installer: notes its folder and arguments, writes the application
    // into the folder its "--target=" names, exits with `status`.
    void WriteInstaller(int status)
    {
        // The script cuts "--target=" off its first argument, so the proxy has to list the target
        // before "quiet". It appends to the record, which means that two runs leave two lines and
        // a record that does not exist proves that the script was not started. The exit status is
        // the requested one even if the copy fails.
        WriteText(source + "/Tool.sh", "#!/bin/sh\necho \"$(pwd) $*\" >> '" + record +
                                           "'\nt=\"${1#--target=}\"\nmkdir -p \"$t\" && echo app > \"$t/app\"\nexit " +
                                           std::to_string(status) + "\n");
        ASSERT_EQ(::chmod((source + "/Tool.sh").c_str(), 0755), 0);
    }
    // Returns the operation's result, 0 for success and 1 for failure in the tests below. The
    // options are taken by value because the install folder is added to them here.
    int Run(Properties options, const std::string& capabilityTexts = "")
    {
        auto store = std::make_shared<PayloadProxy::ProxyFileDataStore>();
        // EXPECT is used in this helper because the ASSERT macros return without a value, which a
        // function returning int does not allow.
        EXPECT_TRUE(store->LoadFromString(ProxyText(capabilityTexts)));
        auto accessor = std::make_shared<PayloadAccessor>(store, PayloadMediaSource());
        // emplace leaves an INSTALLDIR given by the caller as it is.
        options.emplace("INSTALLDIR", installDir);
        operation = std::make_shared<Operation>(accessor, "{SESSION}", FileSystemPath(Root()),
                                                FileSystemPath(source + "/Tool.sh"), options, nullptr);
        ThreadPayloadOperation thread(operation, nullptr, nullptr, "");
        EXPECT_TRUE(thread.Start());
        // 2000 waits of 5 ms bound the run to roughly ten seconds, after which the expectation
        // below reports a stuck worker and the polling ends.
        for (int i = 0; i < 2000 && thread.IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_FALSE(thread.IsRunning());
        ThreadPayloadOperationState state;
        // The status is copied into the fixture because the thread object is local and is gone
        // once Run returns.
        thread.GetStatus(state);
        status = state.status;
        progress = state.progress;
        return operation->GetResult();
    }
    std::string Recorded(const char* key)
    {
        PDBHandle* pdb = nullptr;
        EXPECT_EQ(PDBOpen(&pdb), kSqlOk);
        std::string text = "<none>";
        const char* value = nullptr;
        if (PDBGetPayloadValue(pdb, kCode, kPDBPropertyDomain, key, &value) == kSqlOk && value)
            text = value;
        int state = -1;
        if (PDBGetInstallState(pdb, kCode, &state) != kSqlOk)
            text = "<no payload>";
        PDBClose(pdb);
        return text;
    }

    std::string source, installDir, record;
    std::shared_ptr<Operation> operation;
    OperationStatus status;
    int progress = 0;
};

TEST_F(InstallThirdParty, TheInstallerRunsIsJudgedAndTheResultRecorded)
{
    WriteInstaller(1);  // an application's 1 counts as success
    // One option is expected in the database and the other is not, and the capability text is what
    // turns the plain success code into 7 with that text as its details.
    ASSERT_EQ(Run({{"setupVersion", "5.0"}, {"notCarried", "x"}}, "<Value lang=\"en_US\">Installed</Value>"), 0);
    EXPECT_EQ(status.GetCode(), 7);
    EXPECT_EQ(status.GetDetails(), (Properties{{"en_US", "Installed"}}));
    EXPECT_EQ(progress, 100);
    EXPECT_EQ(ReadFile(record), source + " --target=" + installDir + " --quiet\n")
        << "run in the payload's folder with the tokens expanded";
    EXPECT_TRUE(PathExists(installDir + "/app"));
    EXPECT_EQ(Recorded("INSTALLDIR"), installDir);
    EXPECT_EQ(Recorded("setupVersion"), "5.0");
    EXPECT_EQ(Recorded("notCarried"), "<none>") << "only the carried properties are stored";
    // The script lies directly in the cache folder, without the "Tools" level it has on the media.
    EXPECT_TRUE(PathExists(GetThirdPartyUninstallCachePath(kCode).GetString() + "/Remove.sh"));
    EXPECT_EQ(operation->GetOptions().at("payloadDir"), source);
    EXPECT_EQ(operation->GetOptions().at("payloadPath"), source + "/Tool.sh");
}

// Status 2 is rejected where 1 was accepted above. The script has already written the application
// by then, so the failure is visible in the missing database record and the missing uninstaller
// cache.
TEST_F(InstallThirdParty, ARejectedExitStatusFailsWithoutARecord)
{
    WriteInstaller(2);
    EXPECT_EQ(Run({}), 1);
    EXPECT_EQ(status.GetCode(), 2);
    EXPECT_EQ(Recorded("INSTALLDIR"), "<no payload>");
    EXPECT_FALSE(PathExists(GetThirdPartyUninstallCachePath(kCode).GetString()));
}

// The two runs use separate operations and are linked just by the cache folder on disk:
// "cachePayload" fills it and "installFromCache" with the value 2 removes it. Neither run adds a
// payload record.
TEST_F(InstallThirdParty, CachingAndDroppingTheCacheRunNoInstaller)
{
    WriteInstaller(0);
    const std::string cache = GetPayloadCachePath(kCode).GetString();
    EXPECT_EQ(Run({{"cachePayload", "1"}}), 0);
    EXPECT_EQ(status.GetCode(), 0);
    EXPECT_TRUE(PathExists(cache + "/Tool.sh")) << "the copy stays for the later pass";

    EXPECT_EQ(Run({{"installFromCache", "2"}}), 0);
    EXPECT_EQ(status.GetCode(), 0);
    EXPECT_FALSE(PathExists(cache));
    EXPECT_FALSE(PathExists(record)) << "the installer never ran";
    EXPECT_EQ(Recorded("INSTALLDIR"), "<no payload>");
}

// The component has a name but neither a type nor arguments. The constructor itself throws, so the
// error arrives on the test's own thread and no worker is needed.
TEST_F(InstallThirdParty, AProxyWithoutInstallerDataIsRefused)
{
    auto store = std::make_shared<PayloadProxy::ProxyFileDataStore>();
    ASSERT_TRUE(
        store->LoadFromString("<PayloadInfo><ThirdPartyComponent><Metadata><Name>T</Name></Metadata>"
                              "</ThirdPartyComponent></PayloadInfo>"));
    auto accessor = std::make_shared<PayloadAccessor>(store, PayloadMediaSource());
    EXPECT_THROW(Operation(accessor, "{S}", FileSystemPath("/"), FileSystemPath("/x"), {}, nullptr),
                 std::runtime_error);
}

}  // namespace
