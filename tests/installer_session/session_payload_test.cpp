// One session payload record and its neighbours, built from proxy texts:
// attaching data once, the actions it takes, identity, the install state a
// plan leaves, failures passed to dependents and parents, which payloads the
// queue may attempt or repair, and the dependent-failure bookkeeping.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "setup/engine/PayloadPolicyNode.h"
#include "setup/engine/SessionPayload.h"
#include "setup/model/InstalledPayloadRecord.h"
#include "setup/platform/LogAppender.h"
#include "tests/installer_session/SessionRecordSupport.h"

using namespace session_test;

namespace {

// Keeps what a record logs so that the tests can check it. Has compares level and complete text,
// so changing one character of a message breaks the test that expects it.
class RecordingLog : public LogAppender {
public:
    void Log(int level, const std::string& text) override { entries.emplace_back(level, text); }
    bool Has(int level, const std::string& text) const
    {
        for (const auto& [l, t] : entries)
            if (l == level && t == text)
                return true;
        return false;
    }
    std::vector<std::pair<int, std::string>> entries;
};

std::unique_ptr<InstalledPayloadRecord> Installed(const std::string& code, const std::string& product, int state = 2)
{
    auto record = std::make_unique<InstalledPayloadRecord>();
    record->payloadCode = code;
    record->product = ProductVersionInfo("Suite", product, FourPartVersion("2.1.0.0"));
    record->installState = state;
    return record;
}

}  // namespace

TEST(SessionPayload, DataIsAttachedOnceAndOnlyForItsOwnCode)
{
    RecordSet set;
    RecordingLog log;
    SessionPayload* other = set.Add("{B}", "B");
    SessionPayload record("{A}", &log);
    // A refused attach stores nothing, so it doesn't use up the one chance: the matching data for
    // {A} is still accepted further down. The database data follows the same rule.
    EXPECT_FALSE(record.SetSessionData(other->GetSessionData()));
    EXPECT_TRUE(log.Has(
        2, "DW014: Session data being set for payload has wrong VelmoCode, expected {A}, session data contained {B}"));
    EXPECT_EQ(record.GetSessionData(), nullptr);

    RecordSet mine;
    SessionPayload* a = mine.Add("{A}", "A");
    EXPECT_TRUE(record.SetSessionData(a->GetSessionData()));
    EXPECT_FALSE(record.SetSessionData(a->GetSessionData()));
    EXPECT_TRUE(log.Has(2, "DW014: Session data already initialized for payload {A}"));

    auto pdb = Installed("{A}", "A");
    auto wrong = Installed("{Z}", "Z");
    EXPECT_FALSE(record.SetPDBData(wrong.get()));
    EXPECT_TRUE(
        log.Has(2, "DW014: PDB data being set for payload has wrong VelmoCode, expected {A}, PDB data contained {Z}"));
    EXPECT_TRUE(record.SetPDBData(pdb.get()));
    EXPECT_FALSE(record.SetPDBData(pdb.get()));
    EXPECT_TRUE(log.Has(2, "DW014: PDB data already initialized for payload  {A}"));
    EXPECT_EQ(record.GetPDBData(), pdb.get());
}

