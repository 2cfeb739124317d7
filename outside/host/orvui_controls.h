// Stand-in of the host framework's controls (orvui::controls) and their
// change messages.
//
// The class tree (each line derives from the one it is indented under):
//   UI_SubView
//     UI_ControlView                      enabled state, unknown value, change notification
//       UI_InteractiveControlView         interactive change notification (begin/continue/finish/cancel)
//         UI_Button                       + UI_PictureButton, UI_PictureTextButton*, UI_TextButton*, UI_Popup*
//         UI_Checkbox*, UI_RadioButton*   (a radio button is not a check box)
//         UI_AnglePicker > UI_Knob
//         UI_HotText* > UI_NumberEdit > UI_HotTextNumberT<UI_NumberEdit> > UI_HotTextNumber
//         UI_SliderT<double> > UI_Slider; UI_SliderT<float> > UI_ScrollBar
//         UI_ScrollView
//         UI_TextEdit* > UI_SearchBox
//       UI_StaticText*, UI_StaticImage, UI_RadioGroup, UI_Divider
//     UI_SplitterView                     (not a control view)
//   (* also derives from UI_TextControlBase, the label interface, which is
//   not a node: reach it with a cross cast)
//
// Programmatic setters never notify. What the user does (mouse and keyboard
// events dispatched by UI_NodeManager) does: a click on a check box toggles it
// and sends an interactive begin and finish and a changed message; a test can
// also send them with NotifyChanged and NotifyInteractiveChange.
#ifndef OUTSIDE_HOST_ORVUI_CONTROLS_H
#define OUTSIDE_HOST_ORVUI_CONTROLS_H

#include <list>
#include <set>
#include <utility>
#include <vector>

#include "outside/host/orvui_drawbot.h"
#include "outside/host/orvui_ui.h"

#define ORVHOST_CLASS_NAME(name)                 \
    const char* UI_GetClassName() const override \
    {                                            \
        return #name;                            \
    }

namespace orvui {
namespace controls {

using orvcore::UTF16String;
using orvcore::UTF8String;
using ui::PointF;
using ui::RectF;
using ui::UI_Node;

class UI_ControlView;

class UI_ControlMessage : public ui::MessageT<ui::UI_Node> {
public:
    explicit UI_ControlMessage(UI_ControlView* control) : mControl(control) {}
    UI_ControlView* GetControl() const { return mControl; }

private:
    UI_ControlView* mControl;
};

class UI_ControlChangedMessage : public UI_ControlMessage {
public:
    using UI_ControlMessage::UI_ControlMessage;
};

enum InteractiveChange { kBeginChange = 0, kContinueChange = 1, kFinishChange = 2, kCancelChange = 3 };

class UI_InteractiveControlChangedMessage : public UI_ControlMessage {
public:
    UI_InteractiveControlChangedMessage(UI_ControlView* control, int change)
        : UI_ControlMessage(control), mChange(change)
    {
    }
    int GetChangeMessage() const { return mChange; }

private:
    int mChange;
};

class UI_ConstControlMessage : public ui::MessageT<ui::UI_Node> {
public:
    explicit UI_ConstControlMessage(const UI_ControlView* control) : mControl(control) {}
    const UI_ControlView* GetControl() const { return mControl; }

private:
    const UI_ControlView* mControl;
};

// Picture state flags of the stand-in.
enum PictureState : unsigned { kPicturePressed = 1, kPictureRollover = 2, kPictureNormal = 4 };

// Asks a control's image supply function for the image of a state.
class UI_PictureSupplyMessage : public UI_ConstControlMessage {
public:
    UI_PictureSupplyMessage(const UI_ControlView* control, unsigned stateFlags)
        : UI_ConstControlMessage(control), mStateFlags(stateFlags)
    {
    }
    unsigned GetStateFlags() const { return mStateFlags; }
    void SetImage(const drawbot::ImageInterface* image) { mImage.reset(const_cast<drawbot::ImageInterface*>(image)); }
    const boost::intrusive_ptr<drawbot::ImageInterface>& GetImage() const { return mImage; }

private:
    unsigned mStateFlags;
    boost::intrusive_ptr<drawbot::ImageInterface> mImage;
};

enum ControlAlignment { kAlignLeft = 0, kAlignCenter = 1, kAlignRight = 2 };
enum ButtonValue { kButtonOff = 0, kButtonOn = 1, kButtonMixed = 2 };
enum RadioValue { kRadioOff = 0, kRadioOn = 1, kRadioMixed = 2 };

// The label of a control; not a node.
class UI_TextControlBase {
public:
    virtual ~UI_TextControlBase() = default;
    // Logged in the call log of the node that carries the label.
    virtual void SetLabelText(const UTF16String& text);
    virtual UTF16String GetLabelText() const { return mLabel; }
    // Where the label is drawn in the control (fixed metrics).
    virtual RectF GetLabelTextRect() const;

protected:
    float mLabelInset = 0;

private:
    UTF16String mLabel;
};

class UI_ControlView : public ui::UI_SubView {
public:
    ORVHOST_CLASS_NAME(UI_ControlView)
    static float DefaultTextSize() { return 13.0f; }

