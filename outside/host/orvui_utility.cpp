/*
 * Serves resource bytes, decoded images, monitor rectangles and menus from process-wide state
 * instead of from a real desktop. An image request goes to a cache first, then to the resource set
 * the caller passes in, whose added bytes win over files in its folder. Both kinds of store are
 * created on first use by name and stay registered, so a reset empties them in place. A popup
 * turns the menu into text lines and returns whatever result orvhost::TakeModalAnswer supplies.
 */
#include "outside/host/orvui_utility.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>

#include "outside/host/HostTest.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"

namespace orvui {
namespace utility {

namespace {

std::map<std::string, std::unique_ptr<ResourceManager>>& Managers()
{
    // Holding the sets through unique_ptr in a function-local static builds the map on first call
    // and keeps each set's address fixed as more names are added.
    static std::map<std::string, std::unique_ptr<ResourceManager>> managers;
    return managers;
}

std::map<std::string, std::unique_ptr<DrawbotImageResourceCache>>& Caches()
{
    static std::map<std::string, std::unique_ptr<DrawbotImageResourceCache>> caches;
    return caches;
}

std::vector<RectI>& Monitors()
{
    static std::vector<RectI> monitors{RectI(0, 0, 1920, 1080)};
    return monitors;
}

}  // namespace

ResourceManager& ResourceManager::Named(const std::string& name)
{
    // Indexing inserts a null slot for a new name, which the next step fills.
    auto& slot = Managers()[name];
    if (!slot)
        slot = std::make_unique<ResourceManager>(name);
    return *slot;
}

bool ResourceManager::GetResource(const std::string& name, const std::string& type,
                                  std::vector<unsigned char>& bytes) const
{
    auto it = mResources.find({name, type});
    if (it != mResources.end()) {
        bytes = it->second;
        return true;
    }
    // These name checks guard the disk lookup alone: a resource added in memory under a name with
    // a slash was already found above. Without a folder the search ends here.
    if (mFolder.empty() || name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
        return false;
    std::ifstream in(mFolder + "/" + name + "." + type, std::ios::binary);
    if (!in)
        return false;
    // Earlier contents are replaced, while on a false return the caller's vector is left
    // untouched. An empty file counts as found and gives no bytes.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void ResourceManager::DisplayCursor(int cursorID) const
{
    mCursor = cursorID;
}

void ResourceManager::AddResource(const std::string& name, const std::string& type,
                                  const std::vector<unsigned char>& bytes)
{
    mResources[{name, type}] = bytes;
}

void ResourceManager::Clear()
{
    // The set keeps its name and its place in the map, so references obtained from Named stay
    // valid.
    mResources.clear();
    mFolder.clear();
    mCursor = -1;
}

DrawbotImageResourceCache& DrawbotImageResourceCache::Named(const std::string& name)
{
    auto& slot = Caches()[name];
    if (!slot)
        slot = std::make_unique<DrawbotImageResourceCache>();
    return *slot;
}

boost::intrusive_ptr<drawbot::ImageInterface> DrawbotImageResourceCache::GetImage(const ResourceManager* resources,
                                                                                  const drawbot::SupplierInterface*,
                                                                                  const UTF8String& name, int) const
{
    std::string key = orvcore::utility::ToStdString(name);
    // Logged before the search, so hits, decodes and failures all appear, repeats included.
    mLookups.push_back(key);
    auto it = mImages.find(key);
    // An entry added as null is also a hit and comes back as null without an error.
    if (it != mImages.end())
        return it->second;
    std::vector<unsigned char> bytes;
    if (resources && resources->GetResource(key, "png", bytes)) {
        // A null result from decoding is not cached and ends in the same error as a missing
        // resource, so a later call tries again.
        boost::intrusive_ptr<drawbot::ImageInterface> image(drawbot::ImageInterface::NewFromPNG(bytes));
        if (image) {
            mImages[key] = image;
            return image;
        }
    }
    throw orvcore::config::Error(1, "image not found: " + key, 404, 0);
}

void DrawbotImageResourceCache::AddImage(const std::string& name,
                                         const boost::intrusive_ptr<drawbot::ImageInterface>& image)
{
    mImages[name] = image;
}

void DrawbotImageResourceCache::Clear()
{
    mImages.clear();
    mLookups.clear();
}

// The list is copied here, so a later SetMonitors does not affect existing objects. The flag is
// stored but does not change the rectangles.
OS_MonitorInfo::OS_MonitorInfo(bool visibleAreaOnly) : mVisibleOnly(visibleAreaOnly), mMonitors(Monitors()) {}

bool OS_MonitorInfo::GetMonitorRect(unsigned index, RectI& rect) const
{
    if (index >= mMonitors.size())
        return false;
    rect = mMonitors[index];
    return true;
}

RectI OS_MonitorInfo::GetMonitorRectFromRect(const RectI& rect) const
{
    if (mMonitors.empty())
        return RectI();
    long best = -1;
    RectI found = mMonitors.front();
    for (const auto& m : mMonitors) {
        long w = std::min(m.Right(), rect.Right()) - std::max(m.left, rect.left);
        long h = std::min(m.Bottom(), rect.Bottom()) - std::max(m.top, rect.top);
        long area = (w > 0 && h > 0) ? w * h : 0;
        // Merely touching edges give no area, and on a tie the earlier display stays. With
        // displays spanning x 0 to 1920 and 1920 to 3840, a rectangle 100 high from x 1900 to 2000
        // shares 20 * 100 = 2000 with the first and 80 * 100 = 8000 with the second, so the second
        // wins.
        if (area > best && area > 0) {
            best = area;
            found = m;
        }
    }
    return found;
}

void OS_Menu::AppendItem(const UTF16String& text, int id, const boost::intrusive_ptr<OS_Menu>& subMenu)
{
    Item item;
    item.text = text;
    item.id = id;
    item.subMenu = subMenu;
    mItems.push_back(item);
}

void OS_Menu::AppendSubMenu(const UTF16String& text, const boost::intrusive_ptr<OS_Menu>& subMenu)
{
    AppendItem(text, 0, subMenu);
}

OS_Menu::Item* OS_Menu::Find(int item)
{
    // The lower bound is tested first because a negative number would become huge in the cast.
    // With three items, 1 to 3 map to indexes 0 to 2. The pointer returned holds only until the
    // next append, which may move the items.
    if (item < 1 || static_cast<std::size_t>(item) > mItems.size())
        return nullptr;
    return &mItems[item - 1];
}

void OS_Menu::SetItemEnabled(int item, bool enabled)
{
    if (Item* i = Find(item))
        i->enabled = enabled;
}

void OS_Menu::SetItemChecked(int item, bool checked)
{
    if (Item* i = Find(item))
        i->checked = checked;
}

void OS_Menu::SetItemID(int item, int newID)
{
    // Later calls still address the item by position, not by this id.
    if (Item* i = Find(item))
        i->id = newID;
}

boost::intrusive_ptr<OS_Menu> CreateOSMenu()
{
    return boost::intrusive_ptr<OS_Menu>(new OS_Menu);
}

}  // namespace utility

namespace ui {

int UI_DoPopupMenu(const boost::intrusive_ptr<utility::OS_Menu>& menu, UI_Node* node, const RectF& rect, bool flag)
{
    std::vector<std::string> args;
    if (node)
        node->Record("UI_DoPopupMenu", rect, flag);
    // An item "Open" with id 3, disabled and checked, becomes "Open#3 disabled checked". A submenu
    // is only marked, its own items are not listed. A null menu gives an empty list but still
    // takes an answer.
    if (menu)
        for (const auto& item : menu->GetItems())
            args.push_back(orvcore::utility::ToStdString(item.text) + "#" + std::to_string(item.id) +
                           (item.enabled ? "" : " disabled") + (item.checked ? " checked" : "") +
                           (item.subMenu ? " submenu" : ""));
    orvhost::ModalAnswer answer;
    orvhost::TakeModalAnswer(orvhost::kPopupMenu, args, answer);
    return answer.result;
}

}  // namespace ui
}  // namespace orvui

namespace orvhost {

void SetMonitors(const std::vector<orvcore::geom::RectT<int>>& monitors)
{
    orvui::utility::Monitors() = monitors;
}

void ResetResources()
{
    // Emptying rather than erasing keeps references held by callers usable; folders and displayed
    // cursors are reset too.
    for (auto& [name, m] : orvui::utility::Managers())
        m->Clear();
    for (auto& [name, c] : orvui::utility::Caches())
        c->Clear();
    orvui::utility::Monitors() = {orvcore::geom::RectT<int>(0, 0, 1920, 1080)};
}

}  // namespace orvhost
