// XML-backed objects: lazy binding, the element kinds and the data store.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "setup/platform/XmlBackedObject.h"
#include "xml_test_support.h"

namespace {

// Shared input for the fixture tests. It mixes repeated names, a missing and an empty key, foreign
// items among the wanted ones and numbers with stray characters. The order of the top-level
// children is checked by a test, so additions here need a matching change there.
const char kProxy[] =
    "<?xml version=\"1.0\"?>\n"
    "<PayloadInfo version=\"2.0\">\n"
    "  <Property>first</Property>\n"
    "  <Property>second</Property>\n"
    "  <InstallerProperties>\n"
    "    <Property name=\"a\">1</Property>\n"
    "    <Property>no key</Property>\n"
    "    <Property name=\"\">empty key</Property>\n"
    "    <Property name=\"a\">2</Property>\n"
    "    <Other name=\"o\">other item</Other>\n"
    "    <Property name=\"b\">two</Property>\n"
    "  </InstallerProperties>\n"
    "  <Languages languageIndependent=\"1\" count=\" 7\" bad=\"7x\" zero=\"0\" two=\"2\">\n"
    "    <Language>en_US</Language><Skip>x</Skip><Language>fr_FR</Language>\n"
    "  </Languages>\n"
    "  <Numbers><Int>-42</Int><Unsigned>4000000000</Unsigned><Neg>-1</Neg>"
    "<Trail>42 </Trail></Numbers>\n"
    "  <Media><Volume id=\"1\"><Name>Disk 1</Name></Volume><Volume id=\"2\"/>"
    "<Other id=\"9\"/></Media>\n"
    "</PayloadInfo>\n";

// The text is parsed anew for each test, so tests that append elements or set text do not
// influence one another.
class XmlStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(store.LoadFromString(kProxy)); }
    XmlBackedObject* Root() { return store.GetRoot(); }
    XmlDocument* Doc() { return store.GetDocument(); }

    // The name given here is not compared with the root element on loading, as the load test
    // further down shows.
    XmlDataStore store{"PayloadInfo"};
};

// A list item built from a view of one element, as configuration classes do.
class VolumeItem : public XmlBackedObject {
public:
    // The list type hands over one element per item. The item is bound from the start and has no
    // parent object.
    explicit VolumeItem(const XmlNode& node) : XmlBackedObject(node) {}
    std::string Id() const
    {
        std::string v;
        // An absent attribute yields an empty string, so the result of the call is not needed.
        XmlAttribute("id", this).GetValue(v);
        return v;
    }
    // A temporary property looks up the first Name child of this item on each call. Without such a
    // child the text is empty.
    std::string Name() { return XmlProperty("Name", this, GetDocument()).GetText(); }
};

TEST_F(XmlStore, PropertyBindsToTheFirstChildOfItsName)
{
    // The root has two direct Property children, and more sit inside InstallerProperties. Only
    // direct children count, and the first one wins.
    XmlProperty property("Property", Root(), Doc());
    EXPECT_EQ(property.GetText(), "first");
    std::string value;
    EXPECT_TRUE(property.GetValue(value));
    EXPECT_EQ(value, "first");
    EXPECT_EQ(property.GetName(), "Property");
    EXPECT_EQ(Root()->GetName(), "PayloadInfo");
}

TEST_F(XmlStore, MissingElementReadsEmptyAndLeavesTheDocument)
{
    XmlComplexTypeChild missing("Missing", Root(), Doc());
    // The parent is missing too, so reading this leaf has to cope with two absent levels.
    XmlProperty leaf("Leaf", &missing, Doc());
    XmlPropertyList list("Nothing", "Item", Root(), Doc());
    XmlPropertyMap map("Nowhere", "Property", "name", Root(), Doc());
    EXPECT_EQ(leaf.GetText(), "");
    EXPECT_EQ(XmlProperty("property", Root(), Doc()).GetText(), "");  // case matters
    std::vector<std::string> values;
    EXPECT_TRUE(list.GetValues(values));
    EXPECT_TRUE(values.empty());
    // The stale entry shows that a map is emptied even when its element does not exist. The
    // attribute below replaces its old value in the same way.
    std::map<std::string, std::string> m{{"stale", "x"}};
    EXPECT_TRUE(map.GetMap(m));
    EXPECT_TRUE(m.empty());
    std::string attr = "stale";
    EXPECT_TRUE(XmlAttribute("id", &leaf).GetValue(attr));
    EXPECT_EQ(attr, "");
    // Nothing was added to the tree.
    std::vector<std::string> names;
    // Reading binds missing objects to detached elements. Listing the real children proves that
    // none of those reached the tree.
    for (const XmlNode& child : Root()->GetNode().GetChildren())
        names.push_back(child.GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"Property", "Property", "InstallerProperties", "Languages", "Numbers",
                                               "Media"}));
}

