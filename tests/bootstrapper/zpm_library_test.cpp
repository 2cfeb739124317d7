// The package-install library stand-in, loaded with dlopen as its callers do.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "outside/zpm/zpm.h"
#include "tests/bootstrapper/BootTestSupport.h"

using namespace boottest;

namespace {

// Drives the package-install library through function pointers looked up by name, the way a real
// caller binds it. Before every test the fixture loads a copy of the library from a temporary
// folder, points the compat root at a private one and resets the tick state. A text file written
// beside that copy chooses failures, and a log beside it shows what was called. Most tests take a
// library ref first, work through it and free it at the end, because only one ref may hold the
// target. Ticks land in globals, as the callback receives nothing but a float.
std::vector<float> gTicks;
int gStopAfter = -1;

// The tick is stored before the count is compared, so the stopping tick is recorded too. With
// gStopAfter = 2 the first call returns 0 and the second returns 1; a negative value never asks
// for a stop.
int32_t RecordTicks(float ticks)
{
    gTicks.push_back(ticks);
    return gStopAfter >= 0 && static_cast<int>(gTicks.size()) >= gStopAfter ? 1 : 0;
}

class ZpmLibrary : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library gets a folder of its own because its fault and call files sit next to it;
        // sharing the built copy would mix the tests' settings.
        ASSERT_TRUE(entrytest::CopyFile(ZPM_LIBRARY, libraries.path() + "/VelmoZPM.dylib", 0755));
        handle = dlopen((libraries.path() + "/VelmoZPM.dylib").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        create = Bind<zpm_createLibraryRefWithType_t>("zpm_createLibraryRefWithType");
        freeRef = Bind<zpm_freeLiraryRef_t>("zpm_freeLiraryRef");
        install = Bind<zpm_installPackage_t>("zpm_installPackage");
        diskSpace = Bind<zpm_haveEnoughDiskSpaceToInstallPackages_t>("zpm_haveEnoughDiskSpaceToInstallPackages");
        registerCallback = Bind<zpm_registerProgressTicksCallback_t>("zpm_registerProgressTicksCallback");
        path = Bind<zpm_getCurrentZPMCFPath_t>("zpm_getCurrentZPMCFPath");
        inventory = Bind<zpm_createOrUpdateRVMInventory_t>("zpm_createOrUpdateRVMInventory");
        postInstall = Bind<zpm_postInstallPackages_t>("zpm_postInstallPackages");
        sync = Bind<zpm_syncFromPathToYCF_t>("zpm_syncFromPathToYCF");
        gTicks.clear();
        gStopAfter = -1;
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when the handle may still be null. The
        // temporary folders are members, so they outlive this unload.
        if (handle)
            dlclose(handle);
    }
    template <typename T>
    T Bind(const char* name)
    {
        void* symbol = dlsym(handle, name);
        // A missing symbol is reported without ending SetUp, so one run names every absent entry
        // point.
        EXPECT_NE(symbol, nullptr) << name;
        return reinterpret_cast<T>(symbol);
    }
    // A package folder with the given files (relative path -> text).
    std::string Package(const std::string& name, const std::string& header,
                        const std::map<std::string, std::string>& files)
    {
        const std::string folder = packages.path() + "/" + name;
        MakeFolders(folder + "/files");
        // An empty header leaves the folder without a package.txt.
        if (!header.empty())
            WriteText(folder + "/package.txt", header);
        for (const auto& [relative, text] : files) {
            // For "x/one" this makes files/x; for "two" the parent is the files folder itself.
            MakeFolders(std::filesystem::path(folder + "/files/" + relative).parent_path().string());
            WriteText(folder + "/files/" + relative, text);
        }
        return folder;
    }
    // Tests rewrite this while the library is loaded and expect the very next call to obey it.
    void Faults(const std::string& lines) { WriteText(libraries.path() + "/VelmoZPM.faults", lines); }

