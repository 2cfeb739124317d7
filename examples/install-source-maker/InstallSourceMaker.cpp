/*
 * Builds an install source folder from a template that holds a "proxies" folder of XML documents
 * and a "payloads" folder. Each document is read into a Proxy and checked against its payload
 * folder; then the set is checked as a whole for repeated codes, repeated folders and absent
 * parents, and one payload is chosen as the suite. Only after these checks is the output folder
 * replaced with a copy of the template and a media database written into it from the collected
 * Proxy records. Every step returns false with a message in error, and the first failure ends the
 * run.
 */
#include "examples/install-source-maker/InstallSourceMaker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "setup/model/MediaDB.h"
#include "setup/model/PayloadProxy.h"
#include "setup/model/ThirdPartyProxy.h"

namespace fs = std::filesystem;

namespace {

const char* const kProxiesFolder = "proxies";
const char* const kPayloadsFolder = "payloads";
const char* const kEngineType = "SQLite";

// Becomes one DependencyData row. payloadB holds the parent's code for an extension, and is empty
// for an entry of the document's dependency list, which names its product by family and name
// instead. Empty family, product and version also end up as NULL, while type is bound as it
// stands.
struct Dependency {
    std::string payloadB;  // empty: NULL
    std::string type;
    std::string family;
    std::string product;
    std::string version;
};

// What is kept of one proxy document after its XML store is gone. text is the whole document as
// read, since it is stored in the database again unchanged; installerName is filled only for
// third-party payloads, and parentCode stays empty when the payload extends nothing.
struct Proxy {
    std::string file;
    std::string text;
    std::string code;
    std::string productName;
    std::string productVersion;
    std::string family;
    std::string target;
    std::string type;  // payloadType, or the third-party kind
    bool thirdParty = false;
    std::string installerName;
    std::string parentCode;
    std::vector<Dependency> dependencies;
};

bool ReadFile(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    // An empty file counts as read and gives an empty string: inserting no characters sets the
    // fail bit on text, not on in.
    return static_cast<bool>(in) || in.eof();
}

// An absent key and an empty value look the same to the caller, so ReadProxy can test for both
// with a single empty() check.
std::string Lookup(const std::map<std::string, std::string>& map, const std::string& key)
{
    auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

// A single path component: what the media layout and the engine accept.
bool IsPlainName(const std::string& name)
{
    // The name is later joined to a folder path, so a slash or ".." would point outside that
    // folder. "Core" passes; "Core/x", ".." and "" do not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Fills proxy step by step, so after a false return it is only partly set and must be discarded.
// Messages start with the file name, which is why that is set first.
bool ReadProxy(const fs::path& path, Proxy& proxy, std::string& error)
{
    proxy.file = path.filename().string();
    if (!ReadFile(path, proxy.text)) {
        error = proxy.file + ": cannot be read";
        return false;
    }
    auto store = std::make_shared<PayloadProxy::ProxyFileDataStore>();
    // A bad document can show itself as a false return or as an exception; both become an ordinary
    // error here.
    try {
        if (!store->LoadFromString(proxy.text)) {
            error = proxy.file + ": not a well-formed XML document";
            return false;
        }
    } catch (const std::exception& e) {
        error = proxy.file + ": " + e.what();
        return false;
    }
    if (store->GetRoot()->GetNode().GetName() != "PayloadInfo") {
        error = proxy.file + ": the root element is not PayloadInfo";
        return false;
    }
    std::map<std::string, std::string> build, installer;
    store->GetBuildInfo().GetMap(build);
    store->GetInstallerProperties().GetMap(installer);
    proxy.target = Lookup(build, "TargetName");
    proxy.code = Lookup(installer, "VelmoCode");
    proxy.productName = Lookup(installer, "ProductName");
    proxy.productVersion = Lookup(installer, "ProductVersion");
    proxy.type = Lookup(installer, "payloadType");
    // Created only has to be present; its value is not kept.
    if (proxy.code.empty() || proxy.productName.empty() || proxy.productVersion.empty() ||
        Lookup(build, "Created").empty()) {
        error = proxy.file + ": VelmoCode, ProductName, ProductVersion and the Created stamp are all needed";
        return false;
    }
    if (!IsPlainName(proxy.target)) {
        error = proxy.file + ": the TargetName must be one folder name";
        return false;
    }

    std::vector<PayloadProxy::SatisfiesProductInfoData> satisfies;
    store->GetSatisfiesList().GetItems(satisfies);
    if (satisfies.empty()) {
        error = proxy.file + ": no Satisfies product";
        return false;
    }
    // Only the first Satisfies entry supplies the family; the emptiness check above makes front()
    // valid.
    proxy.family = satisfies.front().Family().GetText();
    // thirdParty selects the rules from here on: which type is accepted below, and what
    // CheckPayloadFolder expects to find on disk.
    CheckNonVelmoPayload(store, proxy.thirdParty);
    if (proxy.thirdParty) {
        PayloadProxy::ThirdPartyComponent component = store->GetThirdPartyComponent();
        // For a third-party payload the type read here takes the place of the payloadType stored
        // earlier.
        if (!GetThirdPartyName(component, proxy.installerName) || !GetThirdPartyType(component, proxy.type) ||
            !IsPlainName(proxy.installerName)) {
            error = proxy.file + ": a third-party payload needs a Metadata Name (one file name) and Type";
            return false;
        }
    } else if (proxy.type != kEngineType) {
        error = proxy.file + ": a payload of the suite's own type has the payloadType " + kEngineType;
        return false;
    }

    std::vector<PayloadProxy::ExtendsProductInfoData> parents;
    store->GetParentProductList().GetItems(parents);
    // Only the first parent counts. It is recorded twice: as parentCode, for the checks on the
    // whole set and the choice of suite, and as the first dependency, whose payloadB is that code.
    if (!parents.empty()) {
        PayloadProxy::ExtendsProductInfoData& parent = parents.front();
        std::string minVersion;
        parent.MinVersion().GetValue(minVersion);
        std::string type;
        store->GetExtendInfo().Type().GetValue(type);
        proxy.parentCode = parent.VelmoCode().GetText();
        proxy.dependencies.push_back(
            {proxy.parentCode, type, parent.Family().GetText(), parent.ProductName().GetText(), minVersion});
    }
    try {
        std::vector<PayloadProxy::DependencyInfoData> dependencies;
        GetDependencyList(*store).GetItems(dependencies);
        for (PayloadProxy::DependencyInfoData& d : dependencies) {
            std::string type, minVersion;
            // An entry that states no Type is treated as Critical.
            if (!d.Type().GetValue(type))
                type = "Critical";
            d.MinVersion().GetValue(minVersion);
            proxy.dependencies.push_back({"", type, d.Family().GetText(), d.ProductName().GetText(), minVersion});
        }
    } catch (const std::exception& e) {
        error = proxy.file + ": " + e.what();
        return false;
    }
    return true;
}

// The payload folder the proxy names, with what its type needs.
bool CheckPayloadFolder(const fs::path& payloads, const Proxy& proxy, std::string& error)
{
    const fs::path folder = payloads / proxy.target;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        error = proxy.file + ": no payload folder " + folder.string();
        return false;
    }
    if (proxy.thirdParty) {
        const fs::path installer = folder / proxy.installerName;
        if (!fs::exists(installer, ec)) {
            error = proxy.file + ": the installer " + installer.string() + " is missing";
            return false;
        }
        // These two types are executed, so the file must be executable for the user running this
        // tool; for other third-party types it is enough that it exists.
        if ((proxy.type == "application" || proxy.type == "lumoApplication") && access(installer.c_str(), X_OK) != 0) {
            error = proxy.file + ": the installer " + installer.string() + " cannot be run";
            return false;
        }
        return true;
    }
    // The media is a directory in spite of its extension: for the target "Core" it is
    // Core/Core.dmg, holding payload.zeb and files.
    const fs::path media = folder / (proxy.target + ".dmg");
    std::string descriptor;
    if (!ReadFile(media / "payload.zeb", descriptor)) {
        error = proxy.file + ": no payload descriptor " + (media / "payload.zeb").string();
        return false;
    }
    std::istringstream lines(descriptor);
    std::string line;
    // The comparison is exact, so trailing blanks or a carriage return on the first line make it
    // fail.
    if (!std::getline(lines, line) || line != "ZEBPayload 1") {
        error = proxy.file + ": " + (media / "payload.zeb").string() + " does not start with \"ZEBPayload 1\"";
        return false;
    }
    while (std::getline(lines, line)) {
        // rfind with position 0 is a prefix test, and substr(5) skips "code " to leave the value.
        // Each such line must match the proxy's code; a descriptor without one passes.
        if (line.rfind("code ", 0) == 0 && line.substr(5) != proxy.code) {
            error = proxy.file + ": the payload descriptor names the code " + line.substr(5);
            return false;
        }
    }
    if (!fs::is_directory(media / "files", ec)) {
        error = proxy.file + ": no files folder in " + media.string();
        return false;
    }
    return true;
}

// A given code may belong to any payload in the set. With none given, exactly one payload must be
// neither third-party nor an extension: a base, its extension and a third-party installer yield
// the base, while two bases are refused. A source made only of extensions has no candidate, so its
// suite must be named.
bool ChooseSuite(const std::vector<Proxy>& proxies, const std::string& given, std::string& suite, std::string& error)
{
    if (!given.empty()) {
        for (const Proxy& p : proxies)
            if (p.code == given) {
                suite = given;
                return true;
            }
        error = "the suite " + given + " is none of the payloads";
        return false;
    }
    std::vector<std::string> candidates;
    for (const Proxy& p : proxies)
        if (p.parentCode.empty() && !p.thirdParty)
            candidates.push_back(p.code);
    if (candidates.size() != 1) {
        error =
            "name the suite: " + std::to_string(candidates.size()) + " payloads of the suite's own type extend nothing";
        return false;
    }
    suite = candidates.front();
    return true;
}

// True when `output` may be replaced: missing, empty, or made before.
bool MayReplace(const fs::path& output, std::string& error)
{
    std::error_code ec;
    if (!fs::exists(output, ec))
        return true;
    // An earlier result is recognised by the media database in its payloads folder. This test
    // guards the remove_all in MakeInstallSource, so loosening it would let unrelated folders be
    // deleted.
    if (fs::is_directory(output, ec) &&
        (fs::is_empty(output, ec) || fs::is_regular_file(output / kPayloadsFolder / "Media_db.db", ec)))
        return true;
    error = output.string() + " exists and is not an install source made before; not replaced";
    return false;
}

bool CopyTemplate(const fs::path& from, const fs::path& to, std::string& error)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec) {
        error = "cannot make " + to.string() + ": " + ec.message();
        return false;
    }
    for (const fs::directory_entry& entry : fs::directory_iterator(from, ec)) {
        // The proxy documents are not copied as files; WriteMediaDatabase stores their text in
        // PayloadData.
        if (entry.path().filename() == kProxiesFolder)
            continue;
        // Symbolic links are copied as links, not as the files they point to.
        fs::copy(entry.path(), to / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            error = "cannot copy " + entry.path().string() + ": " + ec.message();
            return false;
        }
    }
    // Only a failure to open the folder arrives here: the iterator then equals the end iterator
    // and the loop body never ran. Copy failures have already returned.
    if (ec) {
        error = "cannot read " + from.string() + ": " + ec.message();
        return false;
    }
    return true;
}

