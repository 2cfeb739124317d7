// The install-source maker over the example's template and over broken
// copies of it: the media database it writes is read back through the
// model's own media-database functions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "setup/model/MediaDB.h"
#include "tests/setup_e2e/E2EFixture.h"

namespace {

using e2e::Workspace;

// Collects a null-terminated array of C strings; a null array gives an empty set rather than a
// crash. Being a set, it leaves row order out of the comparison, and a name returned twice looks
// the same as one returned once.
std::set<std::string> Texts(const char** array)
{
    std::set<std::string> out;
    for (std::size_t i = 0; array && array[i]; ++i)
        out.insert(array[i]);
    return out;
}

// Only the first occurrence is replaced. When the searched text is absent the test is marked
// failed and the text comes back unchanged, so a template whose wording has moved on shows up here
// and not only as a puzzling result later.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

// Rewrites one file of a template in place.
void Edit(const std::string& path, const std::string& from, const std::string& to)
{
    // The arguments are evaluated first, so the old content is fully read before the same path is
    // written.
    e2e::WriteText(path, Replace(e2e::ReadText(path), from, to));
}

// Follows one good template all the way: the maker's report, the rows in the database, the copied
// files, then a second run over the same output folder.
TEST(InstallSourceMaker, ExampleBecomesASourceWhoseDatabaseDescribesEveryPayload)
{
    Workspace ws;
    InstallSourceReport report;
    std::string error;
    const std::string source = ws.Path() + "/source";
    ASSERT_TRUE(MakeInstallSource(EXAMPLE_TEMPLATE, source, "", report, error)) << error;
    EXPECT_EQ(report.suite, e2e::kViewer);
    // Must agree with the four codes read back from the database below.
    ASSERT_EQ(report.payloads.size(), 4u);

    MediaDBHandle* db = nullptr;
    // Fatal on failure, since every query below goes through this handle.
    ASSERT_EQ(MediaDBOpenInFolder(&db, (source + "/payloads").c_str()), kSqlOk);
    const char** products = nullptr;
    ASSERT_EQ(MediaDBGetSuiteProducts(db, &products), kSqlOk);
    EXPECT_EQ(Texts(products), std::set<std::string>{e2e::kViewer});
    const char** payloads = nullptr;
    ASSERT_EQ(MediaDBGetPayloadsOfProduct(db, e2e::kViewer, &payloads), kSqlOk);
    // The extra parentheses are needed: the preprocessor would otherwise take the commas between
    // the braces as separators of macro arguments.
    EXPECT_EQ(Texts(payloads), (std::set<std::string>{e2e::kConverter, e2e::kViewer, e2e::kFrench, e2e::kPlugins}));
    // The proxy is kept as the document says it, byte for byte.
    const char* proxy = nullptr;
    ASSERT_EQ(MediaDBGetPayloadValue(db, e2e::kConverter, 0, "PayloadInfo", &proxy), kSqlOk);
    EXPECT_EQ(std::string(proxy), e2e::ReadText(std::string(EXAMPLE_TEMPLATE) + "/proxies/04-sample-converter.xml"));
    // The language pack's relationship to the product it extends.
    MediaDependencyRecord* records = nullptr;
    ASSERT_EQ(MediaDBGetDependencyData(db, e2e::kFrench, &records), kSqlOk);
    // The records end with one whose payloadID is null, so this must be checked before the fields
    // are read. One relationship means records[0] is filled and records[1] is the end mark.
    ASSERT_NE(records[0].payloadID, nullptr);
    EXPECT_STREQ(records[0].payloadIDb, e2e::kViewer);
    EXPECT_STREQ(records[0].type, "langPack");
    EXPECT_STREQ(records[0].productName, "Velmo Viewer");
    EXPECT_EQ(records[1].payloadID, nullptr);
    // A payload that extends nothing gives kSqlNotFound, not success with an empty list.
    EXPECT_EQ(MediaDBGetDependencyData(db, e2e::kViewer, &records), kSqlNotFound);
    // Closed before the file is checked by its path, and before the second run replaces the folder
    // it lies in.
    ASSERT_EQ(MediaDBClose(db), kSqlOk);
    EXPECT_EQ(e2e::IntegrityCheck(source + "/payloads/Media_db.db"), "ok");

    // Files come over as they are: the installers stay runnable, the proxies
    // stay behind.
    EXPECT_EQ(access((source + "/payloads/SampleConverter/install-converter").c_str(), X_OK), 0);
    EXPECT_EQ(access((source + "/payloads/SampleConverter/Tools/remove-converter").c_str(), X_OK), 0);
    EXPECT_TRUE(e2e::fs::is_regular_file(source + "/payloads/VelmoViewer/VelmoViewer.dmg/payload.zeb"));
    EXPECT_TRUE(e2e::fs::is_regular_file(source + "/deploy/remove.xml"));
    EXPECT_FALSE(e2e::fs::exists(source + "/proxies"));

    // Made again over itself: the same source, nothing left of the first.
    e2e::WriteText(source + "/payloads/stale.txt", "left over");
    // The output folder now exists, but an earlier run made it, so it is replaced. The last test
    // in this file covers a folder the maker did not make.
    ASSERT_TRUE(MakeInstallSource(EXAMPLE_TEMPLATE, source, "", report, error)) << error;
    EXPECT_FALSE(e2e::fs::exists(source + "/payloads/stale.txt"));
}

// Each case breaks one thing in its own copy of the good template and gives a piece of the error
// expected, so a refusal for some other reason does not pass.
TEST(InstallSourceMaker, BrokenTemplatesGiveNoSource)
{
    // The lambdas that capture by reference use these two paths, so they must live until the loop
    // below has run.
    const std::string viewerProxy = "/proxies/01-viewer.xml";
    const std::string converterProxy = "/proxies/04-sample-converter.xml";
    struct Case {
        const char* name;
        std::function<void(const std::string&)> breakIt;
        const char* message;
    } cases[] = {
        {"payload folder missing", [](const std::string& t) { e2e::fs::remove_all(t + "/payloads/ViewerPlugins"); },
         "no payload folder"},
        {"descriptor names another code",
         [](const std::string& t) {
             // Only the descriptor changes. The proxy still says {VELMO-VIEWER-1.0}, so the two
             // disagree.
             Edit(t + "/payloads/VelmoViewer/VelmoViewer.dmg/payload.zeb", "code {VELMO-VIEWER-1.0}", "code {OTHER}");
         },
         "names the code {OTHER}"},
        {"descriptor of another format",
         [](const std::string& t) {
             Edit(t + "/payloads/ViewerFrench/ViewerFrench.dmg/payload.zeb", "ZEBPayload 1", "ZEBPayload 2");
         },
         "does not start with"},
        {"one code twice",
         [](const std::string& t) {
             // The copy has a file name of its own, so what clashes is the code inside, not the
             // file.
             e2e::fs::copy_file(t + "/proxies/03-viewer-french.xml", t + "/proxies/05-french-again.xml");
         },
         "the code {VELMO-VIEWER-FR-1.0} is used twice"},
        {"installer that cannot run",
         [](const std::string& t) { chmod((t + "/payloads/SampleConverter/install-converter").c_str(), 0644); },
         "cannot be run"},
        {"extends a payload not on the source",
         [](const std::string& t) {
             // Compare the update media further down, where a parent that is not carried is
             // accepted.
             Edit(t + "/proxies/03-viewer-french.xml", "<VelmoCode>{VELMO-VIEWER-1.0}</VelmoCode>",
                  "<VelmoCode>{ELSEWHERE}</VelmoCode>");
         },
         "which is not on this source"},
        {"own payload without the engine's type",
         [&](const std::string& t) { Edit(t + viewerProxy, ">SQLite<", ">sqlite<"); }, "payloadType SQLite"},
        {"third-party payload without an installer name",
         [&](const std::string& t) { Edit(t + converterProxy, "<Name>install-converter</Name>", ""); },
         "Metadata Name"},
        {"target that climbs out",
         [&](const std::string& t) {
             // The closing bracket in the searched text pins the whole value, so the target
             // becomes exactly two dots.
             Edit(t + viewerProxy, "<Property name=\"TargetName\">VelmoViewer<", "<Property name=\"TargetName\">..<");
         },
         "one folder name"},
        {"no identity",
         [&](const std::string& t) {
             Edit(t + viewerProxy, "<Property name=\"Created\">2026-12-01 10:00:00</Property>", "");
         },
         "Created stamp"},
        {"proxy that is not XML",
         [](const std::string& t) { e2e::WriteText(t + "/proxies/05-broken.xml", "<PayloadInfo>"); }, "05-broken.xml"},
    };
    // A fresh workspace for each case keeps the damage from adding up, and the non-fatal checks
    // let the later cases run after one fails.
    for (const Case& c : cases) {
        Workspace ws;
        const std::string copy = ws.CopyExampleTemplate();
        c.breakIt(copy);
        InstallSourceReport report;
        std::string error;
        const std::string output = ws.Path() + "/out";
        EXPECT_FALSE(MakeInstallSource(copy, output, "", report, error)) << c.name;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.name << ": " << error;
        // A refused template must not leave even a half-made folder behind.
        EXPECT_FALSE(e2e::fs::exists(output)) << c.name;
    }
}

TEST(InstallSourceMaker, SuiteIsNamedWhenTheSourceCannotTell)
{
    Workspace ws;
    const std::string copy = ws.CopyExampleTemplate();
    // The plug-ins no longer extend the viewer: two candidates for the suite.
    Edit(copy + "/proxies/02-viewer-plugins.xml", "<Extends type=\"Required\">", "<Unused>");
    // Both tags are renamed so that the proxy stays well-formed; with one alone, the maker would
    // stop at the XML and never get to choosing a suite.
    Edit(copy + "/proxies/02-viewer-plugins.xml", "</Extends>", "</Unused>");
    InstallSourceReport report;
    std::string error;
    EXPECT_FALSE(MakeInstallSource(copy, ws.Path() + "/a", "", report, error));
    // The untouched template has one candidate, the viewer; the plug-ins now make it two.
    EXPECT_NE(error.find("name the suite: 2 payloads"), std::string::npos) << error;
    // Naming a suite is not enough: the code must belong to a payload of the template. Each
    // attempt has its own output folder, so none meets another's result.
    EXPECT_FALSE(MakeInstallSource(copy, ws.Path() + "/b", "{NOT-HERE}", report, error));
    ASSERT_TRUE(MakeInstallSource(copy, ws.Path() + "/c", e2e::kPlugins, report, error)) << error;
    EXPECT_EQ(report.suite, e2e::kPlugins);
}

// Update media carry only extensions of a product that is already
// installed: parents they name need not be on them, and the suite is named.
TEST(InstallSourceMaker, MediaOfOnlyExtensionsNameParentsTheyDoNotCarry)
{
    Workspace ws;
    const e2e::ViewerUpdate update{"{VELMO-VIEWER-UPD-1.0.1}", "1.0.1", ""};
    const std::string folder = e2e::UpdateTemplate(ws, "updates", {update});
    InstallSourceReport report;
    std::string error;
    EXPECT_FALSE(MakeInstallSource(folder, ws.Path() + "/unnamed", "", report, error));
    // The single payload extends the viewer, so no candidate is left and the count is 0.
    EXPECT_NE(error.find("name the suite: 0 payloads"), std::string::npos) << error;
    ASSERT_TRUE(MakeInstallSource(folder, ws.Path() + "/source", update.code, report, error)) << error;
    ASSERT_EQ(report.payloads.size(), 1u);
    // The parent's code is kept although the viewer is not among the payloads.
    EXPECT_EQ(report.payloads[0].parentCode, e2e::kViewer);

    MediaDBHandle* db = nullptr;
    ASSERT_EQ(MediaDBOpenInFolder(&db, (ws.Path() + "/source/payloads").c_str()), kSqlOk);
    MediaDependencyRecord* records = nullptr;
    // The relationship must reach the database as well as the report.
    ASSERT_EQ(MediaDBGetDependencyData(db, update.code.c_str(), &records), kSqlOk);
    EXPECT_STREQ(records[0].payloadIDb, e2e::kViewer);
    EXPECT_STREQ(records[0].type, "patch");
    ASSERT_EQ(MediaDBClose(db), kSqlOk);
}

// The template is the one that succeeds in the first test, so the existing output folder is the
// only ground for refusal.
TEST(InstallSourceMaker, NeverReplacesAFolderItDidNotMake)
{
    Workspace ws;
    const std::string output = ws.Path() + "/precious";
    e2e::WriteText(output + "/keep.txt", "mine");
    InstallSourceReport report;
    std::string error;
    EXPECT_FALSE(MakeInstallSource(EXAMPLE_TEMPLATE, output, "", report, error));
    EXPECT_NE(error.find("not replaced"), std::string::npos) << error;
    // The content is compared, so a file that was emptied or rewritten fails too.
    EXPECT_EQ(e2e::ReadText(output + "/keep.txt"), "mine");
}

}  // namespace