    PrivateRoot root;
    // Members are built in declaration order, so root must stay above this line. The variable is
    // set before SetUp loads the library.
    ScopedEnv rootEnv{"ZCOMPAT_ROOT", root.root};
    TempFolder libraries, packages;
    void* handle = nullptr;
    zpm_createLibraryRefWithType_t create = nullptr;
    zpm_freeLiraryRef_t freeRef = nullptr;
    zpm_installPackage_t install = nullptr;
    zpm_haveEnoughDiskSpaceToInstallPackages_t diskSpace = nullptr;
    zpm_registerProgressTicksCallback_t registerCallback = nullptr;
    zpm_getCurrentZPMCFPath_t path = nullptr;
    zpm_createOrUpdateRVMInventory_t inventory = nullptr;
    zpm_postInstallPackages_t postInstall = nullptr;
    zpm_syncFromPathToYCF_t sync = nullptr;
};

TEST_F(ZpmLibrary, TargetIsHeldByOneObjectAtATime)
{
    ZpmLibraryRef first = nullptr, second = nullptr;
    ASSERT_EQ(create(&first, ZPM_TYPE_WINDOW), 0);
    const char* text = nullptr;
    ASSERT_EQ(path(first, &text), 0);
    EXPECT_STREQ(text, root.target.c_str());
    EXPECT_FALSE(std::filesystem::exists(root.target));  // nothing is made before an install
    // A different type makes no difference: the target itself is what is held.
    EXPECT_EQ(create(&second, ZPM_TYPE_SILENT_OR_UPDATE), ZPM_RESULT_YCF_LOCKED);
    // Another process is refused as well.
    const pid_t child = fork();
    if (child == 0) {
        ZpmLibraryRef other = nullptr;
        // _exit ends the child at once, so it neither carries on with the rest of the test nor
        // runs exit handlers inherited from the parent. Status 0 means the lock was seen.
        _exit(create(&other, 0) == ZPM_RESULT_YCF_LOCKED ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // WIFEXITED comes first because a child killed by a signal has no exit status to read.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(freeRef(&first), 0);
    EXPECT_EQ(first, nullptr);
    ASSERT_EQ(create(&second, 0), 0);
    EXPECT_EQ(freeRef(&second), 0);
    // The ref was already given back on the line before, so a second free is expected to answer
    // -1.
    EXPECT_EQ(freeRef(&second), -1);
}

TEST_F(ZpmLibrary, DiskSpaceCountsThePackagesAgainstFreeSpace)
{
    const std::string a = Package("a", "name=a\nversion=1\n", {{"x/one", std::string(1000, 'a')}});
    const std::string b = Package("b", "name=b\nversion=1\n", {{"two", std::string(24, 'b')}});
    // The header has a version but no name, which must count as a parse failure.
    const std::string broken = Package("broken", "version=1\n", {});
    ZpmLibraryRef lib = nullptr;
    ASSERT_EQ(create(&lib, 0), 0);
    const char* both[] = {a.c_str(), b.c_str()};
    uint64_t size = 0;
    EXPECT_EQ(diskSpace(lib, both, 2, &size), 0);
    // 1000 + 24 bytes: files in subfolders are counted, package.txt is not.
    EXPECT_EQ(size, 1024u);
    // The two settings sit on either side of the limit: 1023 free bytes are one too few for 1024,
    // while exactly 1024 is enough.
    Faults("free=1023\n");
    EXPECT_EQ(diskSpace(lib, both, 2, &size), ZPM_RESULT_INSUFFICIENT_DISK_SPACE);
    Faults("free=1024\n");
    EXPECT_EQ(diskSpace(lib, both, 2, &size), 0);
    // A good package in front must not hide the broken one after it.
    const char* withBroken[] = {a.c_str(), broken.c_str()};
    EXPECT_EQ(diskSpace(lib, withBroken, 2, &size), ZPM_RESULT_MANIFEST_PARSE_FAILED);
    const char* missing[] = {"/no/such/package"};
    EXPECT_EQ(diskSpace(lib, missing, 1, &size), ZPM_RESULT_MANIFEST_PARSE_FAILED);
    freeRef(&lib);
}

TEST_F(ZpmLibrary, InstallsWithProgressAndKnowsAnInstalledCore)
{
    const std::string core = Package("core", "name=core\nversion=2\ncore=1\n",
                                     {{"ZUX/a", "aaaa"}, {"ZUX/b", "bbbb"}, {"Nimbo/c", "cccccccc"}});
    // The mode is set on the source so that the check further down can tell that the install
    // carries permissions over.
    chmod((core + "/files/ZUX/a").c_str(), 0755);
    ZpmLibraryRef lib = nullptr;
    ASSERT_EQ(create(&lib, 0), 0);
    ASSERT_EQ(registerCallback(lib, &RecordTicks), 0);
    ASSERT_EQ(install(lib, core.c_str()), 0);
    EXPECT_EQ(ReadText(root.target + "/ZUX/b"), "bbbb");
    EXPECT_EQ(ReadText(root.target + "/Nimbo/c"), "cccccccc");
    struct stat st {};
    ASSERT_EQ(stat((root.target + "/ZUX/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // One tick for each of the three files, never falling and ending at 100.
    ASSERT_EQ(gTicks.size(), 3u);
    EXPECT_TRUE(std::is_sorted(gTicks.begin(), gTicks.end()));
    EXPECT_FLOAT_EQ(gTicks.back(), 100.0f);
    // The same core again is already done; nothing is copied.
    std::filesystem::remove(root.target + "/ZUX/b");
    // ZUX/b was removed as a probe: had the second install copied anything, the file would be
    // back.
    EXPECT_EQ(install(lib, core.c_str()), ZPM_RESULT_CORE_PACKAGE_DONE);
    EXPECT_FALSE(std::filesystem::exists(root.target + "/ZUX/b"));
    EXPECT_EQ(postInstall(lib), 0);
    const std::string signature = packages.path() + "/install.sig";
    EXPECT_EQ(inventory(lib, signature.c_str()), -7);  // no signature file
    WriteText(signature, "sig\n");
    EXPECT_EQ(inventory(lib, signature.c_str()), 0);
    // Only the file name of the signature is recorded, not its folder, and the core's version
    // comes from its header, version=2.
    EXPECT_EQ(ReadText(root.target + "/RVM.inventory"), "signature=install.sig\ncore=2\n");
    freeRef(&lib);
}

TEST_F(ZpmLibrary, StopsWhenTheCallbackSaysSoAndAnswersChosenFaults)
{
    // Four files of equal size make the progress easy to work out: after the second, 2 of 4 is 50,
    // and the callback then returns 1. That is the "progress 50 -> 1" looked for in the call log.
    const std::string package = Package("p", "name=p\nversion=1\n", {{"1", "x"}, {"2", "x"}, {"3", "x"}, {"4", "x"}});
    ZpmLibraryRef lib = nullptr;
    ASSERT_EQ(create(&lib, 0), 0);
    registerCallback(lib, &RecordTicks);
    gStopAfter = 2;
    EXPECT_LT(install(lib, package.c_str()), 0);
    EXPECT_EQ(gTicks.size(), 2u);
    // A stopped install must not be recorded as installed.
    EXPECT_TRUE(ReadText(root.target + "/ZPM.inventory").empty());
    // The install fault is keyed by package name, here p, and its number must come back unchanged.
    Faults("install.p=-5\npostinstall=-3\n");
    EXPECT_EQ(install(lib, package.c_str()), -5);
    EXPECT_EQ(postInstall(lib), -3);
    // Freed first so that the next create fails because of the chosen fault and not because the
    // target is still held.
    freeRef(&lib);
    Faults("create=-16\n");
    EXPECT_EQ(create(&lib, 0), -16);
    const auto calls = Lines(ReadText(libraries.path() + "/VelmoZPM.calls"));
    EXPECT_TRUE(Contains(calls, "install " + package));
    EXPECT_TRUE(Contains(calls, "progress 50 -> 1"));
}

TEST_F(ZpmLibrary, SyncCopiesTheFolderIntoTheTarget)
{
    TempFolder config;
    MakeFolders(config.path() + "/sub");
    WriteText(config.path() + "/sub/settings.xml", "<s/>");
    // Sync takes no library ref, so this test never creates one.
    EXPECT_EQ(sync(config.path().c_str()), 0);
    EXPECT_EQ(ReadText(root.target + "/sub/settings.xml"), "<s/>");
    EXPECT_EQ(sync((config.path() + "/missing").c_str()), -1);
    EXPECT_EQ(sync(nullptr), -1);
    // The folder is the one that synced with 0 above, so the 7 can only come from the fault.
    Faults("sync=7\n");
    EXPECT_EQ(sync(config.path().c_str()), 7);
}

}  // namespace