TEST(SessionPayload, ActionsOutsideTheFourItTakesAreRefused)
{
    RecordSet set;
    RecordingLog log;
    SessionPayload* bare = set.AddRecord("{BARE}");
    bare->SetAction(2);
    EXPECT_EQ(bare->GetAction(), 4) << "no session data: ignored";

    // The data is built by hand here so that the record can be given the recording log. The record
    // is handed a pointer to the local data object, which is declared first and so destroyed last.
    auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
    ASSERT_TRUE(proxy->LoadFromString(ProxyText("{A}", "A")));
    InstallerPayload data("{A}", std::make_shared<PayloadAccessor>(proxy, PayloadMediaSource()));
    SessionPayload record("{A}", &log);
    ASSERT_TRUE(record.SetSessionData(&data));
    // The rows share one record and must run in this order, since kept is the last accepted
    // action: 3 is refused and leaves 2, 5 leaves 0, and 9 and -1 leave 1.
    const struct {
        int action;
        int kept;
        const char* refusal;  // null: stored
    } cases[] = {
        {2, 2, nullptr},
        {3, 2, "DW015: Invalid installer action \"donotinstall\" for {A}"},
        {0, 0, nullptr},
        {5, 0, "DW015: Invalid installer action \"configdbonly\" for {A}"},
        {1, 1, nullptr},
        {9, 1, "DW015: Invalid installer action \"install\" for {A}"},
        {-1, 1, "DW015: Invalid installer action \"install\" for {A}"},
        {4, 4, nullptr},
    };
    for (const auto& c : cases) {
        log.entries.clear();
        record.SetAction(c.action);
        EXPECT_EQ(record.GetAction(), c.kept) << c.action;
        if (c.refusal)
            EXPECT_TRUE(log.Has(2, c.refusal)) << c.action;
        else
            EXPECT_TRUE(log.entries.empty()) << c.action;
    }
}

TEST(SessionPayload, IdentityComesFromTheSourceElseFromTheDatabase)
{
    RecordSet set;
    SessionPayload* onSource = set.Add("{A}", "Alpha");
    SessionPayload* onlyInstalled = set.AddRecord("{OLD}");
    EXPECT_EQ(onlyInstalled->GetProductName(), "");
    // Code, name and version are joined by single spaces, so two empty parts leave two trailing
    // spaces. The text is kept after the first call; asking before data is attached fixes it in
    // this short form.
    EXPECT_EQ(onlyInstalled->GetDescription(), "{OLD}  ") << "built once, even when empty";
    auto pdb = Installed("{OLD}", "Old thing");
    ASSERT_TRUE(onlyInstalled->SetPDBData(pdb.get()));
    EXPECT_EQ(onlyInstalled->GetFamily(), "Suite");
    EXPECT_EQ(onlyInstalled->GetProductName(), "Old thing");
    EXPECT_EQ(onlyInstalled->GetVersionText(), "2.1.0.0");
    EXPECT_EQ(onSource->GetDescription(), "{A} Alpha 1.0.0.0");
    auto mine = Installed("{A}", "Installed name");
    ASSERT_TRUE(onSource->SetPDBData(mine.get()));
    EXPECT_EQ(onSource->GetProductName(), "Alpha") << "the source wins";
    EXPECT_FALSE(onlyInstalled->IsExtension());
    EXPECT_FALSE(onlyInstalled->IsPatch()) << "classification needs session data";
}

TEST(SessionPayload, ARemovedPayloadStaysWhileSomethingThatNeedsItStays)
{
    RecordSet set;
    SessionPayload* lib = set.Add("{LIB}", "Lib");
    SessionPayload* app1 = set.Add("{APP1}", "App1", {Dependency("Required", "Lib")});
    SessionPayload* app2 = set.Add("{APP2}", "App2", {Dependency("Recommended", "Lib")});
    // Dependencies name products, not records. Link comes after the last Add so that Lib, App1 and
    // App2 exist when the names are tied to them.
    set.Link();
    auto installedLib = Installed("{LIB}", "Lib");
    auto installedApp2 = Installed("{APP2}", "App2");
    ASSERT_TRUE(lib->SetPDBData(installedLib.get()));
    ASSERT_TRUE(app2->SetPDBData(installedApp2.get()));

    // With all three set to action 2, remove, nothing that needs Lib remains and its state becomes
    // 0. App1 has no database record, so it counts as absent already.
    lib->SetAction(2);
    app1->SetAction(2);
    app2->SetAction(2);
    EXPECT_EQ(lib->GetResultingInstallState(), 0);
    // App2 keeps its installed state 2 under action 4, and that holds Lib at 2 against its own
    // remove action. A Recommended dependency is enough for this.
    app2->SetAction(4);  // left alone, installed
    EXPECT_EQ(lib->GetResultingInstallState(), 2);
    app2->SetAction(2);
    app1->SetAction(0);
    EXPECT_EQ(lib->GetResultingInstallState(), 2);
    EXPECT_EQ(app2->GetResultingInstallState(), 0) << "nothing depends on it";
    lib->SetAction(4);
    EXPECT_EQ(lib->GetResultingInstallState(), 2) << "none keeps the recorded state";

    // Upgraded by another record: the upgrader's state stands for it.
    SessionPayload* old = set.AddRecord("{OLDER}");
    old->SetUpgradedBy(old);
    EXPECT_EQ(old->GetUpgradedBy(), nullptr) << "never its own upgrader";
    // old has neither session nor database data, so the 2 read below can come only from lib.
    old->SetUpgradedBy(lib);
    EXPECT_EQ(old->GetInstallState(), 2);
    EXPECT_TRUE(old->IsInstalled());
}

