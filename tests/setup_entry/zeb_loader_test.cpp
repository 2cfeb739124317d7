/*
 * Tests how ZEBLoader finds, records and opens libraries, using copies of one small test library
 * with different names, places and modes. LoadLibrary only locates a file and records it under the
 * requested name; the first GetSymbol opens it. The loader is a single shared instance, so the
 * fixture unloads it before and after a test. The first group of tests covers one library folder,
 * the refusal of files that others can write, and unloading. The second covers the search folders,
 * which are used when no library folder is set.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "setup/engine/ZEBLoader.h"
#include "tests/setup_entry/RunTools.h"

using entrytest::CopyFile;
using entrytest::TempFolder;

namespace {

using AnswerFunction = int (*)();

// getcwd allocates the buffer itself when given null and size 0, so it has to be freed here. On
// failure the text is empty, and free accepts the null.
std::string CurrentFolder()
{
    char* cwd = getcwd(nullptr, 0);
    std::string text = cwd ? cwd : "";
    free(cwd);
    return text;
}

// Gives a test an empty library folder of its own and a loader without records from earlier tests.
class SetupEntryLoader : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZEBLoader::UnloadAll();
        ASSERT_FALSE(folder.path().empty());
        ASSERT_EQ(mkdir((folder / "libraries").c_str(), 0755), 0);
        libraries = folder / "libraries";
    }
    void TearDown() override { ZEBLoader::UnloadAll(); }

    // Puts a copy of the test library into the library folder, or into another folder if one is
    // given. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
    std::string Place(const std::string& name, mode_t mode, const std::string& where = "")
    {
        const std::string path = (where.empty() ? libraries : where) + "/" + name;
        EXPECT_TRUE(CopyFile(TEST_LIBRARY, path, mode));
        return path;
    }

    // Points the shared loader at the test's library folder. After UnloadAll it has to be called
    // again, since the old pointer and its folder setting are gone.
    ZEBLoader* Loader()
    {
        ZEBLoader* loader = ZEBLoader::Instance();
        loader->SetLibraryFolder(libraries);
        return loader;
    }

    TempFolder folder;
    std::string libraries;
};

// Follows one library from locating through opening to a second load.
TEST_F(SetupEntryLoader, LocatesOpensLazilyAndCachesSymbols)
{
    Place("ZEBEngine.dylib", 0644);
    ZEBLoader* loader = Loader();
    ASSERT_TRUE(loader->LoadLibrary("ZEBEngine.dylib", ""));
    // This points at the loader's own record, so the checks below see handle, symbols and useCount
    // change without another Find.
    const ZEBLoader::LibraryInfo* info = loader->Find("ZEBEngine.dylib");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->handle, nullptr) << "locating must not open the library";
    EXPECT_EQ(info->useCount, 1);

    auto answer = reinterpret_cast<AnswerFunction>(loader->GetSymbol("ZEBEngine.dylib", "ZEBTestAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_NE(info->handle, nullptr);
    // The second lookup has to give the same address and leave a single cached symbol.
    EXPECT_EQ(loader->GetSymbol("ZEBEngine.dylib", "ZEBTestAnswer"), reinterpret_cast<void*>(answer));
    EXPECT_EQ(info->symbols.size(), 1u);

    EXPECT_EQ(loader->GetSymbol("ZEBEngine.dylib", "NoSuchEntry"), nullptr);
    EXPECT_EQ(info->symbols.count("NoSuchEntry"), 0u) << "a missing symbol is not cached";
    EXPECT_EQ(loader->GetSymbol("Unknown.dylib", "ZEBTestAnswer"), nullptr);

    // Loading a recorded name again only raises its count, from 1 to 2.
    EXPECT_TRUE(loader->LoadLibrary("ZEBEngine.dylib", ""));
    EXPECT_EQ(info->useCount, 2);
}

// The record is kept under the requested name, Engine, while its path names the file that was
// found, ZEB.dylib.
TEST_F(SetupEntryLoader, AlternativeNameIsTriedAfterTheName)
{
    Place("ZEB.dylib", 0644);
    ZEBLoader* loader = Loader();
    EXPECT_FALSE(loader->LoadLibrary("Missing.dylib", ""));
    ASSERT_TRUE(loader->LoadLibrary("Engine", "ZEB.dylib"));
    // Recorded paths have their links resolved, so the expected path must be resolved too; the
    // temporary folder may itself be reached through a link.
    char* resolved = realpath(libraries.c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    EXPECT_EQ(loader->Find("Engine")->path, std::string(resolved) + "/ZEB.dylib");
    free(resolved);
    EXPECT_NE(loader->GetSymbol("Engine", "ZEBTestOther"), nullptr);
}

TEST_F(SetupEntryLoader, OnlyTheLibraryFolderIsSearched)
{
    // Copies in the working folder and in the folder above are never taken.
    Place("VelmoZPM.dylib", 0644, folder.path());
    const std::string saved = CurrentFolder();
    // Makes the folder with the copy the working folder as well, so one copy serves for both
    // places that must not be searched.
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    ZEBLoader* loader = Loader();
    EXPECT_FALSE(loader->LoadLibrary("VelmoZPM.dylib", ""));
    ASSERT_EQ(chdir(saved.c_str()), 0);

    // Without a bundle there is no default folder at all.
    ZEBLoader::UnloadAll();
    EXPECT_EQ(ZEBLoader::Instance()->GetLibraryFolder(), ZEBLoader::DefaultLibraryFolder());
    EXPECT_TRUE(ZEBLoader::DefaultLibraryFolder().empty());
    EXPECT_FALSE(ZEBLoader::Instance()->LoadLibrary("VelmoZPM.dylib", ""));
}

// A write bit for group or others is enough for a refusal, that is, a mode with any bit of 022.
// 0664 has 020 and 0646 has 002, while 0755 has neither.
TEST_F(SetupEntryLoader, WritableLibrariesAreRefused)
{
    struct Case {
        mode_t mode;
        bool accepted;
    } cases[] = {{0644, true}, {0755, true}, {0444, true}, {0664, false}, {0646, false}, {0666, false}, {0775, false}};
    for (const Case& c : cases) {
        ZEBLoader::UnloadAll();
        // The mode appears in decimal, so 0644 gives lib420.dylib. The name differs for each row,
        // so no copy replaces an earlier one.
        const std::string name = "lib" + std::to_string(c.mode) + ".dylib";
        const std::string path = Place(name, c.mode);
        ZEBLoader* loader = Loader();
        EXPECT_EQ(loader->LoadLibrary(name, ""), c.accepted) << std::oct << c.mode;
        EXPECT_EQ(loader->GetSymbol(name, "ZEBTestAnswer") != nullptr, c.accepted) << std::oct << c.mode;
        std::string reason;
        // Asks the check directly as well, so that a difference between it and the loader would
        // show.
        EXPECT_EQ(IsTrustedLibraryFile(path, &reason), c.accepted) << reason;
    }
}

// The mode is checked again when the library is opened, not only when it is located. The record
// stays, but its handle remains null.
TEST_F(SetupEntryLoader, LibraryMadeWritableAfterLocatingIsNotOpened)
{
    const std::string path = Place("ZEBEngine.dylib", 0644);
    ZEBLoader* loader = Loader();
    ASSERT_TRUE(loader->LoadLibrary("ZEBEngine.dylib", ""));
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    EXPECT_EQ(loader->GetSymbol("ZEBEngine.dylib", "ZEBTestAnswer"), nullptr);
    EXPECT_EQ(loader->Find("ZEBEngine.dylib")->handle, nullptr);
}

// The link lies in the library folder, but the mode of the file it leads to decides.
TEST_F(SetupEntryLoader, LinkToAWritableFileIsRefused)
{
    const std::string target = Place("real.so", 0666, folder.path());
    ASSERT_EQ(symlink(target.c_str(), (libraries + "/ZEBEngine.dylib").c_str()), 0);
    EXPECT_FALSE(Loader()->LoadLibrary("ZEBEngine.dylib", ""));
}

// A second load is answered from the record, so it succeeds after the file is gone. Only opening
// needs the file, and that fails with a null symbol.
TEST_F(SetupEntryLoader, RecordedNameNeedsNoDiskAndRemovedFileGivesNullSymbol)
{
    const std::string path = Place("ZEBEngine.dylib", 0644);
    ZEBLoader* loader = Loader();
    ASSERT_TRUE(loader->LoadLibrary("ZEBEngine.dylib", ""));
    ASSERT_EQ(unlink(path.c_str()), 0);
    EXPECT_TRUE(loader->LoadLibrary("ZEBEngine.dylib", ""));
    EXPECT_EQ(loader->GetSymbol("ZEBEngine.dylib", "ZEBTestAnswer"), nullptr);
    EXPECT_NE(loader->Find("ZEBEngine.dylib"), nullptr) << "the record stays";
}

// The folder is set through a link, yet the recorded path names the real folder, so changing the
// link later does not change the record.
TEST_F(SetupEntryLoader, FolderReachedThroughALinkIsRecordedResolved)
{
    Place("ZEBEngine.dylib", 0644);
    const std::string link = folder / "via-link";
    ASSERT_EQ(symlink(libraries.c_str(), link.c_str()), 0);
    ZEBLoader* loader = ZEBLoader::Instance();
    loader->SetLibraryFolder(link);
    ASSERT_TRUE(loader->LoadLibrary("ZEBEngine.dylib", ""));
    char* resolved = realpath(libraries.c_str(), nullptr);
    EXPECT_EQ(loader->Find("ZEBEngine.dylib")->path, std::string(resolved) + "/ZEBEngine.dylib");
    free(resolved);
}

TEST_F(SetupEntryLoader, OpeningRestoresTheWorkingFolder)
{
    Place("ZEBEngine.dylib", 0644);
    const std::string before = CurrentFolder();
    ZEBLoader* loader = Loader();
    ASSERT_TRUE(loader->LoadLibrary("ZEBEngine.dylib", ""));
    // GetSymbol is the call that opens the library, so the working folder is compared only after
    // it.
    ASSERT_NE(loader->GetSymbol("ZEBEngine.dylib", "ZEBTestAnswer"), nullptr);
    EXPECT_EQ(CurrentFolder(), before);
}

TEST_F(SetupEntryLoader, UnloadAllForgetsTheLoader)
{
    ZEBLoader::UnloadAll();
    EXPECT_FALSE(ZEBLoader::Exists());
    ZEBLoader::UnloadAll();  // nothing to do
    Place("ZEBEngine.dylib", 0644);
    ZEBLoader* loader = Loader();
    ASSERT_TRUE(loader->LoadLibrary("ZEBEngine.dylib", ""));
    // Opens the library first, so that the following UnloadAll has an open handle to deal with and
    // not just a record.
    ASSERT_NE(loader->GetSymbol("ZEBEngine.dylib", "ZEBTestAnswer"), nullptr);
    ZEBLoader::UnloadAll();
    EXPECT_FALSE(ZEBLoader::Exists());
    ZEBLoader* fresh = ZEBLoader::Instance();
    EXPECT_EQ(fresh->Find("ZEBEngine.dylib"), nullptr);
}

// The search for the engine library is not repeated: even with ZEB.dylib in the folder that is now
// set, the load still fails.
TEST_F(SetupEntryLoader, EngineLibraryIsLookedForOnce)
{
    // The default folder is empty outside a bundle: not located, and a later
    // library beside it changes nothing.
    ZEBLoader* loader = ZEBLoader::Instance();
    EXPECT_FALSE(loader->engineLocated);
    Place("ZEB.dylib", 0644);
    loader->SetLibraryFolder(libraries);
    EXPECT_FALSE(loader->LoadEngineLibrary());
}

}  // namespace

namespace {

// Gives an empty text for a path that does not exist, so comparing a non-empty path with its
// resolved form also shows that it exists.
std::string Resolved(const std::string& path)
{
    char* resolved = realpath(path.c_str(), nullptr);
    std::string text = resolved ? resolved : "";
    free(resolved);
    return text;
}

// Only the first row adds a folder. The link must come after it, because it is refused as a
// repetition of the folder already added.
TEST_F(SetupEntryLoader, SearchFoldersAreResolvedOnceAndNeverWritableByOthers)
{
    ZEBLoader* loader = ZEBLoader::Instance();
    // The loader starts with default folders, so the test counts from here and not from zero.
    const size_t before = loader->GetSearchFolders().size();
    const std::string link = folder / "link-to-libraries";
    ASSERT_EQ(symlink(libraries.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir((folder / "shared").c_str(), 0777), 0);
    // mkdir applies the umask: with 022, 0777 would become 0755 and the folder would no longer be
    // writable by others. chmod sets the mode regardless of it.
    ASSERT_EQ(chmod((folder / "shared").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder / "group").c_str(), 0775), 0);
    ASSERT_EQ(chmod((folder / "group").c_str(), 0775), 0);
    struct Case {
        std::string path;
        bool added;
    } cases[] = {{libraries, true},
                 {link, false} /* the same folder */,
                 {folder / "missing", false},
                 {folder / "shared", false},
                 {folder / "group", false},
                 {"/tmp", false},
                 {"", false}};
    for (const Case& c : cases)
        EXPECT_EQ(loader->AddSearchPath(c.path), c.added) << c.path;
    ASSERT_EQ(loader->GetSearchFolders().size(), before + 1);
    EXPECT_EQ(loader->GetSearchFolders().back(), Resolved(libraries));
}

