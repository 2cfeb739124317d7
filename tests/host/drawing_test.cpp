// Drawing through the stand-in: cairo pixels, the journal, PNG files, state
// stacks, clipping, transforms, node drawing and the image cache.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "outside/host/HostTest.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_utility.h"

using namespace orvui::drawbot;
using boost::intrusive_ptr;

namespace {

// Allows 0.02 on each channel, about five steps of an 8-bit value, which absorbs rounding but not
// a wrong colour.
void ExpectColor(const ColorRGBA& actual, const ColorRGBA& expected)
{
    EXPECT_NEAR(actual.red, expected.red, 0.02);
    EXPECT_NEAR(actual.green, expected.green, 0.02);
    EXPECT_NEAR(actual.blue, expected.blue, 0.02);
    EXPECT_NEAR(actual.alpha, expected.alpha, 0.02);
}

TEST(Drawing, RectangleAndPathReachPixelsJournalAndPNG)
{
    orvhost::Canvas canvas(40, 30);
    SurfaceInterface* s = canvas.GetSurface();
    const SupplierInterface* supplier = canvas.GetSupplier();
    s->PaintRect(RectF(0, 0, 10, 10), ColorRGBA(1, 0, 0, 1));
    // A right triangle with corners (20, 0), (40, 0) and (40, 20). ClosePath adds the diagonal y =
    // x - 20, so a point is inside when y is less than x - 20: 2 < 18 holds at (38, 2), but 15 < 2
    // fails at (22, 15).
    PathP path(supplier->NewPath());
    path->MoveTo(20, 0);
    path->LineTo(40, 0);
    path->LineTo(40, 20);
    path->ClosePath();
    BrushP brush(supplier->NewSolidBrush(ColorRGBA(0, 0, 1, 1)));
    s->FillPath(path.Get(), brush.Get(), true);

    // The sample points lie well away from the edges, where blended pixels would make the colours
    // uncertain.
    ExpectColor(canvas.Pixel(5, 5), ColorRGBA(1, 0, 0, 1));
    ExpectColor(canvas.Pixel(38, 2), ColorRGBA(0, 0, 1, 1));   // inside the triangle
    ExpectColor(canvas.Pixel(22, 15), ColorRGBA(0, 0, 0, 0));  // below its diagonal
    ExpectColor(canvas.Pixel(15, 25), ColorRGBA(0, 0, 0, 0));
    // Calls on the supplier and on the surface share one journal, in call order. Building the path
    // leaves no entries of its own; its segments appear in the text of the call that fills it.
    EXPECT_EQ(canvas.GetJournal(),
              (std::vector<std::string>{"PaintRect(rect(0, 0, 10, 10), rgba(1, 0, 0, 1))", "NewPath()",
                                        "NewSolidBrush(rgba(0, 0, 1, 1))",
                                        "FillPath(path[M20,0 L40,0 L40,20 Z], rgba(0, 0, 1, 1), true)"}));

    std::string png = ::testing::TempDir() + "host_drawing.png";
    ASSERT_TRUE(canvas.SavePNG(png));
    std::ifstream in(png, std::ios::binary);
    // The extra parentheses around the first iterator are needed, or the line would be read as a
    // function declaration.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    intrusive_ptr<ImageInterface> image(ImageInterface::NewFromPNG(bytes));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 40);
    EXPECT_EQ(image->GetHeight(), 30);
    // Drawn back onto a second canvas, the picture is the same.
    orvhost::Canvas copy(40, 30);
    copy.GetSurface()->DrawImage(image.get(), PointF(0, 0), 1.0f);
    ExpectColor(copy.Pixel(5, 5), ColorRGBA(1, 0, 0, 1));
    ExpectColor(copy.Pixel(38, 2), ColorRGBA(0, 0, 1, 1));
    std::remove(png.c_str());
    // Bytes that are no PNG give a null image rather than an exception, so callers have to check
    // the result.
    EXPECT_EQ(ImageInterface::NewFromPNG(std::vector<unsigned char>{1, 2, 3}), nullptr);
}

TEST(Drawing, StateStackClipAndTransform)
{
    orvhost::Canvas canvas(20, 20);
    SurfaceInterface* s = canvas.GetSurface();
    // Set before the push, so that this is the policy the pop has to bring back after the change
    // to Med.
    s->SetAntiAliasPolicy(kAntiAliasPolicy_None);
    s->PushStateStack();
    s->SetAntiAliasPolicy(kAntiAliasPolicy_Med);
    PathInterface clip;
    clip.AddRect(RectF(0, 0, 5, 5));
    // The clip is set before the transform, so it stays at 0 to 5 in canvas coordinates and is not
    // moved by the later shift.
    s->Clip(&clip, true);
    EXPECT_EQ(s->GetClipBounds(), RectI(0, 0, 5, 5));
    EXPECT_FALSE(s->IsWithinClipBounds(RectI(6, 6, 2, 2)));
    // Overlap is enough to count as within: this rectangle spans 4 to 6 and shares a single pixel
    // with the clip.
    EXPECT_TRUE(s->IsWithinClipBounds(RectI(4, 4, 2, 2)));
    // A new matrix is the identity, and its third row holds the translation: (2, 0) moves x and
    // (2, 1) moves y.
    MatrixF shift;
    shift(2, 0) = 2;
    shift(2, 1) = 3;
    s->Transform(shift);
    EXPECT_EQ(s->GetTransform(), shift);
    // The shift moves the rectangle to x from 2 to 22 and y from 3 to 23; the clip then leaves x
    // from 2 to 5 and y from 3 to 5. That is why (4, 4) is green while (1, 1) stays empty.
    s->PaintRect(RectF(0, 0, 20, 20), ColorRGBA(0, 1, 0, 1));
    // One pop restores the policy, the transform and the clip together.
    s->PopStateStack();
    EXPECT_EQ(s->GetAntiAliasPolicy(), kAntiAliasPolicy_None);
    EXPECT_EQ(s->GetTransform(), MatrixF());
    EXPECT_EQ(s->GetClipBounds(), RectI(0, 0, 20, 20));
    // The clip held while painting: only x, y in [0, 5) were painted.
    ExpectColor(canvas.Pixel(4, 4), ColorRGBA(0, 1, 0, 1));
    ExpectColor(canvas.Pixel(1, 1), ColorRGBA(0, 0, 0, 0));  // before the shift by (2, 3)
    ExpectColor(canvas.Pixel(6, 6), ColorRGBA(0, 0, 0, 0));
    // A pop without a push changes nothing.
    s->PopStateStack();
    // The depth stays at 0 rather than going negative, so an extra pop cannot upset a later push.
    EXPECT_EQ(s->GetStateDepth(), 0);
}

TEST(Drawing, TextIsDrawnWithTheSuppliersFont)
{
    orvhost::Canvas canvas(80, 30);
    BrushP brush(canvas.GetSupplier()->NewSolidBrush(ColorRGBA(0, 0, 0, 1)));
    FontP font(canvas.GetSupplier()->NewFont(orvcore::utility::UTF8to16("Sans"), 0, 20));
    // Each character counts 10 here, half the font size of 20, which gives 30 for three. The
    // second argument limits the measurement to the first two characters.
    EXPECT_FLOAT_EQ(font->GetStringWidth(orvcore::utility::UTF8to16("WWW")), 30.0f);
    EXPECT_FLOAT_EQ(font->GetStringWidth(orvcore::utility::UTF8to16("WWW"), 2), 20.0f);
    canvas.GetSurface()->DrawString(orvcore::utility::UTF8to16("WWW"), brush.Get(), font.Get(), PointF(5, 22),
                                    kTextAlignment_Left, 0, 0);
    // Counts pixels that are more than half opaque, so faint edges do not add up to a pass. The
    // limit of 20 is low because the exact shapes depend on the font the machine provides.
    int inked = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 80; ++x)
            inked += canvas.Pixel(x, y).alpha > 0.5f ? 1 : 0;
    EXPECT_GT(inked, 20);  // glyphs, not nothing
    // The text begins at x 5 and is about 30 wide, so this far corner has to stay empty.
    ExpectColor(canvas.Pixel(75, 2), ColorRGBA(0, 0, 0, 0));
    // Without a font nothing is drawn, and the journal says so.
    canvas.GetSurface()->DrawString(orvcore::utility::UTF8to16("x"), brush.Get(), nullptr, PointF(0, 0),
                                    kTextAlignment_Left, 0, 0);
    EXPECT_EQ(canvas.GetJournal().back(), "DrawString(\"x\", rgba(0, 0, 0, 1), null, 0, 0, 0, 0, 0)");
}

