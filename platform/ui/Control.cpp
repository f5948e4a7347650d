/*
 * Turns taps and touches on a control into events and sends them to the actions registered for
 * them; Button and Switch add their own state and drawing. Each registered action carries a mask
 * of events, and sendActionsForControlEvents runs those whose mask shares a bit with the events
 * sent. Input arrives in two ways: tap plays a whole press at once through HandleTap, while the
 * touch methods follow a real press from touchesBegan to its end or cancellation, with tracking_
 * marking that one is under way. The enabled, selected and highlighted flags combine into state(),
 * by which a button picks its title, colors and images.
 */
#include "platform/ui/Control.h"

#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/Touch.h"

#include <algorithm>

namespace oxplatform {

// Control

Control::Control(Rect frame) : View(frame) {}

// Does not look for an equal entry: the same action added twice runs twice for one event.
void Control::AddTargetAction(TargetAction<Control> action, unsigned events) {
  OX_MAIN_THREAD_ONLY();
  actions_.push_back({std::move(action), events});
}

void Control::addAction(std::function<void(Control&)> block, unsigned events) {
  AddTargetAction(TargetAction<Control>(std::move(block)), events);
}

// Clears the given event bits from the matching entries, where a null target matches every entry.
// An entry registered for touch down and touch up inside, with touch down removed, stays for touch
// up inside.
void Control::removeTarget(const void* target, unsigned events) {
  OX_MAIN_THREAD_ONLY();
  for (Entry& entry : actions_) {
    if (!target || entry.action.target() == target) entry.events &= ~events;
  }
  // An entry with no event left could never run again, so it goes.
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(), [](const Entry& e) { return e.events == 0; }),
                 actions_.end());
}

void Control::sendActionsForControlEvents(unsigned events) {
  OX_MAIN_THREAD_ONLY();
  // An action may release the last other owner of this control, yet the loop and the cleanup after
  // it still use its members.
  const std::shared_ptr<Control> keep = SharedAs<Control>();
  // The loop therefore runs over the entries as they were at the start: one added by an action
  // waits for the next event, and one removed by an action still runs this time.
  const std::vector<Entry> entries = actions_;  // an action may add or remove actions
  for (const Entry& entry : entries) {
    // One shared bit is enough, and an entry runs once per call even when several of its bits
    // match.
    if (entry.events & events) entry.action.invoke(*this);
  }
  // Works on the live list, not the copy, so changes made by the actions are kept. Entries whose
  // target has gone are dropped whatever their events.
  actions_.erase(std::remove_if(actions_.begin(), actions_.end(),
                                [](const Entry& e) { return e.action.isTargetGone(); }),
                 actions_.end());
}

// Counts entries, not event bits, and skips entries whose target has gone but which no send has
// cleaned up yet.
size_t Control::actionCount(unsigned events) const {
  OX_MAIN_THREAD_ONLY();
  return static_cast<size_t>(std::count_if(actions_.begin(), actions_.end(), [events](const Entry& e) {
    return (e.events & events) != 0 && !e.action.isTargetGone();
  }));
}

bool Control::isEnabled() const {
  OX_MAIN_THREAD_ONLY();
  return enabled_;
}

void Control::setEnabled(bool enabled) {
  OX_MAIN_THREAD_ONLY();
  enabled_ = enabled;
  setNeedsDisplay();
}

bool Control::isSelected() const {
  OX_MAIN_THREAD_ONLY();
  return selected_;
}

void Control::setSelected(bool selected) {
  OX_MAIN_THREAD_ONLY();
  selected_ = selected;
  setNeedsDisplay();
}

bool Control::isHighlighted() const {
  OX_MAIN_THREAD_ONLY();
  return highlighted_;
}

void Control::setHighlighted(bool highlighted) {
  OX_MAIN_THREAD_ONLY();
  highlighted_ = highlighted;
  setNeedsDisplay();
}

// Built anew from the three flags at each call, so it cannot fall out of step with them. Several
// bits may be set at once, such as highlighted and selected.
unsigned Control::state() const {
  OX_MAIN_THREAD_ONLY();
  unsigned state = ControlState::kNormal;
  if (highlighted_) state |= ControlState::kHighlighted;
  if (!enabled_) state |= ControlState::kDisabled;
  if (selected_) state |= ControlState::kSelected;
  return state;
}

bool Control::tap() {
  OX_MAIN_THREAD_ONLY();
  // Only this control's own flags are looked at, not those of the views above it.
  if (!enabled_ || isHidden() || !isUserInteractionEnabled()) return false;
  const std::shared_ptr<Control> keep = SharedAs<Control>();
  HandleTap();
  return true;
}

void Control::touchesBegan(const std::vector<Touch>&, const Event*) {
  OX_MAIN_THREAD_ONLY();
  if (!enabled_) return;
  const std::shared_ptr<Control> keep = SharedAs<Control>();
  // Set before the action runs, so that an action on touch down can cancel the press through
  // cancelTrackingWithEvent.
  tracking_ = true;
  setHighlighted(true);
  sendActionsForControlEvents(ControlEvent::kTouchDown);
}

