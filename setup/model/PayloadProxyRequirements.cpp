/*
 * Copies system requirements, conflicting processes, the install directory and add/remove texts
 * from a proxy's data store into the caller's maps, strings and records. The requirement, process
 * and directory readers have an element's list fill a local vector and copy texts or numbers out
 * of its items. Memory, display and CPU needs of several platforms share one map, so key prefixes
 * built here keep them apart. ReadAddRemoveInfo gets its texts through ReadLanguageValue, which
 * walks the XML children itself. Some readers clear their output first, while those for the OS and
 * add/remove write over what the caller passed in.
 */
#include "setup/model/PayloadProxyRequirements.h"

#include <vector>

namespace {

using namespace PayloadProxy;

// The result is 0 both for a number written as 0 and for one that can't be converted, so callers
// can't tell them apart.
unsigned long UnsignedOrZero(const XmlProperty& property)
{
    unsigned long value = 0;
    if (!property.GetUnsignedValue(value))
        return 0;  // a failed conversion may have stored a partial number
    return value;
}

// Unlike UnsignedOrZero, a failed conversion leaves the field as it was, which lets a default
// survive.
void ReadIntInto(const XmlProperty& property, int& field)
{
    int value = 0;
    if (property.GetIntValue(value))
        field = value;
}

// Without an item no key is written, so a missing key means "no item" while a 0 may also be an
// unreadable number. Prefix "osx" gives "osx:require" and "osx:exclude".
bool ReadMemoryPlatform(SystemRequirementsMemory::List list, const std::string& prefix, MemoryRequirementMap& out)
{
    std::vector<SystemMemoryRequireExcludeData> items;
    list.GetItems(items);
    if (items.empty())
        return false;
    out[prefix + ":require"] = UnsignedOrZero(items.front().Require());
    out[prefix + ":exclude"] = UnsignedOrZero(items.front().Exclude());
    return true;
}

// The prefix already says require or exclude, because here each of the two has its own list:
// "osx:exclude" gives "osx:exclude:width" and "osx:exclude:height".
bool ReadDisplayList(SystemRequirementsDisplay::List list, const std::string& prefix, DisplayRequirementMap& out)
{
    std::vector<SystemDisplayRequirementsWidthHeight> items;
    list.GetItems(items);
    if (items.empty())
        return false;
    out[prefix + ":width"] = UnsignedOrZero(items.front().Width());
    out[prefix + ":height"] = UnsignedOrZero(items.front().Height());
    return true;
}

// The prefix must end in a colon, since the feature name is appended directly. A feature repeated
// under one prefix has the same key and value, so keeping the first loses nothing.
void ReadCPUList(SystemRequirementsCPU::List list, const std::string& prefix, CPURequirementMap& out)
{
    std::vector<SystemCPURequirementsType> items;
    list.GetItems(items);
    for (const SystemCPURequirementsType& item : items)
        for (const std::string& feature : item.GetFeatureNames())
            out.emplace(prefix + feature, feature);  // the first one stays
}

}  // namespace

bool ReadMemoryRequirements(const ProxyFileDataStore& store, MemoryRequirementMap& out)
{
    out.clear();
    SystemRequirements requirements = store.GetSystemRequirements();
    SystemRequirementsMemory memory = requirements.Memory();
    bool found = ReadMemoryPlatform(memory.Default(), "default", out);
    // The call stands left of || so that it runs even when found is already true; the other way
    // round, short-circuiting would skip this platform.
    found = ReadMemoryPlatform(memory.OSX(), "osx", out) || found;
    found = ReadMemoryPlatform(memory.Win32(), "win32", out) || found;
    return found;
}

bool ReadDisplayRequirements(const ProxyFileDataStore& store, DisplayRequirementMap& out)
{
    out.clear();
    SystemRequirements requirements = store.GetSystemRequirements();
    SystemRequirementsDisplay display = requirements.Display();
    bool found = ReadDisplayList(display.DefaultRequire(), "default:require", out);
    // As with memory, the read comes before || so that all six lists are read.
    found = ReadDisplayList(display.DefaultExclude(), "default:exclude", out) || found;
    found = ReadDisplayList(display.OSXRequire(), "osx:require", out) || found;
    found = ReadDisplayList(display.OSXExclude(), "osx:exclude", out) || found;
    found = ReadDisplayList(display.Win32Require(), "win32:require", out) || found;
    found = ReadDisplayList(display.Win32Exclude(), "win32:exclude", out) || found;
    return found;
}

bool ReadCPURequirements(const ProxyFileDataStore& store, CPURequirementMap& out)
{
    out.clear();
    SystemRequirements requirements = store.GetSystemRequirements();
    SystemRequirementsCPU cpu = requirements.CPU();
    ReadCPUList(cpu.DefaultRequire(), "default:require:", out);
    ReadCPUList(cpu.DefaultExclude(), "default:exclude:", out);
    ReadCPUList(cpu.OSXRequire(), "osx:require:", out);
    ReadCPUList(cpu.OSXExclude(), "osx:exclude:", out);
    ReadCPUList(cpu.Win32Require(), "win32:require:", out);
    ReadCPUList(cpu.Win32Exclude(), "win32:exclude:", out);
    // The map decides, not the lists: items that name no feature still give false.
    return !out.empty();
}

