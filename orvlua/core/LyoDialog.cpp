/*
 * Runs modal dialogs described by layout files and lets a Lua handler table take part. doLyoDialog
 * keeps the table in the registry, builds a LuaLyoDialog and runs it; actions then pass through
 * HandleActionCallback to CallHandler, which calls the script in handlerJob and decides whether
 * the base class does its default work. Script code holds only a serial number, which is looked up
 * in the map of running dialogs at each use. The handler reference and the state must be set
 * before the launch and are taken back after it.
 */
#include "orvlua/core/LyoDialog.h"

#include <fstream>
#include <map>

#include "luaguard/LuaGuard.h"
#include "orvlua/controls/LuaControlWrapperFactory.h"
#include "orvlua/controls/LuaControls.h"
#include "orvlua/core/HostCalls.h"
#include "orvlua/core/LuaUtilities.h"

namespace orv::lua::lyo {

namespace {

using NodeP = boost::intrusive_ptr<orvui::ui::UI_Node>;

const char* const kDialogMetatableName = "Lyo.LyoDialog";
const char* const kLibName = "LyoDialog";
const char* const kInitializeHandler = "initialize";
const char* const kActionOK = "do_ok";
const char* const kActionCancel = "do_cancel";
const char* const kActionHelp = "do_help";
const char* const kHandlerPrefix = "on_";

// Dialogs that are running, by serial: dialog objects reach only these.
std::map<unsigned long, LuaLyoDialog*>& Running()
{
    static std::map<unsigned long, LuaLyoDialog*> running;
    return running;
}

// Incremented before use, so the first dialog gets 1.
unsigned long sNextSerial = 0;

// The dialog object's block: the serial of its dialog, never a pointer.
struct DialogProxy {
    // A later dialog could be given the address of one that has ended, but it gets a new serial,
    // so a kept object does not reach the wrong dialog.
    unsigned long serial;
};

// The running dialog of the dialog object at index; null for any other value
// and for a dialog that has ended.
LuaLyoDialog* liveDialog(lua_State* L, int index)
{
    if (lua_type(L, index) != LUA_TUSERDATA || !lua_getmetatable(L, index)) /* push its metatable */
        return nullptr;
    luaL_getmetatable(L, kDialogMetatableName);
    const bool isDialog = lua_rawequal(L, -1, -2) != 0;
    lua_pop(L, 2);
    if (!isDialog)
        return nullptr;
    // The block is read as a DialogProxy only after the metatable comparison has shown that it is
    // one.
    auto it = Running().find(static_cast<DialogProxy*>(lua_touserdata(L, index))->serial);
    return it == Running().end() ? nullptr : it->second;
}

// setTitle(dialog, title): the last two arguments.
int lua_setTitle(lua_State* L)
{
    // Counting from the end ignores extra leading arguments: with three arguments the dialog is at
    // 2 and the title at 3.
    const int n = lua_gettop(L);
    if (n < 2)
        return 0;
    LuaLyoDialog* dialog = liveDialog(L, n - 1);
    if (!dialog)
        return 0;
    std::size_t len = 0;
    const char* title = luaL_checklstring(L, n, &len);
    luaguard::Failure f;
    luaguard::guarded([&] { dialog->SetTitle(orvcore::utility::UTF8to16(std::string_view(title, len))); }, f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

// getControl(dialog, name): the last two arguments.
int lua_getControl(lua_State* L)
{
    const int n = lua_gettop(L);
    if (n < 2)
        return 0;
    LuaLyoDialog* dialog = liveDialog(L, n - 1);
    if (!dialog)
        return 0;
    const char* name = luaL_checkstring(L, n);
    luaL_checkstack(L, 3, "Cannot grow stack for a dialog control");
    // Pushed before the guarded section, so that the protected call inside finds the builder on
    // the stack and only has to add its argument.
    lua_pushcfunction(L, orvlua::ui::PushWrapperOrNilJob); /* push builder */
    bool found = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            // The smart pointer holds the node while the wrapper is being built from its address.
            const NodeP node(dialog->GetUINodePtr(name));
            if (!node)
                return;
            found = true;
            luaguard::callProtected(L, &node, f); /* builder -> wrapper or nil */
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    // An unknown name and a nil wrapper both give the script no result; without the found test,
    // the builder function itself would be on top and be returned.
    if (!found || lua_isnil(L, -1))
        return 0;
    return 1;
}

// Runs the dialog with L on its state stack and the handler table at
// handlerIndex (of L's running function) in the registry meanwhile.
void runDialog(LuaLyoDialog& dialog, lua_State* L, int ref)
{
    // Set before the launch, since CallHandler skips the script while there is no reference.
    dialog.SetHandlerRef(ref);
    dialog.PushLua(L);
    // Swallowing exceptions here makes sure that the state is popped and the reference cleared
    // after a failed run too.
    try {
        dialog.LaunchFromConfigFile();
    } catch (...) {
    }
    dialog.PopLua();
    dialog.SetHandlerRef(LUA_NOREF);
}

int lua_doLyoDialog(lua_State* L)
{
    // 0 means no handlers; a second argument that is not a table is ignored in the same way, as
    // ref then stays LUA_NOREF.
    const int handlerIndex = lua_gettop(L) >= 2 ? 2 : 0;
    std::size_t len = 0;
    const char* path = luaL_checklstring(L, 1, &len);
    int ref = LUA_NOREF;
    if (handlerIndex && lua_istable(L, handlerIndex)) {
        // luaL_ref pops what it stores, so a copy is pushed and the script's argument stays at its
        // index.
        lua_pushvalue(L, handlerIndex);
        ref = luaL_ref(L, LUA_REGISTRYINDEX); /* pop handlers */
    }
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            orvcore::filesupport::File file(orvcore::utility::UTF8to16(std::string_view(path, len)));
            if (!file.Exists())
                return;
            ::ulm::app::App* app = orvlua::core::RunningApp();
            // The pointer owns the dialog only inside this lambda, so the dialog is gone before
            // the handler reference is released below.
            boost::intrusive_ptr<LuaLyoDialog> dialog(
                new LuaLyoDialog(nullptr, file.GetFullPath(), app ? app->GetWorkspace() : nullptr, L, handlerIndex));
            runDialog(*dialog, L, ref);
        },
        f);
    // Done before the raise, which would otherwise skip it. luaL_unref ignores LUA_NOREF, so no
    // test is needed.
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    if (f.failed)
        return luaguard::raise(L, f);
    return 0;
}

const luaL_Reg kDialogMethods[] = {{"setTitle", lua_setTitle}, {"getControl", lua_getControl}, {nullptr, nullptr}};
const luaL_Reg kLibFunctions[] = {{"doLyoDialog", lua_doLyoDialog}, {nullptr, nullptr}};

// Passed by address to handlerJob, which writes its answer back into proceed. Starting at true
// means that a missing table, a missing handler or an error lets the default handling go ahead.
struct HandlerCall {
    int ref;
    const char* name;
    const std::string* action;  // null for "initialize"
    unsigned long serial;
    bool proceed = true;
};

int handlerJob(lua_State* L)
{
    auto* c = static_cast<HandlerCall*>(lua_touserdata(L, 1));
    lua_rawgeti(L, LUA_REGISTRYINDEX, c->ref); /* push handlers */
    if (!lua_istable(L, -1))
        return 0;
    lua_getfield(L, -1, c->name); /* push handler */
    if (!lua_isfunction(L, -1))
        return 0;                                                                 // any other value is ignored
    // Each call makes a new dialog object; all those of one dialog carry the same serial.
    auto* p = static_cast<DialogProxy*>(lua_newuserdata(L, sizeof(DialogProxy))); /* push dialog object */
    p->serial = c->serial;
    luaL_getmetatable(L, kDialogMetatableName);
    lua_setmetatable(L, -2);
    if (!c->action) {
        // The status is ignored: an error in "initialize" does not stop the dialog, and its
        // message goes when this function returns.
        lua_pcall(L, 1, 0, 0);
        return 0;
    }
    lua_pushlstring(L, c->action->data(), c->action->size());
    // Only an answer of exactly true lets the default go ahead; an error
    // counts as consent.
    if (lua_pcall(L, 2, 1, 0) == 0)
        c->proceed = lua_isboolean(L, -1) && lua_toboolean(L, -1);
    return 0;
}

}  // namespace

// LyoDialog

LyoDialog::LyoDialog(orvui::ui::UI_Node*, const UTF16String& fullPath, orvworkspace::workspace::Workspace* workspace)
    : orvkolmlyo::UI_Lyo(workspace ? workspace->GetSupplier() : nullptr,
                         workspace ? workspace->GetMainTopLevelWindow() : nullptr),
      path(fullPath)
{
}

LyoDialog::~LyoDialog()
{
    if (root)
        orvkolmlyo::UI_Lyo::Release(root);
}

void LyoDialog::Initialize()
{
    InitControls();
    ConnectControls();
}

std::shared_ptr<std::istream> LyoDialog::GetLayoutStream(const std::string&)
{
    return nullptr;
}

void LyoDialog::OnOK()
{
    // A refused validation leaves the dialog open with its result unchanged.
    if (!ValidateAndCommit())
        return;
    // Must come before Close, which picks the kind of ending from result.
    result = 1;
    Close();
}

void LyoDialog::OnCancel()
{
    result = 0;
    Close();
}

void LyoDialog::HandleActionCallback(const std::string& action, const std::string&)
{
    // Exceptions stop here and do not reach the caller of the action callback; other action names
    // are ignored.
    try {
        if (action == kActionOK)
            OnOK();
        else if (action == kActionCancel)
            OnCancel();
        else if (action == kActionHelp)
            OnHelp();
    } catch (...) {
    }
}

int LyoDialog::LaunchFromConfigFile()
{
    try {
        // A second launch starts from a clean root, and the earlier one is released only once.
        if (root) {
            orvkolmlyo::UI_Lyo::Release(root);
            root = nullptr;
        }
        std::ifstream in(orvcore::utility::ToStdString(path));
        if (!in)
            return 0;
        // The lambda keeps a plain this, so the dialog must outlive its use. The call is virtual
        // and reaches the override in LuaLyoDialog.
        SetActionHandler(
            [this](const std::string& action, const std::string& value) { HandleActionCallback(action, value); });
        root = ParseLyoScript(in, orvkolmlyo::PropertySheet(), orvkolmlyo::PropertySheet());
        // A root without a layout counts as a failure; it stays in root until the next launch or
        // the destructor releases it.
        if (!root || !root->GetLayout())
            return 0;
        // Applies a title set before the launch, when there was no window to take it.
        if (!title.empty())
            if (orvkolmlyo::UI_LyoDialogWindow* window = GetParentDialog())
                window->SetTitle(title);
        InitDialog();
        ReEvaluateLayout();
        root->Run();
        return 1;
    } catch (...) {
        return 0;
    }
}

void LyoDialog::SetTitle(const UTF16String& newTitle)
{
    // Stored even when there is no window yet, so that LaunchFromConfigFile can apply it. An empty
    // title is stored but not shown.
    title = newTitle;
    if (!root || title.empty())
        return;
    if (orvkolmlyo::UI_LyoDialogWindow* window = GetParentDialog()) {
        window->SetTitle(title);
        ReEvaluateLayout();
    }
}

void LyoDialog::ReEvaluateLayout()
{
    if (root && root->GetLayout())
        root->GetLayout()->evaluate(orvkolmlyo::EvaluateOptions(), 0, 0);
}

orvkolmlyo::UI_LyoDialogWindow* LyoDialog::GetParentDialog() const
{
    return root ? root->GetTopNode() : nullptr;
}

orvui::ui::UI_Node* LyoDialog::GetDialogNode() const
{
    if (!root || !root->GetLayout() || !root->GetLayout()->GetView())
        return nullptr;
    // The cast gives null when the view's parent is another kind of node.
    return dynamic_cast<orvkolmlyo::UI_LyoDialogWindow*>(root->GetLayout()->GetView()->UI_GetParentNode());
}

void LyoDialog::Close()
{
    orvkolmlyo::UI_LyoDialogWindow* window = GetParentDialog();
    if (!window)
        return;
    // result starts at 0, so closing before any choice was made ends as a cancel.
    if (result == 1)
        window->EndOK();
    else
        window->EndCancel();
}

void LyoDialog::CloseOK()
{
    // Unlike OnOK, this closes without asking ValidateAndCommit.
    result = 1;
    Close();
}

void LyoDialog::CloseCancel()
{
    result = 0;
    Close();
}

// LuaLyoDialog

LuaLyoDialog::LuaLyoDialog(orvui::ui::UI_Node* parentNode, const UTF16String& fullPath,
                           orvworkspace::workspace::Workspace* workspace, lua_State* L, int index)
    : LyoDialog(parentNode, fullPath, workspace), handlerIndex(index), handlerRef(LUA_NOREF), serial(++sNextSerial)
{
    // This bottom entry stays for the life of the dialog; PopLua relies on it when it counts.
    states.push_back(L);
}

LuaLyoDialog::~LuaLyoDialog()
{
    // Does nothing after a normal run, when PopLua has already removed the entry.
    Running().erase(serial);
}

void LuaLyoDialog::PushLua(lua_State* L)
{
    states.push_back(L);
    // From here on, dialog objects with this serial reach the dialog. A nested push writes the
    // same pointer again.
    Running()[serial] = this;
}

void LuaLyoDialog::PopLua()
{
    if (!states.empty())
        states.pop_back();
    // The constructor's entry is the bottom one: below it the dialog no
    // longer runs.
    if (states.size() <= 1)
        Running().erase(serial);
}

int LuaLyoDialog::DoModal(lua_State* L)
{
    int ref = LUA_NOREF;
    // The index is read in the function L is running now, so DoModal must be called where it still
    // refers to the handler table.
    if (handlerIndex && lua_istable(L, handlerIndex)) {
        lua_pushvalue(L, handlerIndex);
        ref = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    runDialog(*this, L, ref);
    orvlua::core::ReleaseRef(L, ref);
    return 1;
}

bool LuaLyoDialog::CallHandler(const std::string& name, const std::string* action)
{
    if (states.empty() || handlerRef == LUA_NOREF || handlerRef == LUA_REFNIL)
        return true;
    HandlerCall c{handlerRef, name.c_str(), action, serial};
    // The handler runs on the state pushed last. The call ends before c and name go out of scope,
    // so passing their addresses is enough.
    orvlua::core::ProtectedCall(states.back(), handlerJob, &c);
    return c.proceed;
}

bool LuaLyoDialog::InitControls()
{
    try {
        CallHandler(kInitializeHandler, nullptr);
    } catch (...) {
    }
    return true;
}

void LuaLyoDialog::HandleActionCallback(const std::string& action, const std::string& value)
{
    bool proceed = true;
    try {
        // Action "do_ok" looks for the handler "on_do_ok". If the call throws, proceed is still
        // true and the default handling runs.
        proceed = CallHandler(kHandlerPrefix + action, &action);
    } catch (...) {
    }
    if (proceed)
        LyoDialog::HandleActionCallback(action, value);
}

int LuaLyoDialog::InitLua(lua_State* L)
{
    orvlua::utility::RegisterMethodMetatable(L, kDialogMetatableName, kDialogMethods,
                                             "Cannot grow stack for layout dialogs");
    luaL_register(L, kLibName, kLibFunctions); /* push library */
    const int top = lua_gettop(L);
    orvlua::ui::luaopen_LuaControls(L);  // so that getControl's wrappers carry their metatables
    // Drops whatever the control library left, so that "LyoDialog" is on top as the one result.
    lua_settop(L, top);
    return 1;
}

}  // namespace orv::lua::lyo
