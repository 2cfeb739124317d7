#include "orvlua/controls/LuaMultiColumnTree.h"

#include <new>

#include <boost/make_shared.hpp>

#include "orvlua/controls/EventConversion.h"
#include "orvlua/controls/LuaMultiColumnTreeRow.h"
#include "orvlua/core/DataTransfer.h"
#include "orvlua/core/Drawbot.h"
#include "orvlua/core/DrawbotValues.h"
#include "orvlua/core/HostCalls.h"
#include "orvlua/core/ScriptIntegers.h"

namespace orvlua {
namespace ui {

const char* const kMCTDrawCell = "mctDrawCell";
const char* const kMCTRowVisibilityChanged = "mctRowVisibilityChanged";
const char* const kMCTRowDisclosureChanged = "mctRowDisclosureChanged";
const char* const kMCTSelectionChanged = "mctSelectionChanged";
const char* const kMCTSelectedRowsBeingDragged = "mctSelectedRowsBeingDragged";
const char* const kMCTDropSupport = "mctDropSupport";

namespace {

namespace oc = orvui::controls;
namespace od = orvui::drawbot;

// Runs job(L) under lua_cpcall in the entry's state, while that state is
// open. Jobs push the function and its arguments and call it with lua_call:
// whatever raises on the way (memory, the function itself) ends the job, and
// the stack is restored. Jobs hold no C++ object across a call that may
// raise. False when nothing ran or something raised.
bool RunJob(const LuaFunctionEntry* entry, lua_CFunction job, void* data)
{
    if (!entry || !entry->L || !core::IsOpen(entry->token))
        return false;
    return core::ProtectedCall(entry->L, job, data);
}

template <class Job>
Job* JobOf(lua_State* L)
{
    return static_cast<Job*>(lua_touserdata(L, 1));
}

struct DrawJob {
    int ref;
    od::Drawbot* drawbot;
    int status = -1;
    bool result = false;
};

// fn(drawing context) under lua_pcall, so the drawing scope always ends
// with its destructor.
int drawJob(lua_State* L)
{
    auto* j = JobOf<DrawJob>(L);
    luaL_checkstack(L, 3, "Cannot grow stack for a drawing callback");
    lua_rawgeti(L, LUA_REGISTRYINDEX, j->ref); /* push function */
    int n = 0;
    orvlua::drawbot::AcquireDrawbotProxy scope(L, j->drawbot, n); /* push drawing object (or nil) */
    j->status = lua_pcall(L, n, 1, 0);
    j->result = lua_toboolean(L, -1);
    lua_pop(L, 1); /* result or error */
    return 0;
}

struct MouseJob {
    int ref;
    const orvui::ui::MouseEvent* event;
};

int mouseJob(lua_State* L)
{
    auto* j = JobOf<MouseJob>(L);
    luaL_checkstack(L, 3, "Cannot grow stack for a mouse callback");
    lua_rawgeti(L, LUA_REGISTRYINDEX, j->ref); /* push function */
    const int n = PushMouseEventToLua(L, *j->event);
    lua_call(L, n, 1);
    return 0;
}

struct SizeJob {
    int ref;
    const orvui::ui::RectF* rect;
};

int sizeJob(lua_State* L)
{
    auto* j = JobOf<SizeJob>(L);
    luaL_checkstack(L, 3, "Cannot grow stack for a size callback");
    lua_rawgeti(L, LUA_REGISTRYINDEX, j->ref); /* push function */
    const int n = orvlua::drawbot::PushRectF32ToLua(L, *j->rect);
    lua_call(L, n, 1);
    return 0;
}

struct CellJob {
    int ref;
    od::Drawbot* drawbot;
    oc::UI_MultiColumnTreeRow* row;
    unsigned column;
    orvui::ui::RectF cell;
};

// fn(drawing context, row, column from 1, cell rectangle). Every argument
// that allocates is pushed before the drawing scope begins; the scope's
// object then takes the slot kept for it.
int cellJob(lua_State* L)
{
    auto* j = JobOf<CellJob>(L);
    luaL_checkstack(L, 6, "Cannot grow stack for a cell callback");
    lua_rawgeti(L, LUA_REGISTRYINDEX, j->ref); /* push function */
    lua_pushnil(L);                            /* push the drawing object's slot */
    PushRowToLua(L, j->row);
    lua_pushinteger(L, static_cast<lua_Integer>(j->column) + 1);
    orvlua::drawbot::PushRectF32ToLua(L, j->cell);
    int n = 0;
    orvlua::drawbot::AcquireDrawbotProxy scope(L, j->drawbot, n); /* push drawing object (or nil) */
    lua_replace(L, -5);                                           /* into its slot */
    lua_pcall(L, n + 3, 1, 0);                                    /* the result (or error) is not used */
    lua_pop(L, 1);
    return 0;
}

struct RowJob {
    int ref;
    oc::UI_MultiColumnTreeRow* row;
    int flag;  // -1: no flag argument
};

int rowJob(lua_State* L)
{
    auto* j = JobOf<RowJob>(L);
    luaL_checkstack(L, 4, "Cannot grow stack for a row callback");
    lua_rawgeti(L, LUA_REGISTRYINDEX, j->ref); /* push function */
    PushRowToLua(L, j->row);
    if (j->flag >= 0)
        lua_pushboolean(L, j->flag);
    lua_call(L, j->flag >= 0 ? 2 : 1, 0);
    return 0;
}

struct SelectionJob {
    int ref;
    const HostRowList* rows;
};

int selectionJob(lua_State* L)
{
    auto* j = JobOf<SelectionJob>(L);
    luaL_checkstack(L, 3, "Cannot grow stack for a selection callback");
    lua_rawgeti(L, LUA_REGISTRYINDEX, j->ref); /* push function */
    PushRowListToLua(L, *j->rows);
    lua_call(L, 1, 0);
    return 0;
}

struct DraggedJob {
    int ref;
    const orvui::ui::MouseEvent* event;
    bool answer = false;
};

int draggedJob(lua_State* L)
{
    auto* j = JobOf<DraggedJob>(L);
    luaL_checkstack(L, 3, "Cannot grow stack for a drag callback");
    lua_rawgeti(L, LUA_REGISTRYINDEX, j->ref); /* push function */
    const int n = PushMouseEventToLua(L, *j->event);
    lua_call(L, n, 1);
    j->answer = lua_toboolean(L, -1);
    return 0;
}

struct DropJob {
    int ref;
    oc::UI_MultiColumnTree::DropAction action;
    const oc::UI_MultiColumnTree::DropSupportData* data;
    orvlua::datatransfer::OSReceiveDataProxy* lent = nullptr;
    bool answer = false;
    bool hasTable = false;
    bool valid = false;
    int effect = 0;
    bool hasEffect = false;
};

// fn(action [, point, received data, row or nil, position]) -> answer,
// {isDropValid =, dropEffect =}. The answers are only kept here; the caller
// writes them into the drop data once the whole job has succeeded.
int dropJob(lua_State* L)
{
    auto* j = JobOf<DropJob>(L);
    luaL_checkstack(L, 7, "Cannot grow stack for a drop callback");
    lua_rawgeti(L, LUA_REGISTRYINDEX, j->ref); /* push function */
    lua_pushinteger(L, static_cast<lua_Integer>(j->action));
    int n = 1;
    if (j->data) {
        n += orvlua::drawbot::PushPointF32ToLua(L, j->data->point);
        n += orvlua::datatransfer::PushReceiveDataToLua(L, j->data->data, &j->lent);
        if (j->data->row)
            PushRowToLua(L, j->data->row);
        else
            lua_pushnil(L);
        lua_pushinteger(L, j->data->position);
        n += 2;
    }
    lua_call(L, n, 2);
    j->answer = lua_toboolean(L, -2);
    if (j->data && lua_istable(L, -1)) {
        lua_getfield(L, -1, "isDropValid");
        j->valid = lua_toboolean(L, -1);
        lua_getfield(L, -2, "dropEffect");
        // An effect no int holds is none the host knows: it keeps its own.
        if (const std::optional<int> effect = utility::LooseIntegerArgument<int>(L, -1)) {
            j->effect = *effect;
            j->hasEffect = true;
        }
        j->hasTable = true;
    }
    return 0;
}

}  // namespace

// ---- bindings ----

LuaBindableNode::~LuaBindableNode()
{
    for (const auto& [name, entries] : boundFunctions)
        for (const LuaFunctionEntry& entry : entries)
            ReleaseFunctionEntry(entry);
}

bool LuaBindableNode::BindORVOperation(lua_State* L, const std::string& name, int ref)
{
    std::vector<LuaFunctionEntry> fresh{MakeFunctionEntry(L, ref)};
    // An entry that could not get its state (out of memory) would never be
    // called: the binding fails instead of answering true.
    if (!fresh.front().L || !core::IsOpen(fresh.front().token))
        throw std::bad_alloc();
    std::vector<LuaFunctionEntry>& slot = boundFunctions[name];
    if (!slot.empty())
        ReleaseFunctionEntry(slot.front());
    slot.swap(fresh);
    return true;
}

const LuaFunctionEntry* LuaBindableNode::GetORVBoundEntry(const std::string& name) const
{
    auto it = boundFunctions.find(name);
    return it == boundFunctions.end() || it->second.empty() ? nullptr : &it->second.front();
}

int LuaBindableNode::GetORVBoundFunctionIndex(const std::string& name) const
{
    const LuaFunctionEntry* entry = GetORVBoundEntry(name);
    return entry ? entry->ref : 0;
}

lua_State* LuaBindableNode::GetORVBoundLuaState(const std::string& name) const
{
    const LuaFunctionEntry* entry = GetORVBoundEntry(name);
    return entry ? entry->L : nullptr;
}

namespace detail {

bool CallBoundDraw(const LuaBindableNode& node, od::Drawbot* drawbot, bool& handled)
{
    const LuaFunctionEntry* entry = node.GetORVBoundEntry(kUiDraw);
    if (!entry || entry->ref <= 0 || !drawbot)
        return false;
    boost::intrusive_ptr<od::SurfaceInterface> surface(drawbot->GetSurface());
    if (surface)
        surface->SetAntiAliasPolicy(od::kAntiAliasPolicy_Med);
    DrawJob job{entry->ref, drawbot};
    const bool ran = RunJob(entry, drawJob, &job);
    // A function that raised has not drawn: the host draws.
    handled = ran && job.status == 0 && job.result;
    return ran;
}

bool CallBoundMouseEvent(const LuaBindableNode& node, const orvui::ui::MouseEvent& event, bool& failed)
{
    const LuaFunctionEntry* entry = node.GetORVBoundEntry(kUiMouseEvent);
    if (!entry || entry->ref <= 0 || !core::IsOpen(entry->token))
        return false;
    MouseJob job{entry->ref, &event};
    failed = !RunJob(entry, mouseJob, &job);
    return true;
}

bool CallBoundSizeChanged(const LuaBindableNode& node, const orvui::ui::RectF& rect, bool& failed)
{
    const LuaFunctionEntry* entry = node.GetORVBoundEntry(kUiSizeChanged);
    if (!entry || entry->ref <= 0 || !core::IsOpen(entry->token))
        return false;
    SizeJob job{entry->ref, &rect};
    failed = !RunJob(entry, sizeJob, &job);
    return true;
}

}  // namespace detail

// ---- the tree ----

bool LuaMultiColumnTree::BindORVOperation(lua_State* L, const std::string& name, int ref)
{
    if (GetORVBoundFunctionIndex(name) == 0) {
        if (name == kMCTDrawCell)
            SetDrawCellOfRowCallback(boost::make_shared<DrawCellFunction>(
                [this](od::Drawbot* d, RowP row, unsigned column, orvui::ui::RectF cell) {
                    OnDrawCellOfRow(d, std::move(row), column, cell);
                }));
        else if (name == kMCTRowVisibilityChanged)
            SetRowVisibilityChangedCallback(boost::make_shared<RowVisibilityFunction>(
                [this](RowP row) { OnRowVisibilityChanged(std::move(row)); }));
        else if (name == kMCTRowDisclosureChanged)
            SetRowDisclosureChangedCallback(boost::make_shared<RowDisclosureFunction>(
                [this](RowP row, bool open) { OnRowDisclosureChanged(std::move(row), open); }));
        else if (name == kMCTSelectedRowsBeingDragged)
            SetSelectedRowsBeingDraggedCallback(boost::make_shared<RowsDraggedFunction>(
                [this](const orvui::ui::MouseEvent& event) { return OnSelectedRowsBeingDragged(event); }));
        else if (name == kMCTDropSupport)
            SetDropSupportCallback(boost::make_shared<DropSupportFunction>(
                [this](DropAction action, DropSupportData* data) { return OnDropSupport(action, data); }));
    }
    return LuaBindableNode::BindORVOperation(L, name, ref);
}

void LuaMultiColumnTree::SetCustomBackgroundColor(od::ColorRGBA& color)
{
    customBackgroundColor = color;
    hasCustomBackgroundColor = true;
}

void LuaMultiColumnTree::ClearCustomBackgroundColor()
{
    hasCustomBackgroundColor = false;
}

void LuaMultiColumnTree::DrawBackground(od::Drawbot* drawbot) const
{
    const orvui::ui::RectF rect = UI_GetLocalRectF(false);
    if (DoRequestDrawTreeBackground(drawbot, rect))
        return;
    if (!hasCustomBackgroundColor || !drawbot || !drawbot->GetSupplier() || !drawbot->GetSurface())
        return;
    const od::SupplierInterface* supplier = drawbot->GetSupplier();
    od::BrushP brush(supplier->NewSolidBrush(customBackgroundColor));
    od::PathP path(supplier->NewPath());
    orvui::utils::FormRect(path, rect);
    drawbot->GetSurface()->FillPath(path.Get(), brush.Get(), true);
}

void LuaMultiColumnTree::OnDrawCellOfRow(od::Drawbot* drawbot, RowP row, unsigned column, orvui::ui::RectF cell)
{
    const LuaFunctionEntry* entry = GetORVBoundEntry(kMCTDrawCell);
    if (!entry || entry->ref <= 0 || !drawbot)
        return;
    boost::intrusive_ptr<od::SurfaceInterface> surface(drawbot->GetSurface());
    if (surface)
        surface->SetAntiAliasPolicy(od::kAntiAliasPolicy_Med);
    CellJob job{entry->ref, drawbot, row.get(), column, cell};
    RunJob(entry, cellJob, &job);
}

void LuaMultiColumnTree::OnRowVisibilityChanged(RowP row)
{
    const LuaFunctionEntry* entry = GetORVBoundEntry(kMCTRowVisibilityChanged);
    if (!entry || entry->ref <= 0)
        return;
    RowJob job{entry->ref, row.get(), -1};
    RunJob(entry, rowJob, &job);
}

void LuaMultiColumnTree::OnRowDisclosureChanged(RowP row, bool open)
{
    const LuaFunctionEntry* entry = GetORVBoundEntry(kMCTRowDisclosureChanged);
    if (!entry || entry->ref <= 0)
        return;
    RowJob job{entry->ref, row.get(), open ? 1 : 0};
    RunJob(entry, rowJob, &job);
}

void LuaMultiColumnTree::NotifyOfSelectionChanged(RowList rows)
{
    NodeP hold(this);  // the Lua function may drop the last wrapper
    if (const LuaFunctionEntry* entry = GetORVBoundEntry(kMCTSelectionChanged); entry && entry->ref > 0) {
        SelectionJob job{entry->ref, &rows};
        RunJob(entry, selectionJob, &job);
    }
    Tree::NotifyOfSelectionChanged(rows);
}

bool LuaMultiColumnTree::OnSelectedRowsBeingDragged(const orvui::ui::MouseEvent& event)
{
    const LuaFunctionEntry* entry = GetORVBoundEntry(kMCTSelectedRowsBeingDragged);
    if (!entry || entry->ref <= 0)
        return false;
    DraggedJob job{entry->ref, &event};
    // A function that raised has not agreed to the drag.
    return RunJob(entry, draggedJob, &job) && job.answer;
}

bool LuaMultiColumnTree::OnDropSupport(DropAction action, DropSupportData* data)
{
    const LuaFunctionEntry* entry = GetORVBoundEntry(kMCTDropSupport);
    if (!entry || entry->ref <= 0)
        return false;
    DropJob job{entry->ref, action, data};
    const bool ran = RunJob(entry, dropJob, &job);
    // The host's data was only lent for the call, error or not.
    orvlua::datatransfer::ReleaseReceiveData(job.lent);
    if (!ran)
        return false;
    if (data && job.hasTable) {
        data->isDropValid = job.valid;
        if (data->dropEffect && job.hasEffect)
            *data->dropEffect = job.effect;
    }
    return job.answer;
}

}  // namespace ui
}  // namespace orvlua