// The pointer refers into text, so the string must outlive the statement it is bound to.
const char* OrNull(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

// suite must be the code of one of proxies, as ChooseSuite ensures; otherwise suiteProxy would
// stay null and be dereferenced below.
bool WriteMediaDatabase(const fs::path& payloads, const std::vector<Proxy>& proxies, const std::string& suite,
                        std::string& error)
{
    MediaDBHandle* handle = nullptr;
    SqlResult result = MediaDBOpenInFolder(&handle, payloads.c_str());
    if (result != kSqlOk) {
        error = "cannot create the media database in " + payloads.string() + " (" + std::to_string(result) + ")";
        return false;
    }
    const Proxy* suiteProxy = nullptr;
    for (const Proxy& p : proxies)
        if (p.code == suite)
            suiteProxy = &p;
    SqlDatabase& db = *handle->db;
    // Does nothing once result holds a failure, so the calls below can follow one another
    // unchecked and error keeps the message of the first refusal.
    auto run = [&](const char* sql, const std::vector<const char*>& values, const std::string& what) {
        if (result != kSqlOk)
            return;
        result = db.ExecuteBound(sql, values);
        if (result != kSqlOk)
            error = what + ": the media database refused it (" + std::to_string(result) + ")";
    };
    run("INSERT INTO Suites VALUES (?, ?, ?, ?)",
        {suite.c_str(), suiteProxy->productName.c_str(), suiteProxy->family.c_str(), suiteProxy->productName.c_str()},
        "suite " + suite);
    for (const Proxy& p : proxies) {
        run("INSERT INTO Payloads VALUES (?, ?, ?, ?, ?)",
            {p.code.c_str(), p.family.c_str(), p.productName.c_str(), p.productVersion.c_str(), p.type.c_str()},
            p.file);
        run("INSERT INTO SuitePayloads VALUES (?, ?)", {suite.c_str(), p.code.c_str()}, p.file);
        run("INSERT INTO PayloadData VALUES (?, '0', 'PayloadInfo', ?)", {p.code.c_str(), p.text.c_str()}, p.file);
        for (const Dependency& d : p.dependencies)
            run("INSERT INTO DependencyData VALUES (?, ?, ?, ?, ?, ?)",
                {p.code.c_str(), OrNull(d.payloadB), d.type.c_str(), OrNull(d.family), OrNull(d.product),
                 OrNull(d.version)},
                p.file + " (relationship " + d.type + ")");
    }
    // The handle is closed even after a refused insert. A failure to close is reported only if
    // nothing failed before, so it does not hide the earlier cause.
    const SqlResult closed = MediaDBClose(handle);
    if (result == kSqlOk && closed != kSqlOk) {
        result = closed;
        error = "the media database could not be written (" + std::to_string(closed) + ")";
    }
    return result == kSqlOk;
}

}  // namespace