void Control::touchesMoved(const std::vector<Touch>& touches, const Event*) {
  OX_MAIN_THREAD_ONLY();
  // A move without a press that began here, or after it was cancelled, changes nothing.
  if (!tracking_ || touches.empty()) return;
  // Dragging out of the bounds removes the highlight and dragging back restores it; no action is
  // sent for either.
  setHighlighted(bounds().contains(TouchLocationInView(touches.front(), this)));
}

void Control::touchesEnded(const std::vector<Touch>& touches, const Event*) {
  OX_MAIN_THREAD_ONLY();
  if (!tracking_ || touches.empty()) return;
  const std::shared_ptr<Control> keep = SharedAs<Control>();
  // Cleared before the action runs, so an action that calls cancelTrackingWithEvent does not send
  // a cancel for a press already finished.
  tracking_ = false;
  setHighlighted(false);
  // Measured before any action runs, since an action may move or resize the control. Only the
  // first touch decides between inside and outside.
  const bool inside = bounds().contains(TouchLocationInView(touches.front(), this));
  sendActionsForControlEvents(inside ? ControlEvent::kTouchUpInside : ControlEvent::kTouchUpOutside);
}

void Control::touchesCancelled(const std::vector<Touch>&, const Event* event) {
  OX_MAIN_THREAD_ONLY();
  cancelTrackingWithEvent(event);
}

bool Control::isTracking() const {
  OX_MAIN_THREAD_ONLY();
  return tracking_;
}

void Control::cancelTrackingWithEvent(const Event*) {
  OX_MAIN_THREAD_ONLY();
  // Makes a second cancel harmless: one press sends at most one touch cancel event.
  if (!tracking_) return;
  const std::shared_ptr<Control> keep = SharedAs<Control>();
  tracking_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(ControlEvent::kTouchCancel);
}

// The same order of highlight and events as a real press that ends inside, but without tracking_,
// so isTracking stays as it was while the actions run.
void Control::HandleTap() {
  setHighlighted(true);
  sendActionsForControlEvents(ControlEvent::kTouchDown);
  setHighlighted(false);
  sendActionsForControlEvents(ControlEvent::kTouchUpInside);
}

// The leading space lets the text be appended straight to a line of the dump.
std::string Control::dumpDetails() const { return enabled_ ? std::string() : std::string(" disabled"); }

// Button

Button::Button(ButtonType type, Rect frame) : Control(frame), type_(type) {}

std::shared_ptr<Button> Button::buttonWithType(ButtonType type) { return std::make_shared<Button>(type); }

// Looks for an exact match of the state first, then falls back to the normal one. Combined states
// are not split: for highlighted and selected together, a value set for highlighted alone is
// passed over and the normal one is used. A null stored for a state also falls back, and with no
// normal entry the result is an empty value.
template <class Value>
Value Button::ForState(const std::vector<std::pair<unsigned, Value>>& values, unsigned state) {
  for (const auto& [s, value] : values) {
    if (s == state && value) return value;
  }
  for (const auto& [s, value] : values) {
    if (s == ControlState::kNormal) return value;
  }
  return Value();
}

// Keeps at most one entry per state, which lets ForState stop at the first match. A null value is
// stored too and so undoes an earlier one.
template <class Value>
void Button::SetForState(std::vector<std::pair<unsigned, Value>>& values, unsigned state, Value value) {
  for (auto& entry : values) {
    if (entry.first == state) {
      entry.second = std::move(value);
      return;
    }
  }
  values.emplace_back(state, std::move(value));
}

ButtonType Button::buttonType() const {
  OX_MAIN_THREAD_ONLY();
  return type_;
}

void Button::setTitle(PlatformStringRef title, unsigned state) {
  OX_MAIN_THREAD_ONLY();
  SetForState(titles_, state, std::move(title));
  setNeedsDisplay();
}

PlatformStringRef Button::titleForState(unsigned state) const {
  OX_MAIN_THREAD_ONLY();
  return ForState(titles_, state);
}

PlatformStringRef Button::currentTitle() const { return titleForState(state()); }

void Button::setTitleColor(ColorRef color, unsigned state) {
  OX_MAIN_THREAD_ONLY();
  SetForState(titleColors_, state, std::move(color));
}

ColorRef Button::titleColorForState(unsigned state) const {
  OX_MAIN_THREAD_ONLY();
  const ColorRef color = ForState(titleColors_, state);
  if (color) return color;
  // Reached when neither the state nor the normal state has a color: blue for the System type,
  // white for the others.
  return type_ == ButtonType::System ? MakeColor(0, 122.0 / 255, 1, 1) : WhiteColor();
}

void Button::setImage(ImageRef image, unsigned state) {
  OX_MAIN_THREAD_ONLY();
  SetForState(images_, state, std::move(image));
}

ImageRef Button::imageForState(unsigned state) const {
  OX_MAIN_THREAD_ONLY();
  return ForState(images_, state);
}

void Button::setBackgroundImage(ImageRef image, unsigned state) {
  OX_MAIN_THREAD_ONLY();
  SetForState(backgroundImages_, state, std::move(image));
}

