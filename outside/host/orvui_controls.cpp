/*
 * Implements how the controls store values, answer mouse and keyboard input, tell subscribers
 * about changes and draw themselves. A typical value setter records the call with the value as
 * asked, stores it, clamped where the control has a range, and ends in ValueSet. On mouse release
 * the buttons, check boxes and radio buttons change their value before they send the finish
 * message and any changed message that follows, so subscribers read the new state. The scroll view
 * and the splitter keep scroll, scale or percentage as plain numbers and derive their children's
 * frames from them after each change.
 */
#include "outside/host/orvui_controls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "outside/host/HostTest.h"
#include "outside/host/orvui_utility.h"

namespace orvui {
namespace controls {

using drawbot::ColorRGBA;

void UI_TextControlBase::SetLabelText(const UTF16String& text)
{
    // The text base is not a node itself, so the call is recorded only when the complete object
    // also derives from UI_Node.
    if (auto* node = dynamic_cast<const ui::UI_Node*>(this))
        node->Record("SetLabelText", text);
    mLabel = text;
}

RectF UI_TextControlBase::GetLabelTextRect() const
{
    // An estimate, not a measurement: each UTF-16 code unit counts as half the text size. At a
    // size of 12, ten units give a width of 60 and a height of 16.
    float size = UI_ControlView::DefaultTextSize();
    return RectF(mLabelInset, 0, 0.5f * size * static_cast<float>(GetLabelText().size()), size + 4);
}

void UI_ControlView::SetValueUnknown()
{
    Record("SetValueUnknown");
    mValueUnknown = true;
}

void UI_ControlView::NotifyWhenChanged(const boost::shared_ptr<ui::MessageFunction>& fn)
{
    Record("NotifyWhenChanged");
    if (fn)
        mChanged.push_back(fn);
}

void UI_ControlView::NotifyChanged()
{
    UI_ControlChangedMessage message(this);
    // Iterates over a copy, so a handler may subscribe during the call without invalidating the
    // loop; what it adds is first called by the next notification. The check also skips a non-null
    // pointer to an empty function, which subscribing lets through.
    for (auto subscribers = mChanged; auto& fn : subscribers)
        if (fn && *fn)
            (*fn)(&message);
}

void UI_InteractiveControlView::NotifyWhenChangedInteractively(const boost::shared_ptr<ui::MessageFunction>& fn)
{
    Record("NotifyWhenChangedInteractively");
    if (fn)
        mInteractive.push_back(fn);
}

void UI_InteractiveControlView::NotifyInteractiveChange(int change)
{
    UI_InteractiveControlChangedMessage message(this, change);
    for (auto subscribers = mInteractive; auto& fn : subscribers)
        if (fn && *fn)
            (*fn)(&message);
}

// ---- buttons ----

void UI_Button::SetValue(ButtonValue value)
{
    Record("SetValue", static_cast<int>(value));
    mValue = value;
    ValueSet();
}

void UI_Button::Clicked()
{
    // A spring-loaded button comes back up; others flip between on and off.
    if (mSpringLoaded)
        return;
    // Any value other than kButtonOn, not just kButtonOff, turns on here.
    mValue = mValue == kButtonOn ? kButtonOff : kButtonOn;
    ValueSet();
}

// A press sends the begin message, and the release sends either cancel or finish. The changed
// message goes out once per completed click: on the press with mNotifyOnDown, when Clicked has not
// run yet, otherwise after the finish message.
bool UI_Button::UI_DoMouseEvent(UI_Node*, const ui::MouseEvent& event)
{
    if (event.GetAction() == ui::kMouseDown) {
        if (mFocusOnClick)
            UI_GainKeyboardFocus(0);
        NotifyInteractiveChange(kBeginChange);
        if (mNotifyOnDown)
            NotifyChanged();
        return true;
    }
    if (event.GetAction() == ui::kMouseUp) {
        // Contains excludes the right and bottom edges: on a button 80 wide, a release at x = 80
        // cancels and one at 79 clicks. Cancelling leaves the value as it was.
        if (!UI_GetLocalRectF(false).Contains(event.GetPosition())) {
            NotifyInteractiveChange(kCancelChange);
            return true;
        }
        Clicked();
        NotifyInteractiveChange(kFinishChange);
        if (!mNotifyOnDown)
            NotifyChanged();
        return true;
    }
    return false;
}

void UI_Button::UI_Draw(drawbot::Drawbot* drawbot) const
{
    RectF r = UI_GetLocalRectF(false);
    if (!mContainerNever && !mChromeless)
        utils::DrawRoundedFill(
            drawbot, r, mValue == kButtonOn ? ColorRGBA(0.55f, 0.65f, 0.9f, 1) : ColorRGBA(0.85f, 0.85f, 0.85f, 1),
            mRadius, drawbot::kAllEdges);
    if (!mBorderNever)
        utils::DrawOutline(drawbot, r, ColorRGBA(0.3f, 0.3f, 0.3f, 1), mRadius, drawbot::kAllEdges, mStrokes.first);
    // The base drawing runs last, so whatever it draws lies over the fill and the outline.
    UI_Node::UI_Draw(drawbot);
}

namespace {

void DrawLabel(drawbot::Drawbot* drawbot, const UTF16String& text, const RectF& where, const ColorRGBA& color)
{
    if (!drawbot || !drawbot->GetSurface() || !drawbot->GetSupplier() || text.empty())
        return;
    drawbot::BrushP brush(drawbot->GetSupplier()->NewSolidBrush(color));
    drawbot::FontP font(drawbot->GetSupplier()->NewFont(ui::GetFontName(0), 0, UI_ControlView::DefaultTextSize()));
    // Only the left and top of the rectangle matter; the text origin lies one text size below the
    // top. That is why callers can pass a zero width and height.
    drawbot->GetSurface()->DrawString(text, brush.Get(), font.Get(),
                                      PointF(where.left, where.top + UI_ControlView::DefaultTextSize()),
                                      drawbot::kTextAlignment_Left, 0, 0);
}

}  // namespace

void UI_TextButton::UI_Draw(drawbot::Drawbot* drawbot) const
{
    UI_Button::UI_Draw(drawbot);
    DrawLabel(drawbot, GetLabelText(), RectF(4, 0, 0, 0), ColorRGBA(0, 0, 0, 1));
}

boost::intrusive_ptr<drawbot::ImageInterface> ImageSupplied::Supply(const UI_ControlView* control,
                                                                    unsigned stateFlags) const
{
    // Both the shared pointer and the function in it may be empty; either case gives a null image,
    // which the drawing code skips.
    if (!mSupply || !*mSupply)
        return boost::intrusive_ptr<drawbot::ImageInterface>();
    // The supplier answers through the message: it is called synchronously and the image is read
    // back as soon as it returns.
    UI_PictureSupplyMessage message(control, stateFlags);
    (*mSupply)(&message);
    return message.GetImage();
}

void UI_PictureButton::UI_Draw(drawbot::Drawbot* drawbot) const
{
    UI_Button::UI_Draw(drawbot);
    unsigned state = GetValue() == kButtonOn ? kPicturePressed : kPictureNormal;
    // The image is requested before the drawing target is checked, so the supplier is called even
    // when there is no surface.
    if (auto image = RequestImage(state); image && drawbot && drawbot->GetSurface())
        drawbot->GetSurface()->DrawImage(image.get(), UI_GetLocalRectF(false), nullptr, 1.0f, drawbot->GetSupplier());
}

void UI_Popup::AddItem(const UTF16String& text)
{
    Record("AddItem", text);
    mItems.push_back(text);
}

void UI_Popup::DeleteAllItems()
{
    Record("DeleteAllItems");
    mItems.clear();
}

void UI_Popup::SetValueString(const UTF16String& text, bool flag)
{
    // The text is stored without checking that it is one of the items.
    Record("SetValueString", text, flag);
    mValue = text;
    ValueSet();
}

void UI_Popup::Clicked()
{
    auto menu = utility::CreateOSMenu();
    // Menu ids start at 1, so 0 stands for no item: id 3 selects mItems[2]. A result outside 1 to
    // the item count keeps the old value.
    for (std::size_t i = 0; i < mItems.size(); ++i)
        menu->AppendItem(mItems[i], static_cast<int>(i + 1));
    int chosen = ui::UI_DoPopupMenu(menu, this, UI_GetLocalRectF(false), true);
    if (chosen >= 1 && static_cast<std::size_t>(chosen) <= mItems.size())
        mValue = mItems[chosen - 1];
}

// ---- check box, radio buttons ----

void UI_Checkbox::SetChecked(bool checked)
{
    Record("SetChecked", checked);
    mChecked = checked;
    ValueSet();
}

bool UI_Checkbox::UI_DoMouseEvent(UI_Node*, const ui::MouseEvent& event)
{
    if (event.GetAction() == ui::kMouseDown) {
        NotifyInteractiveChange(kBeginChange);
        return true;
    }
    if (event.GetAction() == ui::kMouseUp) {
        mChecked = !mChecked;
        ValueSet();
        NotifyInteractiveChange(kFinishChange);
        NotifyChanged();
        return true;
    }
    return false;
}

void UI_Checkbox::UI_Draw(drawbot::Drawbot* drawbot) const
{
    RectF box(1, 1, 14, 14);
    utils::DrawOutline(drawbot, box, ColorRGBA(0.2f, 0.2f, 0.2f, 1), 2, drawbot::kAllEdges, 1);
    // The mark covers 4 to 12 inside a box from 1 to 15, which leaves a margin of 3 on each side.
    if (mChecked)
        utils::DrawRoundedFill(drawbot, RectF(4, 4, 8, 8), ColorRGBA(0.1f, 0.3f, 0.8f, 1), 1, drawbot::kAllEdges);
    DrawLabel(drawbot, GetLabelText(), GetLabelTextRect(), ColorRGBA(0, 0, 0, 1));
}

void UI_RadioButton::SetValue(RadioValue value)
{
    Record("SetValue", static_cast<int>(value));
    mValue = value;
    ValueSet();
    // Turning a button off leaves its siblings alone, so a group can end up with no selection.
    if (value != kRadioOn)
        return;
    // Exclusivity works only among direct children of a UI_RadioGroup. The siblings' field is
    // written directly, so switching them off records no SetValue call on them and does not
    // recurse.
    if (auto* group = dynamic_cast<UI_RadioGroup*>(UI_GetParentNode()))
        for (auto it = group->ChildBegin(); it != group->ChildEnd(); ++it)
            if (auto* other = dynamic_cast<UI_RadioButton*>(it->get()); other && other != this)
                other->mValue = kRadioOff;
}

bool UI_RadioButton::UI_DoMouseEvent(UI_Node*, const ui::MouseEvent& event)
{
    if (event.GetAction() == ui::kMouseDown) {
        NotifyInteractiveChange(kBeginChange);
        return true;
    }
    if (event.GetAction() == ui::kMouseUp) {
        SetValue(kRadioOn);
        NotifyInteractiveChange(kFinishChange);
        NotifyChanged();
        return true;
    }
    return false;
}

boost::intrusive_ptr<UI_RadioButton> UI_RadioGroup::GetSelectedRadioButton() const
{
    // Returns the first button that is on, in child order, or null when none is.
    for (auto it = ChildBegin(); it != ChildEnd(); ++it)
        if (auto* b = dynamic_cast<UI_RadioButton*>(it->get()); b && b->GetValue() == kRadioOn)
            return boost::intrusive_ptr<UI_RadioButton>(b);
    return boost::intrusive_ptr<UI_RadioButton>();
}

// ---- numbers ----

void UI_AnglePicker::SetValue(double value)
{
    Record("SetValue", value);
    mValue = value;
    ValueSet();
}

void UI_Knob::SetValue(double value)
{
    Record("SetValue", value);
    // The bounds are sorted first because std::clamp requires low <= high. With a minimum of 100
    // and a maximum of 0, a value of 150 becomes 100.
    mValue = std::clamp(value, std::min(mMin, mMax), std::max(mMin, mMax));
    ValueSet();
}

void UI_Knob::SetMinValue(double v)
{
    Record("SetMinValue", v);
    // The stored value is not clamped again here; a new bound takes effect at the next SetValue.
    // The same holds for the maximum.
    mMin = v;
}

void UI_Knob::SetMaxValue(double v)
{
    Record("SetMaxValue", v);
    mMax = v;
}

void UI_NumberEdit::SetNumericValue(double value)
{
    Record("SetNumericValue", value);
    mValue = value;
    ValueSet();
}

template <class B>
void UI_HotTextNumberT<B>::SetNumericValue(double value)
{
    this->Record("SetNumericValue", value);
    // Members of the template base are reached through this->, since plain names would not be
    // looked up in B.
    this->mValue = std::clamp(value, std::min(mMin, mMax), std::max(mMin, mMax));
    char text[64];
    // The label is rounded while mValue keeps its full precision: 3.14159 with two places shows as
    // 3.14. A negative number of places counts as 0.
    std::snprintf(text, sizeof text, "%.*f", std::clamp(mPlaces, 0, 15), this->mValue);
    this->SetLabelText(orvcore::utility::AsciiToUTF16(text));
    this->ValueSet();
}

// The member above is defined in this source file, so each base used with the template needs its
// own instantiation here.
template class UI_HotTextNumberT<UI_NumberEdit>;

void UI_Slider::SetNumericValue(double value)
{
    Record("SetNumericValue", value);
    // The range may be given in either order: for 10 to 0, a value of -3 becomes 0.
    double lo = std::min(mRange.first, mRange.second), hi = std::max(mRange.first, mRange.second);
    mValue = std::clamp(value, lo, hi);
    ValueSet();
}

void UI_ScrollBar::SetValue(std::pair<float, float> value)
{
    Record("SetValue", value.first, value.second);
    mValue = value;
    ValueSet();
}

// ---- scroll view ----

UI_ScrollView::UI_ScrollView(unsigned flags, const boost::intrusive_ptr<ui::UI_SubView>& content)
    : mFlags(flags), mContent(content), mBarX(new UI_ScrollBar), mBarY(new UI_ScrollBar)
{
    // Content is optional. It is added before the bars, so the bars come later in child order, and
    // the log is cleared so that it starts without the construction calls.
    if (mContent) {
        ChildPushBack(mContent);
        mContentRect = mContent->UI_GetLocalRectF(false);
    }
    ChildPushBack(mBarX);
    ChildPushBack(mBarY);
    ClearCallLog();
}

void UI_ScrollView::SetContentRectF(const RectF& rect)
{
    Record("SetContentRectF", rect);
    mContentRect = rect;
    // Places the content with the current scroll; Clamp then limits the scroll to the new size and
    // places it again.
    if (mContent)
        mContent->UI_SetLocalRectF(RectF(-mScroll.x, -mScroll.y, rect.width * mScale.x, rect.height * mScale.y));
    Clamp();
}

RectF UI_ScrollView::GetViewableRectF() const
{
    RectF r = UI_GetLocalRectF(false);
    // A strip of mBarSize is set aside on the right and at the bottom in every case. A 200 by 100
    // view with bars of 16 leaves 184 by 84; a view smaller than a bar leaves 0.
    return RectF(0, 0, std::max(0.0f, r.width - mBarSize), std::max(0.0f, r.height - mBarSize));
}

RectF UI_ScrollView::GetViewedContentRectF() const
{
    // Scroll offsets are in scaled view units, so they are divided by the scale to get content
    // units. At scale 2 with a scroll of 100 and a viewable width of 184, the result starts 50
    // past the content's left edge and is 92 wide. A scale of 0 is treated as 1 to avoid dividing
    // by it.
    RectF v = GetViewableRectF();
    float sx = mScale.x != 0 ? mScale.x : 1, sy = mScale.y != 0 ? mScale.y : 1;
    return RectF(mContentRect.left + mScroll.x / sx, mContentRect.top + mScroll.y / sy, v.width / sx, v.height / sy);
}

void UI_ScrollView::ScrollIntoView(const RectF& rect, bool animate)
{
    Record("ScrollIntoView", rect, animate);
    RectF viewed = GetViewedContentRectF();
    float sx = mScale.x != 0 ? mScale.x : 1, sy = mScale.y != 0 ? mScale.y : 1;
    float dx = 0, dy = 0;
    // Moves as little as needed, and the left edge wins when the rectangle does not fit. With 0 to
    // 92 in view, 80 to 120 moves by 28, but 10 to 200 moves by min(108, 10) = 10, which puts its
    // left edge at the border. The vertical axis works the same way.
    if (rect.left < viewed.left)
        dx = rect.left - viewed.left;
    else if (rect.Right() > viewed.Right())
        dx = std::min(rect.Right() - viewed.Right(), rect.left - viewed.left);
    if (rect.top < viewed.top)
        dy = rect.top - viewed.top;
    else if (rect.Bottom() > viewed.Bottom())
        dy = std::min(rect.Bottom() - viewed.Bottom(), rect.top - viewed.top);
    // The shift was found in content units and is scaled back to scroll units. It is applied at
    // once; animate is only recorded.
    mScroll.x += dx * sx;
    mScroll.y += dy * sy;
    Clamp();
}

void UI_ScrollView::SetScale(const PointF& scale)
{
    Record("SetScale", scale);
    mScale = scale;
    Clamp();
}

// Has to run after each change to mScroll, mScale or mContentRect, since it both limits the scroll
// and moves the content view to match.
void UI_ScrollView::Clamp()
{
    RectF v = GetViewableRectF();
    // Content 300 wide at scale 2 in a view of 184 can scroll up to 416. Content that fits gives
    // 0, which pins it to the start.
    float maxX = std::max(0.0f, mContentRect.width * mScale.x - v.width);
    float maxY = std::max(0.0f, mContentRect.height * mScale.y - v.height);
    mScroll.x = std::clamp(mScroll.x, 0.0f, maxX);
    mScroll.y = std::clamp(mScroll.y, 0.0f, maxY);
    if (mContent)
        mContent->UI_SetLocalRectF(
            RectF(-mScroll.x, -mScroll.y, mContentRect.width * mScale.x, mContentRect.height * mScale.y));
}

void UI_ScrollView::Update()
{
    Record("Update");
    RectF r = UI_GetLocalRectF(false);
    RectF viewed = GetViewedContentRectF();
    // Each bar stops mBarSize short of the far end, which keeps the corner free where the two
    // would overlap.
    mBarX->UI_SetLocalRectF(
        RectF(0, std::max(0.0f, r.height - mBarSize), std::max(0.0f, r.width - mBarSize), mBarSize));
    mBarY->UI_SetLocalRectF(
        RectF(std::max(0.0f, r.width - mBarSize), 0, mBarSize, std::max(0.0f, r.height - mBarSize)));
    // Range and value are both in content units: the range spans the whole content, the value the
    // part in view.
    mBarX->SetValueRange({mContentRect.left, mContentRect.Right()});
    mBarY->SetValueRange({mContentRect.top, mContentRect.Bottom()});
    mBarX->SetValue({viewed.left, viewed.Right()});
    mBarY->SetValue({viewed.top, viewed.Bottom()});
}

// ---- text ----

void UI_StaticText::SetCustomTextColor(const ColorRGBA& color, bool redraw)
{
    Record("SetCustomTextColor", color.red, color.green, color.blue, color.alpha, redraw);
    mColor = color;
    // Tells a custom colour from none at all, since drawing falls back to black only while this is
    // false.
    mHasColor = true;
}

void UI_StaticText::UI_Draw(drawbot::Drawbot* drawbot) const
{
    // The value takes precedence; the label is drawn only while the value is empty.
    DrawLabel(drawbot, mValue.empty() ? GetLabelText() : mValue, RectF(0, 0, 0, 0),
              mHasColor ? mColor : ColorRGBA(0, 0, 0, 1));
}

void UI_StaticImage::UI_Draw(drawbot::Drawbot* drawbot) const
{
    if (auto image = RequestImage(kPictureNormal); image && drawbot && drawbot->GetSurface())
        drawbot->GetSurface()->DrawImage(image.get(), UI_GetLocalRectF(false), nullptr, 1.0f, drawbot->GetSupplier());
}

bool UI_TextEdit::UI_DoKeyboardEvent(UI_Node*, const ui::KeyboardEvent& event)
{
    // Keys that produce no characters are left unhandled. Accepted input returns true and
    // notifies, even when a backspace finds nothing to delete.
    if (event.GetAction() != ui::kKeyDown || event.GetCharacters().empty())
        return false;
    UTF16String typed = event.GetCharacters();
    // Codes 8 (backspace) and 127 (delete) act alike: they remove the last code unit, or the whole
    // text when all is selected.
    if (typed.size() == 1 && (typed[0] == 8 || typed[0] == 127)) {
        if (mAllSelected)
            mValue.clear();
        else if (!mValue.empty())
            mValue.pop_back();
    } else if (mAllSelected) {
        mValue = typed;
    } else {
        mValue += typed;
    }
    // The selection lasts for one accepted key: with "abc" selected, typing x and then y gives "x"
    // and then "xy".
    mAllSelected = false;
    ValueSet();
    NotifyChanged();
    return true;
}

void UI_SearchBox::SetSearchToolTip()
{
    UTF16String tip = orvcore::utility::AsciiToUTF16("Recent searches");
    // The tip is rebuilt from the heading with one line per history entry; without a history only
    // the heading remains.
    if (mHistory)
        for (const auto& s : *mHistory)
            tip += orvcore::utility::AsciiToUTF16("\n") + s;
    UI_SetToolTip(tip, 400);
}

// ---- splitter ----

void UI_SplitterView::Replace(boost::intrusive_ptr<UI_Node>& slot, const boost::intrusive_ptr<UI_Node>& view)
{
    // The local reference keeps the old view alive until it has been removed. The slot is one of
    // the two members and is updated first, so the test below sees the new state: a view still
    // held by the other slot stays a child, and setting the same view again neither removes nor
    // adds it.
    boost::intrusive_ptr<UI_Node> old = slot;
    slot = view;
    if (old && old != mFirst && old != mSecond)
        ChildRemove(old);
    if (view && view->UI_GetParentNode() != this)
        ChildPushBack(view);
    Layout();
}

void UI_SplitterView::SetTopLeftView(const boost::intrusive_ptr<UI_Node>& view)
{
    Record("SetTopLeftView", view ? view->UI_GetClassName() : "null");
    Replace(mFirst, view);
}

void UI_SplitterView::SetBottomRightView(const boost::intrusive_ptr<UI_Node>& view)
{
    Record("SetBottomRightView", view ? view->UI_GetClassName() : "null");
    Replace(mSecond, view);
}

float UI_SplitterView::ProposeSplitPercentage(float proposed)
{
    // The validator may replace the proposed value. The result is stored and returned unclamped;
    // Layout limits it to 0 to 1 only when computing frames.
    float value = (mValidate && *mValidate) ? (*mValidate)(proposed) : proposed;
    mPercentage = value;
    Layout();
    return value;
}

void UI_SplitterView::UI_SizeChanged(const RectF& rect)
{
    Layout();
    UI_SubView::UI_SizeChanged(rect);
}

void UI_SplitterView::Layout()
{
    RectF r = UI_GetLocalRectF(false);
    float p = std::clamp(mPercentage, 0.0f, 1.0f);
    if (mDirection == kSplitHorizontal) {
        // The divider is taken off before the split: a width of 206 with a divider of 6 at 0.25
        // gives the first view 50, and the second starts at 56 with 150. When there is no room
        // beyond the divider, both get 0.
        float first = std::max(0.0f, (r.width - mDividerSize) * p);
        if (mFirst)
            mFirst->UI_SetLocalRectF(RectF(0, 0, first, r.height));
        if (mSecond)
            mSecond->UI_SetLocalRectF(
                RectF(first + mDividerSize, 0, std::max(0.0f, r.width - first - mDividerSize), r.height));
    } else {
        // The same split along the height, with the first view on top and both views taking the
        // full width.
        float first = std::max(0.0f, (r.height - mDividerSize) * p);
        if (mFirst)
            mFirst->UI_SetLocalRectF(RectF(0, 0, r.width, first));
        if (mSecond)
            mSecond->UI_SetLocalRectF(
                RectF(0, first + mDividerSize, r.width, std::max(0.0f, r.height - first - mDividerSize)));
    }
}

}  // namespace controls
}  // namespace orvui
