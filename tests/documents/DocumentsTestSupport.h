#pragma once
// Fixtures shared by the document tests: proxies built from text, a session
// stand-in that hands them out by code, a log that keeps its entries, and a
// private temporary folder.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/PayloadAccessor.h"
#include "setup/platform/LogAppender.h"

namespace documents_test {

inline ProxyStorePtr LoadProxy(const std::string& text)
{
    auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
    EXPECT_TRUE(proxy->LoadFromString(text)) << text;
    return proxy;
}

// A proxy of format 2.0 whose root holds `body`.
inline ProxyStorePtr Proxy(const std::string& body, const std::string& version = "2.0")
{
    return LoadProxy("<PayloadInfo version=\"" + version + "\">" + body + "</PayloadInfo>");
}

// An accessor around a proxy, without media data.
inline PayloadAccessorPtr Accessor(ProxyStorePtr proxy)
{
    return std::make_shared<PayloadAccessor>(std::move(proxy), PayloadMediaSource());
}

// A session stand-in that hands out accessors by code.
class FakeSession : public PayloadAccessorSource {
public:
    void Add(const std::string& code, ProxyStorePtr proxy) { m_payloads[code] = Accessor(std::move(proxy)); }
    PayloadAccessorPtr GetPayload(const std::string& code) const override
    {
        const auto it = m_payloads.find(code);
        return it == m_payloads.end() ? nullptr : it->second;
    }
    bool AddPayload(const std::string& code, const PayloadAccessorPtr& accessor) override
    {
        return accessor && m_payloads.emplace(code, accessor).second;
    }

private:
    std::map<std::string, PayloadAccessorPtr> m_payloads;
};

class RecordingLog : public LogAppender {
public:
    void Log(int level, const std::string& text) override { entries.emplace_back(level, text); }
    std::vector<std::pair<int, std::string>> entries;
};

class TempDir {
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "documents.XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Write(const std::string& name, const std::string& text) const
    {
        const std::string path = m_path + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

private:
    std::string m_path;
};

}  // namespace documents_test
