/*
 * Turns the setup options into payload requests and properties, taken from one of two sources.
 * Without a deployment file, a single request with no payload code is made from the options alone.
 * With one, the XML store is loaded and its properties and entries are copied into plain structs.
 * A file that is missing or does not load leaves the output as it was.
 */
#include "setup/model/DeploymentFile.h"

#include <exception>

#include "setup/platform/FileSystemPath.h"
#include "setup/platform/LogAppender.h"

namespace DeploymentFile {

PayloadData::~PayloadData() = default;

XmlProperty PayloadData::GetAction()
{
    return {"Action", this, GetDocument()};
}

XmlComplexTypeList<PayloadData> DeploymentDataStore::GetPayloadList() const
{
    return {"Payloads", "Payload", GetRoot(), GetDocument()};
}

XmlPropertyMap DeploymentDataStore::GetProperties() const
{
    return {"Properties", "Property", "name", GetRoot(), GetDocument()};
}

}  // namespace DeploymentFile

bool LoadDeploymentOptions(const std::map<std::string, std::string>& setupOptions, LogAppender* logger,
                           DeploymentOptions& options)
{
    const auto file = setupOptions.find("deploymentFile");
    if (file == setupOptions.end()) {
        if (logger)
            logger->Log(LogLevel::Info, "deploymentFile option not given");
        // Only the presence of "uninstall" counts, not its value.
        PayloadActionRequest request;
        request.action = setupOptions.count("uninstall") ? kPayloadActionRemove : kPayloadActionInstall;
        options.payloadActions.push_back(request);
        const auto signature = setupOptions.find("mediaSignature");
        // The signature option is looked at only on this path; with a deployment file, the
        // properties come from that file. An empty signature adds no entry.
        if (signature != setupOptions.end() && !signature->second.empty())
            options.properties["mediaSignature"] = signature->second;
        return true;
    }

    const std::string& path = file->second;
    if (!FileSystemPath(path).MakeAbsolute().Exists()) {
        if (logger)
            logger->LogWithCode(LogLevel::Error, "DF012", "Deployment file does not exist: " + path);
        return false;
    }

    DeploymentFile::DeploymentDataStore store;
    bool loaded = false;
    try {
        loaded = store.LoadFromFile(path);
    } catch (const std::exception&) {
        loaded = false;  // a path that is not UTF-8
    }
    if (!loaded) {
        if (logger)
            logger->LogWithCode(LogLevel::Error, "DW039", "Unable to load deployment file: " + path);
        return false;
    }

    // Runs before the entries are read, so a file without payload entries gives false although its
    // properties are already in options.
    store.GetProperties().GetMap(options.properties);

    std::vector<DeploymentFile::PayloadData> entries;
    store.GetPayloadList().GetItems(entries);
    for (DeploymentFile::PayloadData& entry : entries) {
        PayloadActionRequest request;
        entry.GetVelmoCode().GetValue(request.payloadCode);
        request.action = PayloadActionFromText(entry.GetAction().GetText().c_str());
        options.payloadActions.push_back(request);
    }
    // Tests the entries of this file, not options.payloadActions, which may already hold requests
    // from before the call.
    return !entries.empty();
}
