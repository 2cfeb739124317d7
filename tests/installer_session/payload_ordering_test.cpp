// The install order: dependencies before dependents, upgraded payloads
// first and their run reversed, extensions grouped at their parents, the
// install-time tie of two extensions, and a randomised check that ordering
// any set of records, however contradictory the comparison gets, ends with
// every record exactly once.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "setup/engine/PayloadOrdering.h"
#include "tests/installer_session/SessionRecordSupport.h"

using namespace session_test;
using Texts = std::vector<std::string>;

namespace {

Texts Ordered(const std::vector<SessionPayload*>& input, bool reverseAll = false)
{
    std::vector<SessionPayload*> output{nullptr};  // cleared first
    OrderPayloadList(input, output, reverseAll);
    return Codes(output);
}

}  // namespace

TEST(PayloadOrdering, EmptyAndSingleInputs)
{
    EXPECT_TRUE(Ordered({}).empty());
    RecordSet set;
    set.Add("{A}", "A");
    EXPECT_EQ(Ordered(set.All()), Texts{"{A}"});
    EXPECT_EQ(Ordered(set.All(), true), Texts{"{A}"});
}

TEST(PayloadOrdering, DependenciesComeBeforeWhatNeedsThem)
{
    const struct {
        const char* label;
        Texts order;  // input order of {A} {B} {C}
        Texts expected;
        Texts reversed;
    } cases[] = {
        {"input already ordered", {"{A}", "{B}", "{C}"}, {"{A}", "{B}", "{C}"}, {"{C}", "{B}", "{A}"}},
        {"input backwards", {"{C}", "{B}", "{A}"}, {"{A}", "{B}", "{C}"}, {"{C}", "{B}", "{A}"}},
        {"input mixed", {"{B}", "{C}", "{A}"}, {"{A}", "{B}", "{C}"}, {"{C}", "{B}", "{A}"}},
    };
    for (const auto& c : cases) {
        RecordSet set;
        // C requires B, B requires A: A has depth 2, B depth 1, C depth 0.
        set.Add("{A}", "Alpha");
        set.Add("{B}", "Beta", {Dependency("Required", "Alpha")});
        set.Add("{C}", "Gamma", {Dependency("Required", "Beta")});
        set.Link();
        std::vector<SessionPayload*> input;
        for (const std::string& code : c.order)
            input.push_back(set[code]);
        EXPECT_EQ(Ordered(input), c.expected) << c.label;
        EXPECT_EQ(Ordered(input, true), c.reversed) << c.label;
        EXPECT_EQ(set["{A}"]->GetDepth(), 2);
        EXPECT_EQ(set["{C}"]->GetDepth(), 0);
    }
}

TEST(PayloadOrdering, CriticalReferencedAndSimplerPayloadsFirst)
{
    RecordSet set;
    // Same depth (1) for {CRIT} and {REQ}; the critical one goes first.
    set.Add("{REQ}", "Aaa");
    set.Add("{CRIT}", "Zzz");
    set.Add("{TOP}", "Top", {Dependency("Required", "Aaa"), Dependency("Critical", "Zzz")});
    // {POP} is needed by two recommended-only users, {ONE} by one: the more
    // referenced first, whatever the names say.
    set.Add("{ONE}", "A-one");
    set.Add("{POP}", "Z-pop");
    set.Add("{U1}", "U1", {Dependency("Recommended", "Z-pop")});
    set.Add("{U2}", "U2", {Dependency("Recommended", "Z-pop"), Dependency("Recommended", "A-one")});
    set.Link();
    EXPECT_EQ(set["{CRIT}"]->GetCriticality(), 4);
    EXPECT_EQ(set["{REQ}"]->GetCriticality(), 3);
    EXPECT_LT(ComparePayloads(set["{CRIT}"], set["{REQ}"]), 0);
    EXPECT_GT(ComparePayloads(set["{REQ}"], set["{CRIT}"]), 0);
    EXPECT_LT(ComparePayloads(set["{POP}"], set["{ONE}"]), 0);
    // Equal depth, criticality and references: fewer requirements first.
    EXPECT_LT(ComparePayloads(set["{U1}"], set["{U2}"]), 0);
    const Texts order = Ordered(set.All());
    const auto at = [&order](const std::string& code) {
        return std::find(order.begin(), order.end(), code) - order.begin();
    };
    EXPECT_LT(at("{CRIT}"), at("{REQ}"));
    EXPECT_LT(at("{POP}"), at("{ONE}"));
    EXPECT_LT(at("{REQ}"), at("{TOP}"));
}

TEST(PayloadOrdering, UpgradedPayloadsLeadAndTheirRunIsReversed)
{
    RecordSet set;
    set.Add("{NEW}", "New");
    set.Add("{OLD1}", "Old one");
    set.Add("{OLD2}", "Old two");
    set.Link();
    set["{OLD1}"]->obsoleted = true;
    set["{OLD2}"]->obsoleted = true;
    // Sorted: OLD1, OLD2 (by name), NEW; the leading run comes out reversed.
    EXPECT_EQ(Ordered(set.All()), (Texts{"{OLD2}", "{OLD1}", "{NEW}"}));
    EXPECT_EQ(Ordered(set.All(), true), (Texts{"{NEW}", "{OLD2}", "{OLD1}"}));
}

