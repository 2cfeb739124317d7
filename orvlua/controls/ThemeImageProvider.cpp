/*
 * Answers a control's request for a picture by trying resource names until one yields an image.
 * InstallThemeImageSupply binds the shared provider to a control, and the message that later
 * arrives carries both that control and its state flags. The four supply methods differ only in
 * the two permissions they pass to GetThemeImage, which builds the names and hands each to
 * GetImageResource. No state is kept between requests, so each one runs the whole search again.
 */
#include "orvlua/controls/ThemeImageProvider.h"

#include "outside/host/orvui_utility.h"
#include "outside/host/orvworkspace.h"
#include "outside/host/ulm.h"

namespace uit {

namespace {

namespace oc = orvui::controls;

// Bits of one mask, tested with &, so several may be set at once.
const unsigned kStatePressed = 1;
const unsigned kStateRollover = 2;
const unsigned kStateNormal = 4;

const int kImageFileType = 1;

// The state goes before the dark mark: "Play" with "_P" and dark gives "Play_P_D". The base is
// copied and stays unchanged for the next candidate.
orvcore::UTF8String Suffixed(const orvcore::UTF8String& base, const char* state, bool dark)
{
    orvcore::UTF8String name = base;
    name += reinterpret_cast<const unsigned char*>(state);
    if (dark)
        name += reinterpret_cast<const unsigned char*>("_D");
    return name;
}

// The name the control carries: a picture button's base name before a
// picture text button's, then a static image's name.
orvcore::UTF8String BaseName(const oc::UI_ControlView* control)
{
    // A null control fails every cast and ends with the empty name, as does a control of another
    // type.
    if (auto* button = dynamic_cast<const oc::UI_PictureButton*>(control))
        return button->GetImageBaseName();
    if (auto* textButton = dynamic_cast<const oc::UI_PictureTextButton*>(control))
        return textButton->GetImageBaseName();
    if (auto* image = dynamic_cast<const oc::UI_StaticImage*>(control))
        return image->GetImageName();
    return orvcore::UTF8String();
}

}  // namespace

ImageProvider* ImageProvider::GetInstance()
{
    // Built on the first call and kept until the process ends, so bound supply functions can hold
    // the bare pointer. Callers must not delete it.
    static ImageProvider instance;
    return &instance;
}

void ImageProvider::ProvideImage(oc::UI_PictureSupplyMessage* message) const
{
    GetThemeImage(message, true, true);
}

void ImageProvider::ProvideImage_NoRollover(oc::UI_PictureSupplyMessage* message) const
{
    GetThemeImage(message, true, false);
}

void ImageProvider::ProvideImage_NoDark(oc::UI_PictureSupplyMessage* message) const
{
    GetThemeImage(message, false, true);
}

void ImageProvider::ProvideImage_NoDark_NoRollover(oc::UI_PictureSupplyMessage* message) const
{
    GetThemeImage(message, false, false);
}

void ImageProvider::GetThemeImage(oc::UI_PictureSupplyMessage* message, bool allowDark, bool allowRollover) const
{
    if (!message)
        return;
    const orvcore::UTF8String base = BaseName(message->GetControl());
    if (base.empty())
        return;
    const unsigned flags = message->GetStateFlags();
    // The icon type is asked again for each candidate that may carry "_D".
    auto dark = [&] { return allowDark && orvui::ui::GetIconType() == 1; };
    auto answer = [&](const orvcore::UTF8String& name) {
        // This reference keeps the image alive while SetImage receives the bare pointer.
        boost::intrusive_ptr<orvui::drawbot::ImageInterface> image = GetImageResource(name);
        if (!image)
            return false;
        message->SetImage(image.get());
        return true;
    };

    // Normal wins over pressed, and pressed over rollover: flags 5 give "_N", flags 3 give "_P",
    // and flags 2 without allowRollover stay at "_N".
    const char* state = "_N";
    if (flags & kStateNormal)
        state = "_N";
    else if (flags & kStatePressed)
        state = "_P";
    else if ((flags & kStateRollover) && allowRollover)
        state = "_R";
    if (answer(Suffixed(base, state, dark())))
        return;
    // For "Play" with flags 1 in the dark set, the full search is Play_P_D, Play_R_D, Play_N_D,
    // Play_N, Play.
    if ((flags & kStatePressed) && answer(Suffixed(base, "_R", dark())))
        return;
    if (answer(Suffixed(base, "_N", dark())))
        return;
    if (answer(Suffixed(base, "_N", false)))
        return;
    // The last candidate, so its result is not needed: on a miss SetImage is never called.
    answer(base);
}

boost::intrusive_ptr<orvui::drawbot::ImageInterface> ImageProvider::GetImageResource(const orvcore::UTF8String& name)
{
    try {
        ulm::app::App* app = ulm::app::App::GetApp();
        if (!app)
            return {};  // no application, no images
        const orvui::utility::ResourceManager* resources = app->GetAppResourceManager();
        const orvui::utility::DrawbotImageResourceCache* cache = app->GetDrawbotImageCache();
        orvworkspace::workspace::Workspace* workspace = app->GetWorkspace();
        if (!cache)
            return {};
        // A missing workspace does not end the lookup; the cache is then asked with a null
        // supplier.
        const orvui::drawbot::SupplierInterface* supplier = workspace ? workspace->GetSupplier() : nullptr;
        return cache->GetImage(resources, supplier, name, kImageFileType);
    } catch (...) {
        return {};  // counts as not found; the next candidate is tried
    }
}

}  // namespace uit

namespace orvlua {
namespace ui {

void InstallThemeImageSupply(orvui::controls::ImageSupplied& control)
{
    control.SetImageSupplyFunction(
        orvui::ui::BindConstMessageFunction(&uit::ImageProvider::ProvideImage, uit::ImageProvider::GetInstance()));
}

}  // namespace ui
}  // namespace orvlua
