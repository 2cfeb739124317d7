/*
 * Turns an XML description into a dialog window with named controls and plays a modal run on it.
 * The parser passes the layout element to the node builder as text, puts the built content into
 * the window and wraps both in a root, which the dialog remembers as its latest. Name look-ups go
 * through that remembered root, so they find nothing before a successful parse or after that root
 * is released. The root reaches back into its dialog during a run and on destruction, so the
 * dialog has to outlive it.
 */
#include "outside/host/orvkolmlyo.h"

#include <iterator>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "outside/host/HostTest.h"

namespace orvkolmlyo {

void lyo_t::evaluate(const EvaluateOptions&, float, float)
{
    ++mEvaluations;
}

UI_ORVLyoRoot::UI_ORVLyoRoot(UI_Lyo* dialog, boost::intrusive_ptr<UI_LyoDialogWindow> window, orvui::ui::NodeMap nodes,
                             bool hasLayout)
    : mDialog(dialog), mWindow(std::move(window)), mNodes(std::move(nodes))
{
    // Reads mWindow because the parameter has been moved from. The layout keeps a plain pointer
    // and relies on the window to hold the child.
    if (hasLayout && mWindow->ChildSize() > 0)
        mLayout = std::make_unique<lyo_t>(mWindow->ChildGet(0).get());
}

UI_ORVLyoRoot::~UI_ORVLyoRoot()
{
    // Only the latest root clears the pointer: releasing an older root after a second parse leaves
    // look-ups on the newer one.
    if (mDialog && mDialog->mLastRoot == this)
        mDialog->mLastRoot = nullptr;
}

orvui::ui::UI_Node* UI_ORVLyoRoot::FindNode(const std::string& name) const
{
    auto it = mNodes.find(orvcore::utility::ToUTF8String(name));
    return it == mNodes.end() ? nullptr : it->second;
}

void UI_ORVLyoRoot::Run()
{
    std::vector<std::string> args{"title " + orvcore::utility::ToStdString(mWindow->GetTitle())};
    for (const auto& [name, node] : mNodes)
        args.push_back(orvcore::utility::ToStdString(name));
    orvhost::ModalAnswer answer;
    orvhost::TakeModalAnswer(orvhost::kLyoDialog, args, answer);
    // This extra reference keeps the window valid for the checks below even if a handler releases
    // this root.
    boost::intrusive_ptr<UI_LyoDialogWindow> window = mWindow;
    for (const auto& [action, value] : answer.actions) {
        if (window->IsEnded())
            break;
        if (mDialog && mDialog->mHandler)
            mDialog->mHandler(action, value);
    }
    if (!window->IsEnded())
        window->EndCancel();
}

namespace {

std::string Attr(xmlNode* e, const char* name)
{
    xmlChar* v = xmlGetProp(e, reinterpret_cast<const xmlChar*>(name));
    // A missing attribute and an empty one both come back as an empty string.
    if (!v)
        return std::string();
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

}  // namespace

UI_ORVLyoRoot* UI_Lyo::ParseLyoScript(std::istream& in, const PropertySheet&, const PropertySheet&)
{
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "dialog.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        return nullptr;
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> guard(doc, xmlFreeDoc);
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root || std::string(reinterpret_cast<const char*>(root->name)) != "dialog")
        return nullptr;
    boost::intrusive_ptr<UI_LyoDialogWindow> window(new UI_LyoDialogWindow(mSupplier));
    window->SetTitle(orvcore::utility::UTF8to16(Attr(root, "title")));
    orvui::ui::NodeMap nodes;
    xmlNode* view = nullptr;
    // Skips text and comment nodes, so blanks before the view do no harm.
    for (xmlNode* c = root->children; c && !view; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            view = c;
    if (view) {
        // The builder takes text, so the element is written back to XML first.
        xmlBufferPtr buffer = xmlBufferCreate();
        xmlNodeDump(buffer, doc, view, 0, 0);
        std::string xml(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
        xmlBufferFree(buffer);
        orvui::ui::UI_NodeBuilder builder(orvcore::utility::ToUTF8String(xml));
        try {
            auto content = builder.Build(mSupplier, nodes, orvui::ui::NodeFactoryFunction([](const UTF16String&) {
                                             return boost::intrusive_ptr<orvui::ui::UI_Node>();
                                         }));
            window->ChildPushBack(content);
        } catch (const orvcore::config::Error&) {
            return nullptr;
        }
    }
    window->ClearCallLog();
    auto* parsed = new UI_ORVLyoRoot(this, window, std::move(nodes), view != nullptr);
    // Set before Initialize runs, so an override can already reach its controls through
    // GetUINodePtr.
    mLastRoot = parsed;
    Initialize();
    return parsed;
}

orvui::ui::UI_Node* UI_Lyo::GetUINodePtr(const std::string& name) const
{
    return mLastRoot ? mLastRoot->FindNode(name) : nullptr;
}

}  // namespace orvkolmlyo