    void SetDisabled(bool disabled) { UI_SetDisabled(disabled); }
    bool IsDisabled() const { return UI_IsDisabled(); }
    // Marks the value unknown until a setter gives it a value.
    virtual void SetValueUnknown();
    bool IsValueUnknown() const { return mValueUnknown; }

    // The control keeps the function and calls it for each change.
    void NotifyWhenChanged(const boost::shared_ptr<ui::MessageFunction>& fn);
    // Sends a changed message to every subscriber, in subscription order.
    void NotifyChanged();
    std::size_t ChangedSubscriberCount() const { return mChanged.size(); }

protected:
    void ValueSet() { mValueUnknown = false; }

private:
    bool mValueUnknown = false;
    std::vector<boost::shared_ptr<ui::MessageFunction>> mChanged;
};

class UI_InteractiveControlView : public UI_ControlView {
public:
    ORVHOST_CLASS_NAME(UI_InteractiveControlView)
    void NotifyWhenChangedInteractively(const boost::shared_ptr<ui::MessageFunction>& fn);
    // Sends an interactive message of the phase (InteractiveChange) to every subscriber.
    void NotifyInteractiveChange(int change);
    std::size_t InteractiveSubscriberCount() const { return mInteractive.size(); }

private:
    std::vector<boost::shared_ptr<ui::MessageFunction>> mInteractive;
};

class UI_Button : public UI_InteractiveControlView {
public:
    ORVHOST_CLASS_NAME(UI_Button)
    void SetValue(ButtonValue value);
    ButtonValue GetValue() const { return mValue; }
    void SetDisplayContainerNever(bool v)
    {
        Record("SetDisplayContainerNever", v);
        mContainerNever = v;
    }
    bool ShouldDisplayContainerNever() const { return mContainerNever; }
    void SetDisplayContainerAlways(bool v)
    {
        Record("SetDisplayContainerAlways", v);
        mContainerAlways = v;
    }
    bool ShouldDisplayContainerAlways() const { return mContainerAlways; }
    void SetDisplayBorderNever(bool v)
    {
        Record("SetDisplayBorderNever", v);
        mBorderNever = v;
    }
    bool ShouldDisplayBorderNever() const { return mBorderNever; }
    void SetDisplayBorderAlways(bool v)
    {
        Record("SetDisplayBorderAlways", v);
        mBorderAlways = v;
    }
    bool ShouldDisplayBorderAlways() const { return mBorderAlways; }
    void SetDisplayChromelessNormalState(bool v)
    {
        Record("SetDisplayChromelessNormalState", v);
        mChromeless = v;
    }
    bool ShouldDisplayChromelessNormalState() const { return mChromeless; }
    void SetInsetUndrawnSpace(bool v)
    {
        Record("SetInsetUndrawnSpace", v);
        mInset = v;
    }
    bool ShouldInsetUndrawnSpace() const { return mInset; }
    void SetDrawInnerBevelOutline(bool v)
    {
        Record("SetDrawInnerBevelOutline", v);
        mBevel = v;
    }
    bool ShouldDrawInnerBevelOutline() const { return mBevel; }
    void SetChangeFocusOnClick(bool v)
    {
        Record("SetChangeFocusOnClick", v);
        mFocusOnClick = v;
    }
    bool GetChangeFocusOnClick() const { return mFocusOnClick; }
    void SetNotificationOnMouseDown(bool v)
    {
        Record("SetNotificationOnMouseDown", v);
        mNotifyOnDown = v;
    }
    bool GetNotificationOnMouseDown() const { return mNotifyOnDown; }
    void SetSpringLoaded(bool v)
    {
        Record("SetSpringLoaded", v);
        mSpringLoaded = v;
    }
    bool IsSpringLoaded() const { return mSpringLoaded; }
    void SetCornerRadius(float r)
    {
        Record("SetCornerRadius", r);
        mRadius = r;
    }
    float GetCornerRadius() const { return mRadius; }
    void SetStrokeSizes(std::pair<float, float> s)
    {
        Record("SetStrokeSizes", s.first, s.second);
        mStrokes = s;
    }
    std::pair<float, float> GetStrokeSizes() const { return mStrokes; }

