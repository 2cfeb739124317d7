#pragma once
// Readers of the parts of a payload proxy that describe a third-party
// payload (whether it is one, its package name and installer kind, the
// installer's arguments and accepted exit codes per action) and of the
// payload codes a proxy upgrades or conflicts with. They only collect what
// the document says; the element classes are in PayloadProxy.h.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "setup/model/PayloadProxy.h"

// Action numbers of the third-party readers.
enum ThirdPartyAction : int {
    kThirdPartyInstall = 0,
    kThirdPartyRepair = 1,
    kThirdPartyUninstall = 2,
};

// The Satisfies family that marks a payload that is not the suite's own.
extern const char* const kNonVelmoPayloadFamily;  // "NonVelmoPayload"

// `thirdParty` is cleared first. False without a proxy or without a
// "Satisfies" product; otherwise true, and `thirdParty` tells whether the
// first product's family is exactly "NonVelmoPayload".
bool CheckNonVelmoPayload(const ProxyStorePtr& proxy, bool& thirdParty);

// The Metadata "Name" / "Type" text (empty when missing); true when not
// empty. The name is not checked here: callers that turn it into a path
// component use IsSinglePathComponent.
bool GetThirdPartyName(PayloadProxy::ThirdPartyComponent& component, std::string& out);
bool GetThirdPartyType(PayloadProxy::ThirdPartyComponent& component, std::string& out);

// The accepted exit-code ranges of the action, in document order. A range
// whose bounds are not both decimal integers, or whose lower bound is above
// its upper one, empties the list and gives false. No ranges (or an action
// other than 0..2): an empty list and true.
bool GetThirdPartySuccessRanges(PayloadProxy::ThirdPartyComponent& component, int action,
                                std::vector<std::pair<int, int>>& ranges);

// Prefix and delimiter of "Arguments" (empty when absent) and the action's
// arguments flat as name, value, name, value ... in document order; items
// without a name are skipped, repeated names kept. Always true.
bool GetThirdPartyArguments(PayloadProxy::ThirdPartyComponent& component, int action, std::string& prefix,
                            std::string& delimiter, std::vector<std::string>& arguments);

// "Upgrades" / "Conflicts" of the proxy root: "VelmoCode" items.
XmlPropertyList ProxyUpgradesList(const PayloadProxy::ProxyFileDataStore& store);
XmlPropertyList ProxyConflictsList(const PayloadProxy::ProxyFileDataStore& store);
// Inserts every item text of the list into `out`. Always true.
bool CollectListValues(const XmlPropertyList& list, std::set<std::string>& out);