bool MakeInstallSource(const std::string& templateFolder, const std::string& output, const std::string& suite,
                       InstallSourceReport& report, std::string& error)
{
    // Cleared at the start and filled only at the end, so a failed call leaves an empty report.
    report = {};
    const fs::path from(templateFolder);
    const fs::path to(output);
    std::error_code ec;
    if (!fs::is_directory(from / kProxiesFolder, ec) || !fs::is_directory(from / kPayloadsFolder, ec)) {
        error = templateFolder + " needs a \"proxies\" and a \"payloads\" folder";
        return false;
    }

    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(from / kProxiesFolder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            files.push_back(entry.path());
    // Directory iteration has no defined order. Sorting makes the order of database rows and
    // report entries, and which file an error names first, the same on each run.
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        error = "no proxy documents in " + (from / kProxiesFolder).string();
        return false;
    }
    std::vector<Proxy> proxies(files.size());
    std::set<std::string> codes, targets;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!ReadProxy(files[i], proxies[i], error) || !CheckPayloadFolder(from / kPayloadsFolder, proxies[i], error))
            return false;
        // insert reports false in second when the code is already in the set, so the error names
        // the later file in sorted order.
        if (!codes.insert(proxies[i].code).second) {
            error = proxies[i].file + ": the code " + proxies[i].code + " is used twice";
            return false;
        }
        if (!targets.insert(proxies[i].target).second) {
            error = proxies[i].file + ": the payload folder " + proxies[i].target + " is used twice";
            return false;
        }
    }
    // A source made only of extensions (update media for a product already on
    // the machine) names parents it does not carry; in any other source a
    // parent that is not there is a mistake.
    const bool extensionsOnly =
        std::all_of(proxies.begin(), proxies.end(), [](const Proxy& p) { return !p.parentCode.empty(); });
    // Needs the complete set of codes, hence a separate pass: a.xml may extend a payload that is
    // described in b.xml.
    for (const Proxy& p : proxies)
        if (!extensionsOnly && !p.parentCode.empty() && !codes.count(p.parentCode)) {
            error = p.file + ": extends " + p.parentCode + ", which is not on this source";
            return false;
        }
    std::string suiteCode;
    if (!ChooseSuite(proxies, suite, suiteCode, error) || !MayReplace(to, error))
        return false;

    // From here the previous output is gone. It has to be cleared first because CopyTemplate
    // copies without an overwrite option and would fail on a file that already exists.
    fs::remove_all(to, ec);
    if (!CopyTemplate(from, to, error) || !WriteMediaDatabase(to / kPayloadsFolder, proxies, suiteCode, error)) {
        // A half-made source is removed again, so that it is not mistaken for a finished one.
        fs::remove_all(to, ec);
        return false;
    }
    report.suite = suiteCode;
    for (const Proxy& p : proxies)
        report.payloads.push_back({p.code, p.productName, p.type, p.parentCode});
    return true;
}
