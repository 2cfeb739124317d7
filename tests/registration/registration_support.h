// Shared pieces of the registration tests: a private compat root with the
// installer's databases, a media database filled by the test, and small file
// helpers.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/sql/db_test_support.h"

// A compat root for one test with the payload database holding the given
// payloads, and a local media database with one row per payload.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string Root() const { return root_->Path(); }
    std::string DataFolder() const { return root_->DataFolder(); }
    std::string PdbFile() const { return DataFolder() + "/tesk/pdb.db"; }
    std::string PcdFile() const { return DataFolder() + "/Velmo PCD/pcd.db"; }
    std::string CacheFile() const { return DataFolder() + "/Velmo PCD/cache/cache.db"; }
    std::string MediaFile() const { return DataFolder() + "/tesk/Media_db.db"; }

    // A payloads row (install state 2) in pdb.db.
    void AddInstalledPayload(const std::string& code);
    // Raw rows of the local media database.
    void AddMediaPayload(const std::string& code);
    void SetMediaValue(const std::string& code, const std::string& key, const std::string& value);
    void SetBranding(const std::string& product, const std::string& type, const std::string& data);

private:
    std::unique_ptr<TempRoot> root_;
};

// Writes the file, making its folders.
void WriteText(const std::string& path, const std::string& text);
bool IsLink(const std::string& path);
std::string Base64(const std::string& bytes);
