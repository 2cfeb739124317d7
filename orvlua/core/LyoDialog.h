// The library "LyoDialog": a modal dialog described in a layout file, run to
// its end by doLyoDialog(path [, handlers]). The script's handler table
// supplies "initialize" (called once the controls exist) and "on_<action>"
// functions for the dialog's actions; an action handler that answers
// exactly true (or raises) lets the default handling go ahead ("do_ok",
// "do_cancel", "do_help").
//
// Handlers get a dialog object ("Lyo.LyoDialog") with setTitle and
// getControl. A dialog object is valid only while its dialog runs: kept
// after the run, its methods do nothing. Handlers run protected, on the
// state that started the dialog, and leave the stack (with doLyoDialog's own
// arguments) as they found it.
#ifndef ORVLUA_CORE_LYODIALOG_H
#define ORVLUA_CORE_LYODIALOG_H

#include <string>
#include <vector>

#include <lua.hpp>

#include "outside/host/orvcore.h"
#include "outside/host/orvkolmlyo.h"
#include "outside/host/orvworkspace.h"

namespace orv::lua::lyo {

using orvcore::UTF16String;

class LyoDialog : public orvkolmlyo::UI_Lyo, public orvcore::utility::RefCountedObject {
public:
    // The parent node is not used: the dialog's parent is the workspace's
    // main top-level window. A null workspace gives no parent and no
    // drawing supplier.
    LyoDialog(orvui::ui::UI_Node* parentNode, const UTF16String& path, orvworkspace::workspace::Workspace* workspace);
    ~LyoDialog() override;

    void Initialize() override;
    std::shared_ptr<std::istream> GetLayoutStream(const std::string& name) override;
    bool InitControls() override = 0;
    void ConnectControls() override {}
    void InitDialog() override {}
    bool ValidateAndCommit() override { return true; }
    int GetHelpID() override { return 0; }
    void OnOK() override;
    void OnCancel() override;
    void OnHelp() override {}
    void HandleActionCallback(const std::string& action, const std::string& value) override;

    // Parses the description and runs the dialog to its end: 1 when it ran,
    // 0 when the file did not open or parse (or anything threw).
    int LaunchFromConfigFile();
    void SetTitle(const UTF16String& title);
    void ReEvaluateLayout();
    orvkolmlyo::UI_LyoDialogWindow* GetParentDialog() const;
    orvui::ui::UI_Node* GetDialogNode() const;
    void Close();
    void CloseOK();
    void CloseCancel();
    // 1 after OK, 0 after cancel.
    int GetResult() const { return result; }

protected:
    orvkolmlyo::UI_ORVLyoRoot* root = nullptr;
    int result = 0;
    UTF16String path;
    UTF16String title;
};

class LuaLyoDialog : public LyoDialog {
public:
    // handlerIndex: the stack index, in L's running C function, of the
    // script's handler table; 0 for none.
    LuaLyoDialog(orvui::ui::UI_Node* parentNode, const UTF16String& path, orvworkspace::workspace::Workspace* workspace,
                 lua_State* L, int handlerIndex);
    ~LuaLyoDialog() override;

    bool InitControls() override;
    void HandleActionCallback(const std::string& action, const std::string& value) override;

    void PushLua(lua_State* L);
    void PopLua();
    // Runs the dialog with L on top of the state stack; returns 1.
    int DoModal(lua_State* L);

    // Creates the metatable "Lyo.LyoDialog" and the library "LyoDialog",
    // opens the control library; leaves "LyoDialog" on the stack.
    static int InitLua(lua_State* L);

    // The handler table, kept in the registry while the dialog runs (set by
    // doLyoDialog and DoModal from the handler index).
    void SetHandlerRef(int ref) { handlerRef = ref; }
    int GetHandlerIndex() const { return handlerIndex; }
    // The serial number that dialog objects are checked against.
    unsigned long GetSerial() const { return serial; }

private:
    // Calls the handler name when the table has a function there: "initialize"
    // with the dialog object, an action handler with the object and the
    // action name. Answers whether the default handling goes ahead.
    bool CallHandler(const std::string& name, const std::string* action);

    std::vector<lua_State*> states;
    int handlerIndex;
    int handlerRef;
    unsigned long serial;
};

}  // namespace orv::lua::lyo

#endif
