// What a copy into the uninstall cache, and a removal of it, leave on disk
// for a power cut: the file calls they make are noted (FileCallNotes puts its
// own in front of the C library's) and their order checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "setup/engine/ModifyInstalledThirdPartyPayloadOperation.h"
#include "setup/engine/PayloadCache.h"
#include "setup/platform/ThreadOperation.h"
#include "tests/PrivateMounts.h"
#include "tests/files_logging/TestDir.h"
#include "tests/payload_cache/FileCallNotes.h"

namespace {

std::vector<std::string>* g_calls = nullptr;

void NoteCall(const std::string& call)
{
    if (g_calls != nullptr)
        g_calls->push_back(call);
}

class QuietOperation : public ThreadOperation {
public:
    void Log(int, const std::string& text) override { logged.push_back(text); }
    int DoOperation(UIThreadOperationManager*, UIPromptList*) override { return 0; }
    std::string GetName() override { return "QuietOperation"; }
    bool CreateFailurePrompt(std::shared_ptr<QARNUIRequest>&) override { return false; }
    bool UpdatePayloadDatabase(PDBSession&, PackageManagementResult&) override { return false; }
    std::vector<std::string> logged;
};

class UninstallCacheSync : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("ZCOMPAT_ROOT", root.path().c_str(), 1);
        // Real paths: /proc gives them so.
        filecalls::Listen(std::filesystem::canonical(root.path()).string(), NoteCall);
        velmo = "/Library/Application Support/Velmo";
        // The system's folder, as every machine has it; the installer's
        // own folder below it is made by the copy.
        std::filesystem::create_directories(root.path() + "/Library/Application Support");
        media = root / "media/payloads/Product";
        std::filesystem::create_directories(media + "/Tools/Remove.app/Contents");
        WriteText(media + "/Product.pkg", "package");
        WriteText(media + "/Tools/Remove.app/remove", "remover v2");
        WriteText(media + "/Tools/Remove.app/Contents/Info.plist", "info v2");
        ASSERT_EQ(::symlink("remove", (media + "/Tools/Remove.app/run").c_str()), 0);
        metadata = {{"UninstallerType", "application"}, {"path", "[PAYLOAD]/Tools/Remove.app"}};
    }
    void TearDown() override
    {
        g_calls = nullptr;
        filecalls::Listen("", nullptr);
        ::unsetenv("ZCOMPAT_ROOT");
    }

    // Copies the uninstaller into the uninstall cache of a code, noting calls.
    std::vector<std::string> Copy(const std::string& code = "TP_1")
    {
        std::vector<std::string> calls;
        g_calls = &calls;
        QuietOperation op;
        const bool copied = CacheThirdPartyUninstallFiles(code, FileSystemPath(media + "/Product.pkg"), metadata, &op);
        g_calls = nullptr;
        EXPECT_TRUE(copied) << (op.logged.empty() ? "" : op.logged.front());
        return calls;
    }

    static std::size_t Index(const std::vector<std::string>& calls, const std::string& call, std::size_t from = 0)
    {
        for (std::size_t i = from; i < calls.size(); ++i)
            if (calls[i] == call)
                return i;
        return calls.size();
    }
    static std::string Joined(const std::vector<std::string>& calls)
    {
        std::string text;
        for (const std::string& c : calls)
            text += c + "\n";
        return text;
    }

    // Each file and link of the copy reaches its name by a rename of a
    // temporary beside it, which for a file was written and synced before;
    // every folder that got a name is synced after its last rename, and a
    // folder made is synced in its parent. So at any moment a power cut
    // leaves each name with the old file or the whole new one.
    void ExpectDurableOrder(const std::vector<std::string>& calls, const std::string& cache)
    {
        const std::string all = Joined(calls);
        std::map<std::string, std::size_t> lastRenameIn;
        int files = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            const std::string& call = calls[i];
            if (call.rfind("rename ", 0) != 0)
                continue;
            const std::string temp = call.substr(7, call.find(" -> ") - 7);
            const std::string name = call.substr(call.find(" -> ") + 4);
            const std::string folder = name.substr(0, name.rfind('/'));
            EXPECT_EQ(temp.substr(0, temp.rfind('/')), folder) << "written beside: " << call;
            lastRenameIn[folder] = i;
            const std::size_t link = Index(calls, "symlink " + temp);
            if (link < i)
                continue;  // a link: made whole by symlinkat itself
            ++files;
            std::size_t lastWrite = calls.size();
            for (std::size_t j = 0; j < i; ++j)
                if (calls[j] == "write " + temp)
                    lastWrite = j;
            ASSERT_LT(lastWrite, i) << "the data goes to the temporary: " << call << "\n" << all;
            const std::size_t sync = Index(calls, "fsync " + temp, lastWrite);
            EXPECT_LT(sync, i) << "synced after its last write and before the rename: " << call << "\n" << all;
            EXPECT_EQ(Index(calls, "write " + name), calls.size()) << "never written in place: " << name;
        }
        EXPECT_EQ(files, 2) << all;
        for (const auto& [folder, rename] : lastRenameIn)
            EXPECT_LT(Index(calls, "fsync " + folder, rename), calls.size())
                << "the folder is synced after its last rename: " << folder << "\n"
                << all;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].rfind("mkdir ", 0) != 0)
                continue;
            const std::string made = calls[i].substr(6);
            const std::string parent = made.substr(0, made.rfind('/'));
            EXPECT_LT(Index(calls, "fsync " + parent, i), calls.size())
                << "a folder made is synced in its parent: " << made << "\n"
                << all;
        }
        EXPECT_LT(Index(calls, "fsync " + cache), calls.size()) << all;
    }

    // Where a removal's calls moved the kept copy at `cache` (a path as the
    // calls name it); empty when it did not move it first. The move is synced
    // before anything of it is deleted, nothing is deleted at its place, and
    // every entry of the copy goes from the moved-aside place.
    static std::string MovedAside(const std::vector<std::string>& calls, const std::string& cache)
    {
        const std::string all = Joined(calls);
        const std::string folder = cache.substr(0, cache.rfind('/'));
        const std::string from = "rename " + cache + " -> ";
        std::size_t move = calls.size();
        for (std::size_t i = 0; i < calls.size() && move == calls.size(); ++i)
            if (calls[i].rfind(from, 0) == 0)
                move = i;
        EXPECT_LT(move, calls.size()) << "moved aside first\n" << all;
        if (move == calls.size())
            return std::string();
        const std::string aside = calls[move].substr(from.size());
        EXPECT_EQ(aside.substr(0, folder.size() + 1), folder + "/") << "moved within its folder: " << calls[move];
        const std::size_t sync = Index(calls, "fsync " + folder, move);
        EXPECT_LT(sync, calls.size()) << "the move is synced\n" << all;
        int deletedAfterTheMove = 0;
        for (std::size_t i = 0; i < calls.size(); ++i) {
            if (calls[i].rfind("unlink ", 0) != 0 && calls[i].rfind("rmdir ", 0) != 0)
                continue;
            const std::string path = calls[i].substr(calls[i].find(' ') + 1);
            EXPECT_NE(path.rfind(cache, 0), 0u) << "nothing deleted at its place: " << calls[i] << "\n" << all;
            if (path.rfind(aside, 0) == 0 && i > move) {
                EXPECT_GT(i, sync) << "deleted before the move was on disk: " << calls[i] << "\n" << all;
                ++deletedAfterTheMove;
            }
        }
        // remove, run, Info.plist, Contents, Remove.app, the folder itself.
        EXPECT_EQ(deletedAfterTheMove, 6) << all;
        return aside;
    }

    TestDir root;
    std::string velmo;
    std::string media;
    std::map<std::string, std::string> metadata;
};