// A library folder shuts out the search folders even when the library is missing from it.
TEST_F(SetupEntryLoader, SearchFoldersServeOnlyWithoutALibraryFolder)
{
    const std::string other = folder / "other";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    Place("VelmoZPM.dylib", 0644, other);
    Place("Writable.dylib", 0666, other);
    ZEBLoader* loader = Loader();
    ASSERT_TRUE(loader->AddSearchPath(other));
    EXPECT_FALSE(loader->LoadLibrary("VelmoZPM.dylib", "")) << "the library folder alone is searched";

    loader->SetLibraryFolder("");
    ASSERT_TRUE(loader->LoadLibrary("VelmoZPM.dylib", ""));
    EXPECT_EQ(loader->Find("VelmoZPM.dylib")->folder, Resolved(other));
    EXPECT_NE(loader->GetSymbol("VelmoZPM.dylib", "ZEBTestAnswer"), nullptr);
    // Files in search folders are held to the same rule about write bits.
    EXPECT_FALSE(loader->LoadLibrary("Writable.dylib", ""));
}

TEST_F(SetupEntryLoader, SearchFolderFromAFileURL)
{
    const std::string spaced = folder / "with space%";
    ASSERT_EQ(mkdir(spaced.c_str(), 0755), 0);
    std::string escaped = spaced;
    // Moving on by 3 skips the escape just written, whose own % would otherwise be escaped again.
    // "with space%" becomes "with%20space%25".
    for (std::string::size_type at = 0; (at = escaped.find_first_of(" %", at)) != std::string::npos; at += 3)
        escaped.replace(at, 1, escaped[at] == ' ' ? "%20" : "%25");
    // Refused are another scheme, a foreign host, a missing folder, a cut-off escape and an
    // escaped null byte. The last row shows that the scheme may be in capitals, localhost counts
    // as this machine, escapes are decoded and the query is dropped.
    struct Case {
        std::string url;
        bool added;
    } cases[] = {{"http://example.com" + libraries, false},
                 {"file://elsewhere" + libraries, false},
                 {"file://" + folder.path() + "/missing", false},
                 {"file://" + folder.path() + "/with%2", false},
                 {"file://" + folder.path() + "/x%00y", false},
                 {"", false},
                 {"file://" + libraries, true},
                 {"FILE://localhost" + escaped + "?query", true}};
    for (const Case& c : cases) {
        // A new loader for each row keeps folders added by earlier rows out of the count.
        ZEBLoader::UnloadAll();
        ZEBLoader* loader = ZEBLoader::Instance();
        const size_t before = loader->GetSearchFolders().size();
        ZEBLoader::AddSearchPathFromURL(c.url, loader);
        EXPECT_EQ(loader->GetSearchFolders().size(), before + (c.added ? 1 : 0)) << c.url;
    }
    // The loader of the last row is still there, so this checks which folder that URL was decoded
    // to. The row has to stay last.
    EXPECT_EQ(ZEBLoader::Instance()->GetSearchFolders().back(), Resolved(spaced));
    ZEBLoader::AddSearchPathFromURL("file://" + libraries, nullptr);  // no loader: nothing
}

// The folder of the running program must come first among the default search folders. A buffer
// that is too small, or none, gives null.
TEST_F(SetupEntryLoader, OwnImageFolderLeadsTheDefaultSearchFolders)
{
    char buffer[1024];
    ASSERT_NE(GetOwnImageFolder(buffer, sizeof buffer), nullptr);
    // On Linux this link leads to the running program; cutting at the last slash leaves its
    // folder.
    const std::string exe = Resolved("/proc/self/exe");
    EXPECT_EQ(std::string(buffer), exe.substr(0, exe.rfind('/')));
    char tiny[4];
    EXPECT_EQ(GetOwnImageFolder(tiny, sizeof tiny), nullptr);
    EXPECT_EQ(GetOwnImageFolder(nullptr, 1024), nullptr);

    const auto& folders = ZEBLoader::Instance()->GetSearchFolders();
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders.front(), std::string(buffer));
    for (const auto& f : folders)
        EXPECT_EQ(f, Resolved(f)) << "resolved";
}

}  // namespace
