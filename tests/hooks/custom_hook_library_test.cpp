#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setup/engine/CustomHookLibrary.h"
#include "setup/model/PayloadAction.h"
#include "setup/platform/LogAppender.h"
#include "tests/files_logging/TestDir.h"

namespace {

class RecordingLog : public LogAppender {
public:
    void Log(int level, const std::string& text) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        entries.emplace_back(level, text);
    }
    std::vector<std::pair<int, std::string>> entries;

private:
    std::mutex mutex_;
};

// Owns the texts of a property table built from key/value pairs.
class Table {
public:
    Table(std::initializer_list<std::pair<const std::string, std::string>> values) : texts_(values)
    {
        pairs_ = std::make_unique<CustomHookPropertyPair[]>(texts_.size() + 1);
        std::size_t i = 0;
        for (const auto& [key, value] : texts_) {
            pairs_[i][0] = key.c_str();
            pairs_[i][1] = value.c_str();
            ++i;
        }
        pairs_[i][0] = pairs_[i][1] = nullptr;
    }
    CustomHookPropertyTable get() { return pairs_.get(); }

private:
    std::map<std::string, std::string> texts_;
    std::unique_ptr<CustomHookPropertyPair[]> pairs_;
};

void Place(const std::string& from, const std::string& to, mode_t mode)
{
    WriteText(to, ReadText(from));
    ASSERT_EQ(::chmod(to.c_str(), mode), 0);
}

int CallHook(const std::string& library, int mode, int stage, int flag, CustomHookPropertyTable table, LogAppender* log)
{
    CustomHookCall call("PAYLOAD_A", library, mode, stage, flag, table, log);
    return RunCustomHookLibrary(call);
}

TEST(CustomHookLibrary, ResultsByKindOfLibrary)
{
    TestDir dir;
    Place(HOOK_SAMPLE, dir / "sample.data", 0755);
    Place(HOOK_NO_ENTRY, dir / "noentry.data", 0755);
    Place(HOOK_NOT_LIBRARY, dir / "text.data", 0644);
    Table table({{"hookStandInResult", "7"}});
    struct Case {
        std::string path;
        int result;
    } cases[] = {
        {dir / "sample.data", 7},
        {dir / "noentry.data", 0},
        {dir / "text.data", kCustomHookLoadFailed},
        {dir / "missing.data", kCustomHookLoadFailed},
        {dir.path(), kCustomHookLoadFailed},
    };
    for (const Case& c : cases) {
        RecordingLog log;
        EXPECT_EQ(CallHook(c.path, 0, kHookStagePrePayload, 0, table.get(), &log), c.result) << c.path;
    }
}

TEST(CustomHookLibrary, ProcedureReceivesStageModeFlagAndPropertiesInOrder)
{
    TestDir dir;
    Place(HOOK_SAMPLE, dir / "sample.data", 0755);
    const std::string record = dir / "record.txt";
    Table table({{"hookStandInRecord", record}, {"VelmoCode", "PAYLOAD_A"}, {"INSTALLDIR", "/Applications/A b"}});
    RecordingLog log;
    EXPECT_EQ(CallHook(dir / "sample.data", 2, kHookStagePostPayload, 1, table.get(), &log), 0);
    EXPECT_EQ(CallHook(dir / "sample.data", 1, kHookStageSystemCheck, 0, nullptr, &log), 0);
    EXPECT_EQ(ReadText(record),
              "call stage=2 mode=2 flag=1 properties=3\n"
              "prop INSTALLDIR=/Applications/A b\n"
              "prop VelmoCode=PAYLOAD_A\n"
              "prop hookStandInRecord=" +
                  record +
                  "\n"
                  "end\n");

    // A null table reaches the procedure as null; it then has nowhere to
    // record, but its log line shows it ran with the stage and mode given.
    ASSERT_EQ(log.entries.size(), 2u);
    EXPECT_EQ(log.entries[1], std::make_pair(4, std::string("stand-in hook stage 0 mode 1 flag 0")));
}

TEST(CustomHookLibrary, ChosenResultFollowsCodeAndStage)
{
    TestDir dir;
    Place(HOOK_SAMPLE, dir / "sample.data", 0755);
    Table table({{"VelmoCode", "PAYLOAD_A"},
                 {"hookStandInResult", "1"},
                 {"hookStandInResult.2", "2"},
                 {"hookStandInResult.PAYLOAD_A", "3"},
                 {"hookStandInResult.PAYLOAD_A.1", "5"}});
    Table otherCode({{"VelmoCode", "PAYLOAD_B"},
                     {"hookStandInResult", "1"},
                     {"hookStandInResult.2", "2"},
                     {"hookStandInResult.PAYLOAD_A.1", "5"}});
    RecordingLog log;
    EXPECT_EQ(CallHook(dir / "sample.data", 0, kHookStagePrePayload, 0, table.get(), &log), 5);
    EXPECT_EQ(CallHook(dir / "sample.data", 0, kHookStagePostPayload, 0, table.get(), &log), 3);
    EXPECT_EQ(CallHook(dir / "sample.data", 0, kHookStagePrePayload, 0, otherCode.get(), &log), 1);
    EXPECT_EQ(CallHook(dir / "sample.data", 0, kHookStagePostPayload, 0, otherCode.get(), &log), 2);
}