TEST_F(UninstallCacheSync, AKeptUninstallerIsOnDiskWhenTheCopyReturns)
{
    const std::string cache = velmo + "/Uninstall/ThirdParty/TP_1";
    const std::vector<std::string> calls = Copy();
    const std::string all = Joined(calls);
    for (const char* made : {"", "/Uninstall", "/Uninstall/ThirdParty", "/Uninstall/ThirdParty/TP_1",
                             "/Uninstall/ThirdParty/TP_1/Remove.app"})
        EXPECT_LT(Index(calls, "mkdir " + velmo + made), calls.size()) << all;
    ExpectDurableOrder(calls, cache);
    EXPECT_EQ(ReadText(root.path() + cache + "/Remove.app/remove"), "remover v2");
    EXPECT_EQ(ReadText(root.path() + cache + "/Remove.app/Contents/Info.plist"), "info v2");
}

// A repair copies the uninstaller again over the kept one: the old file is
// never removed first, so its name always holds a whole copy.
TEST_F(UninstallCacheSync, ARepairReplacesTheKeptCopyWithoutRemovingItFirst)
{
    const std::string cache = velmo + "/Uninstall/ThirdParty/TP_1";
    const std::string app = cache + "/Remove.app";
    std::filesystem::create_directories(root.path() + app + "/Contents");
    WriteText(root.path() + app + "/remove", "remover v1");
    WriteText(root.path() + app + "/Contents/Info.plist", "info v1");
    ASSERT_EQ(::symlink("old", (root.path() + app + "/run").c_str()), 0);

    const std::vector<std::string> calls = Copy();
    const std::string all = Joined(calls);
    for (const char* kept : {"/remove", "/Contents/Info.plist", "/run"})
        EXPECT_EQ(Index(calls, "unlink " + app + kept), calls.size()) << all;
    EXPECT_EQ(Index(calls, "mkdir " + app), calls.size()) << all;
    ExpectDurableOrder(calls, cache);
    EXPECT_EQ(ReadText(root.path() + app + "/remove"), "remover v2");
    EXPECT_EQ(ReadText(root.path() + app + "/Contents/Info.plist"), "info v2");
    EXPECT_EQ(std::filesystem::read_symlink(root.path() + app + "/run").string(), "remove");
    // Nothing of the temporaries stays.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root.path() + cache))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Contents", "Info.plist", "Remove.app", "remove", "run"}));
}

