#include "orvlua/core/FileDialogToolkit.h"

#include <string>
#include <string_view>
#include <vector>

#include "luaguard/LuaGuard.h"
#include "orvlua/core/HostCalls.h"
#include "outside/host/orvui_dialogs.h"

namespace orv::lua::ui::dialogs {

namespace {

using orvcore::UTF16String;
using orvcore::utility::UTF8to16;
using orvui::dialogs::FileDialogFilterInfo;

const char* const sLuaOSFileDialogToolkitLibname = "orvOSFileDialogToolkit";
const char* const sCurrDirSettingsKey = "RecentDirs";
const char* const sDocPathKey = "OpenDocPath";

// Open dialog flags: 4, plus 1 when several files may be chosen; save-as 2.
const unsigned kOpenFlags = 4;
const unsigned kOpenMultipleFlags = 5;
const unsigned kSaveAsFlags = 2;

// Pushes field name of the table at index, checked as a string at the stack
// position it lands on; answers that position.
int pushCheckedString(lua_State* L, int index, const char* name)
{
    lua_getfield(L, index, name);
    const int at = lua_gettop(L);
    luaL_checkstring(L, at);
    return at;
}

std::string_view viewAt(lua_State* L, int index)
{
    std::size_t n = 0;
    const char* s = lua_tolstring(L, index, &n);  // a string already: no conversion
    return std::string_view(s, n);
}

UTF16String documentsFolder()
{
    return orvcore::filesupport::Dir::UserDocsDir().GetFullPath();
}

// Lua part of a result: a new array of the texts.
int pushTextArray(lua_State* L)
{
    const auto* texts = static_cast<const std::vector<std::string>*>(lua_touserdata(L, 1));
    lua_createtable(L, static_cast<int>(texts->size()), 0);
    int i = 0;
    for (const std::string& t : *texts) {
        lua_pushlstring(L, t.data(), t.size());
        lua_rawseti(L, -2, ++i);
    }
    return 1;
}

int pushText(lua_State* L)
{
    const auto* text = static_cast<const std::string*>(lua_touserdata(L, 1));
    lua_pushlstring(L, text->data(), text->size());
    return 1;
}

int lua_doOpenFileDialog(lua_State* L)
{
    return doFileModelFileDialog(L, 0);
}
int lua_doSaveAsFileDialog(lua_State* L)
{
    return doFileModelFileDialog(L, 1);
}

int lua_GetDefaultPath(lua_State* L)
{
    lua_pushcfunction(L, pushText); /* push builder */
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            UTF16String path = GetDirectoryPath(sDocPathKey);
            if (path.empty())
                path = documentsFolder();
            const std::string text = orvcore::utility::ToStdString(path);
            luaguard::callProtected(L, &text, f); /* builder -> text */
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    return 1;
}

const luaL_Reg kFunctions[] = {{"doOpenFileDialog", lua_doOpenFileDialog},
                               {"doSaveAsFileDialog", lua_doSaveAsFileDialog},
                               {"GetDefaultPath", lua_GetDefaultPath},
                               {nullptr, nullptr}};

}  // namespace

UTF16String GetDirectoryPath(const char* key)
{
    ::ulm::app::App* app = orvlua::core::RunningApp();
    if (!app)
        return UTF16String();
    const orvcore::proplist::PropList* dirs = app->GetAppSettings().GetSubList(sCurrDirSettingsKey);
    UTF16String value;
    if (!dirs || !dirs->GetStringValue(key, value))
        return UTF16String();
    return value;
}

void SaveDirectoryPath(const char* key, const UTF16String& path)
{
    ::ulm::app::App* app = orvlua::core::RunningApp();
    if (!app)
        return;
    orvcore::proplist::PropList& settings = app->GetAppSettings();
    orvcore::proplist::PropList* dirs = settings.GetSubList(sCurrDirSettingsKey);
    if (!dirs)
        dirs = settings.NewSubList(sCurrDirSettingsKey);
    dirs->SetStringValue(key, path);
}

int doFileModelFileDialog(lua_State* L, int kind)
{
    // Lua part: every option read and checked, the texts kept on the stack.
    const int options = lua_gettop(L);
    luaL_checktype(L, options > 0 ? options : 1, LUA_TTABLE);
    luaL_checkstack(L, 12, "Cannot grow stack for a file dialog");

    lua_getfield(L, options, "filters"); /* push filters */
    const int filters = lua_gettop(L);
    luaL_checktype(L, filters, LUA_TTABLE);
    const int count = static_cast<int>(lua_objlen(L, filters));
    lua_createtable(L, count > 0 ? 2 * count : 0, 0); /* push texts: description, extension, ... */
    const int texts = lua_gettop(L);
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, filters, i); /* push entry */
        const int entry = lua_gettop(L);
        luaL_checktype(L, entry, LUA_TTABLE);
        pushCheckedString(L, entry, "description");
        lua_rawseti(L, texts, 2 * i - 1); /* pop description */
        pushCheckedString(L, entry, "extension");
        lua_rawseti(L, texts, 2 * i); /* pop extension */
        lua_pop(L, 1);                /* entry */
    }
    lua_remove(L, filters); /* filters; texts moves down */
    const int textsAt = filters;

    const int documentPath = pushCheckedString(L, options, "documentPath");
    const int windowTitle = pushCheckedString(L, options, "windowTitle");
    bool allowMultiple = false;
    int documentName = 0;
    if (kind == 0) {
        lua_getfield(L, options, "allowMultipleFiles");
        allowMultiple = lua_toboolean(L, -1) != 0;
        lua_pop(L, 1);
    } else {
        documentName = pushCheckedString(L, options, "documentName");
    }

    // C++ part: the dialog. Its answer is built into a table under a
    // protected call while the chosen paths are alive.
    lua_pushcfunction(L, kind == 0 ? pushTextArray : pushText); /* push builder */
    bool chosen = false;
    luaguard::Failure f;
    luaguard::guarded(
        [&] {
            std::vector<FileDialogFilterInfo> filterList;
            filterList.reserve(static_cast<std::size_t>(count));
            for (int i = 1; i <= count; ++i) {
                lua_rawgeti(L, textsAt, 2 * i - 1);  // a plain table of strings: cannot raise
                lua_rawgeti(L, textsAt, 2 * i);
                const UTF16String description = UTF8to16(viewAt(L, -2));
                const UTF16String extension = UTF8to16(viewAt(L, -1));
                lua_pop(L, 2);
                filterList.emplace_back(description, extension, extension);
            }
            UTF16String folder = UTF8to16(viewAt(L, documentPath));
            if (folder.empty())
                folder = GetDirectoryPath(sDocPathKey);
            if (folder.empty())
                folder = documentsFolder();
            const UTF16String title = UTF8to16(viewAt(L, windowTitle));
            orvui::ui::OS_Window* parent = orvlua::core::MainTopLevelWindow();

            if (kind == 0) {
                orvui::dialogs::OS_FileOpenDialog dialog(parent, filterList, 0,
                                                         allowMultiple ? kOpenMultipleFlags : kOpenFlags);
                dialog.SetTitle(title);
                dialog.SetInitialDirectory(folder);
                if (dialog.DoModal() != 1 || dialog.GetFiles().empty())
                    return;
                std::vector<std::string> paths;
                for (const orvcore::filesupport::File& file : dialog.GetFiles())
                    paths.push_back(orvcore::utility::ToStdString(file.GetFullPath()));
                SaveDirectoryPath(sDocPathKey, dialog.GetFiles().back().GetParentDir().GetFullPath());
                chosen = true;
                luaguard::callProtected(L, &paths, f); /* builder -> array */
            } else {
                // The title is read but, as the host's save-as dialogs do, not applied.
                orvui::dialogs::OS_FileSaveAsDialog dialog(parent, filterList, 0, UTF8to16(viewAt(L, documentName)),
                                                           kSaveAsFlags);
                dialog.SetInitialDirectory(folder);
                if (dialog.DoModal() != 1 || dialog.GetFile().IsEmpty())
                    return;
                const std::string path = orvcore::utility::ToStdString(dialog.GetFile().GetFullPath());
                SaveDirectoryPath(sDocPathKey, dialog.GetFile().GetParentDir().GetFullPath());
                chosen = true;
                luaguard::callProtected(L, &path, f); /* builder -> path */
            }
        },
        f);
    if (f.failed)
        return luaguard::raise(L, f);
    if (!chosen) {
        lua_pop(L, 1); /* builder */
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -2); /* true, answer */
    return 2;
}

int OS_LuaFileDialogToolkit::InitLua(lua_State* L)
{
    luaL_register(L, sLuaOSFileDialogToolkitLibname, kFunctions); /* push library */
    return 1;
}

}  // namespace orv::lua::ui::dialogs