TEST(Drawing, NodesDrawChildrenAtTheirFramesUnlessTheHookDrew)
{
    orvhost::Canvas canvas(50, 50);
    intrusive_ptr<orvui::ui::UI_Node> root(new orvui::ui::UI_SubView);
    intrusive_ptr<orvui::ui::UI_Node> child(new orvui::ui::UI_SubView);
    root->ChildPushBack(child);
    // The frame is given in the parent's coordinates, and the offset of 20 may take effect just
    // once: applied twice, the paint would start at 40 and miss the pixel checked at (25, 25).
    child->UI_SetLocalRectF(orvui::ui::RectF(20, 20, 10, 10));
    // Returning true tells the node that the hook has done the drawing.
    child->UI_SetCustomDrawFunction(
        boost::make_shared<orvui::ui::DrawFunction>([](const orvui::ui::UI_Node* n, Drawbot* d) {
            d->GetSurface()->PaintRect(n->UI_GetLocalRectF(false), ColorRGBA(1, 1, 0, 1));
            return true;
        }));
    root->DispatchDraw(canvas.GetDrawbot());
    ExpectColor(canvas.Pixel(25, 25), ColorRGBA(1, 1, 0, 1));
    ExpectColor(canvas.Pixel(15, 15), ColorRGBA(0, 0, 0, 0));
    // A hidden node draws nothing.
    canvas.ClearJournal();
    child->UI_Show(false);
    root->DispatchDraw(canvas.GetDrawbot());
    for (const auto& line : canvas.GetJournal())
        EXPECT_EQ(line.find("PaintRect"), std::string::npos) << line;
}

