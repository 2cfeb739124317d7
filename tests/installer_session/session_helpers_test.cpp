// The session's small helpers: the hook property table's layout, C-string
// arrays, the fixed locale list, the uninstall data paths, install-path
// checks on real folders, and installed-state queries on a real payload
// database (upgrades recorded either way).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "setup/engine/SessionHelpers.h"
#include "setup/model/PDB.h"
#include "setup/model/PayloadVersions.h"
#include "tests/payload_session/InstallSourceFixture.h"

using payload_session_test::PrivateRoot;

TEST(SessionHelpers, HookPropertyArrayLayout)
{
    EXPECT_EQ(BuildHookPropertyArray({}), nullptr) << "an empty map gives no table, not a lone end pair";

    // A std::map sorts by byte value, capitals before small letters, so the walk below meets
    // INSTALLDIR, VelmoCode, a key, empty. The initializer uses another order, so a table in
    // insertion order would fail.
    const std::map<std::string, std::string> properties{
        {"VelmoCode", "{A}"}, {"INSTALLDIR", "/Applications/Prod"}, {"empty", ""}, {"a key", "with\nlines"}};
    CustomHookPropertyTable table = BuildHookPropertyArray(properties);
    ASSERT_NE(table, nullptr);
    std::size_t i = 0;
    std::set<const char*> buffers;
    for (const auto& [key, value] : properties) {
        ASSERT_NE(table[i][0], nullptr);
        ASSERT_NE(table[i][1], nullptr);
        EXPECT_STREQ(table[i][0], key.c_str()) << "key order";
        EXPECT_STREQ(table[i][1], value.c_str());
        EXPECT_NE(table[i][0], key.c_str()) << "copied, not borrowed";
        buffers.insert(table[i][0]);
        buffers.insert(table[i][1]);
        ++i;
    }
    EXPECT_EQ(table[i][0], nullptr);
    EXPECT_EQ(table[i][1], nullptr);
    EXPECT_EQ(buffers.size(), 2 * properties.size()) << "every text has its own buffer";
    FreeHookPropertyArray(table);
    // Freeing null has to work because an empty map yields null; callers can then free whatever
    // they were given without a test.
    FreeHookPropertyArray(nullptr);
}

TEST(SessionHelpers, CStringArrays)
{
    // The null pointer ends the array; the empty string before it is an ordinary element. Both
    // converters return the number of elements read, so the set version returns 4 although the
    // repeated b leaves three members.
    const char* const strings[] = {"b", "a", "b", "", nullptr};
    std::set<std::string> set{"stale"};
    EXPECT_EQ(CStringArrayToSet(strings, set), 4);
    EXPECT_EQ(set, (std::set<std::string>{"", "a", "b"}));
    std::vector<std::string> vector{"stale"};
    EXPECT_EQ(CStringArrayToVector(strings, vector), 4);
    EXPECT_EQ(vector, (std::vector<std::string>{"b", "a", "b", ""}));
    EXPECT_EQ(CStringArrayToVector(nullptr, vector), 0);
    EXPECT_TRUE(vector.empty());
    EXPECT_EQ(CStringArrayToSet(nullptr, set), 0);
    EXPECT_TRUE(set.empty());
}

TEST(SessionHelpers, DefaultLanguageList)
{
    std::set<std::string> languages{"xx_XX"};
    GetDefaultLanguageList(languages);
    EXPECT_EQ(languages.size(), 58u);
    EXPECT_EQ(languages.count("xx_XX"), 0u);
    const std::vector<std::string>& ordered = DefaultLanguageCodes();
    ASSERT_EQ(ordered.size(), 58u);
    EXPECT_EQ(ordered.front(), "en_US");
    EXPECT_EQ(ordered[19], "fr_CA");
    EXPECT_EQ(ordered.back(), "en_MX");
}

TEST(SessionHelpers, UninstallDataPaths)
{
    // The path helpers take no root argument, yet their results are expected under root.Path(), so
    // this object must be alive before they are called.
    PrivateRoot root;
    const std::string common = root.Path() + "/Library/Application Support/Velmo/Uninstall";
    EXPECT_EQ(GetCommonUninstallFolder().GetString(), common);
    EXPECT_EQ(GetPayloadUninstallDataPath("{C0DE}").GetString(), common + "/{C0DE}.data");
}