TEST(PayloadOrdering, ExtensionsStandNextToTheirParent)
{
    RecordSet set;
    set.Add("{P}", "Product", {}, "");
    set.Add("{Q}", "Another", {}, "");
    set.Add("{LANG}", "Lang", {}, Extends("langPack", "Product", "{P}"));
    set.Add("{PATCH}", "Patch", {}, Extends("patch", "Product", "{P}"));
    set.Add("{QLANG}", "QLang", {}, Extends("langPack", "Another", "{Q}"));
    set.Link();
    set["{PATCH}"]->patchRemoval = true;
    // {Q} sorts before {P} by name; every extension sorts after the plain
    // payloads, but each lands beside its parent: the patch being removed
    // just before it, the others just after.
    const Texts order = Ordered(set.All());
    EXPECT_EQ(order, (Texts{"{Q}", "{QLANG}", "{PATCH}", "{P}", "{LANG}"}));
}

TEST(PayloadOrdering, ExtensionsOfOneParentAreOrderedByInstallTimeOnly)
{
    RecordSet set;
    set.Add("{P}", "Product");
    SessionPayload* a = set.Add("{E1}", "Zeta", {}, Extends("langPack", "Product", "{P}"));
    SessionPayload* b = set.Add("{E2}", "Alpha", {}, Extends("langPack", "Product", "{P}"));
    set.Link();
    a->GetSessionData()->installTime = 100;
    b->GetSessionData()->installTime = 200;
    EXPECT_LT(ComparePayloads(a, b), 0);
    EXPECT_GT(ComparePayloads(b, a), 0);
    b->GetSessionData()->installTime = 100;
    EXPECT_EQ(ComparePayloads(a, b), 0) << "equal times leave them unordered, names are not asked";
    EXPECT_EQ(ComparePayloads(b, a), 0);
}

TEST(PayloadOrdering, RecordsWithoutSessionDataAreNeitherExtensionsNorOnLaterVolumes)
{
    RecordSet set;
    SessionPayload* installed = set.AddRecord("{GONE}");
    SessionPayload* plain = set.Add("{HERE}", "Here");
    SessionPayload* extension = set.Add("{EXT}", "Ext", {}, Extends("langPack", "Here", "{HERE}"));
    set.Link();
    EXPECT_FALSE(installed->IsExtension());
    EXPECT_LT(ComparePayloads(installed, extension), 0);
    // Both plain, same depth and counts, volume 0: the empty name sorts first.
    EXPECT_LT(ComparePayloads(installed, plain), 0);
    EXPECT_EQ(ComparePayloads(plain, plain), 0);
}

TEST(PayloadOrdering, ExtensionParentsThatExtendEachOtherDoNotRecurseForever)
{
    RecordSet set;
    set.Add("{X}", "X", {}, Extends("langPack", "Y", "{Y}"));
    set.Add("{Y}", "Y", {}, Extends("langPack", "X", "{X}"));
    set.Add("{A}", "A", {}, Extends("langPack", "X", "{X}"));
    set.Add("{B}", "B", {}, Extends("langPack", "Y", "{Y}"));
    set.Link();
    // A's parent X and B's parent Y are compared through their own parents,
    // which lead back to each other.
    (void)ComparePayloads(set["{A}"], set["{B}"]);
    const Texts order = Ordered(set.All());
    Texts sorted = order;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (Texts{"{A}", "{B}", "{X}", "{Y}"}));
}

TEST(PayloadOrdering, AnySetOfRecordsComesOutWholeAndOnce)
{
    std::mt19937 random(20261217);
    const char* const types[] = {"Required", "Critical", "Recommended"};
    for (int round = 0; round < 150; ++round) {
        RecordSet set;
        const int count = 1 + static_cast<int>(random() % 60);
        auto name = [](int i) { return "P" + std::to_string(i); };
        for (int i = 0; i < count; ++i) {
            std::vector<std::string> dependencies;
            // Any record may depend on any other, itself included: cycles welcome.
            const int wanted = static_cast<int>(random() % 4);
            for (int d = 0; d < wanted; ++d)
                dependencies.push_back(Dependency(types[random() % 3], name(static_cast<int>(random() % count))));
            std::string extra;
            if (random() % 3 == 0) {
                const int parent = static_cast<int>(random() % count);
                extra = Extends(random() % 2 ? "patch" : "langPack", name(parent), "{" + name(parent) + "}");
            }
            // Few distinct product names so that many records tie.
            SessionPayload* record = set.Add("{" + name(i) + "}", name(i), dependencies, extra);
            record->GetSessionData()->installTime = static_cast<int>(random() % 3);
            record->obsoleted = random() % 5 == 0;
            record->patchRemoval = random() % 4 == 0;
        }
        set.Link();
        std::vector<SessionPayload*> input = set.All();
        std::shuffle(input.begin(), input.end(), random);
        for (bool reverseAll : {false, true}) {
            std::vector<SessionPayload*> output;
            OrderPayloadList(input, output, reverseAll);
            std::vector<SessionPayload*> expected = input, got = output;
            std::sort(expected.begin(), expected.end());
            std::sort(got.begin(), got.end());
            ASSERT_EQ(got, expected) << "round " << round << " with " << count << " records";
        }
    }
}