TEST_F(XmlStore, BindingHappensOnceAndSticks)
{
    XmlProperty late("Late", Root(), Doc());
    EXPECT_EQ(late.GetText(), "");  // detached element made now
    // The element is added after the first read, so the older object has already settled on its
    // detached one.
    XmlNode added = Root()->GetNode().AppendChild(XmlNode(Doc(), "Late"));
    added.SetText("arrived");
    EXPECT_EQ(late.GetText(), "");  // keeps its own element
    EXPECT_EQ(XmlProperty("Late", Root(), Doc()).GetText(), "arrived");
    // Copies share the element found.
    XmlProperty copy = late;
    // The object was bound before it was copied, so both hold the same element and text set
    // through one is seen through the other.
    copy.GetNode().SetText("shared");
    EXPECT_EQ(late.GetText(), "shared");
}

TEST_F(XmlStore, PropertyMapFirstKeyWinsAndPairsKeepAll)
{
    // Of the items, "no key" and "empty key" are skipped for lack of a usable key, and Other for
    // its name. The key "a" occurs twice: the map keeps 1, while the pairs keep both.
    XmlPropertyMap map("InstallerProperties", "Property", "name", Root(), Doc());
    std::map<std::string, std::string> m{{"stale", "x"}};
    EXPECT_TRUE(map.GetMap(m));
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", "two"}}));
    // Pairs are appended to what the vector holds, as key and value in turn, unlike the map, which
    // is cleared first.
    std::vector<std::string> pairs{"kept"};
    EXPECT_TRUE(map.GetPairs(pairs));
    EXPECT_EQ(pairs, (std::vector<std::string>{"kept", "a", "1", "a", "2", "b", "two"}));

    // The same element read through an existing object.
    XmlComplexTypeChild element("InstallerProperties", Root(), Doc());
    // This form takes an object that already stands for the element, so only the item name and the
    // key attribute are given. Asking for Other items skips all the Property ones.
    XmlPropertyMap view("Other", "name", element);
    EXPECT_TRUE(view.GetMap(m));
    EXPECT_EQ(m, (std::map<std::string, std::string>{{"o", "other item"}}));
}

TEST_F(XmlStore, PropertyListAppends)
{
    XmlPropertyList languages("Languages", "Language", Root(), Doc());
    std::vector<std::string> values;
    EXPECT_TRUE(languages.GetValues(values));
    // The second call appends again, so two languages become four entries. Skip is passed over
    // because of its name.
    EXPECT_TRUE(languages.GetValues(values));
    EXPECT_EQ(values, (std::vector<std::string>{"en_US", "fr_FR", "en_US", "fr_FR"}));
}

TEST_F(XmlStore, ComplexTypeListReadsItemsAsViews)
{
    XmlComplexTypeList<VolumeItem> media("Media", "Volume", Root(), Doc());
    std::vector<VolumeItem> items;
    EXPECT_TRUE(media.GetItems(items));
    // Two Volume elements read twice make the four items expected below, and the Other element is
    // left out.
    EXPECT_TRUE(media.GetItems(items));
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].Id(), "1");
    EXPECT_EQ(items[0].Name(), "Disk 1");
    EXPECT_EQ(items[1].Id(), "2");
    EXPECT_EQ(items[1].Name(), "");
    EXPECT_EQ(items[1].GetName(), "Volume");
    // No document was passed to the item, so it has to get it from its element.
    EXPECT_EQ(items[1].GetDocument(), Doc());
    EXPECT_FALSE(items[0].AttachToParent());  // a view is bound and has no parent
}