TEST(SessionHelpers, InstallPathChecks)
{
    PrivateRoot root;
    const std::string folder = root.Path() + "/Applications";
    payload_session_test::fs::create_directories(folder);
    // The return value is true in each row, bad paths included, so a caller must read usable to
    // learn whether the path will do. The last row shows that usable doesn't require the folder to
    // exist.
    const struct {
        std::string path;
        bool result;
        int limits;
        bool usable;
        bool exists;
    } cases[] = {
        {"relative/path", true, 3, false, false},
        {"", true, 3, false, false},
        {"/" + std::string(300, 'x'), true, 2, false, false},
        {folder, true, 0, true, true},
        {folder + "/not/yet", true, 0, true, false},
    };
    for (const auto& c : cases) {
        PathCheckResult check;
        EXPECT_EQ(CheckInstallPath(c.path, check), c.result) << c.path;
        EXPECT_EQ(check.limitsResult, c.limits) << c.path;
        EXPECT_EQ(check.usable, c.usable) << c.path;
        EXPECT_EQ(check.exists, c.exists) << c.path;
        if (c.usable) {
            EXPECT_FALSE(check.mountPoint.empty()) << c.path;
            EXPECT_FALSE(check.fileSystemType.empty()) << c.path;
            EXPECT_FALSE(check.isVolumeRoot) << c.path;
        } else {
            EXPECT_TRUE(check.mountPoint.empty()) << "left untouched";
        }
    }
    PathCheckResult rootCheck;
    ASSERT_TRUE(CheckInstallPath("/", rootCheck));
    EXPECT_TRUE(rootCheck.isVolumeRoot);
    EXPECT_EQ(rootCheck.mountPoint, "/");
}

TEST(SessionHelpers, InstalledStateFromThePayloadDatabase)
{
    PrivateRoot root;
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    // ASSERT inside a lambda leaves just the lambda, so after a failed insert the test goes on
    // with a missing row.
    auto add = [pdb](const char* code, int state) {
        ASSERT_EQ(PDBAddPayload(pdb, code, "Suite", code, "1.0", "s", nullptr, nullptr), kSqlOk);
        ASSERT_EQ(PDBUpdateInstallState(pdb, code, state), kSqlOk);
    };
    add("{ON}", 2);
    add("{OFF}", 0);
    add("{NEW}", 2);
    add("{NEXT}", 2);
    add("{DECLARES}", 2);
    ASSERT_EQ(PDBAddUpgradedPayload(pdb, "{GONE}", "{NEW}"), kSqlOk);  // recorded upgrade of a code now without a row
    ASSERT_EQ(PDBAddUpgradedPayload(pdb, "{ON}", "{NEXT}"), kSqlOk);   // an installed payload upgraded since
    // The other way of recording an upgrade: the newer payload carries a dependency that names the
    // old code, and no upgraded-payload row is added. {FORMER} has no row of its own.
    ASSERT_EQ(PDBAddDependency(pdb, "{DECLARES}", kDependencyUpgrades, "{FORMER}"), kSqlOk);
    ASSERT_EQ(PDBCommit(pdb), kSqlOk);

    // {OFF} has a row with state 0 and is the one code here that returns false; a code with no row
    // returns true. recorded follows the payload's own row, while installed also looks at
    // upgrades: {ON} is recorded but replaced, so installed is false and latest becomes {NEXT};
    // {GONE} isn't recorded, yet installed is true through {NEW}.
    const struct {
        const char* code;
        bool result;
        bool recorded;
        bool installed;
        const char* latest;
    } cases[] = {
        {"{NEVER}", true, false, false, "{NEVER}"}, {"{OFF}", false, false, false, "{OFF}"},
        {"{NEW}", true, true, true, "{NEW}"},       {"{ON}", true, true, false, "{NEXT}"},
        {"{GONE}", true, false, true, "{NEW}"},     {"{FORMER}", true, false, true, "{DECLARES}"},
    };
    for (const auto& c : cases) {
        // Both flags start true so that a false answer proves the call wrote them.
        bool recorded = true, installed = true;
        std::string latest = c.code;
        EXPECT_EQ(GetPayloadInstallState(c.code, recorded, installed, latest, pdb), c.result) << c.code;
        EXPECT_EQ(recorded, c.recorded) << c.code;
        EXPECT_EQ(installed, c.installed) << c.code;
        EXPECT_EQ(latest, c.latest) << c.code;
    }
    bool recorded = true, installed = true;
    std::string latest;
    EXPECT_FALSE(GetPayloadInstallState("", recorded, installed, latest, pdb));
    EXPECT_FALSE(recorded || installed);
    PDBClose(pdb);

    // QueryPayloadInstalled gets no handle, so it depends on the rows committed above. The
    // expected answers run false, true, false from a start of true, so a call that left the flag
    // alone would be caught. {ON} counts as installed here although an upgrade replaced it.
    bool query = true;
    EXPECT_TRUE(QueryPayloadInstalled("{NEVER}", query));
    EXPECT_FALSE(query) << "not in the database";
    EXPECT_TRUE(QueryPayloadInstalled("{ON}", query));
    EXPECT_TRUE(query);
    EXPECT_TRUE(QueryPayloadInstalled("{OFF}", query));
    EXPECT_FALSE(query);
}
