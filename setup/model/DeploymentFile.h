#pragma once
// The deployment file of a silent run: which payloads to act on, what to do
// with each, and the deployment properties.
#include <map>
#include <string>
#include <vector>

#include "setup/model/PayloadAction.h"
#include "setup/platform/XmlBackedObject.h"

class LogAppender;

namespace DeploymentFile {

// One "Payload" entry.
class PayloadData : public XmlBackedObject {
public:
    explicit PayloadData(const XmlNode& node) : XmlBackedObject(node) {}
    ~PayloadData() override;
    XmlAttribute GetVelmoCode() const { return XmlAttribute("velmoCode", this); }
    XmlProperty GetAction();
};

class DeploymentDataStore : public XmlDataStore {
public:
    DeploymentDataStore() : XmlDataStore("Deployment") {}
    XmlComplexTypeList<PayloadData> GetPayloadList() const;
    XmlPropertyMap GetProperties() const;
};

}  // namespace DeploymentFile

struct PayloadActionRequest {
    std::string payloadCode;  // empty when the entry names none
    int action = kPayloadActionNone;
};

struct DeploymentOptions {
    std::map<std::string, std::string> properties;
    std::vector<PayloadActionRequest> payloadActions;  // in file order
};

// Fills `options` from the file named by the option "deploymentFile"; without
// that option, one request for every payload: remove when "uninstall" is
// given, else install. False when the file is missing, does not load or has
// no "Payload" entry. Requests are appended; `logger` may be null.
bool LoadDeploymentOptions(const std::map<std::string, std::string>& setupOptions, LogAppender* logger,
                           DeploymentOptions& options);