TEST(SessionPayload, AFailingLanguagePackFailsItsProductAndWhatNeedsThat)
{
    // A failed pack reaches its product as a status of its own kind, while a cancel is passed on
    // unchanged.
    const struct {
        int status;
        int parentStatus;
    } cases[] = {{kOperationFailed, kOperationLanguagePackFailed}, {kOperationCancelled, kOperationCancelled}};
    for (const auto& c : cases) {
        RecordSet set;
        SessionPayload* product = set.Add("{P}", "Prod");
        SessionPayload* pack = set.Add("{FR}", "French", {}, Extends("langPack", "Prod", "{P}"));
        SessionPayload* critical = set.Add("{C}", "C", {Dependency("Critical", "Prod")});
        SessionPayload* required = set.Add("{R}", "R", {Dependency("Required", "Prod")});
        SessionPayload* recommended = set.Add("{M}", "M", {Dependency("Recommended", "Prod")});
        set.Link();
        pack->SetAction(0);
        OperationResult result;
        result.status = c.status;
        result.message = "did not go";
        // One call sets off the whole chain: the pack stores its result, its extension parent gets
        // one derived from it, and the parent is then entered as failed in those that depend on
        // it, in the list that matches their relationship. Of these, a critical entry blocks the
        // attempt and a required one doesn't.
        pack->SetOperationResult(&result);
        ASSERT_NE(pack->GetOperationResult(), nullptr);
        EXPECT_EQ(pack->GetOperationResult()->message, "did not go");
        ASSERT_NE(product->GetOperationResult(), nullptr);
        EXPECT_EQ(product->GetOperationResult()->status, c.parentStatus);
        EXPECT_EQ(critical->GetFailedCritical(), std::vector<SessionPayload*>{product});
        EXPECT_EQ(required->GetFailedRequired(), std::vector<SessionPayload*>{product});
        EXPECT_EQ(recommended->GetFailedRecommended(), std::vector<SessionPayload*>{product});
        EXPECT_FALSE(critical->CanAttemptOperation());
        EXPECT_TRUE(required->CanAttemptOperation());
        pack->SetOperationResult(nullptr);
        EXPECT_EQ(pack->GetOperationResult(), nullptr);
    }
    // A success passes nothing on.
    RecordSet set;
    SessionPayload* product = set.Add("{P}", "Prod");
    SessionPayload* pack = set.Add("{FR}", "French", {}, Extends("langPack", "Prod", "{P}"));
    set.Link();
    pack->SetAction(0);
    OperationResult done;
    done.status = kOperationSuccessRestart;
    pack->SetOperationResult(&done);
    EXPECT_EQ(product->GetOperationResult(), nullptr);
}

