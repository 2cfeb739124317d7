// The XML node builder: one element per node, the built-in classes made here,
// every other class asked of the factory.
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_tree.h"
#include "outside/host/orvui_ui.h"
#include "outside/host/orvworkspace.h"

namespace orvui {
namespace ui {

namespace {

using Maker = std::function<boost::intrusive_ptr<UI_Node>()>;

// The arguments are captured by value, so a maker stored in the table keeps its own copies and
// builds a new, independent node from them on each call. They pass through a const closure, so a
// constructor receives them as const lvalues.
template <class T, class... A>
Maker Make(A... args)
{
    return [=] { return boost::intrusive_ptr<UI_Node>(new T(args...)); };
}

// Built once, on the first call, and read-only afterwards. A lookup needs the exact,
// case-sensitive class name.
const std::map<std::string, Maker>& Makers()
{
    using namespace orvui::controls;
    static const std::map<std::string, Maker> makers{
        {"UI_Node", Make<UI_Node>()},
        {"UI_SubView", Make<UI_SubView>()},
        {"OS_View", Make<OS_View>()},
        {"UI_ControlView", Make<UI_ControlView>()},
        {"UI_InteractiveControlView", Make<UI_InteractiveControlView>()},
        {"UI_Button", Make<UI_Button>()},
        {"UI_TextButton", Make<UI_TextButton>()},
        {"UI_PictureButton", Make<UI_PictureButton>()},
        {"UI_PictureTextButton", Make<UI_PictureTextButton>()},
        {"UI_Popup", Make<UI_Popup>(0, false)},
        {"UI_Checkbox", Make<UI_Checkbox>()},
        {"UI_RadioButton", Make<UI_RadioButton>()},
        {"UI_RadioGroup", Make<UI_RadioGroup>()},
        {"UI_Knob", Make<UI_Knob>()},
        {"UI_HotTextNumber", Make<UI_HotTextNumber>()},
        {"UI_Slider", Make<UI_Slider>()},
        {"UI_ScrollBar", Make<UI_ScrollBar>()},
        {"UI_StaticText", Make<UI_StaticText>()},
        {"UI_StaticImage", Make<UI_StaticImage>()},
        {"UI_TextEdit", Make<UI_TextEdit>(0u, 0)},
        {"UI_SearchBox", Make<UI_SearchBox>(false, false)},
        {"UI_SplitterView", Make<UI_SplitterView>(UI_SplitterView::kSplitHorizontal, 0.5f, 6.0f)},
        {"UI_Divider", Make<UI_Divider>()},
        {"UI_MultiColumnTree", Make<UI_MultiColumnTree>(1u, 18.0f)},
    };
    return makers;
}

// A missing attribute and an empty one both come back as an empty string, so callers can't tell
// them apart and treat both as "not given".
std::string Attr(xmlNode* e, const char* name)
{
    xmlChar* v = xmlGetProp(e, reinterpret_cast<const xmlChar*>(name));
    if (!v)
        return std::string();
    // xmlGetProp hands over an allocated string, so it is copied before being released with
    // libxml2's own deallocator.
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

[[noreturn]] void Fail(const std::string& what)
{
    throw orvcore::config::Error(1, "view description: " + what, 500, 0);
}

// Works depth first: a node gets its attributes, then its finished children in document order. The
// map receives raw pointers and keeps nothing alive, so its entries are usable only as long as the
// tree is.
boost::intrusive_ptr<UI_Node> BuildElement(xmlNode* e, const drawbot::SupplierInterface* supplier, NodeMap& nodes,
                                           NodeFactoryFunction& factory)
{
    std::string cls = Attr(e, "class");
    if (cls.empty())
        Fail(std::string("element <") + reinterpret_cast<const char*>(e->name) + "> has no class");
    boost::intrusive_ptr<UI_Node> node;
    // Built-in names win: the factory is asked only when the table has no entry, so it can't
    // replace a built-in class.
    auto it = Makers().find(cls);
    if (it != Makers().end())
        node = it->second();
    else
        node = factory(orvcore::utility::UTF8to16(cls));
    if (!node)
        Fail("no maker for class " + cls);
    // The map key is the id as read back from the node. Parents are entered before their children,
    // so with a duplicate id the element later in the document replaces the earlier entry.
    if (std::string id = Attr(e, "id"); !id.empty()) {
        node->UI_SetNodeID(orvcore::utility::ToUTF8String(id));
        nodes[node->UI_GetNodeID()] = node.get();
    }
    // Takes four numbers parted by white space: "10 20 100 24" gives left 10, top 20, width 100,
    // height 24. "10,20,100,24" fails, because the comma stops the second read. Text after the
    // fourth number is ignored.
    if (std::string rect = Attr(e, "rect"); !rect.empty()) {
        std::istringstream in(rect);
        RectF r;
        if (!(in >> r.left >> r.top >> r.width >> r.height))
            Fail("bad rect \"" + rect + "\"");
        node->UI_SetLocalRectF(r);
    }
    // A label on a node that isn't a text control is silently ignored.
    if (std::string label = Attr(e, "label"); !label.empty())
        if (auto* t = dynamic_cast<controls::UI_TextControlBase*>(node.get()))
            t->SetLabelText(orvcore::utility::UTF8to16(label));
    // The first matching type takes the value, and other nodes ignore it. For a checkbox only "1"
    // means checked; "true" unchecks it.
    if (std::string value = Attr(e, "value"); !value.empty()) {
        if (auto* s = dynamic_cast<controls::UI_StaticText*>(node.get()))
            s->SetValue(orvcore::utility::UTF8to16(value));
        else if (auto* t = dynamic_cast<controls::UI_TextEdit*>(node.get()))
            t->SetValue(orvcore::utility::UTF8to16(value));
        else if (auto* c = dynamic_cast<controls::UI_Checkbox*>(node.get()))
            c->SetChecked(value == "1");
    }
    if (Attr(e, "hidden") == "1")
        node->UI_Show(false);
    if (Attr(e, "disabled") == "1")
        node->UI_SetDisabled(true);
    // Without a supplier, or for a node that isn't an OS_Window, nothing is set here.
    if (!node->UI_GetParentNode() && supplier && dynamic_cast<OS_Window*>(node.get()))
        node->UI_SetDrawSupplier(supplier);
    // Text, comments and the white space between tags are child nodes in libxml2 too, so only
    // elements may be built.
    for (xmlNode* c = e->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            node->ChildPushBack(BuildElement(c, supplier, nodes, factory));
    // Has to stay last, so that the set-up calls above leave no entries in the log.
    node->ClearCallLog();
    return node;
}

}  // namespace

// Empty input gives a null pointer, while malformed XML or a bad element throws. The map isn't
// cleared first: new ids are added to whatever the caller left in it.
boost::intrusive_ptr<UI_Node> UI_NodeBuilder::Build(const drawbot::SupplierInterface* supplier, NodeMap& nodes,
                                                    NodeFactoryFunction factory)
{
    if (mXml.empty())
        return boost::intrusive_ptr<UI_Node>();
    // The options keep libxml2 off the network and stop it printing its own messages; a failure
    // shows only as a null document. "view.xml" is just a name for the document, and no such file
    // is opened.
    xmlDoc* doc = xmlReadMemory(reinterpret_cast<const char*>(mXml.data()), static_cast<int>(mXml.size()), "view.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc)
        Fail("not well-formed XML");
    // Frees the document when BuildElement throws as well. The nodes are built from copied
    // strings, so the tree doesn't depend on the document afterwards.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> guard(doc, xmlFreeDoc);
    xmlNode* root = xmlDocGetRootElement(doc);
    if (!root)
        return boost::intrusive_ptr<UI_Node>();
    return BuildElement(root, supplier, nodes, factory);
}

}  // namespace ui
}  // namespace orvui
