/*
 * Models the clipboard and drag and drop inside the process, as maps from a type name to raw
 * bytes. A send object gathers items in its own map, and they reach the shared state only through
 * PutOnClipboard or DoDragAndDrop. Receive objects are then built from that shared clipboard or
 * last drag, and text passes through TextBytes on the way in and BytesText on the way out.
 */
#include "outside/host/orvui_datatransfer.h"

#include <atomic>
#include <cstring>
#include <set>

#include "outside/host/HostTest.h"

namespace orvui {
namespace datatransfer {

const char* const kPlainTextType = "public.utf16-plain-text";

namespace {

// Raised and lowered by the OS_ReceiveDataBase constructor and destructor, so a leaked receive
// object shows as a count that stays up.
std::atomic<long> sLiveReceive{0};

struct State {
    Items clipboard;
    Items lastDrag;
    std::set<UTF16String> customTypes;
};

State& Shared()
{
    // Built on the first call, so it is ready even for callers that run during static
    // initialization.
    static State state;
    return state;
}

}  // namespace

std::vector<unsigned char> TextBytes(const UTF16String& text)
{
    // Two bytes per code unit in the machine's own byte order, with no terminator: 3 units give 6
    // bytes.
    std::vector<unsigned char> bytes(text.size() * 2);
    if (!text.empty())
        std::memcpy(bytes.data(), text.data(), bytes.size());
    return bytes;
}

UTF16String BytesText(const std::vector<unsigned char>& bytes)
{
    // The division drops an odd last byte: 5 bytes give 2 units, and only 4 bytes are copied.
    UTF16String text(bytes.size() / 2, 0);
    if (!text.empty())
        std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

OS_ReceiveDataBase::OS_ReceiveDataBase()
{
    ++sLiveReceive;
}
OS_ReceiveDataBase::~OS_ReceiveDataBase()
{
    --sLiveReceive;
}
long OS_ReceiveDataBase::LiveCount()
{
    return sLiveReceive.load();
}

bool OS_ReceiveData::DataAvailable(const UTF16String& type) const
{
    return mItems.count(type) != 0;
}

UTF16String OS_ReceiveData::GetAsString(const UTF16String& type) const
{
    // A missing type and an empty text both give an empty string; DataAvailable tells them apart.
    auto it = mItems.find(type);
    return it == mItems.end() ? UTF16String() : BytesText(it->second);
}

UTF16String OS_ReceiveData::GetAsText() const
{
    return GetAsString(orvcore::utility::AsciiToUTF16(kPlainTextType));
}

bool OS_ReceiveData::GetData(const UTF16String& type, std::vector<unsigned char>& bytes) const
{
    auto it = mItems.find(type);
    // On failure the caller's bytes keep their old content.
    if (it == mItems.end())
        return false;
    bytes = it->second;
    return true;
}

OS_SendData::OS_SendData(const ui::OS_Event& event) : mEvent(event) {}

void OS_SendData::PutText(const UTF16String& text)
{
    mItems[orvcore::utility::AsciiToUTF16(kPlainTextType)] = TextBytes(text);
}

void OS_SendData::PutAsString(const UTF16String& type, const UTF16String& text)
{
    mItems[type] = TextBytes(text);
}

void OS_SendData::PutData(const UTF16String& type, const std::vector<unsigned char>& bytes)
{
    mItems[type] = bytes;
}

// With allowed effects 1, an answer of 3 has the extra bit 2 and becomes DropEffectNone; with 3
// allowed, an answer of 2 is returned as it is.
int OS_SendData::DoDragAndDrop(int allowedEffects)
{
    std::vector<std::string> args{"allowed " + std::to_string(allowedEffects)};
    for (const auto& [type, bytes] : mItems)
        args.push_back(orvcore::utility::ToStdString(type));
    // Kept whatever the answer is, so a drag that ends without effect still replaces the previous
    // one.
    Shared().lastDrag = mItems;
    orvhost::ModalAnswer answer;
    orvhost::TakeModalAnswer(orvhost::kDragAndDrop, args, answer);
    // An effect the drag did not offer cannot have happened.
    return (answer.result & ~allowedEffects) ? DropEffectNone : answer.result;
}

void OS_SendData::PutOnClipboard()
{
    // Replaces the whole clipboard, so types from an earlier copy do not linger.
    Shared().clipboard = mItems;
}

OS_ReceiveDataBase* NewClipboardReceiveData()
{
    return new OS_ReceiveData(Shared().clipboard);
}
OS_SendData* NewClipboardSendData()
{
    return new OS_SendData(ui::OS_Event());
}
void RegisterCustomDataType(const UTF16String& type)
{
    Shared().customTypes.insert(type);
}
bool IsCustomDataTypeRegistered(const UTF16String& type)
{
    return Shared().customTypes.count(type) != 0;
}

}  // namespace datatransfer
}  // namespace orvui

namespace orvhost {

orvui::datatransfer::Items ClipboardItems()
{
    return orvui::datatransfer::Shared().clipboard;
}
void SetClipboardItems(const orvui::datatransfer::Items& items)
{
    orvui::datatransfer::Shared().clipboard = items;
}

orvui::datatransfer::OS_ReceiveDataBase* NewLastDragReceiveData()
{
    return new orvui::datatransfer::OS_ReceiveData(orvui::datatransfer::Shared().lastDrag);
}

void ResetClipboard()
{
    // The live receive count is left alone, since it follows objects that may still exist.
    auto& s = orvui::datatransfer::Shared();
    s.clipboard.clear();
    s.lastDrag.clear();
    s.customTypes.clear();
}

}  // namespace orvhost
