// Stand-in of the host framework's utility classes (orvui::utility): resource
// sets and their image caches, monitor information and native menus.
//
// Resource sets are process-wide and named: "orvui_resources" (the UI
// framework's own, also reached through UI_NodeManager), "ulm_resources" (the
// application shell's) and "app_resources" (the running application's). A
// resource is found among the bytes added by the test side, else as the file
// <folder>/<name>.<type> when the set has a folder. The image cache decodes
// PNG resources once and keeps them; asking it for an image it cannot find
// raises orvcore::config::Error.
#ifndef OUTSIDE_HOST_ORVUI_UTILITY_H
#define OUTSIDE_HOST_ORVUI_UTILITY_H

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <boost/intrusive_ptr.hpp>

#include "outside/host/orvcore.h"

namespace orvui {
namespace drawbot {
class ImageInterface;
class SupplierInterface;
}  // namespace drawbot

namespace utility {

using orvcore::UTF16String;
using orvcore::UTF8String;

class ResourceManager {
public:
    explicit ResourceManager(std::string name) : mName(std::move(name)) {}
    // The process-wide set of that name (made on first use).
    static ResourceManager& Named(const std::string& name);

    // Copies the resource's bytes; false when the set has no such resource.
    bool GetResource(const std::string& name, const std::string& type, std::vector<unsigned char>& bytes) const;
    bool GetResource(const UTF8String& name, const std::string& type, std::vector<unsigned char>& bytes) const
    {
        return GetResource(orvcore::utility::ToStdString(name), type, bytes);
    }
    // Shows the cursor of that identifier (remembered for the test side).
    void DisplayCursor(int cursorID) const;
    int GetDisplayedCursor() const { return mCursor; }

    void AddResource(const std::string& name, const std::string& type, const std::vector<unsigned char>& bytes);
    void AddResource(const std::string& name, const std::string& type, const std::string& bytes)
    {
        AddResource(name, type, std::vector<unsigned char>(bytes.begin(), bytes.end()));
    }
    void SetFolder(const std::string& folder) { mFolder = folder; }
    const std::string& GetName() const { return mName; }
    void Clear();

private:
    std::string mName;
    std::string mFolder;
    std::map<std::pair<std::string, std::string>, std::vector<unsigned char>> mResources;
    mutable int mCursor = -1;
};

class DrawbotImageResourceCache {
public:
    static DrawbotImageResourceCache& Named(const std::string& name);

    // The image of that name: from the cache, else decoded from the resource
    // manager's "png" resource. Raises orvcore::config::Error when missing.
    boost::intrusive_ptr<drawbot::ImageInterface> GetImage(const ResourceManager* resources,
                                                           const drawbot::SupplierInterface* supplier,
                                                           const UTF8String& name, int imageFileType) const;
    void AddImage(const std::string& name, const boost::intrusive_ptr<drawbot::ImageInterface>& image);
    // Every name asked for, in order (the test side).
    const std::vector<std::string>& GetLookups() const { return mLookups; }
    void Clear();

private:
    mutable std::map<std::string, boost::intrusive_ptr<drawbot::ImageInterface>> mImages;
    mutable std::vector<std::string> mLookups;
};

using RectI = orvcore::geom::RectT<int>;

// The displays; the test side sets them (orvhost::SetMonitors), by default
// one of 1920 by 1080 at the origin.
class OS_MonitorInfo {
public:
    explicit OS_MonitorInfo(bool visibleAreaOnly);
    unsigned GetMonitorCount() const { return static_cast<unsigned>(mMonitors.size()); }
    bool GetMonitorRect(unsigned index, RectI& rect) const;
    // The display that shares the most area with the rectangle (the first
    // display when none does).
    RectI GetMonitorRectFromRect(const RectI& rect) const;
    bool IsVisibleAreaOnly() const { return mVisibleOnly; }

private:
    bool mVisibleOnly;
    std::vector<RectI> mMonitors;
};

// A native menu. Items are numbered from 1 in the order they were appended.
class OS_Menu : public orvcore::utility::RefCountedObject {
public:
    struct Item {
        UTF16String text;
        int id = 0;
        boost::intrusive_ptr<OS_Menu> subMenu;
        bool enabled = true;
        bool checked = false;
    };
    void AppendItem(const UTF16String& text, int id, const boost::intrusive_ptr<OS_Menu>& subMenu = {});
    void AppendSubMenu(const UTF16String& text, const boost::intrusive_ptr<OS_Menu>& subMenu);
    // Unknown item numbers change nothing.
    void SetItemEnabled(int item, bool enabled);
    void SetItemChecked(int item, bool checked);
    void SetItemID(int item, int newID);
    const std::vector<Item>& GetItems() const { return mItems; }

private:
    Item* Find(int item);
    std::vector<Item> mItems;
};

boost::intrusive_ptr<OS_Menu> CreateOSMenu();

}  // namespace utility
}  // namespace orvui

namespace orvhost {
void SetMonitors(const std::vector<orvcore::geom::RectT<int>>& monitors);
// Empties every named resource set and image cache.
void ResetResources();
}  // namespace orvhost

#endif
