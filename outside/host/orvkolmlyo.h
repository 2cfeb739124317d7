// Stand-in of the host's layout-dialog framework (orvkolmlyo): a dialog
// described in a text file, parsed into a root that holds the dialog window
// and its controls, and run modally.
//
// The description dialect: an XML document whose root element is <dialog>
// (attribute "title" optional); its first child element is the layout view,
// written in the node builder's dialect (orvui_ui.h). A <dialog> without a
// child parses to a root without a layout. Running the dialog plays the
// actions queued by the test for modal kind "LyoDialog" through the action
// handler, in order, until the dialog window ends; a dialog still open after
// the last action is cancelled (the user closed its window). Every run is
// recorded with the window title and the names of the named controls.
#ifndef OUTSIDE_HOST_ORVKOLMLYO_H
#define OUTSIDE_HOST_ORVKOLMLYO_H

#include <istream>
#include <map>
#include <memory>
#include <string>

#include <boost/function.hpp>

#include "outside/host/orvcore.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"

namespace orvkolmlyo {

using orvcore::UTF16String;

class PropertySheet {
public:
    std::map<std::string, std::string> values;
};

struct EvaluateOptions {};

// The layout engine of a parsed dialog.
class lyo_t {
public:
    explicit lyo_t(orvui::ui::UI_Node* view) : mView(view) {}
    void evaluate(const EvaluateOptions& options = EvaluateOptions(), float width = 0, float height = 0);
    int GetEvaluationCount() const { return mEvaluations; }
    orvui::ui::UI_Node* GetView() const { return mView; }

private:
    orvui::ui::UI_Node* mView;
    int mEvaluations = 0;
};

// The window a layout dialog runs in.
class UI_LyoDialogWindow : public orvui::ui::OS_Window {
public:
    explicit UI_LyoDialogWindow(const orvui::drawbot::SupplierInterface* supplier) : OS_Window(supplier) {}
    const char* UI_GetClassName() const override { return "UI_LyoDialogWindow"; }
    void SetTitle(const UTF16String& title)
    {
        Record("SetTitle", title);
        mTitle = title;
    }
    const UTF16String& GetTitle() const { return mTitle; }
    void EndOK()
    {
        Record("EndOK");
        mEnded = true;
        mOK = true;
    }
    void EndCancel()
    {
        Record("EndCancel");
        mEnded = true;
        mOK = false;
    }
    bool IsEnded() const { return mEnded; }
    bool EndedWithOK() const { return mEnded && mOK; }

private:
    UTF16String mTitle;
    bool mEnded = false;
    bool mOK = false;
};

class UI_Lyo;

// What a description parses into; released with UI_Lyo::Release.
class UI_ORVLyoRoot {
public:
    UI_ORVLyoRoot(UI_Lyo* dialog, boost::intrusive_ptr<UI_LyoDialogWindow> window, orvui::ui::NodeMap nodes,
                  bool hasLayout);
    ~UI_ORVLyoRoot();
    UI_ORVLyoRoot(const UI_ORVLyoRoot&) = delete;
    UI_ORVLyoRoot& operator=(const UI_ORVLyoRoot&) = delete;
    lyo_t* GetLayout() const { return mLayout.get(); }
    UI_LyoDialogWindow* GetTopNode() const { return mWindow.get(); }
    orvui::ui::UI_Node* FindNode(const std::string& name) const;
    const orvui::ui::NodeMap& GetNodes() const { return mNodes; }
    // Runs the dialog until its window ends.
    void Run();

private:
    UI_Lyo* mDialog;
    boost::intrusive_ptr<UI_LyoDialogWindow> mWindow;
    orvui::ui::NodeMap mNodes;
    std::unique_ptr<lyo_t> mLayout;
};

using ActionHandler = boost::function<void(const std::string& action, const std::string& value)>;

class UI_Lyo {
public:
    UI_Lyo(const orvui::drawbot::SupplierInterface* supplier, orvui::ui::UI_Node* parent)
        : mSupplier(supplier), mParent(parent)
    {
    }
    virtual ~UI_Lyo() = default;
    UI_Lyo(const UI_Lyo&) = delete;
    UI_Lyo& operator=(const UI_Lyo&) = delete;

    virtual void Initialize() {}
    virtual void Destruction() {}
    virtual void SetupPostCloseCallback() {}
    virtual std::shared_ptr<std::istream> GetLayoutStream(const std::string&) { return nullptr; }
    virtual bool InitControls() = 0;
    virtual void ConnectControls() {}
    virtual void InitDialog() {}
    virtual bool ValidateAndCommit() { return true; }
    virtual int GetHelpID() { return 0; }
    virtual void OnOK() {}
    virtual void OnCancel() {}
    virtual void OnHelp() {}
    virtual void HandleActionCallback(const std::string& action, const std::string& value)
    {
        (void)action;
        (void)value;
    }

    void SetActionHandler(const ActionHandler& handler) { mHandler = handler; }
    const ActionHandler& GetActionHandler() const { return mHandler; }
    // Parses the description and calls Initialize on success; null when it
    // does not parse. The caller releases the root with Release.
    UI_ORVLyoRoot* ParseLyoScript(std::istream& in, const PropertySheet& model, const PropertySheet& view);
    static void Release(UI_ORVLyoRoot* root) { delete root; }
    // The named control of the parsed dialog; null when there is none.
    orvui::ui::UI_Node* GetUINodePtr(const std::string& name) const;
    const orvui::drawbot::SupplierInterface* GetSupplier() const { return mSupplier; }
    orvui::ui::UI_Node* GetParentNode() const { return mParent; }

private:
    friend class UI_ORVLyoRoot;
    const orvui::drawbot::SupplierInterface* mSupplier;
    orvui::ui::UI_Node* mParent;
    ActionHandler mHandler;
    UI_ORVLyoRoot* mLastRoot = nullptr;
};

}  // namespace orvkolmlyo

#endif