    // A press: interactive begin (and the changed message when notifying on
    // mouse down); the release inside: interactive finish and changed.
    bool UI_DoMouseEvent(UI_Node* node, const ui::MouseEvent& event) override;
    void UI_Draw(drawbot::Drawbot* drawbot) const override;

protected:
    // What a click does to the value before the changed message goes out.
    virtual void Clicked();

private:
    ButtonValue mValue = kButtonOff;
    bool mContainerNever = false, mContainerAlways = false, mBorderNever = false, mBorderAlways = false;
    bool mChromeless = false, mInset = false, mBevel = false, mFocusOnClick = true, mNotifyOnDown = false;
    bool mSpringLoaded = false;
    float mRadius = 4;
    std::pair<float, float> mStrokes{1.0f, 1.0f};
};

class UI_TextButton : public UI_Button, public UI_TextControlBase {
public:
    ORVHOST_CLASS_NAME(UI_TextButton)
    void UI_Draw(drawbot::Drawbot* drawbot) const override;
};

// Image supply shared by picture controls.
class ImageSupplied {
public:
    void SetImageSupplyFunction(const boost::shared_ptr<ui::MessageFunction>& fn) { mSupply = fn; }
    bool HasImageSupplyFunction() const { return static_cast<bool>(mSupply); }

protected:
    boost::intrusive_ptr<drawbot::ImageInterface> Supply(const UI_ControlView* control, unsigned stateFlags) const;

private:
    boost::shared_ptr<ui::MessageFunction> mSupply;
};

class UI_PictureButton : public UI_Button, public ImageSupplied {
public:
    ORVHOST_CLASS_NAME(UI_PictureButton)
    virtual void SetImageBaseName(const UTF8String& name)
    {
        Record("SetImageBaseName", name);
        mBaseName = name;
    }
    const UTF8String& GetImageBaseName() const { return mBaseName; }
    // Sends a picture-supply message for the state; the image it got, or none.
    boost::intrusive_ptr<drawbot::ImageInterface> RequestImage(unsigned stateFlags) const
    {
        return Supply(this, stateFlags);
    }
    void UI_Draw(drawbot::Drawbot* drawbot) const override;

private:
    UTF8String mBaseName;
};

class UI_PictureTextButton : public UI_Button, public UI_TextControlBase, public ImageSupplied {
public:
    ORVHOST_CLASS_NAME(UI_PictureTextButton)
    void SetImageBaseName(const UTF8String& name) { mBaseName = name; }
    const UTF8String& GetImageBaseName() const { return mBaseName; }
    boost::intrusive_ptr<drawbot::ImageInterface> RequestImage(unsigned stateFlags) const
    {
        return Supply(this, stateFlags);
    }

private:
    UTF8String mBaseName;
};

// A drop-down list; a click shows its items as a pop-up menu (identifiers
// 1, 2, ... in item order) and takes the chosen item as its value.
class UI_Popup : public UI_Button, public UI_TextControlBase {
public:
    ORVHOST_CLASS_NAME(UI_Popup)
    UI_Popup(int popupType, bool flag) : mType(popupType), mFlag(flag) {}
    void AddItem(const UTF16String& text);
    void DeleteAllItems();
    const std::vector<UTF16String>& GetItems() const { return mItems; }
    UTF16String GetValueString() const { return mValue; }
    void SetValueString(const UTF16String& text, bool flag);
    bool GetTightMargins() const { return mTight; }
    virtual void SetTightMargins(bool tight)
    {
        Record("SetTightMargins", tight);
        mTight = tight;
    }
    int GetPopupType() const { return mType; }

protected:
    void Clicked() override;

private:
    int mType;
    bool mFlag;
    bool mTight = false;
    std::vector<UTF16String> mItems;
    UTF16String mValue;
};

class UI_Checkbox : public UI_InteractiveControlView, public UI_TextControlBase {
public:
    ORVHOST_CLASS_NAME(UI_Checkbox)
    UI_Checkbox() { mLabelInset = 18; }
    bool IsChecked() const { return mChecked; }
    void SetChecked(bool checked);
    // A click toggles the box (interactive begin, finish, changed).
    bool UI_DoMouseEvent(UI_Node* node, const ui::MouseEvent& event) override;
    void UI_Draw(drawbot::Drawbot* drawbot) const override;

private:
    bool mChecked = false;
};

class UI_RadioButton : public UI_InteractiveControlView, public UI_TextControlBase {
public:
    ORVHOST_CLASS_NAME(UI_RadioButton)
    UI_RadioButton() { mLabelInset = 18; }
    // Switching a button on in a radio group switches its siblings off.
    void SetValue(RadioValue value);
    RadioValue GetValue() const { return mValue; }
    bool UI_DoMouseEvent(UI_Node* node, const ui::MouseEvent& event) override;

private:
    RadioValue mValue = kRadioOff;
};

class UI_RadioGroup : public UI_ControlView {
public:
    ORVHOST_CLASS_NAME(UI_RadioGroup)
    // The first child radio button that is on; empty when none is.
    boost::intrusive_ptr<UI_RadioButton> GetSelectedRadioButton() const;
};

class UI_AnglePicker : public UI_InteractiveControlView {
public:
    ORVHOST_CLASS_NAME(UI_AnglePicker)
    double GetValue() const { return mValue; }
    virtual void SetValue(double value);

protected:
    double mValue = 0;
};

// A knob; its value stays within its minimum and maximum.
class UI_Knob : public UI_AnglePicker {
public:
    ORVHOST_CLASS_NAME(UI_Knob)
    void SetValue(double value) override;
    void SetMinValue(double v);
    void SetMaxValue(double v);
    double GetMinValue() const { return mMin; }
    double GetMaxValue() const { return mMax; }

private:
    double mMin = 0, mMax = 360;
};

class UI_HotText : public UI_InteractiveControlView, public UI_TextControlBase {
public:
    ORVHOST_CLASS_NAME(UI_HotText)
    void SetAlignment(ControlAlignment alignment)
    {
        Record("SetAlignment", static_cast<int>(alignment));
        mAlignment = alignment;
    }
    ControlAlignment GetAlignment() const { return mAlignment; }

private:
    ControlAlignment mAlignment = kAlignLeft;
};

class UI_NumberEdit : public UI_HotText {
public:
    ORVHOST_CLASS_NAME(UI_NumberEdit)
    virtual double GetNumericValue() const { return mValue; }
    virtual void SetNumericValue(double value);

protected:
    double mValue = 0;
};

// Number behaviour of hot-text number controls: the value stays within the
// minimum and maximum and shows with the given decimal places.
template <class B>
class UI_HotTextNumberT : public B {
public:
    void SetMinValue(double v)
    {
        this->Record("SetMinValue", v);
        mMin = v;
        SetNumericValue(this->mValue);
    }
    void SetMaxValue(double v)
    {
        this->Record("SetMaxValue", v);
        mMax = v;
        SetNumericValue(this->mValue);
    }
    double GetMinValue() const { return mMin; }
    double GetMaxValue() const { return mMax; }
    void SetNumericInput(bool v)
    {
        this->Record("SetNumericInput", v);
        mNumericInput = v;
    }
    bool GetNumericInput() const { return mNumericInput; }
    void SetDecimalPlaces(int places)
    {
        this->Record("SetDecimalPlaces", places);
        mPlaces = places;
        SetNumericValue(this->mValue);
    }
    int GetDecimalPlaces() const { return mPlaces; }
    void SetNumericValue(double value) override;

private:
    double mMin = -1e9, mMax = 1e9;
    bool mNumericInput = true;
    int mPlaces = 0;
};

class UI_HotTextNumber : public UI_HotTextNumberT<UI_NumberEdit> {
public:
    ORVHOST_CLASS_NAME(UI_HotTextNumber)
};

template <class T>
class UI_SliderT : public UI_InteractiveControlView {
public:
    std::pair<T, T> GetValueRange() const { return mRange; }
    void SetValueRange(std::pair<T, T> range) { mRange = range; }
    virtual std::pair<T, T> GetExtent() const { return mExtent; }
    virtual void SetExtent(std::pair<T, T> extent)
    {
        this->Record("SetExtent", extent.first, extent.second);
        mExtent = extent;
    }

protected:
    std::pair<T, T> mRange{T(0), T(1)};
    std::pair<T, T> mExtent{T(0), T(1)};
};

class UI_Slider : public UI_SliderT<double> {
public:
    ORVHOST_CLASS_NAME(UI_Slider)
    virtual double GetNumericValue() const { return mValue; }
    // Kept within the value range.
    virtual void SetNumericValue(double value);

private:
    double mValue = 0;
};

class UI_ScrollBar : public UI_SliderT<float> {
public:
    ORVHOST_CLASS_NAME(UI_ScrollBar)
    std::pair<float, float> GetValue() const { return mValue; }
    void SetValue(std::pair<float, float> value);

private:
    std::pair<float, float> mValue{0.0f, 0.0f};
};

// A view that shows part of its content view; the scroll bars always show.
class UI_ScrollView : public UI_InteractiveControlView {
public:
    ORVHOST_CLASS_NAME(UI_ScrollView)
    UI_ScrollView(unsigned flags, const boost::intrusive_ptr<ui::UI_SubView>& content);
    boost::intrusive_ptr<ui::UI_SubView> GetContentView() const { return mContent; }
    RectF GetContentRectF() const { return mContentRect; }
    void SetContentRectF(const RectF& rect);
    // The part of the view the content shows in (the view less the bars).
    RectF GetViewableRectF() const;
    // The part of the content in view, in content coordinates.
    RectF GetViewedContentRectF() const;
    // Scrolls the least that brings the content rectangle into view.
    void ScrollIntoView(const RectF& rect, bool animate);
    PointF GetScale() const { return mScale; }
    void SetScale(const PointF& scale);
    boost::intrusive_ptr<UI_ScrollBar> GetScrollBarX() const { return mBarX; }
    boost::intrusive_ptr<UI_ScrollBar> GetScrollBarY() const { return mBarY; }
    void SetScrollBarSize(float size)
    {
        Record("SetScrollBarSize", size);
        mBarSize = size;
        Update();
    }
    float GetScrollBarSize() const { return mBarSize; }
    // Lays out the bars and gives them the viewed part of the content.
    void Update();
    PointF GetScrollPosition() const { return mScroll; }
    unsigned GetFlags() const { return mFlags; }

private:
    void Clamp();
    unsigned mFlags;
    boost::intrusive_ptr<ui::UI_SubView> mContent;
    boost::intrusive_ptr<UI_ScrollBar> mBarX, mBarY;
    RectF mContentRect;
    PointF mScale{1, 1};
    PointF mScroll{0, 0};
    float mBarSize = 15;
};

class UI_StaticText : public UI_ControlView, public UI_TextControlBase {
public:
    ORVHOST_CLASS_NAME(UI_StaticText)
    void SetValue(const UTF16String& text)
    {
        Record("SetValue", text);
        mValue = text;
        ValueSet();
    }
    UTF16String GetValue() const { return mValue; }
    void SetCustomTextColor(const drawbot::ColorRGBA& color, bool redraw);
    const drawbot::ColorRGBA* GetCustomTextColor() const { return mHasColor ? &mColor : nullptr; }
    void UI_Draw(drawbot::Drawbot* drawbot) const override;

private:
    UTF16String mValue;
    drawbot::ColorRGBA mColor;
    bool mHasColor = false;
};

class UI_StaticImage : public UI_ControlView, public ImageSupplied {
public:
    ORVHOST_CLASS_NAME(UI_StaticImage)
    void SetImageName(const UTF8String& name)
    {
        Record("SetImageName", name);
        mName = name;
    }
    const UTF8String& GetImageName() const { return mName; }
    boost::intrusive_ptr<drawbot::ImageInterface> RequestImage(unsigned stateFlags) const
    {
        return Supply(this, stateFlags);
    }
    void UI_Draw(drawbot::Drawbot* drawbot) const override;

private:
    UTF8String mName;
};

// A text field; typed characters replace the selection (all, after
// SelectAll) or are appended, and each change sends the changed message.
class UI_TextEdit : public UI_InteractiveControlView, public UI_TextControlBase {
public:
    ORVHOST_CLASS_NAME(UI_TextEdit)
    UI_TextEdit(unsigned flags, int alignment) : mFlags(flags), mAlignment(alignment) {}
    void SelectAll()
    {
        Record("SelectAll");
        mAllSelected = true;
    }
    bool IsAllSelected() const { return mAllSelected; }
    void SetValue(const UTF16String& text)
    {
        Record("SetValue", text);
        mValue = text;
        mAllSelected = false;
        ValueSet();
    }
    UTF16String GetValue() const { return mValue; }
    unsigned GetFlags() const { return mFlags; }
    int GetAlignment() const { return mAlignment; }
    bool UI_DoKeyboardEvent(UI_Node* node, const ui::KeyboardEvent& event) override;

private:
    unsigned mFlags;
    int mAlignment;
    UTF16String mValue;
    bool mAllSelected = false;
};

class UI_SearchBox : public UI_TextEdit {
public:
    ORVHOST_CLASS_NAME(UI_SearchBox)
    UI_SearchBox(bool flag, bool history) : UI_TextEdit(0, 0), mFlag(flag), mHistoryFlag(history) {}
    virtual void SetGhostText(const UTF16String& text)
    {
        Record("SetGhostText", text);
        mGhost = text;
    }
    const UTF16String& GetGhostText() const { return mGhost; }
    void SetSearchHistoryMaxSize(int n)
    {
        Record("SetSearchHistoryMaxSize", n);
        mHistoryMax = n;
    }
    int GetSearchHistoryMaxSize() const { return mHistoryMax; }
    void SetSavedSearchMaxSize(int n)
    {
        Record("SetSavedSearchMaxSize", n);
        mSavedMax = n;
    }
    int GetSavedSearchMaxSize() const { return mSavedMax; }
    void SetSearchHistoryDisplayMaxSize(int n)
    {
        Record("SetSearchHistoryDisplayMaxSize", n);
        mDisplayMax = n;
    }
    int GetSearchHistoryDisplayMaxSize() const { return mDisplayMax; }
    void SetSearchHistory(const boost::shared_ptr<std::list<UTF16String>>& history) { mHistory = history; }
    const boost::shared_ptr<std::list<UTF16String>>& GetSearchHistory() const { return mHistory; }
    void SetSavedSearches(const boost::shared_ptr<std::set<UTF16String>>& saved) { mSaved = saved; }
    const boost::shared_ptr<std::set<UTF16String>>& GetSavedSearches() const { return mSaved; }
    // The tool tip lists the recent searches.
    void SetSearchToolTip();
    bool GetHistoryFlag() const { return mHistoryFlag; }

private:
    bool mFlag;
    bool mHistoryFlag;
    UTF16String mGhost;
    int mHistoryMax = 10, mSavedMax = 10, mDisplayMax = 10;
    boost::shared_ptr<std::list<UTF16String>> mHistory;
    boost::shared_ptr<std::set<UTF16String>> mSaved;
};

// Two panes side by side (direction 0) or one above the other (1).
class UI_SplitterView : public ui::UI_SubView {
public:
    ORVHOST_CLASS_NAME(UI_SplitterView)
    enum SplitDirection { kSplitHorizontal = 0, kSplitVertical = 1 };
    UI_SplitterView(SplitDirection direction, float percentage, float dividerSize)
        : mDirection(direction), mPercentage(percentage), mDividerSize(dividerSize)
    {
    }
    void SetSplitDirection(SplitDirection d)
    {
        Record("SetSplitDirection", static_cast<int>(d));
        mDirection = d;
        Layout();
    }
    SplitDirection GetSplitDirection() const { return mDirection; }
    void SetSplitPercentage(float p)
    {
        Record("SetSplitPercentage", p);
        mPercentage = p;
        Layout();
    }
    float GetSplitPercentage() const { return mPercentage; }
    float GetDividerSize() const { return mDividerSize; }
    void SetTopLeftView(const boost::intrusive_ptr<UI_Node>& view);
    void SetBottomRightView(const boost::intrusive_ptr<UI_Node>& view);
    boost::intrusive_ptr<UI_Node> GetTopLeftView() const { return mFirst; }
    boost::intrusive_ptr<UI_Node> GetBottomRightView() const { return mSecond; }
    void SetSplitValidationFunction(const boost::shared_ptr<boost::function<float(float)>>& fn)
    {
        Record("SetSplitValidationFunction");
        mValidate = fn;
    }
    // The user drags the divider: the proposal goes through the validation
    // function and the answer becomes the percentage; returns it.
    float ProposeSplitPercentage(float proposed);
    void UI_SizeChanged(const RectF& rect) override;

private:
    void Layout();
    void Replace(boost::intrusive_ptr<UI_Node>& slot, const boost::intrusive_ptr<UI_Node>& view);
    SplitDirection mDirection;
    float mPercentage;
    float mDividerSize;
    boost::intrusive_ptr<UI_Node> mFirst, mSecond;
    boost::shared_ptr<boost::function<float(float)>> mValidate;
};

class UI_Divider : public UI_ControlView {
public:
    ORVHOST_CLASS_NAME(UI_Divider)
};

}  // namespace controls
}  // namespace orvui

#endif
