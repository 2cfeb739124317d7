/*
 * Runs the payload cache's copy, removal and step functions against a throwaway root named by
 * ZCOMPAT_ROOT, then checks the files, links, results and log entries they leave. The fixture
 * builds a source folder with a package, a nested folder and two links, and beside it an outside
 * folder whose one file must survive whatever the planted links invite. Most tests call the cache
 * on their own thread, with an operation that collects log text. Those about messages and
 * published status run the operation in a ThreadPayloadOperation and poll until it ends. A
 * successful copy redirects the payload path to the cached file, so a test that copies from the
 * source again has to set it anew.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "setup/engine/PayloadCache.h"
#include "setup/platform/ThreadOperation.h"
#include "setup/platform/ThreadPayloadOperation.h"
#include "tests/files_logging/TestDir.h"

namespace {

using Properties = std::map<std::string, std::string>;

// An operation that records what the cache logs on it and, on a worker,
// runs one cache copy.
class CacheOperation : public ThreadOperation {
public:
    void Log(int level, const std::string& text) override
    {
        // Log can run on a worker while the test's thread asks Logged, so both take the lock.
        // Tests that read entries directly made their copy on their own thread.
        std::lock_guard<std::mutex> lock(mutex_);
        entries.emplace_back(level, text);
    }
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override
    {
        // The null destination leaves it to the properties whether anything is copied. The outcome
        // goes to cacheResult because the return value is 0 whether the copy worked or not.
        cacheResult = CachePayloadFiles(code, properties, payload, this, nullptr);
        return 0;
    }
    std::string GetName() override { return "CacheOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return false; }

    // The level must match exactly but the text just by its beginning: rfind with position 0
    // cannot match further in. So "DF016: Cannot create dir @ " is found whatever path follows it.
    bool Logged(int level, const std::string& start)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& [l, text] : entries)
            if (l == level && text.rfind(start, 0) == 0)
                return true;
        return false;
    }

    std::string code;
    Properties properties;
    FileSystemPath payload;
    int cacheResult = -1;
    std::vector<std::pair<int, std::string>> entries;

private:
    std::mutex mutex_;
};

// lstat looks at the entry itself, so a dangling link counts as a link and a missing path gives
// false.
bool IsLink(const std::string& path)
{
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Gives the text stored in the link without resolving it, so it works for a target that does not
// exist. On a path that is not a link this overload throws, which fails the test.
std::string LinkText(const std::string& path)
{
    return std::filesystem::read_symlink(path).string();
}

class PayloadCache : public ::testing::Test {
protected:
    // The root variable has to be set before the cache is called, since the paths expected below
    // all lie under it.
    void SetUp() override
    {
        ::setenv("ZCOMPAT_ROOT", root.path().c_str(), 1);
        velmo = root.path() + "/Library/Application Support/Velmo";
        // The expected place is spelled out instead of being asked from the cache code, so a
        // changed layout there shows up as a failure. The lambda reads velmo through the fixture
        // when it is called.
        cacheOf = [this](const std::string& code) { return velmo + "/Installers/velmoTemp/" + code; };
        // A payload folder as an install source holds it.
        media = root / "media/payloads/ThirdParty";
        std::filesystem::create_directories(media + "/Tools/Remove.app");
        // The mode set on this file next, 0751, is looked for on the copy, so a file created there
        // with an ordinary mode would not pass.
        WriteText(media + "/Setup.pkg", "package");
        ::chmod((media + "/Setup.pkg").c_str(), 0751);
        WriteText(media + "/Tools/Remove.app/remove", "remover");
        // One link resolves inside the folder and the other aims at nothing. A copy that followed
        // them would turn the first into a folder and find nothing to read behind the second.
        ASSERT_EQ(::symlink("Tools/Remove.app", (media + "/Remover").c_str()), 0);
        ASSERT_EQ(::symlink("/nowhere/at/all", (media + "/dangling").c_str()), 0);
        std::filesystem::create_directories(root / "outside");
        WriteText(root / "outside/victim", "victim");
    }
    // The environment belongs to the whole process, so a later test would otherwise inherit a root
    // that is no longer its own.
    void TearDown() override { ::unsetenv("ZCOMPAT_ROOT"); }

    // Two kinds of escape are looked for: changed text means something wrote through a link to the
    // file, and an extra name means something was created through a link to the folder.
    void ExpectOutsideUntouched()
    {
        EXPECT_EQ(ReadText(root / "outside/victim"), "victim");
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(root / "outside"))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"victim"});
    }

    TestDir root;
    std::string velmo;
    std::string media;
    std::function<std::string(const std::string&)> cacheOf;
};

TEST_F(PayloadCache, NothingIsCopiedUnlessAskedOrGivenAPlace)
{
    CacheOperation op;
    FileSystemPath payload(media + "/Setup.pkg");
    // A property map that is not empty is not enough: without cachePayload and without a
    // destination nothing is made, not even the Installers folder, and the payload path stays as
    // it was.
    EXPECT_EQ(CachePayloadFiles("TP_1", {{"other", "1"}}, payload, &op, nullptr), kCacheNothing);
    EXPECT_EQ(payload.GetString(), media + "/Setup.pkg");
    EXPECT_FALSE(PathExists(velmo + "/Installers"));
}

TEST_F(PayloadCache, CopiesTheWholeFolderKeepingLinksAsLinks)
{
    CacheOperation op;
    FileSystemPath payload(media + "/Setup.pkg");
    ASSERT_EQ(CachePayloadFiles("TP_1", {{"cachePayload", ""}}, payload, &op, nullptr), kCacheDone);
    const std::string cache = cacheOf("TP_1");
    EXPECT_EQ(payload.GetString(), cache + "/Setup.pkg");
    EXPECT_EQ(ReadText(cache + "/Setup.pkg"), "package");
    EXPECT_EQ(ReadText(cache + "/Tools/Remove.app/remove"), "remover");
    struct stat st;
    // Masking with 07777 drops the file type bits from st_mode and leaves the permissions with the
    // set-id and sticky bits.
    ASSERT_EQ(::stat((cache + "/Setup.pkg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    // A folder in the cache is expected at the fixed mode 0775, whereas the file above is expected
    // at the mode of its source.
    ASSERT_EQ(::stat((cache + "/Tools").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u);
    ASSERT_TRUE(IsLink(cache + "/Remover"));
    EXPECT_EQ(LinkText(cache + "/Remover"), "Tools/Remove.app");
    ASSERT_TRUE(IsLink(cache + "/dangling"));
    EXPECT_EQ(LinkText(cache + "/dangling"), "/nowhere/at/all");
    EXPECT_TRUE(op.entries.empty());
}

TEST_F(PayloadCache, GivenDestinationIsUsedWithOrWithoutTheProperty)
{
    for (const Properties& properties : {Properties{}, Properties{{"cachePayload", "1"}}}) {
        CacheOperation op;
        const FileSystemPath destination = GetThirdPartyUninstallCachePath("TP_1");
        // Set anew each round because success redirects it. The payload is itself a folder here
        // and keeps its own name below the destination: Tools/Remove.app becomes TP_1/Remove.app.
        // The second round copies over what the first one left.
        FileSystemPath payload(media + "/Tools/Remove.app");
        ASSERT_EQ(CachePayloadFiles("TP_1", properties, payload, &op, &destination), kCacheDone);
        EXPECT_EQ(destination.GetString(), velmo + "/Uninstall/ThirdParty/TP_1");
        EXPECT_EQ(payload.GetString(), velmo + "/Uninstall/ThirdParty/TP_1/Remove.app");
        EXPECT_EQ(ReadText(velmo + "/Uninstall/ThirdParty/TP_1/Remove.app/remove"), "remover");
        EXPECT_FALSE(PathExists(velmo + "/Installers"));
    }
}

TEST_F(PayloadCache, ACopyReplacesWhatAnEarlierCopyLeft)
{
    const std::string cache = cacheOf("TP_1");
    std::filesystem::create_directories(cache);
    WriteText(cache + "/Setup.pkg", "old package");
    ASSERT_EQ(::symlink("old-target", (cache + "/Remover").c_str()), 0);
    // A link planted where a file will be copied is replaced, not followed.
    ASSERT_EQ(::symlink((root / "outside/victim").c_str(), (cache + "/Setup.pkg.sig").c_str()), 0);
    // Gives the copy a regular file with the planted link's name. Followed, that link would put
    // "signature" into outside/victim.
    WriteText(media + "/Setup.pkg.sig", "signature");

    CacheOperation op;
    FileSystemPath payload(media + "/Setup.pkg");
    ASSERT_EQ(CachePayloadFiles("TP_1", {{"cachePayload", ""}}, payload, &op, nullptr), kCacheDone);
    EXPECT_EQ(ReadText(cache + "/Setup.pkg"), "package");
    EXPECT_EQ(LinkText(cache + "/Remover"), "Tools/Remove.app");
    EXPECT_FALSE(IsLink(cache + "/Setup.pkg.sig"));
    EXPECT_EQ(ReadText(cache + "/Setup.pkg.sig"), "signature");
    ExpectOutsideUntouched();
}

TEST_F(PayloadCache, LinksPlantedBelowTheCacheRootAreNeverFollowed)
{
    // Where the link is planted, relative to the Velmo folder.
    const std::string plants[] = {"Installers", "Installers/velmoTemp", "Installers/velmoTemp/TP_1",
                                  "Installers/velmoTemp/TP_1/Tools"};
    for (const std::string& plant : plants) {
        // Each round starts from an empty tree, or the link of the round before would still stand
        // in the way. remove_all deletes a link without entering what it aims at.
        std::filesystem::remove_all(velmo);
        // Makes just the folders above the link: for "Installers/velmoTemp" that is Installers,
        // and the link then takes the place of velmoTemp.
        std::filesystem::create_directories(std::filesystem::path(velmo + "/" + plant).parent_path());
        ASSERT_EQ(::symlink((root / "outside").c_str(), (velmo + "/" + plant).c_str()), 0);

        CacheOperation op;
        FileSystemPath payload(media + "/Setup.pkg");
        EXPECT_EQ(CachePayloadFiles("TP_1", {{"cachePayload", ""}}, payload, &op, nullptr), kCacheFailed) << plant;
        EXPECT_TRUE(op.Logged(LogLevel::Error, "DF016: Cannot create dir @ ")) << plant;
        ExpectOutsideUntouched();

        // Removal takes the planted link away (or refuses), never what it aims at.
        RemoveCachedPayload("TP_1");
        ExpectOutsideUntouched();
    }
}

TEST_F(PayloadCache, CodesThatAreNotOneComponentAreRefused)
{
    std::filesystem::create_directories(velmo + "/Installers/velmoTemp");
    WriteText(velmo + "/Installers/keep", "keep");
    // Joined to velmoTemp, "." would name that folder itself, ".." Installers, "../.." the Velmo
    // folder, and "a/../../x" a sibling of velmoTemp. The last code needs its explicit length 3,
    // or the string would end at the zero byte and be a plain "A".
    for (const std::string& code :
         std::vector<std::string>{"", ".", "..", "../..", "a/../../x", std::string("A\0B", 3)}) {
        CacheOperation op;
        FileSystemPath payload(media + "/Setup.pkg");
        EXPECT_EQ(CachePayloadFiles(code, {{"cachePayload", ""}}, payload, &op, nullptr), kCacheFailed) << code;
        EXPECT_FALSE(RemoveCachedPayload(code)) << code;
    }
    // A removal that accepted ".." would have taken Installers and this file with it. The two
    // paths after it are where copies for ".." and "../.." would have landed.
    EXPECT_EQ(ReadText(velmo + "/Installers/keep"), "keep");
    EXPECT_FALSE(PathExists(velmo + "/Installers/Setup.pkg"));
    EXPECT_FALSE(PathExists(velmo + "/Setup.pkg"));
}

TEST_F(PayloadCache, EntriesThatCannotBeCopiedFailWithTheirCode)
{
    // make gets the path at which to create the awkward entry. An ASSERT in it leaves just that
    // lambda, but still marks the test as failed.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* logged;
    } cases[] = {
        // The copy takes regular files only; a FIFO is not read.
        {"fifo", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); },
         "DF027: Cannot copy file from "},
        // A link text longer than the reader takes is refused, not cut.
        {"long-link", [](const std::string& p) { ASSERT_EQ(::symlink(std::string(2000, 'x').c_str(), p.c_str()), 0); },
         "DF008: Unable to read symlink target of source file \""},
    };
    for (const Case& c : cases) {
        // Each case has its own source folder and its own code, such as src-fifo and TP_fifo, so a
        // half-made cache of one cannot affect the next.
        const std::string folder = root / (std::string("src-") + c.name);
        std::filesystem::create_directories(folder);
        WriteText(folder + "/Setup.pkg", "package");
        c.make(folder + "/" + c.name);
        CacheOperation op;
        FileSystemPath payload(folder + "/Setup.pkg");
        EXPECT_EQ(CachePayloadFiles("TP_" + std::string(c.name), {{"cachePayload", ""}}, payload, &op, nullptr),
                  kCacheFailed)
            << c.name;
        EXPECT_TRUE(op.Logged(LogLevel::Error, c.logged)) << c.name;
        // A failed copy must leave the payload path at the source, not at a cache that is
        // incomplete.
        EXPECT_EQ(payload.GetString(), folder + "/Setup.pkg") << c.name;
    }
}

TEST_F(PayloadCache, ARunFromTheCacheIsNotCopiedOntoItself)
{
    CacheOperation first;
    FileSystemPath payload(media + "/Setup.pkg");
    ASSERT_EQ(CachePayloadFiles("TP_1", {{"cachePayload", ""}}, payload, &first, nullptr), kCacheDone);
    CacheOperation second;
    // The first copy left payload naming the cached file, so source and destination are now the
    // same folder. The call has to succeed, keep the file's text and log nothing.
    ASSERT_EQ(CachePayloadFiles("TP_1", {{"cachePayload", ""}}, payload, &second, nullptr), kCacheDone);
    EXPECT_EQ(payload.GetString(), cacheOf("TP_1") + "/Setup.pkg");
    EXPECT_EQ(ReadText(cacheOf("TP_1") + "/Setup.pkg"), "package");
    EXPECT_TRUE(second.entries.empty());
}

TEST_F(PayloadCache, AMissingPayloadFails)
{
    CacheOperation op;
    FileSystemPath payload(root / "no-such-folder/Setup.pkg");
    EXPECT_EQ(CachePayloadFiles("TP_1", {{"cachePayload", ""}}, payload, &op, nullptr), kCacheFailed);
    // Here the folder exists and could be copied; just the named payload is missing from it, and
    // that alone must fail the call.
    FileSystemPath inFolder(media + "/Missing.pkg");
    EXPECT_EQ(CachePayloadFiles("TP_1", {{"cachePayload", ""}}, inFolder, &op, nullptr), kCacheFailed);
}

TEST_F(PayloadCache, TerminateMessageStopsTheCopyOtherMessagesDoNot)
{
    for (int message : {static_cast<int>(QARNMessageTerminate), 7}) {
        auto op = std::make_shared<CacheOperation>();
        // A code per message gives each run its own cache, so the count of copied entries below
        // starts from nothing.
        op->code = "TP_" + std::to_string(message);
        op->properties = {{"cachePayload", ""}};
        op->payload = FileSystemPath(media + "/Setup.pkg");
        ThreadPayloadOperation thread(op, nullptr, nullptr, "");
        // Posted before the start, so the message is already waiting when the copy begins and the
        // result does not depend on timing.
        thread.PostMessage(static_cast<QARNMessage>(message));
        ASSERT_TRUE(thread.Start());
        // Waits at most 500 times 10 ms, about five seconds, so a worker that hangs fails the
        // check below instead of blocking the test run.
        for (int i = 0; i < 500 && thread.IsRunning(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_FALSE(thread.IsRunning());
        // Both messages must have been taken from the queue, including the one that does not stop
        // the copy.
        EXPECT_FALSE(thread.HasMessages()) << message;
        if (message == QARNMessageTerminate) {
            EXPECT_EQ(op->cacheResult, kCacheFailed);
            EXPECT_TRUE(op->Logged(LogLevel::Info, "Termination request received; stopping caching of payloads."));
            // Stopped after the first entry: the rest was never copied.
            std::size_t copied = 0;
            for (auto it = std::filesystem::recursive_directory_iterator(cacheOf(op->code));
                 it != std::filesystem::recursive_directory_iterator(); ++it)
                ++copied;
            EXPECT_EQ(copied, 1u);
        } else {
            EXPECT_EQ(op->cacheResult, kCacheDone) << message;
            EXPECT_EQ(ReadText(cacheOf(op->code) + "/Tools/Remove.app/remove"), "remover");
        }
    }
}

TEST_F(PayloadCache, RemovalTakesTheCacheAndAnEmptyVelmoTemp)
{
    FileSystemPath payload(media + "/Setup.pkg");
    CacheOperation op;
    ASSERT_EQ(CachePayloadFiles("TP_1", {{"cachePayload", ""}}, payload, &op, nullptr), kCacheDone);
    // The first copy redirected payload into TP_1's cache; without this the second would copy from
    // there instead of from the source.
    payload = FileSystemPath(media + "/Setup.pkg");
    ASSERT_EQ(CachePayloadFiles("TP_2", {{"cachePayload", ""}}, payload, &op, nullptr), kCacheDone);
    // A link inside a cache is removed as a link.
    ASSERT_EQ(::symlink((root / "outside").c_str(), (cacheOf("TP_1") + "/out").c_str()), 0);

    EXPECT_TRUE(RemoveCachedPayload("TP_1"));
    EXPECT_FALSE(PathExists(cacheOf("TP_1")));
    EXPECT_TRUE(PathExists(cacheOf("TP_2") + "/Setup.pkg"));
    ExpectOutsideUntouched();

    // TP_2 was the last cache, so velmoTemp goes with it, while Installers above it stays even
    // though it is empty.
    EXPECT_TRUE(RemoveCachedPayload("TP_2"));
    EXPECT_FALSE(PathExists(velmo + "/Installers/velmoTemp"));
    EXPECT_TRUE(PathExists(velmo + "/Installers"));

    // No cache at all: nothing to do, and an empty velmoTemp still goes.
    std::filesystem::create_directories(velmo + "/Installers/velmoTemp");
    EXPECT_TRUE(RemoveCachedPayload("TP_3"));
    EXPECT_FALSE(PathExists(velmo + "/Installers/velmoTemp"));
    // This time velmoTemp is missing as well, and a removal that finds nothing still counts as
    // done.
    EXPECT_TRUE(RemoveCachedPayload("TP_3"));
}

}  // namespace
// status it sets is published.
class CacheStepOperation : public CacheOperation {
public:
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override
    {
        // Runs the step in place of the base class's plain copy. Its answers are kept in members
        // because the return value is 0 in either case.
        whole = RunPayloadCacheStep(code, properties, payload, *this, stepResult);
        return 0;
    }
    bool whole = false;
    // Stays -1 when the step leaves the operation its own work; the table below expects exactly
    // that for rows that are not whole.
    int stepResult = -1;
};

struct StepOutcome {
    bool whole;
    int result;
    int status;  // the published status code; -1 when none was set
};

// Runs one step on a worker of its own and gathers what the test compares once it has ended. The
// operation gets a copy of payload, so a redirect to the cache does not reach the caller.
StepOutcome RunCacheStep(const std::string& code, const Properties& properties, const FileSystemPath& payload)
{
    auto op = std::make_shared<CacheStepOperation>();
    op->code = code;
    op->properties = properties;
    op->payload = payload;
    ThreadPayloadOperation thread(op, nullptr, nullptr, "");
    EXPECT_TRUE(thread.Start());
    for (int i = 0; i < 500 && thread.IsRunning(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ThreadPayloadOperationState state;
    thread.GetStatus(state);
    // The status is taken just when the step was the whole operation; otherwise -1 stands in, so
    // one number per row can be compared.
    return {op->whole, op->stepResult, op->whole ? state.status.GetCode() : -1};
}

// The cache step an install or repair takes on itself: copy, drop, or leave
// the operation its own work.
TEST_F(PayloadCache, TheCacheStepCopiesDropsOrLeavesTheOperationItsWork)
{
    const FileSystemPath payload(media + "/Setup.pkg");
    // The rows share the code TP_1 and build on each other: the first makes the copy, the next two
    // must leave it, the fourth drops it and the fifth finds none. Reordering them would change
    // cacheAfter.
    struct Case {
        Properties properties;
        bool whole;  // the step is the whole operation
        int result;
        bool cacheAfter;
    } cases[] = {
        {{{"cachePayload", "1"}}, true, 0, true},
        {{{"installFromCache", "1"}, {"cachePayload", "1"}}, false, -1, true},  // installs from the copy
        {{}, false, -1, true},
        {{{"installFromCache", "2"}}, true, 0, false},
        {{{"installFromCache", "2"}}, true, 0, false},  // nothing left to drop: still done
    };
    for (const Case& c : cases) {
        const StepOutcome outcome = RunCacheStep("TP_1", c.properties, payload);
        EXPECT_EQ(outcome.whole, c.whole);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.status, c.whole ? 0 : -1);
        EXPECT_EQ(PathExists(cacheOf("TP_1") + "/Setup.pkg"), c.cacheAfter);
    }
    // A copy that cannot be made leaves no cache and fails the operation.
    std::filesystem::create_directories(velmo + "/Installers/velmoTemp");
    // The link stands where the code's own folder would be made, which makes the copy fail. It
    // needs velmoTemp to exist, whatever the drop before it left.
    ASSERT_EQ(::symlink((root / "outside").c_str(), cacheOf("TP_2").c_str()), 0);
    const StepOutcome failed = RunCacheStep("TP_2", {{"cachePayload", "1"}}, payload);
    // A failed copy still ends the operation, with result 1 and published status 2, so no install
    // goes on without the cache it asked for.
    EXPECT_TRUE(failed.whole);
    EXPECT_EQ(failed.result, 1);
    EXPECT_EQ(failed.status, 2);
    // The clean-up after the failure takes the planted link itself, and the folder it aimed at
    // keeps its content.
    EXPECT_FALSE(IsLink(cacheOf("TP_2")));
    ExpectOutsideUntouched();
}
