// Whole-file reading and atomic replacement, and property-list dictionaries
// read, changed and written back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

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

// Info.plist of another user's bundle, with the name a scan shows: read
// only from a plain file of at most the limit, a link at its name never
// followed, a FIFO there never waited on.
TEST(WholeFile, ForeignInfoPlistIsReadOnlyFromASmallPlainFile)
{
    constexpr std::size_t kLimit = 4096;
    auto plist = [](std::size_t size) {
        const std::string head =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>Named</string>"
            "<key>Pad</key><string>";
        const std::string tail = "</string></dict></plist>";
        return head + std::string(size - head.size() - tail.size(), 'p') + tail;
    };
    TempRoot root;
    root.WriteFile("elsewhere.plist", plist(200));
    const struct Case {
        const char* name;
        std::function<void(const std::string& info)> make;
        bool named;
    } cases[] = {
        {"small", [&](const std::string& info) { root.WriteFile(info, plist(200)); }, true},
        {"at the limit", [&](const std::string& info) { root.WriteFile(info, plist(kLimit)); }, true},
        {"one byte over", [&](const std::string& info) { root.WriteFile(info, plist(kLimit + 1)); }, false},
        {"16 MiB", [&](const std::string& info) { root.WriteFile(info, plist(16u << 20)); }, false},
        {"link to a small one",
         [&](const std::string& info) {
             root.MakeDirs(std::filesystem::path(info).parent_path());
             ASSERT_EQ(symlink((root / "elsewhere.plist").c_str(), (root / info).c_str()), 0);
         },
         false},
        {"FIFO",
         [&](const std::string& info) {
             root.MakeDirs(std::filesystem::path(info).parent_path());
             ASSERT_EQ(mkfifo((root / info).c_str(), 0666), 0);
         },
         false},
        {"folder", [&](const std::string& info) { root.MakeDirs(info); }, false},
        {"none", [&](const std::string& info) { root.MakeDirs(std::filesystem::path(info).parent_path()); }, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bundle = "B" + std::to_string(index++) + ".app";
        const std::string info = bundle + "/Contents/Info.plist";
        c.make(info);
        // A reader stuck in opening a FIFO is let go by a writer: the read
        // is then late, not hung.
        std::atomic<bool> done{false};
        std::thread unblocker([&] {
            for (int i = 0; i < 500 && !done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done)
                close(open((root / info).c_str(), O_WRONLY | O_NONBLOCK));
        });
        const auto start = std::chrono::steady_clock::now();
        const std::optional<std::string> name = compat::ForeignInfoString(root / bundle, "CFBundleName", kLimit);
        const auto took = std::chrono::steady_clock::now() - start;
        done = true;
        unblocker.join();
        EXPECT_LT(took, std::chrono::seconds(4));
        EXPECT_EQ(name.value_or("(none)"), c.named ? "Named" : "(none)");
    }
    // Through a link anywhere but at Info.plist itself the file is read.
    ASSERT_EQ(symlink((root / "B0.app").c_str(), (root / "Linked.app").c_str()), 0);
    EXPECT_EQ(compat::ForeignInfoString(root / "Linked.app", "CFBundleName", kLimit).value_or("(none)"), "Named");

    // The plain read refuses what is over its limit, link or no link.
    std::string data = "kept";
    EXPECT_FALSE(compat::ReadPlainFileNoFollow(root / "B2.app/Contents/Info.plist", data, kLimit));
    EXPECT_TRUE(compat::ReadPlainFileNoFollow(root / "B1.app/Contents/Info.plist", data, kLimit));
    EXPECT_EQ(data.size(), kLimit);
    EXPECT_FALSE(compat::ReadPlainFileNoFollow(root / "B4.app/Contents/Info.plist", data, kLimit));
    EXPECT_TRUE(compat::ReadRegularFile(root / "B4.app/Contents/Info.plist", data, kLimit));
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

// A binary property list of `objects` (the first one its top), with
// two-byte references and four-byte offsets.
std::string BinaryPlist(const std::vector<std::string>& objects)
{
    auto bigEndian = [](std::uint64_t value, int width) {
        std::string bytes;
        for (int i = width - 1; i >= 0; --i)
            bytes.push_back(static_cast<char>(value >> (8 * i)));
        return bytes;
    };
    std::string data = "bplist00";
    std::vector<std::size_t> offsets;
    for (const std::string& object : objects) {
        offsets.push_back(data.size());
        data += object;
    }
    const std::size_t table = data.size();
    for (const std::size_t offset : offsets)
        data += bigEndian(offset, 4);
    data += std::string(6, '\0') + '\x04' + '\x02';
    return data + bigEndian(objects.size(), 8) + bigEndian(0, 8) + bigEndian(table, 8);
}

// A container object: marker (0xA0 array, 0xD0 dictionary) and references.
std::string Container(unsigned char marker, std::size_t count, const std::vector<std::uint16_t>& refs)
{
    std::string object;
    if (count < 15) {
        object.push_back(static_cast<char>(marker | count));
    } else {
        object.push_back(static_cast<char>(marker | 0xF));
        object += {'\x11', static_cast<char>(count >> 8), static_cast<char>(count)};
    }
    for (const std::uint16_t ref : refs)
        object += {static_cast<char>(ref >> 8), static_cast<char>(ref)};
    return object;
}

std::string Ascii(const std::string& text)
{
    return static_cast<char>(0x50 | text.size()) + text;
}

// libplist unfolds every reference into a copy: a list of a few hundred
// bytes that names the same array twice at each of its levels would cost a
// reader of another user's Info.plist seconds and gigabytes, a deep chain
// the square of its depth. Such lists are refused; what writers make, shared
// strings included, still reads.
TEST(PlistDictionary, BinaryListsThatUnfoldBeyondTheirSizeAreRefused)
{
    // {CFBundleName: "Named", Pad: level 1}, level i = [level i+1, level i+1].
    auto doubling = [](int levels) {
        std::vector<std::string> objects = {Container(0xD0, 2, {1, 2, 3, 4}), Ascii("CFBundleName"), Ascii("Pad"),
                                            Ascii("Named")};
        for (int i = 0; i < levels; ++i) {
            const auto next = static_cast<std::uint16_t>(objects.size() + 1);
            objects.push_back(Container(0xA0, 2, {next, next}));
        }
        objects.push_back(Ascii("x"));
        return BinaryPlist(objects);
    };
    // The same, each level naming the next once.
    auto chain = [](int levels) {
        std::vector<std::string> objects = {Container(0xD0, 2, {1, 2, 3, 4}), Ascii("CFBundleName"), Ascii("Pad"),
                                            Ascii("Named")};
        for (int i = 0; i < levels; ++i)
            objects.push_back(Container(0xA0, 1, {static_cast<std::uint16_t>(objects.size() + 1)}));
        objects.push_back(Ascii("x"));
        return BinaryPlist(objects);
    };
    // Keys and values named many times over, as writers share equal strings.
    std::vector<std::uint16_t> refs;
    for (int i = 0; i < 40; ++i)
        refs.push_back(3);
    const std::string shared =
        BinaryPlist({Container(0xD0, 3, {1, 2, 5, 3, 3, 6}), Ascii("CFBundleName"), Ascii("Other"), Ascii("Named"),
                     Ascii("x"), Ascii("List"), Container(0xA0, refs.size(), refs)});
    const std::string cycle = BinaryPlist({Container(0xD0, 2, {1, 2, 3, 4}), Ascii("CFBundleName"), Ascii("Pad"),
                                           Ascii("Named"), Container(0xA0, 1, {5}), Container(0xA0, 1, {4})});
    // What libplist's own writer makes of a list of document types that
    // repeat their roles and extensions.
    std::string written;
    {
        plist_t root = plist_new_dict();
        plist_dict_set_item(root, "CFBundleName", plist_new_string("Named"));
        plist_t types = plist_new_array();
        for (int i = 0; i < 50; ++i) {
            plist_t type = plist_new_dict();
            plist_dict_set_item(type, "CFBundleTypeRole", plist_new_string("Editor"));
            plist_t extensions = plist_new_array();
            plist_array_append_item(extensions, plist_new_string("txt"));
            plist_array_append_item(extensions, plist_new_bool(1));
            plist_dict_set_item(type, "Extensions", extensions);
            plist_array_append_item(types, type);
        }
        plist_dict_set_item(root, "CFBundleDocumentTypes", types);
        char* bytes = nullptr;
        uint32_t length = 0;
        plist_to_bin(root, &bytes, &length);
        ASSERT_NE(bytes, nullptr);
        written.assign(bytes, length);
        std::free(bytes);
        plist_free(root);
    }
    const struct Case {
        const char* name;
        std::string data;
        bool read;
    } cases[] = {
        {"written by libplist", written, true},
        {"shared strings", shared, true},
        {"a few doublings", doubling(4), true},
        {"doubling 20 levels", doubling(20), false},
        {"chain of 500", chain(500), true},
        {"chain of 9000", chain(9000), false},
        {"cycle", cycle, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<compat::PlistDictionary> dict = compat::PlistDictionary::Parse(c.data, &error);
        EXPECT_EQ(dict.has_value(), c.read) << error;
        if (dict) {
            EXPECT_EQ(dict->GetString("CFBundleName").value_or("(none)"), "Named");
        }
    }
}

}  // namespace
