// Whole-file reading and atomic replacement, and property-list dictionaries
// read, changed and written back.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TempRoot.h"
#include "compat/Bundle.h"
#include "compat/PropertyList.h"
#include "compat/WholeFile.h"

namespace {

mode_t Mode(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(WholeFile, ReadsOnlyRegularFiles)
{
    TempRoot root;
    root.WriteFile("plain", std::string("a\0b", 3));
    std::string data = "stale";
    ASSERT_TRUE(compat::ReadRegularFile(root / "plain", data));
    EXPECT_EQ(data, std::string("a\0b", 3));

    // A FIFO would block a reader that opened it blindly.
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(compat::ReadRegularFile(root / "fifo", data));
    root.MakeDirs("folder");
    EXPECT_FALSE(compat::ReadRegularFile(root / "folder", data));
    EXPECT_FALSE(compat::ReadRegularFile(root / "missing", data));
    EXPECT_FALSE(compat::ReadRegularFile(root / "plain", data, 2));
    EXPECT_EQ(data, std::string("a\0b", 3));
}

TEST(WholeFile, ReplacementKeepsModeReplacesLinksAndRefusesFolders)
{
    TempRoot root;
    root.WriteFile("doc", "old");
    chmod((root / "doc").c_str(), 0640);
    ASSERT_TRUE(compat::ReplaceFileContents(root / "doc", "new", 0600));
    std::string data;
    ASSERT_TRUE(compat::ReadRegularFile(root / "doc", data));
    EXPECT_EQ(data, "new");
    EXPECT_EQ(Mode(root / "doc"), 0640u);

    ASSERT_TRUE(compat::ReplaceFileContents(root / "fresh", "x", 0604));
    EXPECT_EQ(Mode(root / "fresh"), 0604u);

    root.WriteFile("target", "keep");
    ASSERT_EQ(symlink((root / "target").c_str(), (root / "link").c_str()), 0);
    ASSERT_TRUE(compat::ReplaceFileContents(root / "link", "written"));
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(root / "link")));
    ASSERT_TRUE(compat::ReadRegularFile(root / "target", data));
    EXPECT_EQ(data, "keep");

    root.MakeDirs("folder");
    EXPECT_FALSE(compat::ReplaceFileContents(root / "folder", "x"));
    EXPECT_FALSE(compat::ReplaceFileContents(root / "no/such/dir/file", "x"));
    // Nothing but the files themselves is left in the folder.
    std::size_t entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(root.path())) {
        (void)entry;
        ++entries;
    }
    EXPECT_EQ(entries, 5u);  // doc, fresh, target, link, folder
}

// A FIFO put where a bundle's Info.plist belongs is not waited on.
TEST(WholeFile, BundleReadersSkipAFifo)
{
    TempRoot root;
    root.MakeDirs("X.app/Contents");
    ASSERT_EQ(mkfifo((root / "X.app/Contents/Info.plist").c_str(), 0600), 0);
    EXPECT_FALSE(compat::InfoString(root / "X.app", "CFBundleIdentifier"));
    EXPECT_FALSE(compat::PlistDictionary::ReadFile(root / "X.app/Contents/Info.plist"));
}

TEST(PlistDictionary, ReadChangeAndWriteBack)
{
    TempRoot root;
    root.WriteFile("data.plist",
                   "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>name</key><string>Quill</string><key>count</key><integer>3</integer>"
                   "<key>list</key><array><string>a</string><integer>1</integer><string>b</string></array>"
                   "</dict></plist>");
    std::optional<compat::PlistDictionary> dict = compat::PlistDictionary::ReadFile(root / "data.plist");
    ASSERT_TRUE(dict);
    EXPECT_EQ(dict->GetString("name"), "Quill");
    EXPECT_FALSE(dict->GetString("count"));
    EXPECT_FALSE(dict->GetString("missing"));
    EXPECT_EQ(dict->GetStringArray("list"), (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(dict->GetStringArray("name"));
    EXPECT_EQ(dict->Strings(), (std::map<std::string, std::string>{{"name", "Quill"}}));

    dict->SetString("name", "Plume & <Co>");
    dict->SetStringArray("list", {"x"});
    ASSERT_TRUE(dict->WriteFile(root / "data.plist"));
    std::optional<compat::PlistDictionary> again = compat::PlistDictionary::ReadFile(root / "data.plist");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GetString("name"), "Plume & <Co>");
    EXPECT_EQ(again->GetStringArray("list"), std::vector<std::string>{"x"});
    std::string text;
    ASSERT_TRUE(compat::ReadRegularFile(root / "data.plist", text));
    EXPECT_NE(text.find("<integer>3</integer>"), std::string::npos) << text;

    struct Case {
        const char* name;
        const char* text;  // null: no file
    } bad[] = {{"missing", nullptr},
               {"empty", ""},
               {"garbage", "not a plist"},
               {"array", "<plist version=\"1.0\"><array/></plist>"}};
    for (const Case& c : bad) {
        if (c.text)
            root.WriteFile(c.name, c.text);
        std::string error;
        EXPECT_FALSE(compat::PlistDictionary::ReadFile(root / c.name, &error)) << c.name;
        EXPECT_NE(error.find(root / c.name), std::string::npos) << error;
    }
}

}  // namespace
