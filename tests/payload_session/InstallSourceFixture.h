#pragma once
// An install source written by the tests: "<folder>/payloads" with a real
// Media_db.db holding suites, payload proxies and their links, payload
// folders with their files, and a Setup.xml; plus a private compat root and
// a way to read what the run's error log received.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/model/MediaDB.h"
#include "setup/platform/LogFactory.h"
#include "setup/platform/Logger.h"

namespace payload_session_test {

namespace fs = std::filesystem;

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteText(const std::string& path, const std::string& text)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A proxy document of format 2.0 for one payload; a suite payload (family
// "Suite") unless `body` has a Satisfies element of its own or `satisfies`
// is false.
inline std::string ProxyText(const std::string& code, const std::string& product, const std::string& version,
                             const std::string& target, std::string body = "", bool satisfies = true)
{
    if (satisfies && body.find("<Satisfies>") == std::string::npos)
        body += "<Satisfies><ProductInfo><Family>Suite</Family><ProductName>" + product +
                "</ProductName><ProductVersion>" + version + "</ProductVersion></ProductInfo></Satisfies>";
    std::string text = "<PayloadInfo version=\"2.0\"><BuildInfo>";
    if (!target.empty())
        text += "<Property name=\"TargetName\">" + target + "</Property>";
    text += "<Property name=\"Created\">2010-03-03</Property></BuildInfo><InstallerProperties>";
    if (!code.empty())
        text += "<Property name=\"VelmoCode\">" + code + "</Property>";
    text += "<Property name=\"ProductName\">" + product +
            "</Property>"
            "<Property name=\"ProductVersion\">" +
            version + "</Property></InstallerProperties>" + body + "</PayloadInfo>";
    return text;
}

// A fresh folder as the compat root (every system folder lies below it) for
// the fixture's life, and the error log redirected into it.
class PrivateRoot {
public:
    PrivateRoot()
    {
        char pattern[] = "/tmp/payload-session-XXXXXX";
        if (!mkdtemp(pattern))
            throw std::runtime_error("mkdtemp failed");
        m_root = pattern;
        // The cache helper runs as user nobody: the folders above the cache
        // must let it through, as a machine's do.
        chmod(m_root.c_str(), 0755);
        setenv("ZCOMPAT_ROOT", m_root.c_str(), 1);
        fs::create_directories(m_root + "/Library/Application Support");
        fs::create_directories(m_root + "/Volumes");
        m_log = m_root + "/error.log";
        Logger* logger = ErrorLog();
        logger->SetLogFilePath(m_log);
        logger->SetMaxLevel(LogLevel::Info);
        logger->capture = false;
        logger->capturedText.clear();
    }
    ~PrivateRoot()
    {
        ErrorLog()->SetLogFilePath(m_root + ".unused.log");
        unsetenv("ZCOMPAT_ROOT");
        std::error_code ignored;
        fs::remove_all(m_root, ignored);
        fs::remove(m_root + ".unused.log", ignored);
    }
    PrivateRoot(const PrivateRoot&) = delete;
    PrivateRoot& operator=(const PrivateRoot&) = delete;

    static Logger* ErrorLog() { return LogFactory::GetLogger(LogFactory::GetInstanceList(), "Velmo Setup Error"); }
    const std::string& Path() const { return m_root; }
    const std::string& LogPath() const { return m_log; }
    std::string LogText() const { return ReadText(m_log); }
    // How many lines of the log hold `text`.
    int LogLinesWith(const std::string& text) const
    {
        std::istringstream lines(LogText());
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(text) != std::string::npos)
                ++count;
        return count;
    }

private:
    std::string m_root;
    std::string m_log;
};

// "<folder>/payloads" with its media database.
class InstallSource {
public:
    explicit InstallSource(std::string folder) : m_folder(std::move(folder))
    {
        fs::create_directories(PayloadsFolder());
    }

    const std::string& Folder() const { return m_folder; }
    std::string PayloadsFolder() const { return m_folder + "/payloads"; }

    void AddSuite(const std::string& product)
    {
        m_sql.push_back("INSERT INTO Suites VALUES ('" + product + "', 'g', 'f', 'Suite')");
    }
    // A payload of the product with its proxy; `withFile` creates its folder
    // and "<target>/<target>.dmg".
    void AddPayload(const std::string& product, const std::string& code, const std::string& proxy,
                    const std::string& target = "", bool withFile = false)
    {
        m_sql.push_back("INSERT OR IGNORE INTO Payloads VALUES (" + Quote(code) + ", 'f', 'n', '1', 't')");
        m_sql.push_back("INSERT INTO SuitePayloads VALUES (" + Quote(product) + ", " + Quote(code) + ")");
        if (!proxy.empty())
            m_sql.push_back("INSERT INTO PayloadData VALUES (" + Quote(code) + ", '0', 'PayloadInfo', " + Quote(proxy) +
                            ")");
        if (withFile)
            WriteText(PayloadsFolder() + "/" + target + "/" + target + ".dmg", "payload");
    }
    void WriteSetupXml(const std::string& text) const { WriteText(PayloadsFolder() + "/Setup.xml", text); }

    // Creates Media_db.db (schema by the media-database layer) and fills it.
    void WriteDatabase() const
    {
        MediaDBHandle* handle = nullptr;
        ASSERT_EQ(MediaDBOpenInFolder(&handle, PayloadsFolder().c_str()), kSqlOk);
        ASSERT_EQ(MediaDBClose(handle), kSqlOk);
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((PayloadsFolder() + "/Media_db.db").c_str(), &db), SQLITE_OK);
        for (const std::string& sql : m_sql) {
            char* error = nullptr;
            const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
            EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
            sqlite3_free(error);
        }
        sqlite3_close(db);
    }

private:
    static std::string Quote(const std::string& text)
    {
        char* quoted = sqlite3_mprintf("%Q", text.c_str());
        std::string out = quoted;
        sqlite3_free(quoted);
        return out;
    }

    std::string m_folder;
    std::vector<std::string> m_sql;
};

}  // namespace payload_session_test
