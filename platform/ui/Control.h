#pragma once
// Controls: views that send actions to targets per event, with the
// platform's event and state values. A user's tap on a control (tap()) is
// what tests and the page renderer deliver.
//
// Touches track a control: a touch that begins on an enabled control
// highlights it and sends touch-down; its end sends touch-up-inside (within
// the bounds) or touch-up-outside, a cancel touch-cancel; a move highlights
// the control while the touch lies within its bounds. The touches go no
// further up the responder chain. What a subclass adds to a tap (a switch
// flipping) comes with tap() only.
#include "platform/ui/Drawing.h"
#include "platform/ui/TargetAction.h"
#include "platform/ui/View.h"

#include <vector>

namespace oxplatform {

namespace ControlEvent {
inline constexpr unsigned kTouchDown = 1u << 0;
inline constexpr unsigned kTouchUpInside = 1u << 6;
inline constexpr unsigned kTouchUpOutside = 1u << 7;
inline constexpr unsigned kTouchCancel = 1u << 8;
inline constexpr unsigned kValueChanged = 1u << 12;
inline constexpr unsigned kEditingDidBegin = 1u << 16;
inline constexpr unsigned kEditingChanged = 1u << 17;
inline constexpr unsigned kEditingDidEnd = 1u << 18;
inline constexpr unsigned kEditingDidEndOnExit = 1u << 19;
inline constexpr unsigned kAllTouchEvents = 0x00000FFFu;
inline constexpr unsigned kAllEditingEvents = 0x000F0000u;
inline constexpr unsigned kAllEvents = 0xFFFFFFFFu;
}  // namespace ControlEvent

namespace ControlState {
inline constexpr unsigned kNormal = 0;
inline constexpr unsigned kHighlighted = 1;
inline constexpr unsigned kDisabled = 2;
inline constexpr unsigned kSelected = 4;
}  // namespace ControlState

class Control : public View {
 public:
  explicit Control(Rect frame = {});

  template <class T, class Action>
  void addTarget(const std::shared_ptr<T>& target, Action action, unsigned events) {
    AddTargetAction(TargetAction<Control>(target, action), events);
  }
  // A block for the events, held by the control.
  void addAction(std::function<void(Control&)> block, unsigned events);
  // Removes the target's actions for the events (null target: every target).
  void removeTarget(const void* target, unsigned events);
  // The targets' actions for any of the events, in the order they were added.
  void sendActionsForControlEvents(unsigned events);
  size_t actionCount(unsigned events) const;

  bool isEnabled() const;
  void setEnabled(bool enabled);
  bool isSelected() const;
  void setSelected(bool selected);
  bool isHighlighted() const;
  void setHighlighted(bool highlighted);
  // Normal, or the bits of highlighted, disabled and selected.
  unsigned state() const;

  // A user's tap: false (nothing sent) when the control is disabled, hidden
  // or does not take touches. The base sends touch-down and touch-up-inside.
  bool tap();

  void touchesBegan(const std::vector<Touch>& touches, const Event* event) override;
  void touchesMoved(const std::vector<Touch>& touches, const Event* event) override;
  void touchesEnded(const std::vector<Touch>& touches, const Event* event) override;
  void touchesCancelled(const std::vector<Touch>& touches, const Event* event) override;
  // Whether a touch is being tracked.
  bool isTracking() const;
  // Ends the tracking of the current touch: touch-cancel is sent, and the
  // touch's end sends nothing.
  void cancelTrackingWithEvent(const Event* event);

 protected:
  virtual void HandleTap();
  std::string dumpDetails() const override;

 private:
  struct Entry {
    TargetAction<Control> action;
    unsigned events;
  };
  void AddTargetAction(TargetAction<Control> action, unsigned events);

  std::vector<Entry> actions_;
  bool enabled_ = true;
  bool selected_ = false;
  bool highlighted_ = false;
  bool tracking_ = false;
};

enum class ButtonType : int { Custom = 0, System = 1 };

// A button: per-state titles, title colours, images and background images
// (a state without its own takes the normal state's). sizeThatFits: as wide
// as the image plus the title and as high as the higher of them, at least
// the background image's size.
class Button : public Control {
 public:
  explicit Button(ButtonType type = ButtonType::Custom, Rect frame = {});
  static std::shared_ptr<Button> buttonWithType(ButtonType type);

  ButtonType buttonType() const;
  void setTitle(PlatformStringRef title, unsigned state);
  PlatformStringRef titleForState(unsigned state) const;
  PlatformStringRef currentTitle() const;
  void setTitleColor(ColorRef color, unsigned state);
  ColorRef titleColorForState(unsigned state) const;
  void setImage(ImageRef image, unsigned state);
  ImageRef imageForState(unsigned state) const;
  void setBackgroundImage(ImageRef image, unsigned state);
  ImageRef backgroundImageForState(unsigned state) const;
  ImageRef currentImage() const;
  // The system font of 15 points unless set.
  FontRef titleFont() const;
  void setTitleFont(FontRef font);
  bool adjustsImageWhenHighlighted() const;
  void setAdjustsImageWhenHighlighted(bool adjusts);

  Size sizeThatFits(Size size) const override;
  void drawRect(Rect rect) override;

  bool answersShownText(ShownText kind) const override { return kind == ShownText::NormalStateTitle; }
  PlatformStringRef shownText(ShownText kind) const override;
  void setShownText(ShownText kind, PlatformStringRef text) override;

 private:
  template <class Value>
  static Value ForState(const std::vector<std::pair<unsigned, Value>>& values, unsigned state);
  template <class Value>
  static void SetForState(std::vector<std::pair<unsigned, Value>>& values, unsigned state, Value value);

  ButtonType type_;
  std::vector<std::pair<unsigned, PlatformStringRef>> titles_;
  std::vector<std::pair<unsigned, ColorRef>> titleColors_;
  std::vector<std::pair<unsigned, ImageRef>> images_;
  std::vector<std::pair<unsigned, ImageRef>> backgroundImages_;
  FontRef titleFont_;
  bool adjustsImageWhenHighlighted_ = true;
};

// A switch, 51 × 31 whatever its frame; a tap flips it and sends
// value-changed.
class Switch : public Control {
 public:
  explicit Switch(Rect frame = {});
  bool isOn() const;
  void setOn(bool on, bool animated = false);
  ColorRef onTintColor() const;
  void setOnTintColor(ColorRef color);
  void drawRect(Rect rect) override;

 protected:
  void HandleTap() override;
  std::string dumpDetails() const override;

 private:
  bool on_ = false;
  ColorRef onTintColor_;
};

}  // namespace oxplatform