TEST(SessionPayload, WhichPayloadsTheQueueMayAttempt)
{
    RecordSet set;
    SessionPayload* free = set.Add("{FREE}", "Free");
    SessionPayload* lib = set.Add("{LIB}", "Lib");
    SessionPayload* user = set.Add("{USER}", "User", {Dependency("Required", "Lib")});
    set.Link();
    EXPECT_TRUE(free->CanAttemptOperation()) << "nothing depends on it";
    // lib has no policy node yet and is judged as in an install run, where a payload whose one
    // dependent does nothing has no reason to be attempted.
    user->SetAction(4);
    EXPECT_FALSE(lib->CanAttemptOperation()) << "its only dependent does nothing, install run";
    lib->SetPolicyNode(std::make_unique<PayloadPolicyNode>(lib));
    lib->GetPolicyNode()->SetInstallMode(kPolicyModeRemove);
    EXPECT_TRUE(lib->CanAttemptOperation()) << "remove run";
    lib->GetPolicyNode()->SetInstallMode(kPolicyModeInstall);
    user->SetAction(0);
    EXPECT_TRUE(lib->CanAttemptOperation()) << "its dependent is being installed";
    SessionPayload* broken = set.AddRecord("{BROKEN}");
    // user still has action 0, which was enough a moment ago, so the refusal shows that a failed
    // critical dependency outweighs a dependent that installs.
    lib->RecordFailedDependency(broken, kDependencyCritical);
    EXPECT_FALSE(lib->CanAttemptOperation()) << "its own critical dependency failed";

    RecordingLog log;
    SessionPayload stray("{X}", &log);
    // The patch relationship has no failure list here. It is logged at level 1 and dropped,
    // leaving the three lists empty.
    stray.RecordFailedDependency(broken, kDependencyPatch);
    EXPECT_TRUE(log.Has(1, "DW015: Unknown dependency type."));
    EXPECT_TRUE(stray.GetFailedCritical().empty() && stray.GetFailedRequired().empty() &&
                stray.GetFailedRecommended().empty());
}

TEST(SessionPayload, DependentFailuresAreFiledByTheDriversRelationship)
{
    RecordSet set;
    SessionPayload* lib = set.Add("{LIB}", "Lib");
    SessionPayload* extra = set.Add("{EXTRA}", "Extra");
    SessionPayload* stranger = set.Add("{S}", "Stranger");
    // Extra stands before Lib so that looking for Lib has to pass a dependency that doesn't match.
    // That yields the level 5 lines for Extra before Lib is found as Critical.
    SessionPayload* driver =
        set.Add("{D}", "Driver", {Dependency("Recommended", "Extra"), Dependency("Critical", "Lib")});
    SessionPayload* plain = set.Add("{PLAIN}", "Plain");
    set.Link();
    RecordingLog log;
    SessionPayload handed("{H}", &log);

    // The first argument is the payload that failed, the second the one whose dependency list
    // gives the relationship. handed has no dependencies itself; lib lands in its critical list
    // because driver needs Lib critically.
    EXPECT_TRUE(handed.SetDependentOperationFailure(lib, driver));
    EXPECT_EQ(handed.GetFailedCritical(), std::vector<SessionPayload*>{lib});
    EXPECT_TRUE(log.Has(5, "Dependency length: 2"));
    EXPECT_TRUE(log.Has(5, "Testing dependency: Extra with relationship Recommended"));
    EXPECT_TRUE(log.Has(5, "Doesn't satisfy:Extra"));
    EXPECT_TRUE(handed.SetDependentOperationFailure(extra, driver));
    EXPECT_EQ(handed.GetFailedRecommended(), std::vector<SessionPayload*>{extra});

    log.entries.clear();
    // A driver whose list lacks the failed payload is refused, while one with no dependencies at
    // all, plain, is accepted.
    EXPECT_FALSE(handed.SetDependentOperationFailure(stranger, driver));
    EXPECT_TRUE(log.Has(1, "DW015: Attempt to set dependent operation result for payload that does not require it"));
    EXPECT_TRUE(handed.SetDependentOperationFailure(stranger, plain)) << "a driver without dependencies";
}

