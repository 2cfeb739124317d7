// Stand-in of the host's data transfer (orvui::datatransfer): an in-memory
// clipboard, send data for the clipboard and for drags, received data, and
// custom data types.
//
// Data of a type is a byte string; text is kept as UTF-16 code units in the
// machine's byte order. The clipboard holds the items of the last send data
// put on it. A drag answers the drop effect queued by the test (modal kind
// "DoDragAndDrop"), limited to the effects offered; its items stay available
// as the last drag's data so a test can drop them somewhere.
#ifndef OUTSIDE_HOST_ORVUI_DATATRANSFER_H
#define OUTSIDE_HOST_ORVUI_DATATRANSFER_H

#include <map>
#include <vector>

#include "outside/host/orvcore.h"
#include "outside/host/orvui_ui.h"

namespace orvui {
namespace datatransfer {

using orvcore::UTF16String;
using Items = std::map<UTF16String, std::vector<unsigned char>>;

// The type under which PutText stores and GetAsText reads plain text.
extern const char* const kPlainTextType;

enum DropEffect { DropEffectNone = 0, DropEffectCopy = 1, DropEffectMove = 4, DropEffectLink = 8 };

class OS_ReceiveDataBase {
public:
    OS_ReceiveDataBase();
    virtual ~OS_ReceiveDataBase();
    OS_ReceiveDataBase(const OS_ReceiveDataBase&) = delete;
    OS_ReceiveDataBase& operator=(const OS_ReceiveDataBase&) = delete;

    virtual bool DataAvailable(const UTF16String& type) const = 0;
    // The data of the type read as UTF-16 text; empty when absent.
    virtual UTF16String GetAsString(const UTF16String& type) const = 0;
    virtual UTF16String GetAsText() const = 0;
    // The data of the type as bytes; false when absent.
    virtual bool GetData(const UTF16String& type, std::vector<unsigned char>& bytes) const = 0;

    // Received-data objects alive in the process.
    static long LiveCount();
};

// Received data holding a copy of some items.
class OS_ReceiveData : public OS_ReceiveDataBase {
public:
    explicit OS_ReceiveData(Items items) : mItems(std::move(items)) {}
    bool DataAvailable(const UTF16String& type) const override;
    UTF16String GetAsString(const UTF16String& type) const override;
    UTF16String GetAsText() const override;
    bool GetData(const UTF16String& type, std::vector<unsigned char>& bytes) const override;

private:
    Items mItems;
};

class OS_SendData {
public:
    explicit OS_SendData(const ui::OS_Event& event);
    virtual ~OS_SendData() = default;
    void PutText(const UTF16String& text);
    void PutAsString(const UTF16String& type, const UTF16String& text);
    void PutData(const UTF16String& type, const std::vector<unsigned char>& bytes);
    // Starts a drag offering the effects; answers the effect of the drop.
    int DoDragAndDrop(int allowedEffects);
    // Replaces the clipboard's items with these.
    void PutOnClipboard();
    const Items& GetItems() const { return mItems; }
    const ui::OS_Event& GetEvent() const { return mEvent; }

private:
    ui::OS_Event mEvent;
    Items mItems;
};

// New objects owned by the caller.
OS_ReceiveDataBase* NewClipboardReceiveData();
OS_SendData* NewClipboardSendData();
void RegisterCustomDataType(const UTF16String& type);
bool IsCustomDataTypeRegistered(const UTF16String& type);

// Text as the bytes of its UTF-16 code units, and back.
std::vector<unsigned char> TextBytes(const UTF16String& text);
UTF16String BytesText(const std::vector<unsigned char>& bytes);

}  // namespace datatransfer
}  // namespace orvui

namespace orvhost {
// The test side of the clipboard and drags.
orvui::datatransfer::Items ClipboardItems();
void SetClipboardItems(const orvui::datatransfer::Items& items);
// A new received-data copy of the last drag's items (owned by the caller).
orvui::datatransfer::OS_ReceiveDataBase* NewLastDragReceiveData();
void ResetClipboard();
}  // namespace orvhost

#endif