// A removal of the kept uninstaller moves it aside to a hidden name beside
// it and syncs their folder before it deletes anything: wherever a kill or a
// power cut stops it, the uninstaller at its place is whole or gone, never
// half deleted. What an earlier removal stopped part-way left moved aside
// goes first.
TEST_F(UninstallCacheSync, ARemovalMovesTheKeptCopyAsideBeforeDeletingAnything)
{
    const std::string thirdParty = velmo + "/Uninstall/ThirdParty";
    const std::string cache = thirdParty + "/TP_1";
    const std::string aside = thirdParty + "/.TP_1.removed";
    Copy();
    std::filesystem::create_directories(root.path() + aside + "/Remove.app/Contents");
    WriteText(root.path() + aside + "/Remove.app/remove", "remover v1");

    std::vector<std::string> calls;
    g_calls = &calls;
    EXPECT_TRUE(RemoveThirdPartyUninstallCache("TP_1"));
    g_calls = nullptr;
    EXPECT_EQ(MovedAside(calls, cache), aside) << Joined(calls);
    EXPECT_FALSE(std::filesystem::exists(root.path() + thirdParty)) << "nothing is left, its empty folder neither";
}

// A copy into the uninstall cache first removes what a removal stopped
// part-way left moved aside.
TEST_F(UninstallCacheSync, ACopyRemovesWhatAStoppedRemovalLeftAside)
{
    const std::string thirdParty = root.path() + velmo + "/Uninstall/ThirdParty";
    std::filesystem::create_directories(thirdParty + "/.TP_1.removed/Remove.app");
    WriteText(thirdParty + "/.TP_1.removed/Remove.app/remove", "remover v1");
    Copy();
    EXPECT_FALSE(std::filesystem::exists(thirdParty + "/.TP_1.removed"));
    EXPECT_EQ(ReadText(thirdParty + "/TP_1/Remove.app/remove"), "remover v2");
}

// A code of `length` bytes, the longest a folder name may be included.
std::string CodeOf(std::size_t length, char last = '}')
{
    return "{" + std::string(length - 2, 'C') + last;
}

// A stopped removal's leftover at `path`: a kept copy moved aside, partly
// deleted.
void PlantLeftover(const std::string& path)
{
    std::filesystem::create_directories(path + "/Remove.app/Contents");
    WriteText(path + "/Remove.app/remove", "remover v1");
}

