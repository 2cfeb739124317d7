/*
 * Pulls single facts out of a payload proxy's elements and hands them back through output
 * parameters. The functions do not depend on each other and keep no state. Each one resets its
 * outputs before filling them, except CollectListValues, which adds to the caller's set. The two
 * readers that take an action number choose the matching child element in a switch, so a new
 * action needs a case in both.
 */
#include "setup/model/ThirdPartyProxy.h"

const char* const kNonVelmoPayloadFamily = "NonVelmoPayload";

bool CheckNonVelmoPayload(const ProxyStorePtr& proxy, bool& thirdParty)
{
    thirdParty = false;
    if (!proxy)
        return false;
    std::vector<PayloadProxy::SatisfiesProductInfoData> items;
    proxy->GetSatisfiesList().GetItems(items);
    if (items.empty())
        return false;
    // Later products are not looked at: a payload that carries the marker family only on its
    // second item reads as not third-party.
    thirdParty = items.front().Family().GetText() == kNonVelmoPayloadFamily;
    return true;
}

bool GetThirdPartyName(PayloadProxy::ThirdPartyComponent& component, std::string& out)
{
    PayloadProxy::ThirdPartyMetadata metadata = component.Metadata();
    // `out` is overwritten even when the result is false, so a caller's default does not survive a
    // missing name.
    out = metadata.Name().GetText();
    return !out.empty();
}

bool GetThirdPartyType(PayloadProxy::ThirdPartyComponent& component, std::string& out)
{
    PayloadProxy::ThirdPartyMetadata metadata = component.Metadata();
    out = metadata.Type().GetText();
    return !out.empty();
}

bool GetThirdPartySuccessRanges(PayloadProxy::ThirdPartyComponent& component, int action,
                                std::vector<std::pair<int, int>>& ranges)
{
    ranges.clear();
    PayloadProxy::ThirdPartySuccessCodes codes = component.SuccessCodes();
    std::vector<PayloadProxy::ThirdPartyInstallSuccessRanges> items;
    switch (action) {
        case kThirdPartyInstall:
            codes.Install().GetItems(items);
            break;
        case kThirdPartyRepair:
            codes.Repair().GetItems(items);
            break;
        case kThirdPartyUninstall:
            codes.Uninstall().GetItems(items);
            break;
        // An unknown action leaves `items` empty, the loop below does nothing, and the caller gets
        // the same answer as for an action without ranges.
        default:
            break;
    }
    for (const PayloadProxy::ThirdPartyInstallSuccessRanges& item : items) {
        int lower = 0;
        int upper = 0;
        // A bound that is not a number would accept exit codes nobody listed.
        if (!item.LowerBound().GetIntValue(lower) || !item.UpperBound().GetIntValue(upper) || lower > upper) {
            // Ranges already read are dropped too: 0 to 0 followed by 5 to 3 yields an empty list,
            // not the first range alone.
            ranges.clear();
            return false;
        }
        // Equal bounds pass the check above, so a single exit code is listed as a pair such as 0,
        // 0.
        ranges.emplace_back(lower, upper);
    }
    return true;
}

bool GetThirdPartyArguments(PayloadProxy::ThirdPartyComponent& component, int action, std::string& prefix,
                            std::string& delimiter, std::vector<std::string>& arguments)
{
    PayloadProxy::ThirdPartyArguments element = component.Arguments();
    // Cleared first because the results of GetValue below are not checked; text left from an
    // earlier call must not pass for this payload's.
    prefix.clear();
    delimiter.clear();
    element.Prefix().GetValue(prefix);
    element.Delimiter().GetValue(delimiter);
    arguments.clear();
    switch (action) {
        case kThirdPartyInstall:
            element.Install().GetArguments().GetPairs(arguments);
            break;
        case kThirdPartyRepair:
            element.Repair().GetArguments().GetPairs(arguments);
            break;
        case kThirdPartyUninstall:
            element.Uninstall().GetArguments().GetPairs(arguments);
            break;
        default:
            break;
    }
    return true;
}

XmlPropertyList ProxyUpgradesList(const PayloadProxy::ProxyFileDataStore& store)
{
    return {"Upgrades", "VelmoCode", store.GetRoot(), store.GetDocument()};
}

XmlPropertyList ProxyConflictsList(const PayloadProxy::ProxyFileDataStore& store)
{
    return {"Conflicts", "VelmoCode", store.GetRoot(), store.GetDocument()};
}

bool CollectListValues(const XmlPropertyList& list, std::set<std::string>& out)
{
    std::vector<std::string> values;
    list.GetValues(values);
    // The set merges duplicates, and earlier contents stay, so one set can gather the codes of
    // several lists.
    out.insert(values.begin(), values.end());
    return true;
}
