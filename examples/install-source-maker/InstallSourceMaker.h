#pragma once
// Builds an install source from a template folder, the way a media build
// would: every file of the template is copied as it stands, and the media
// database "payloads/Media_db.db" is made from the proxy documents kept in
// the template's "proxies" folder (one "PayloadInfo" document a file).
//
// Each proxy is read with the model's own proxy classes and checked against
// the payload folder it names before anything is written: a payload of the
// suite's own type ("payloadType" "SQLite") needs "<Target>/<Target>.dmg"
// with the payload engine's descriptor, a third-party payload needs the
// installer its Metadata names in "<Target>"; an extension's parent must be
// on the source too, unless every payload of it is an extension (update
// media for a product already installed). A template that fails a check
// gives no output at all, so a broken example is caught at build time.
#include <string>
#include <vector>

struct MadePayload {
    std::string code;
    std::string productName;
    std::string kind;        // "SQLite", a third-party installer kind, or the proxy's own type
    std::string parentCode;  // the product it extends, empty for none
};

struct InstallSourceReport {
    std::string suite;                  // ProductID of the suite row
    std::vector<MadePayload> payloads;  // in the order of the proxy files' names
};

// Makes `output` from `templateFolder`. `suite` names the suite's ProductID;
// empty: the one payload that extends nothing and is not third party. An
// existing `output` is replaced only when it is empty or is an install source
// made before (it holds "payloads/Media_db.db"). False with `error` set on
// any failure; a half-made output is removed.
bool MakeInstallSource(const std::string& templateFolder, const std::string& output, const std::string& suite,
                       InstallSourceReport& report, std::string& error);