TEST_F(XmlStore, NumbersAndFlags)
{
    XmlComplexTypeChild numbers("Numbers", Root(), Doc());
    int i = 0;
    unsigned long u = 0;
    EXPECT_TRUE(XmlProperty("Int", &numbers, Doc()).GetIntValue(i));
    EXPECT_EQ(i, -42);
    EXPECT_TRUE(XmlProperty("Unsigned", &numbers, Doc()).GetUnsignedValue(u));
    // The value is above the largest 32-bit signed number, 2147483647, so it must not pass through
    // an int.
    EXPECT_EQ(u, 4000000000ul);
    // A minus sign is refused, where strtoul alone would wrap -1 to a huge number.
    EXPECT_FALSE(XmlProperty("Neg", &numbers, Doc()).GetUnsignedValue(u));
    // Blanks after the digits are refused, though a leading blank is accepted, as the count
    // attribute below shows.
    EXPECT_FALSE(XmlProperty("Trail", &numbers, Doc()).GetIntValue(i));
    EXPECT_FALSE(XmlProperty("Missing", &numbers, Doc()).GetIntValue(i));

    XmlComplexTypeChild languages("Languages", Root(), Doc());
    // A flag must read as 1 or 0, so 7 and 2 are valid numbers but not valid flags. The one-call
    // form returns false both for 0 and for text that is no flag. Callers who must tell these
    // apart need the form with an output.
    struct Case {
        const char* attribute;
        bool intOk;
        int intValue;
        bool boolOk;
        bool flag;  // the one-call form
    } cases[] = {
        {"languageIndependent", true, 1, true, true},
        {"count", true, 7, false, false},  // leading blank is fine for int
        {"bad", false, 0, false, false},
        {"zero", true, 0, true, false},
        {"two", true, 2, false, false},
        {"absent", false, 0, false, false},
    };
    for (const auto& c : cases) {
        XmlAttribute attribute(c.attribute, &languages);
        int value = 0;
        bool b = false;
        EXPECT_EQ(attribute.GetIntValue(value), c.intOk) << c.attribute;
        // The number is compared only after a successful read, since a refusal promises no value
        // here.
        if (c.intOk) {
            EXPECT_EQ(value, c.intValue) << c.attribute;
        }
        EXPECT_EQ(attribute.GetBoolValue(b), c.boolOk) << c.attribute;
        EXPECT_EQ(attribute.GetBoolValue(), c.flag) << c.attribute;
    }
    // Without an owning object there is nothing to read from, so the calls fail and the string
    // stays as it was. A missing attribute on an existing object instead succeeds with an empty
    // string.
    XmlAttribute orphan("x", nullptr);
    std::string s = "untouched";
    int n = 5;
    bool b = true;
    EXPECT_FALSE(orphan.GetValue(s));
    EXPECT_FALSE(orphan.GetIntValue(n));
    EXPECT_FALSE(orphan.GetBoolValue(b));
    EXPECT_EQ(s, "untouched");
}

TEST(XmlBackedObject, AttachBuildsMissingAncestorsTopDown)
{
    XmlDataStore store("Configuration");
    ASSERT_TRUE(store.LoadFromString("<Configuration><Existing/></Configuration>"));
    XmlDocument* doc = store.GetDocument();
    XmlComplexTypeChild block("Payload", store.GetRoot(), doc);
    XmlComplexTypeChild inner("Data", &block, doc);
    XmlProperty leaf("Value", &inner, doc);
    // Content is set while the elements are still detached, and it must come along when they are
    // attached.
    leaf.GetNode().SetText("v");
    inner.GetNode().SetAttribute("key", "k");

    // One call on the innermost object links Payload, Data and Value into the tree. The calls
    // after it return false because nothing is left to attach, and the root has no parent at all.
    EXPECT_TRUE(leaf.AttachToParent());
    EXPECT_FALSE(leaf.AttachToParent());
    EXPECT_FALSE(inner.AttachToParent());
    EXPECT_FALSE(block.AttachToParent());
    EXPECT_FALSE(store.GetRoot()->AttachToParent());

    // Existing element: binding finds it, nothing is appended twice.
    XmlComplexTypeChild existing("Existing", store.GetRoot(), doc);
    EXPECT_FALSE(existing.AttachToParent());

    // Saving and loading again checks the structure from the written bytes, independently of the
    // objects that built it.
    TempDir dir;
    ASSERT_TRUE(store.Save(dir.File("c.xml"), false));
    EXPECT_EQ(RunXmllint(dir.File("c.xml")), 0);
    XmlDataStore again("Configuration");
    ASSERT_TRUE(again.LoadFromFile(dir.File("c.xml")));
    XmlNode root = again.GetRoot()->GetNode();
    // Two children, not three: the Existing object found its element and did not add another.
    ASSERT_EQ(root.GetChildren().size(), 2u);
    EXPECT_EQ(root.GetChildren()[0].GetName(), "Existing");
    XmlNode payload = root.GetChildren()[1];
    EXPECT_EQ(payload.GetName(), "Payload");
    ASSERT_EQ(payload.GetChildren().size(), 1u);
    EXPECT_EQ(payload.GetChildren()[0].GetAttribute("key"), "k");
    ASSERT_EQ(payload.GetChildren()[0].GetChildren().size(), 1u);
    EXPECT_EQ(payload.GetChildren()[0].GetChildren()[0].GetText(), "v");
}