// Whatever the code's length, a removal moves the kept copy aside under a
// name that fits a file name, and takes it and anything a stopped removal
// left there: ".<code>.removed" where that fits (the name earlier runs
// left), and for a longer code one name per code that is no other code's.
TEST_F(UninstallCacheSync, EveryCodesKeptCopyIsMovedAsideAndGoes)
{
    const std::string thirdParty = velmo + "/Uninstall/ThirdParty";
    const struct {
        const char* name;
        std::string code;
    } rows[] = {
        {"short", "TP_1"},
        {"246 bytes, the longest with the plain name", CodeOf(246)},
        {"247 bytes", CodeOf(247)},
        {"255 bytes", CodeOf(255)},
        {"255 bytes, another last byte", CodeOf(255, ']')},
    };
    std::set<std::string> asideNames;
    std::size_t longNameSize = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string kept = thirdParty + "/" + row.code;
        Copy(row.code);
        ASSERT_EQ(ReadText(root.path() + kept + "/Remove.app/remove"), "remover v2");

        std::vector<std::string> calls;
        g_calls = &calls;
        EXPECT_TRUE(RemoveThirdPartyUninstallCache(row.code));
        g_calls = nullptr;
        const std::string asidePath = MovedAside(calls, kept);
        ASSERT_FALSE(asidePath.empty());
        EXPECT_FALSE(PathExists(root.path() + thirdParty)) << "nothing is left, its empty folder neither";
        const std::string aside = asidePath.substr(thirdParty.size() + 1);
        EXPECT_TRUE(asideNames.insert(aside).second) << "another code's aside name: " << aside;
        if (row.code.size() <= 246) {
            EXPECT_EQ(aside, "." + row.code + ".removed");
        } else {
            const bool plainForm =
                aside.size() >= 9 && aside[0] == '.' && aside.compare(aside.size() - 8, 8, ".removed") == 0;
            EXPECT_FALSE(plainForm) << "the plain name of a shorter code: " << aside;
            if (longNameSize == 0)
                longNameSize = aside.size();
            EXPECT_EQ(aside.size(), longNameSize) << "one length for every long code: " << aside;
        }

        // What a removal stopped after its move left goes with the next
        // removal, and with the next copy.
        Copy(row.code);
        PlantLeftover(root.path() + asidePath);
        EXPECT_TRUE(RemoveThirdPartyUninstallCache(row.code));
        EXPECT_FALSE(PathExists(root.path() + thirdParty));
        PlantLeftover(root.path() + asidePath);
        Copy(row.code);
        EXPECT_FALSE(PathExists(root.path() + asidePath));
        EXPECT_EQ(ReadText(root.path() + kept + "/Remove.app/remove"), "remover v2");
        PlantLeftover(root.path() + asidePath);
        EXPECT_TRUE(RemoveThirdPartyUninstallLeftover(row.code));
        EXPECT_FALSE(PathExists(root.path() + asidePath));
        EXPECT_TRUE(PathExists(root.path() + kept)) << "only the leftover goes";
        EXPECT_TRUE(RemoveThirdPartyUninstallCache(row.code));
        EXPECT_FALSE(PathExists(root.path() + thirdParty));
    }
}

// A kept copy that cannot go (root is stopped by a read-only mount only)
// fails the removal, which names what stayed and why: the copy at its place
// when it cannot be moved, what was moved aside when it cannot be deleted.
// Once it can go, the next removal takes what stayed.
TEST_F(UninstallCacheSync, AKeptCopyThatCannotGoIsNamed)
{
    const std::string thirdParty = root.path() + velmo + "/Uninstall/ThirdParty";
    const struct {
        const char* name;
        std::string code;
        const char* readOnly;  // below the code's folder, "" for the folder that holds it
        bool moved;            // what stays is moved aside
    } rows[] = {
        {"short, its folder read-only", "TP_1", "", false},
        {"255 bytes, its folder read-only", CodeOf(255), "", false},
        {"short, a folder in it read-only", "TP_1", "/Remove.app/Contents", true},
        {"255 bytes, a folder in it read-only", CodeOf(255), "/Remove.app/Contents", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string kept = thirdParty + "/" + row.code;
        Copy(row.code);
        testmounts::ReadOnlyFolder readOnly(*row.readOnly ? kept + row.readOnly : thirdParty);
        if (!readOnly.Error().empty())
            GTEST_SKIP() << readOnly.Error();

        std::string stayed;
        EXPECT_FALSE(RemoveThirdPartyUninstallCache(row.code, &stayed));
        const std::string::size_type colon = stayed.rfind(": ");
        ASSERT_NE(colon, std::string::npos) << "what stayed and why: " << stayed;
        const std::string path = stayed.substr(0, colon);
        EXPECT_EQ(path.substr(0, thirdParty.size() + 1), thirdParty + "/") << stayed;
        EXPECT_TRUE(PathExists(path)) << stayed;
        if (row.moved) {
            EXPECT_NE(path, kept) << stayed;
            EXPECT_FALSE(PathExists(kept));
            EXPECT_EQ(ReadText(path + "/Remove.app/Contents/Info.plist"), "info v2") << "the read-only part stays";
        } else {
            EXPECT_EQ(stayed, kept + ": " + std::strerror(EROFS));
            EXPECT_EQ(ReadText(kept + "/Remove.app/remove"), "remover v2") << "whole at its place";
        }

        readOnly.Release(row.moved ? path + row.readOnly : std::string());
        EXPECT_TRUE(RemoveThirdPartyUninstallCache(row.code));
        EXPECT_FALSE(PathExists(path));
        EXPECT_FALSE(PathExists(thirdParty));
    }
}

}  // namespace