TEST(Drawing, ImageCacheLoadsResourcesAndRaisesWhenMissing)
{
    orvhost::ResetHost();
    // Named returns the shared object for that name, which is how the provider further down
    // reaches the same resources and the same cache.
    auto& resources = orvui::utility::ResourceManager::Named("app_resources");
    auto& cache = orvui::utility::DrawbotImageResourceCache::Named("app_resources");
    // The resource is made on the spot: a 3 by 2 canvas is saved as a PNG and its bytes are
    // registered under a name and a type.
    orvhost::Canvas source(3, 2);
    source.GetSurface()->PaintRect(RectF(0, 0, 3, 2), ColorRGBA(0, 0, 1, 1));
    std::string png = ::testing::TempDir() + "host_icon.png";
    ASSERT_TRUE(source.SavePNG(png));
    std::ifstream in(png, std::ios::binary);
    resources.AddResource(
        "play_N", "png",
        std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
    std::remove(png.c_str());
    auto image = cache.GetImage(&resources, nullptr, orvcore::utility::ToUTF8String("play_N"), 1);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->GetWidth(), 3);
    // The second request returns the same image object, not a fresh decode of the bytes.
    EXPECT_EQ(cache.GetImage(&resources, nullptr, orvcore::utility::ToUTF8String("play_N"), 1), image);
    EXPECT_THROW(cache.GetImage(&resources, nullptr, orvcore::utility::ToUTF8String("play_P"), 1),
                 orvcore::config::Error);
    // The lookups list requests rather than loads, so the repeated one and the failed one are in
    // it too.
    EXPECT_EQ(cache.GetLookups(), (std::vector<std::string>{"play_N", "play_N", "play_P"}));
    // A resource folder serves <name>.<type> files inside it, and nothing
    // that a name with a path in it would reach outside.
    std::string folder = ::testing::TempDir() + "host_resources";
    // This file really exists one level above the resource folder, so the false result below comes
    // from refusing the name and not from an absent file.
    std::string outside = ::testing::TempDir() + "host_secret.xml";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/view.xml") << "<v/>";
    std::ofstream(outside) << "secret";
    resources.SetFolder(folder);
    std::vector<unsigned char> bytes;
    EXPECT_TRUE(resources.GetResource(std::string("view"), "xml", bytes));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "<v/>");
    EXPECT_FALSE(resources.GetResource(std::string("../host_secret"), "xml", bytes));
    EXPECT_FALSE(resources.GetResource(std::string(".."), "xml", bytes));
    std::filesystem::remove_all(folder);
    std::remove(outside.c_str());
    // A picture button asks its supply function for the image of its state.
    intrusive_ptr<orvui::controls::UI_PictureButton> button(new orvui::controls::UI_PictureButton);
    // Notes the state flags of each request and answers from the shared cache.
    struct Provider {
        std::vector<unsigned> states;
        void Provide(orvui::controls::UI_PictureSupplyMessage* m)
        {
            states.push_back(m->GetStateFlags());
            auto& c = orvui::utility::DrawbotImageResourceCache::Named("app_resources");
            // SetImage gets a plain pointer; the temporary that owns a reference lives until the
            // end of this statement.
            m->SetImage(c.GetImage(&orvui::utility::ResourceManager::Named("app_resources"), nullptr,
                                   orvcore::utility::ToUTF8String("play_N"), 1)
                            .get());
        }
    } provider;
    // The binding holds the address of provider, so provider has to exist whenever the button
    // requests an image.
    button->SetImageSupplyFunction(orvui::ui::BindConstMessageFunction(&Provider::Provide, &provider));
    EXPECT_EQ(button->RequestImage(orvui::controls::kPicturePressed), image);
    EXPECT_EQ(provider.states, (std::vector<unsigned>{orvui::controls::kPicturePressed}));
    orvhost::ResetHost();
}

}  // namespace
