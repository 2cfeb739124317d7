#include "setup/model/KVXConfigData.h"

namespace KVXConfigData {

KVXConfigProperty::~KVXConfigProperty() = default;

bool KVXConfigProperty::IsProtected() const
{
    std::string text;
    Protected().GetValue(text);
    return text != "0";
}

KVXConfigBlock::~KVXConfigBlock() = default;

void KVXConfigBlock::SetVelmoCode(const std::string& code) const
{
    GetNode().SetAttribute("velmoCode", code);
}

XmlComplexTypeList<KVXConfigBlock> KVXConfigDataStore::GetBlockList(const std::string& blockName) const
{
    if (GetRoot() == nullptr) {
        // Nothing loaded: a list over a detached element, which has no items.
        return {blockName, XmlBackedObject(blockName, nullptr, nullptr)};
    }
    return {blockName, *GetRoot()};
}

}  // namespace KVXConfigData
