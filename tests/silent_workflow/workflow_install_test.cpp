// The silent workflow's checks before the install run, over a real session
// (a written install source and a real payload database) and the real
// volumes of the machine: the install folder settled for the driver and
// validated, the start-menu folder, and the preflight's conflict and
// dependency messages built from a real simulation.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "compat/Volumes.h"
#include "setup/engine/PreflightSimulation.h"
#include "setup/engine/SilentWorkflowInstall.h"
#include "setup/model/PayloadAction.h"
#include "tests/payload_policy/PolicySessionFixture.h"

using namespace policy_test;

namespace {

class LinesLog : public LogAppender {
 public:
  void Log(int level, const std::string& text) override { lines.push_back(std::to_string(level) + "|" + text); }
  bool Has(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// Restores ZCOMPAT_CASE_SENSITIVE as it was.
class CasePolicyScope {
 public:
  explicit CasePolicyScope(const char* value) {
    if (const char* old = getenv("ZCOMPAT_CASE_SENSITIVE")) saved_ = old, had_ = true;
    setenv("ZCOMPAT_CASE_SENSITIVE", value, 1);
  }
  ~CasePolicyScope() {
    if (had_)
      setenv("ZCOMPAT_CASE_SENSITIVE", saved_.c_str(), 1);
    else
      unsetenv("ZCOMPAT_CASE_SENSITIVE");
  }

 private:
  std::string saved_;
  bool had_ = false;
};

bool OnLocalWritableVolume(const std::string& path) {
  compat::MountEntry entry;
  bool writable = false;
  return compat::FindMount(path, entry) == 0 && compat::IsLocalDevice(entry) &&
         compat::IsWritable(path, writable) && writable;
}

TEST(InstallDirValidation, RefusalsAndTheirCodes) {
  const std::string tooLong = "/tmp/" + std::string(1100, 'x');
  struct Case {
    std::string path;
    int code;
    std::string line;  // the refusal logged, empty for none
  };
  const std::vector<Case> cases = {
      {"Applications/Prod", 22, "1|DW041: INSTALLDIR does not describe a full path"},
      {"", 22, "1|DW041: INSTALLDIR does not describe a full path"},
      {"/", 22, "1|DW041: INSTALLDIR cannot be the root path"},
      {tooLong, 22, "1|DW041: INSTALLDIR path exceeds the maximum allowable length"},
      {"/proc/self", 22, "1|DW041: INSTALLDIR is not on a local volume"},
  };
  for (const Case& c : cases) {
    LinesLog log;
    EXPECT_EQ(ValidateInstallDir(c.path, &log), c.code) << c.path;
    EXPECT_TRUE(log.Has(c.line)) << c.path;
    int refusals = 0;
    for (const std::string& line : log.lines) refusals += line.rfind("1|DW041", 0) == 0;
    EXPECT_EQ(refusals, 1) << c.path;
  }
}

TEST(InstallDirValidation, ALocalWritableFolderPassesUnlessTheVolumeIsCaseSensitive) {
  char pattern[] = "/var/tmp/installdir-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  if (!OnLocalWritableVolume(folder)) {
    rmdir(pattern);
    GTEST_SKIP() << folder << " is not on a local writable volume here";
  }
  const std::string target = folder + "/Applications/Prod";  // not made yet
  {
    CasePolicyScope folding("");
    LinesLog log;
    EXPECT_EQ(ValidateInstallDir(target, &log), 0);
    EXPECT_EQ(log.lines, (std::vector<std::string>{
                             "4|Collected advanced path check information for INSTALLDIR",
                             "4|INSTALLDIR is a well-formed path", "4|INSTALLDIR is not the root path",
                             "4|INSTALLDIR is on a local volume", "4|INSTALLDIR is on a writable volume",
                             "4|INSTALLDIR is not on a case sensitive volume"}));
  }
  {
    // The file system's own answer: ext4 and its kin keep case apart.
    CasePolicyScope probe("probe");
    bool sensitive = false;
    ASSERT_TRUE(compat::IsCaseSensitive(folder, sensitive));
    LinesLog log;
    EXPECT_EQ(ValidateInstallDir(target, &log), sensitive ? 10 : 0);
  }
  {
    CasePolicyScope sensitive("yes");
    LinesLog log;
    EXPECT_EQ(ValidateInstallDir(target, &log), 10) << "not 22";
    EXPECT_TRUE(log.Has("1|DW041: INSTALLDIR is on a case sensitive volume"));
  }
  rmdir(pattern);
}

class InstallChecksTest : public PolicySession {};

TEST_F(InstallChecksTest, TheDriverSettlesTheInstallFolder) {
  Payload("{MAIN}", "Prod");
  InstallerSession* s = Start();
  auto& properties = s->GetSessionProperties();
  properties["Base"] = root.Path();
  properties["INSTALLDIR"] = "[Base]/Chosen";
  SettleInstallDir(*s);
  EXPECT_EQ(properties["INSTALLDIR"], root.Path() + "/Chosen") << "tokens expanded";
  EXPECT_EQ(properties["driverINSTALLDIR"], root.Path() + "/Chosen");
}

TEST_F(InstallChecksTest, ADriverWithAFixedFolderKeepsIt) {
  Payload("{MAIN}", "Prod",
          "<InstallDir><Platform name=\"OSX\" folderName=\"Prod\" isFixed=\"1\">[Base]/Fixed</Platform></InstallDir>");
  InstallerSession* s = Start();
  auto& properties = s->GetSessionProperties();
  properties["Base"] = root.Path();
  properties["INSTALLDIR"] = "/elsewhere";
  SettleInstallDir(*s);
  EXPECT_EQ(properties["INSTALLDIR"], root.Path() + "/Fixed");
  EXPECT_EQ(properties["driverINSTALLDIR"], root.Path() + "/Fixed");
}

TEST_F(InstallChecksTest, WithoutADriverTheFolderStaysAsGiven) {
  Payload("{MAIN}", "Prod");
  Payload("{APP}", "App");
  InstallerSession* s = Start();
  s->DeleteRecord(Record("{MAIN}"));
  ASSERT_EQ(s->GetDriverPayload(), nullptr);
  auto& properties = s->GetSessionProperties();
  properties["INSTALLDIR"] = "[NotExpanded]/Prod";
  SettleInstallDir(*s);
  EXPECT_EQ(properties["INSTALLDIR"], "[NotExpanded]/Prod");
  EXPECT_EQ(properties["driverINSTALLDIR"], "[NotExpanded]/Prod");
}

TEST_F(InstallChecksTest, StartMenuFolderFromTheDriverElseTheSuite) {
  Payload("{MAIN}", "Prod");
  Payload("{APP}", "App");
  InstallerSession* s = Start();
  std::map<std::string, std::string>& own = s->GetDriverPayload()->GetSessionData()->installerProperties;
  own["StartMenuProgramsSubFolder"] = "Prod Tools";
  EXPECT_EQ(ChooseStartMenuFolder(*s), "Prod Tools");
  s->SetSuiteMode();
  EXPECT_EQ(ChooseStartMenuFolder(*s), "Prod Tools") << "the driver's own folder wins";
  own.erase("StartMenuProgramsSubFolder");
  EXPECT_EQ(ChooseStartMenuFolder(*s), "Velmo");
  EndInstallerSession();
  session = nullptr;
  InstallerSession* plain = GetInstallerSession();
  EXPECT_EQ(ChooseStartMenuFolder(*plain), "") << "no driver record, no suite";
}

TEST_F(InstallChecksTest, PreflightMessagesNameTheConflictsAndMissingDependencies) {
  Payload("{MAIN}", "Prod");
  Payload("{LIB}", "Lib");
  Payload("{NEWLIB}", "NewLib");
  Payload("{APP}", "App", Dependencies({Dependency("Critical", "Missing"), Dependency("Recommended", "Extra")}));
  Installed("{NEWLIB}", "NewLib", kPDBNotInstalled);
  pdbUpgrades.push_back({"{NEWLIB}", "{LIB}"});
  InstallerSession* s = Start();
  PayloadPolicyInit(s, kPolicyModeInstall);
  for (const char* code : {"{MAIN}", "{LIB}", "{APP}"}) Record(code)->SetAction(kPayloadActionInstall);
  Record("{NEWLIB}")->SetAction(kPayloadActionNone);

  std::vector<std::string> messages;
  bool anyResult = true;
  AppendPreflightConflicts(*s, messages, anyResult);
  EXPECT_FALSE(anyResult) << "nothing simulated yet";
  EXPECT_TRUE(messages.empty());

  SimulatePayloadOperations(s);
  AppendPreflightConflicts(*s, messages, anyResult);
  EXPECT_TRUE(anyResult);
  EXPECT_EQ(messages, (std::vector<std::string>{"Lib cannot be installed alongside NewLib"}));

  EXPECT_EQ(AppendUnmetDependencies(*s, 0, messages), 1) << "a recommended one is not required";
  EXPECT_EQ(messages.back(), "App depends on Missing to be installed.");
}

}  // namespace