ImageRef Button::backgroundImageForState(unsigned state) const {
  OX_MAIN_THREAD_ONLY();
  return ForState(backgroundImages_, state);
}

ImageRef Button::currentImage() const { return imageForState(state()); }

FontRef Button::titleFont() const {
  OX_MAIN_THREAD_ONLY();
  // The default is made on reading and not stored, so setting a null font brings back the 15 point
  // system font.
  return titleFont_ ? titleFont_ : Font::systemFontOfSize(15);
}

void Button::setTitleFont(FontRef font) {
  OX_MAIN_THREAD_ONLY();
  titleFont_ = std::move(font);
}

bool Button::adjustsImageWhenHighlighted() const {
  OX_MAIN_THREAD_ONLY();
  return adjustsImageWhenHighlighted_;
}

void Button::setAdjustsImageWhenHighlighted(bool adjusts) {
  OX_MAIN_THREAD_ONLY();
  adjustsImageWhenHighlighted_ = adjusts;
}

Size Button::sizeThatFits(Size) const {
  OX_MAIN_THREAD_ONLY();
  const unsigned s = state();
  const Size title = titleFont()->sizeOfText(titleForState(s));
  const ImageRef image = imageForState(s);
  const ImageRef background = backgroundImageForState(s);
  const Size imageSize = image ? image->size() : Size{};
  const Size backgroundSize = background ? background->size() : Size{};
  // Image and title stand side by side, so their widths add up, while the background lies behind
  // both. With an image of 20 by 20, a title of 50 by 18 and a background of 60 by 30, the result
  // is 70 by 30.
  return {std::max(backgroundSize.width, imageSize.width + title.width),
          std::max({backgroundSize.height, imageSize.height, title.height})};
}

void Button::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  const unsigned s = state();
  if (const ImageRef background = backgroundImageForState(s)) DrawImageInRect(background, rect);
  const ImageRef image = imageForState(s);
  const PlatformStringRef title = titleForState(s);
  const Size titleSize = titleFont()->sizeOfText(title);
  const Size imageSize = image ? image->size() : Size{};
  // Centers image and title as one group with no gap. In a rect 100 wide from 0, an image 20 wide
  // and a title 50 wide start at 50 - 35 = 15: the image covers 15 to 35, the title 35 to 85.
  double x = rect.midX() - (imageSize.width + titleSize.width) / 2;
  if (image) {
    DrawImageInRect(image, {x, rect.midY() - imageSize.height / 2, imageSize.width, imageSize.height});
    x += imageSize.width;
  }
  if (title && title->Length() > 0) {
    DrawTextInRect(title, {x, rect.midY() - titleSize.height / 2, titleSize.width, titleSize.height},
                   TextAttributes{titleFont(), titleColorForState(s), TextAlignment::Center});
  }
}

// Answers for the normal state's title whatever the current state is; other kinds give null here
// and are ignored by setShownText.
PlatformStringRef Button::shownText(ShownText kind) const {
  return kind == ShownText::NormalStateTitle ? titleForState(ControlState::kNormal) : nullptr;
}

void Button::setShownText(ShownText kind, PlatformStringRef text) {
  if (kind == ShownText::NormalStateTitle) setTitle(std::move(text), ControlState::kNormal);
}

// Switch

Switch::Switch(Rect frame) : Control(Rect{frame.x, frame.y, 51, 31}) {}

bool Switch::isOn() const {
  OX_MAIN_THREAD_ONLY();
  return on_;
}

// Sends no event, so setting the value from code does not run the value changed actions; HandleTap
// sends that itself.
void Switch::setOn(bool on, bool) {
  OX_MAIN_THREAD_ONLY();
  on_ = on;
  setNeedsDisplay();
}

ColorRef Switch::onTintColor() const {
  OX_MAIN_THREAD_ONLY();
  return onTintColor_;
}

void Switch::setOnTintColor(ColorRef color) {
  OX_MAIN_THREAD_ONLY();
  onTintColor_ = std::move(color);
}

void Switch::drawRect(Rect rect) {
  OX_MAIN_THREAD_ONLY();
  FillRect(rect, on_ ? (onTintColor_ ? onTintColor_ : MakeColor(76.0 / 255, 217.0 / 255, 100.0 / 255, 1))
                     : LightGrayColor());
  // The knob is a square with a margin of 1. In a rect of 51 by 31 at the origin it is 29 wide and
  // starts at x = 1 when off and at 51 - 29 - 1 = 21 when on.
  const double knob = rect.height - 2;
  FillRect({on_ ? rect.maxX() - knob - 1 : rect.x + 1, rect.y + 1, knob, knob}, WhiteColor());
}

// Replaces the button-like press: a tap sends value changed only, with no touch down or touch up.
// The value flips first, so the actions read the new one from isOn.
void Switch::HandleTap() {
  setOn(!on_, true);
  sendActionsForControlEvents(ControlEvent::kValueChanged);
}

// State first, then the control's part: a disabled switch that is on gives " on disabled".
std::string Switch::dumpDetails() const { return std::string(on_ ? " on" : " off") + Control::dumpDetails(); }

}  // namespace oxplatform
