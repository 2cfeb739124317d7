// The test side of the stand-in host: what a test (or the Lua probe
// orvhostprobe) does in the place of the user and of the host's event loop.
//
// Modal calls (alerts, pop-up menus, file dialogs, drag and drop, layout
// dialogs) take the next answer queued for their kind and record every call,
// answered or not; an unanswered call gets the kind's cancel answer (result 0,
// no paths). Counts of live objects, the standard folders and a reset of all
// recorded state are here too. Event firing at nodes is on UI_NodeManager
// (orvui_ui.h); drawing into a PNG-backed target on orvhost::Canvas
// (orvui_drawbot.h).
#ifndef OUTSIDE_HOST_HOSTTEST_H
#define OUTSIDE_HOST_HOSTTEST_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace orvhost {

// Modal-call kinds used by the stand-in.
inline constexpr const char* kAlert = "Alert";                     // result: response number
inline constexpr const char* kPopupMenu = "UI_DoPopupMenu";        // result: chosen item identifier
inline constexpr const char* kFileOpen = "OS_FileOpenDialog";      // result: 1 OK; paths: chosen files
inline constexpr const char* kFileSaveAs = "OS_FileSaveAsDialog";  // result: 1 OK; paths[0]: the file
inline constexpr const char* kDragAndDrop = "DoDragAndDrop";       // result: drop effect
inline constexpr const char* kLyoDialog = "LyoDialog";             // actions: (name, value) played in order

struct ModalAnswer {
    int result = 0;
    std::vector<std::string> paths;
    std::vector<std::pair<std::string, std::string>> actions;
};

struct ModalCall {
    std::string kind;
    std::vector<std::string> args;  // what the call showed or offered, as text
    bool answered = false;
    int result = 0;
};

void QueueModalAnswer(const std::string& kind, const ModalAnswer& answer);
// Used by the modal calls of the stand-in: records the call and hands out the
// next answer of its kind; false (answer reset to cancel) when none is queued.
bool TakeModalAnswer(const std::string& kind, const std::vector<std::string>& args, ModalAnswer& answer);
std::vector<ModalCall> ModalCalls();
std::vector<ModalCall> ModalCalls(const std::string& kind);
std::size_t PendingModalAnswers(const std::string& kind);
void ClearModalRecords();

// Live host nodes and live counted objects of every kind.
long LiveNodeCount();
long LiveObjectCount();

// Replaces the user's documents, the application and the resources folders
// (orvcore::filesupport); Reset returns to the defaults.
void SetStandardFolders(const std::string& documents, const std::string& application, const std::string& resources);
void ResetStandardFolders();

// Forgets queued answers and records, the clipboard and drag state, the node
// manager's capture, focus, timers' clock and filters, the theme settings and
// the localizer table. The App singleton and live nodes are left alone.
void ResetHost();

}  // namespace orvhost

#endif