TEST(XmlBackedObject, CopiesShareTheNodeSoASecondAttachThrows)
{
    XmlDataStore store("R");
    ASSERT_TRUE(store.LoadFromString("<R/>"));
    XmlProperty a("A", store.GetRoot(), store.GetDocument());
    // Called for its effect: it binds the object before the copy is made, so that both share one
    // element.
    a.GetNode();
    XmlProperty copy = a;  // same element, its own bound flag
    EXPECT_TRUE(a.AttachToParent());
    // The copy still takes itself for unattached, and the tree refuses an element it already
    // holds. The count below shows that nothing was added twice.
    EXPECT_THROW(copy.AttachToParent(), XmlException);
    EXPECT_EQ(store.GetRoot()->GetNode().GetChildren().size(), 1u);
}

TEST(XmlDataStore, LoadFailuresLeaveNoRoot)
{
    TempDir dir;
    WriteFileBytes(dir.File("prolog.xml"), "<?xml version=\"1.0\"?>\n");
    WriteFileBytes(dir.File("ok.xml"), "<Other a=\"1\"/>");
    XmlDataStore store("Setup");
    // A store that has loaded nothing has no document to save.
    EXPECT_FALSE(store.Save(dir.File("nothing.xml"), true));

    ASSERT_TRUE(store.LoadFromFile(dir.File("ok.xml")));  // root name is not compared
    ASSERT_NE(store.GetRoot(), nullptr);
    EXPECT_EQ(store.GetRoot()->GetName(), "Other");
    EXPECT_EQ(store.GetRootElementName(), "Setup");

    // The lambdas capture nothing, so they convert to plain function pointers and fit the table.
    struct Case {
        const char* what;
        bool (*load)(XmlDataStore&, const TempDir&);
    } cases[] = {
        {"malformed text", [](XmlDataStore& s, const TempDir&) { return s.LoadFromString("<a>"); }},
        {"prolog only", [](XmlDataStore& s, const TempDir&) { return s.LoadFromString("<?xml version=\"1.0\"?>"); }},
        {"prolog-only file", [](XmlDataStore& s, const TempDir& d) { return s.LoadFromFile(d.File("prolog.xml")); }},
        {"missing file", [](XmlDataStore& s, const TempDir& d) { return s.LoadFromFile(d.File("none.xml")); }},
    };
    for (const auto& c : cases) {
        // A good document is loaded before each failure, which proves that a failed load drops the
        // earlier content and does not merely leave an empty store empty.
        ASSERT_TRUE(store.LoadFromFile(dir.File("ok.xml")));
        EXPECT_FALSE(c.load(store, dir)) << c.what;
        EXPECT_EQ(store.GetRoot(), nullptr) << c.what;
        EXPECT_EQ(store.GetDocument(), nullptr) << c.what;
        EXPECT_FALSE(store.Save(dir.File("out.xml"), true)) << c.what;
    }

    ASSERT_TRUE(store.LoadFromFile(dir.File("ok.xml")));
    // Bytes that are not UTF-8 raise an exception instead of returning false, but the old document
    // is gone all the same.
    EXPECT_THROW(store.LoadFromString("<a>\xFF</a>"), std::runtime_error);
    EXPECT_EQ(store.GetRoot(), nullptr);
    // Clearing a store that is already empty is allowed.
    store.Clear();
    EXPECT_EQ(store.GetRoot(), nullptr);
}

}  // namespace