TEST(CustomHookLibrary, LogCallbackWritesInfoToTheCurrentCallsLoggerOnly)
{
    TestDir dir;
    Place(HOOK_SAMPLE, dir / "sample.data", 0755);
    Table table({{"hookStandInLogNull", "1"}});
    RecordingLog first;
    RecordingLog second;
    {
        CustomHookCall call("PAYLOAD_A", dir / "sample.data", 0, kHookStagePreSession, 0, table.get(), &first);
        EXPECT_EQ(RunCustomHookLibrary(call), 0);
        // The null text the procedure also sent was dropped.
        ASSERT_EQ(first.entries.size(), 1u);
        EXPECT_EQ(first.entries[0], std::make_pair(4, std::string("stand-in hook stage 3 mode 0 flag 0")));

        CustomHookCall next("PAYLOAD_B", dir / "sample.data", 0, kHookStagePostSession, 0, nullptr, &second);
        CustomHookLogCallback("from the second call");
        EXPECT_EQ(first.entries.size(), 1u);
        ASSERT_EQ(second.entries.size(), 1u);
        EXPECT_EQ(second.entries[0].second, "from the second call");
    }
    // Both calls are over: a callback a library kept reaches nobody.
    CustomHookLogCallback("after the calls");
    EXPECT_EQ(first.entries.size(), 1u);
    EXPECT_EQ(second.entries.size(), 1u);
}

TEST(CustomHookLibrary, LibraryIsUnloadedAfterTheCall)
{
    TestDir dir;
    const std::string library = dir / "sample.data";
    Place(HOOK_SAMPLE, library, 0755);
    RecordingLog log;
    EXPECT_EQ(CallHook(library, 0, kHookStagePrePayload, 0, nullptr, &log), 0);
    ASSERT_EQ(log.entries.size(), 1u) << "the procedure must have run";
    EXPECT_EQ(::dlopen(library.c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

TEST(CustomHookLibrary, UnsafeLibraryFilesAreRefusedWithoutRunning)
{
    TestDir dir;
    const std::string record = dir / "record.txt";
    Table table({{"hookStandInRecord", record}, {"hookStandInResult", "9"}});
    Place(HOOK_SAMPLE, dir / "good.data", 0755);
    Place(HOOK_SAMPLE, dir / "group.data", 0775);
    Place(HOOK_SAMPLE, dir / "world.data", 0757);
    Place(HOOK_SAMPLE, dir / "foreign.data", 0755);
    ASSERT_EQ(::symlink((dir / "good.data").c_str(), (dir / "link.data").c_str()), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown((dir / "foreign.data").c_str(), 65534, 65534), 0);
    }

    for (const char* name : {"group.data", "world.data", "link.data", "foreign.data"}) {
        if (std::string(name) == "foreign.data" && !root) {
            continue;
        }
        RecordingLog log;
        EXPECT_EQ(CallHook(dir / name, 0, kHookStagePrePayload, 0, table.get(), &log), kCustomHookLoadFailed) << name;
        EXPECT_FALSE(PathExists(record)) << name << " was run";
        if (std::string(name) != "link.data") {
            ASSERT_EQ(log.entries.size(), 1u) << name;
            EXPECT_EQ(log.entries[0].first, LogLevel::Error);
        }
    }
    RecordingLog log;
    EXPECT_EQ(CallHook(dir / "good.data", 0, kHookStagePrePayload, 0, table.get(), &log), 9);
    EXPECT_TRUE(PathExists(record));
}

TEST(CustomHookLibrary, WorkingCopyIsOurOwnUnwritableFileNamedAfterTheCode)
{
    TestDir dir;
    ASSERT_EQ(::mkdir((dir / "payload").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((dir / "Uninstall").c_str(), 0755), 0);
    const std::string source = dir / "payload/customaction.data";
    Place(HOOK_SAMPLE, source, 0777);
    // A stale copy and a link planted at the working name, aimed at a file
    // that must stay untouched.
    WriteText(dir / "Uninstall/PAYLOAD_A.data", "stale");
    WriteText(dir / "victim", "victim");
    ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "Uninstall/PAYLOAD_B.data").c_str()), 0);

    for (const char* code : {"PAYLOAD_A", "PAYLOAD_B", "PAYLOAD_C"}) {
        FileSystemPath copy;
        ASSERT_TRUE(CopyCustomHookLibrary(source, dir / "Uninstall", code, copy)) << code;
        EXPECT_EQ(copy.GetString(), dir / "Uninstall/" + code + ".data");
        struct stat st;
        ASSERT_EQ(::lstat(copy.GetString().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << code;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << code;
        EXPECT_EQ(st.st_uid, ::geteuid()) << code;
        EXPECT_EQ(ReadText(copy.GetString()), ReadText(source)) << code;

        RecordingLog log;
        EXPECT_EQ(CallHook(copy.GetString(), 0, kHookStageSystemCheck, 0, nullptr, &log), 0) << code;
        EXPECT_EQ(log.entries.size(), 1u) << code << ": the copy must load";
    }
    EXPECT_EQ(ReadText(dir / "victim"), "victim");
}

// Whatever the code's length, its working copy has a name that fits a file
// name, one of its own: "<code>.data" where that fits, else a name made from
// the code that no shorter code's copy has.
TEST(CustomHookLibrary, AWorkingCopyOfAnyCodeHasANameOfItsOwn)
{
    TestDir dir;
    ASSERT_EQ(::mkdir((dir / "Uninstall").c_str(), 0755), 0);
    Place(HOOK_SAMPLE, dir / "customaction.data", 0755);
    const auto codeOf = [](std::size_t length, char last) { return std::string(length - 1, 'H') + last; };
    const struct {
        const char* name;
        std::string code;
        bool plain;  // named "<code>.data"
    } rows[] = {
        {"250 bytes, the longest with the plain name", codeOf(250, 'H'), true},
        {"251 bytes", codeOf(251, 'H'), false},
        {"255 bytes", codeOf(255, 'H'), false},
        {"255 bytes, another last byte", codeOf(255, 'I'), false},
        {"300 bytes", codeOf(300, 'H'), false},
    };
    std::set<std::string> names;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FileSystemPath copy;
        ASSERT_TRUE(CopyCustomHookLibrary(dir / "customaction.data", dir / "Uninstall", row.code, copy));
        EXPECT_EQ(copy.GetParent().GetString(), dir / "Uninstall");
        const std::string name = copy.GetBaseName();
        EXPECT_TRUE(names.insert(name).second) << "another code's copy: " << name;
        if (row.plain) {
            EXPECT_EQ(name, row.code + ".data");
        } else {
            EXPECT_NE(name.substr(name.size() < 5 ? 0 : name.size() - 5), ".data") << "a shorter code's name: " << name;
        }
        RecordingLog log;
        EXPECT_EQ(CallHook(copy.GetString(), 0, kHookStageSystemCheck, 0, nullptr, &log), 0);
        EXPECT_EQ(log.entries.size(), 1u) << "the copy must load";
        // A second copy replaces the first at the same name.
        FileSystemPath again;
        ASSERT_TRUE(CopyCustomHookLibrary(dir / "customaction.data", dir / "Uninstall", row.code, again));
        EXPECT_EQ(again.GetString(), copy.GetString());
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "Uninstall")) {
        (void)entry;
        ++files;
    }
    EXPECT_EQ(files, names.size());
}

