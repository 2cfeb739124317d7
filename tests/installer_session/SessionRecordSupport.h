#pragma once
// Records built from proxy documents written by the tests, without an
// install source: the InstallerPayload is read from the text, the
// SessionPayload joins it, and the links are made the way session creation
// makes them (every record that satisfies a dependency becomes its
// candidate, extension parents by code).
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "setup/engine/SessionPayload.h"
#include "setup/model/InstallerPayload.h"
#include "setup/model/PayloadAccessor.h"

namespace session_test {

// "<Dependencies><ProductInfo type=...>" entry for a product of family Suite.
inline std::string Dependency(const std::string& type, const std::string& product)
{
    return "<ProductInfo type=\"" + type + "\"><Family>Suite</Family><ProductName>" + product +
           "</ProductName></ProductInfo>";
}

// An "Extends" element naming the parent by product and code.
inline std::string Extends(const std::string& type, const std::string& parentProduct,
                           const std::string& parentCode = "")
{
    return "<Extends type=\"" + type + "\"><ParentProductInfo><Family>Suite</Family><ProductName>" + parentProduct +
           "</ProductName>" + (parentCode.empty() ? "" : "<VelmoCode>" + parentCode + "</VelmoCode>") +
           "</ParentProductInfo></Extends>";
}

inline std::string Languages(const std::vector<std::string>& codes, bool independent = false)
{
    std::string text = independent ? "<Languages languageIndependent=\"1\">" : "<Languages>";
    for (const std::string& code : codes)
        text += "<Language>" + code + "</Language>";
    return text + "</Languages>";
}

// The body of a format-2.0 proxy for a Suite product; `dependencies` are
// Dependency() entries, `extra` goes to the root as it is.
inline std::string ProxyBody(const std::string& code, const std::string& product,
                             const std::vector<std::string>& dependencies = {}, const std::string& extra = "")
{
    std::string body =
        "<BuildInfo><Property name=\"Created\">2010-03-03</Property></BuildInfo>"
        "<InstallerProperties><Property name=\"VelmoCode\">" +
        code + "</Property><Property name=\"ProductName\">" + product +
        "</Property><Property name=\"ProductVersion\">1.0</Property></InstallerProperties>"
        "<Satisfies><ProductInfo><Family>Suite</Family><ProductName>" +
        product + "</ProductName><ProductVersion>1.0</ProductVersion></ProductInfo></Satisfies>";
    if (!dependencies.empty()) {
        body += "<Dependencies>";
        for (const std::string& d : dependencies)
            body += d;
        body += "</Dependencies>";
    }
    return body + extra;
}

inline std::string ProxyText(const std::string& code, const std::string& product,
                             const std::vector<std::string>& dependencies = {}, const std::string& extra = "")
{
    return "<PayloadInfo version=\"2.0\">" + ProxyBody(code, product, dependencies, extra) + "</PayloadInfo>";
}

// Session data and records owned by the test.
class RecordSet {
public:
    SessionPayload* Add(const std::string& code, const std::string& product,
                        const std::vector<std::string>& dependencies = {}, const std::string& extra = "")
    {
        auto proxy = std::make_shared<PayloadProxy::ProxyFileDataStore>();
        EXPECT_TRUE(proxy->LoadFromString(ProxyText(code, product, dependencies, extra)));
        auto accessor = std::make_shared<PayloadAccessor>(proxy, PayloadMediaSource());
        m_data.push_back(std::make_unique<InstallerPayload>(code, accessor));
        return AddRecord(code, m_data.back().get());
    }
    // A record without session data (an installed payload not on the source).
    SessionPayload* AddRecord(const std::string& code, InstallerPayload* data = nullptr)
    {
        m_records.push_back(std::make_unique<SessionPayload>(code, nullptr));
        if (data != nullptr) {
            EXPECT_TRUE(m_records.back()->SetSessionData(data));
        }
        m_byCode[code] = m_records.back().get();
        return m_records.back().get();
    }
    SessionPayload* operator[](const std::string& code) const { return m_byCode.at(code); }

    // Candidates of every dependency and extension parents named by code.
    void Link()
    {
        for (const auto& p : m_records) {
            for (RelationshipRecord* dependency : p->GetDependencyRecords())
                for (const auto& s : m_records)
                    if (s->Satisfies(*dependency))
                        s->AddSatisfiedRecord(dependency);
            if (p->GetSessionData() && p->GetSessionData()->extensionParent) {
                auto parent = m_byCode.find(p->GetSessionData()->extensionParent->payloadCode);
                if (parent != m_byCode.end())
                    p->SetExtensionParent(parent->second);
            }
        }
    }
    std::vector<SessionPayload*> All() const
    {
        std::vector<SessionPayload*> all;
        for (const auto& r : m_records)
            all.push_back(r.get());
        return all;
    }

private:
    std::vector<std::unique_ptr<InstallerPayload>> m_data;
    std::vector<std::unique_ptr<SessionPayload>> m_records;
    std::map<std::string, SessionPayload*> m_byCode;
};

inline std::vector<std::string> Codes(const std::vector<SessionPayload*>& records)
{
    std::vector<std::string> codes;
    for (const SessionPayload* r : records)
        codes.push_back(r->GetCode());
    return codes;
}

}  // namespace session_test
