// The theme image provider: the one image supply of picture buttons and
// static images. When the host asks a control for the picture of a state, the
// provider turns the control's image name into resource names (a state
// suffix "_N", "_P" or "_R", then "_D" for the dark icon set) and answers with
// the first image the application's image cache has.
//
// Promises: one stateless instance per process; nothing raised escapes (a
// failing cache or a missing application counts as "not found"); the name
// gets nothing but the suffixes. Candidates, for state flags 4 (normal),
// 1 (pressed) and 2 (rollover): the state's own name, then for flag 1 the
// rollover name, then the normal name (dark when allowed), the plain normal
// name and the bare base name.
#ifndef ORVLUA_CONTROLS_THEMEIMAGEPROVIDER_H
#define ORVLUA_CONTROLS_THEMEIMAGEPROVIDER_H

#include <boost/intrusive_ptr.hpp>

#include "outside/host/orvcore.h"
#include "outside/host/orvui_controls.h"
#include "outside/host/orvui_drawbot.h"

namespace uit {

class ImageProvider {
public:
    static ImageProvider* GetInstance();
    virtual ~ImageProvider() = default;

    // Image supplies for SetImageSupplyFunction (through the host's
    // BindConstMessageFunction); they differ in what they allow.
    void ProvideImage(orvui::controls::UI_PictureSupplyMessage* message) const;             // dark, rollover
    void ProvideImage_NoRollover(orvui::controls::UI_PictureSupplyMessage* message) const;  // dark
    void ProvideImage_NoDark(orvui::controls::UI_PictureSupplyMessage* message) const;      // rollover
    void ProvideImage_NoDark_NoRollover(orvui::controls::UI_PictureSupplyMessage* message) const;

    // Answers the message with the first candidate image found, or leaves it
    // without one.
    void GetThemeImage(orvui::controls::UI_PictureSupplyMessage* message, bool allowDark, bool allowRollover) const;

    // The application's image of that name; empty when there is none or the
    // cache fails.
    static boost::intrusive_ptr<orvui::drawbot::ImageInterface> GetImageResource(const orvcore::UTF8String& name);

private:
    ImageProvider() = default;
};

}  // namespace uit

namespace orvlua {
namespace ui {

// Installs ImageProvider::ProvideImage as the control's image supply.
void InstallThemeImageSupply(orvui::controls::ImageSupplied& control);

}  // namespace ui
}  // namespace orvlua

#endif
