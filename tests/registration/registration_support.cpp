/*
 * Gives each test in the fixture a private root, seeds its databases and takes the root away
 * again. The payload database is filled through the PDB calls. The media database is filled with
 * raw SQL, which needs its tables to exist, so SetUp opens and closes that database once before a
 * test runs. The functions after the fixture work on plain paths and strings and need no root.
 */
#include "registration_support.h"

#include "setup/model/PCD.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "setup/model/MediaDB.h"
#include "setup/model/PDB.h"

void RegistrationTest::SetUp()
{
    // The skip returns from this function only, so a derived SetUp has to check IsSkipped() before
    // it touches Root().
    if (geteuid() != 0)
        GTEST_SKIP() << "the database folders are created as root only";
    root_ = std::make_unique<TempRoot>();
    MediaDBHandle* media = nullptr;
    ASSERT_EQ(MediaDBOpen(&media), kSqlOk);
    ASSERT_EQ(MediaDBClose(media), kSqlOk);
}

// Runs after a skipped SetUp as well; root_ is still null then and the reset does nothing.
void RegistrationTest::TearDown()
{
    PCDCacheEndRun();  // each test is a run of its own
    root_.reset();
}

void RegistrationTest::AddInstalledPayload(const std::string& code)
{
    PDBHandle* pdb = nullptr;
    ASSERT_EQ(PDBOpen(&pdb), kSqlOk);
    ASSERT_EQ(PDBAddPayload(pdb, code.c_str(), "Family", ("Product " + code).c_str(), "1.0", "sig", nullptr, nullptr),
              kSqlOk);
    ASSERT_EQ(PDBUpdateInstallState(pdb, code.c_str(), kPDBInstalled), kSqlOk);
    ASSERT_EQ(PDBClose(pdb), kSqlOk);
}

void RegistrationTest::AddMediaPayload(const std::string& code)
{
    RawDb(MediaFile()).Exec("INSERT INTO Payloads VALUES ('" + code + "', 'fam', 'Payload', '1.0', 'core')");
}

void RegistrationTest::SetMediaValue(const std::string& code, const std::string& key, const std::string& value)
{
    RawDb db(MediaFile());
    db.Exec("INSERT OR REPLACE INTO PayloadData VALUES ('" + code + "', '0', '" + key + "', '" + value + "')");
}

void RegistrationTest::SetBranding(const std::string& product, const std::string& type, const std::string& data)
{
    RawDb(MediaFile())
        .Exec("INSERT OR REPLACE INTO Branding VALUES ('" + product + "', '" + type + "', '" + data + "')");
}

void WriteText(const std::string& path, const std::string& text)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is in the file when
    // the function returns. An existing file is truncated.
    std::ofstream(path, std::ios::binary) << text;
}

bool IsLink(const std::string& path)
{
    struct stat st;
    // lstat looks at the link itself, so a dangling link still counts; a missing path gives false.
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string Base64(const std::string& bytes)
{
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Three bytes make 24 bits, taken six at a time from the top: "Man" is 0x4D616E, giving 19,
    // 22, 5, 46 and so "TWFu". Writing i + 2 on the left avoids an unsigned wrap for short or
    // empty input.
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(v >> s) & 63];
    }
    // The missing low bits count as zero and "=" fills the group up to four characters: "M" gives
    // "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += "=";
    }
    return out;
}