TEST(CustomHookLibrary, WorkingCopyRefusesCodesAndFoldersThatLeadElsewhere)
{
    TestDir dir;
    ASSERT_EQ(::mkdir((dir / "Uninstall").c_str(), 0755), 0);
    ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "linked").c_str()), 0);
    ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
    Place(HOOK_SAMPLE, dir / "customaction.data", 0755);

    struct Case {
        std::string folder;
        std::string code;
    } cases[] = {
        {dir / "Uninstall", ""},           {dir / "Uninstall", "."},       {dir / "Uninstall", ".."},
        {dir / "Uninstall", "../PAYLOAD"}, {dir / "Uninstall", "a/b"},     {dir / "Uninstall", std::string("A\0B", 3)},
        {dir / "linked", "PAYLOAD_A"},     {dir / "missing", "PAYLOAD_A"},
    };
    for (const Case& c : cases) {
        FileSystemPath copy;
        EXPECT_FALSE(CopyCustomHookLibrary(dir / "customaction.data", c.folder, c.code, copy)) << c.code;
    }
    FileSystemPath copy;
    EXPECT_FALSE(CopyCustomHookLibrary(dir / "no-such-library", dir / "Uninstall", "PAYLOAD_A", copy));
    EXPECT_FALSE(PathExists(dir / "Uninstall/PAYLOAD_A.data"));
    EXPECT_FALSE(PathExists(dir / "PAYLOAD.data"));
    EXPECT_FALSE(PathExists(dir / "elsewhere/PAYLOAD_A.data"));
    EXPECT_FALSE(PathExists(dir / "Uninstall/..data"));
}

TEST(CustomHookLibrary, ActionModeOfEveryAction)
{
    const std::pair<int, int> cases[] = {
        {kPayloadActionInstall, 0},
        {kPayloadActionRepair, 1},
        {kPayloadActionRemove, 2},
        {kPayloadActionDoNotInstall, 0},
        {kPayloadActionNone, 0},
        {kPayloadActionConfigDbOnly, 0},
        {17, 0},
    };
    for (const auto& [action, mode] : cases)
        EXPECT_EQ(CustomHookActionMode(action), mode) << action;
}

}  // namespace