// Does not clear the record. The require and exclude halves are filled independently, and a half
// without an item keeps all its values. With an item, the version text is assigned
// unconditionally, but the integers only when they convert.
bool ReadOSRequirements(const ProxyFileDataStore& store, OSRequirementRules& out)
{
    SystemRequirements requirements = store.GetSystemRequirements();
    SystemRequirementsOS os = requirements.OS();
    bool found = false;

    std::vector<SystemOSRequirementsRequireOSX> required;
    os.MacintoshRequire().GetItems(required);
    if (!required.empty()) {
        found = true;
        out.requireVersion = required.front().Version().GetText();
        ReadIntInto(required.front().Need64Bit(), out.requireNeed64Bit);
        ReadIntInto(required.front().NeedServer(), out.requireNeedServer);
    }

    std::vector<SystemOSRequirementsExcludeOSX> excluded;
    os.MacintoshExclude().GetItems(excluded);
    if (!excluded.empty()) {
        found = true;
        out.excludeVersion = excluded.front().Version().GetText();
        ReadIntInto(excluded.front().Only64Bit(), out.excludeOnly64Bit);
        ReadIntInto(excluded.front().OnlyServer(), out.excludeOnlyServer);
    }
    return found;
}

bool ReadConflictingProcesses(const ProxyFileDataStore& store, const std::string& platform, ConflictingProcessMap& out)
{
    out.clear();
    ConflictingProcesses processes = store.GetConflictingProcesses();
    std::vector<ConflictingProcessInfo> items;
    processes.GetProcessList(platform).GetItems(items);
    for (const ConflictingProcessInfo& item : items) {
        // Declared inside the loop so that one item's type can't carry over to the next.
        std::string type;
        item.ProcessType().GetValue(type);
        ConflictingProcessFlags flags;
        flags.blocking = item.Blocking().GetBoolValue();
        // The comparison is exact and case-sensitive; other types leave the flag false.
        flags.nonVelmo = type == "NonVelmo";
        out[item.GetText()] = flags;
    }
    return true;
}

bool ReadInstallDir(const ProxyFileDataStore& store, const std::string& platform, std::string& directory,
                    std::string& folderName, bool& fixed)
{
    // Resetting the outputs first means that a false return leaves them empty and not fixed.
    directory.clear();
    folderName.clear();
    fixed = false;
    std::vector<InstallDirInfo> items;
    store.GetInstallDirList().GetItems(items);
    // Both pointers refer to elements of items, so the vector must not change until the answer has
    // been read.
    const InstallDirInfo* answer = nullptr;
    const InstallDirInfo* fallback = nullptr;
    for (const InstallDirInfo& item : items) {
        std::string name;
        item.Name().GetValue(name);
        if (name == platform) {
            answer = &item;
            // The first exact platform match ends the search, even when a "Default" item came
            // earlier.
            break;
        }
        if (name == "Default")
            fallback = &item;
    }
    if (!answer)
        answer = fallback;
    if (!answer)
        return false;
    directory = answer->GetText();
    answer->FolderName().GetValue(folderName);
    std::string isFixed;
    answer->IsFixed().GetValue(isFixed);
    // Only the first character counts: "1" gives true, while "0", "true" and an empty text give
    // false.
    fixed = !isFixed.empty() && isFixed[0] == '1';
    return true;
}

// An empty language skips only the texts, and an empty code only the driver entry. Two texts found
// plus a code return 3.
int ReadAddRemoveInfo(const ProxyFileDataStore& store, const std::string& driverPayloadCode,
                      const std::string& language, std::map<std::string, std::string>& out)
{
    static const char* const kNames[] = {"DisplayName", "DisplayVersion",     "AboutURL", "UpdatesURL",
                                         "SupportURL",  "SupportPhoneNumber", "Comments", "EstimatedSize"};
    int count = 0;
    if (!language.empty()) {
        AddRemoveInfo info = store.GetAddRemoveInfo();
        for (const char* name : kNames) {
            std::string text;
            if (ReadLanguageValue(info, name, language, text)) {
                out[std::string("AddRemoveInfo") + name] = text;
                ++count;
            }
        }
    }
    if (!driverPayloadCode.empty()) {
        // An entry already in the map stays, because emplace does not overwrite, yet it is
        // counted; the texts above do replace existing entries.
        out.emplace("AddRemoveInfoDriverVelmoCode", driverPayloadCode);
        ++count;
    }
    return count;
}

// On false, out is untouched, so the caller can keep a default in it.
bool ReadLanguageValue(const XmlBackedObject& element, const std::string& valueElementName, const std::string& language,
                       std::string& out)
{
    if (valueElementName.empty() || language.empty())
        return false;
    for (const XmlNode& child : element.GetNode().GetChildren()) {
        if (child.GetName() != valueElementName)
            continue;
        std::map<std::string, std::string> values;
        XmlPropertyMap("Value", "lang", XmlBackedObject(child)).GetMap(values);
        const auto it = values.find(language);
        // The first child of that name decides; later children with the same name are not searched
        // for the language.
        if (it == values.end())
            return false;
        out = it->second;
        return true;
    }
    return false;
}

bool ReadForFileExtension(ThirdPartyIsInstalled& isInstalled, std::string& out)
{
    auto applications = isInstalled.GetApplicationList();
    // The attribute reader takes the list's address, so the list is a named local that outlives
    // the read.
    return XmlAttribute("forFileExtension", &applications).GetValue(out);
}