TEST(SessionPayload, RepairWaitsForTheTopLevelPayloadThatInstalls)
{
    RecordSet set;
    SessionPayload* lib = set.Add("{LIB}", "Lib");
    set.Add("{MID}", "Mid", {Dependency("Required", "Lib")});
    SessionPayload* top = set.Add("{TOP}", "Top", {Dependency("Critical", "Mid")});
    set.Add("{PATCH}", "Patch", {}, Extends("patch", "Lib", "{LIB}"));
    set.Link();
    // The walk goes from Lib through Mid to Top. Mid is left out since Top depends on it, and the
    // patch is left out because extending Lib isn't a dependency on it.
    EXPECT_EQ(lib->GetTopLevelDependents(), (SessionPayloadSet{top}));
    // The record itself, not null, stands for no patch, so a caller compares the answer with the
    // record it asked.
    EXPECT_EQ(lib->GetInstalledPatch(), lib) << "no installed patch";
    EXPECT_TRUE(lib->CanRepair());

    RecordSet again;  // the patch is installed: a fresh set, since the answer is kept
    SessionPayload* lib2 = again.Add("{LIB}", "Lib");
    again.Add("{MID}", "Mid", {Dependency("Required", "Lib")});
    SessionPayload* top2 = again.Add("{TOP}", "Top", {Dependency("Critical", "Mid")});
    SessionPayload* patch2 = again.Add("{PATCH}", "Patch", {}, Extends("patch", "Lib", "{LIB}"));
    again.Link();
    auto installedPatch = Installed("{PATCH}", "Patch");
    ASSERT_TRUE(patch2->SetPDBData(installedPatch.get()));
    EXPECT_EQ(lib2->GetInstalledPatch(), patch2);
    EXPECT_TRUE(lib2->CanRepair()) << "nothing installs above it";
    // Two things together stop the repair: an installed patch on lib2 and a top-level dependent
    // with action 0. The patch alone didn't, as the check before shows, and marking it obsoleted
    // lifts the block while top2 still installs.
    top2->SetAction(0);
    EXPECT_FALSE(lib2->CanRepair());
    patch2->obsoleted = true;
    EXPECT_TRUE(lib2->CanRepair()) << "an upgraded patch goes anyway";
}

TEST(SessionPayload, LanguagesAreAskedOfTheSourceOnly)
{
    RecordSet set;
    SessionPayload* product = set.Add("{P}", "Prod", {}, Languages({"en_US", "de_DE"}));
    SessionPayload* neutral = set.Add("{N}", "Neutral", {}, Languages({}, true));
    SessionPayload* bare = set.AddRecord("{B}");
    EXPECT_TRUE(product->SupportsLanguage("de_DE"));
    EXPECT_FALSE(product->SupportsLanguage("fr_FR")) << "no session with language packs";
    EXPECT_TRUE(neutral->SupportsLanguage("ja_JP"));
    EXPECT_FALSE(bare->SupportsLanguage("en_US"));
    auto installed = Installed("{B}", "B");
    installed->installedLanguages = "en_US,fr_FR";
    ASSERT_TRUE(bare->SetPDBData(installed.get()));
    EXPECT_EQ(bare->GetInstalledLanguages(), "en_US,fr_FR");
}

TEST(SessionPayload, ExtensionParentCyclesEndEveryWalk)
{
    RecordSet set;
    // Each record is the other's extension parent, so a walk upward that didn't stop itself would
    // go round without end.
    SessionPayload* x = set.Add("{X}", "X", {}, Extends("langPack", "Y", "{Y}"));
    SessionPayload* y = set.Add("{Y}", "Y", {}, Extends("langPack", "X", "{X}"));
    set.Link();
    ASSERT_EQ(x->GetExtensionParent(), y);
    ASSERT_EQ(y->GetExtensionParent(), x);
    x->SetAction(0);
    y->SetAction(1);
    OperationResult failed;
    failed.status = kOperationFailed;
    x->SetOperationResult(&failed);  // each fails the other, a bounded number of times
    ASSERT_NE(y->GetOperationResult(), nullptr);
    EXPECT_EQ(y->GetOperationResult()->status, kOperationLanguagePackFailed);
    EXPECT_TRUE(x->CanRepair());
    EXPECT_FALSE(x->ShouldCache());
    std::string folder;
    EXPECT_FALSE(x->GetInstalledInstallDir(folder));
    // SetUpgradedBy turns away a record that names itself, but a loop of two is caught when the
    // chain is read. With neither record in the database the answer is 0.
    x->SetUpgradedBy(y);
    y->SetUpgradedBy(x);
    EXPECT_EQ(x->GetInstallState(), 0) << "an upgrade chain that comes back on itself";
    EXPECT_EQ(x->GetResultingInstallState(), 2);
}
