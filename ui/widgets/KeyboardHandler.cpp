/*
 * Turns the keyboard's show and hide notifications into animated inset and offset changes on a
 * scroll view. Registration ties both notifications to the handler, and each callback first locks
 * the weakly held views it needs and does nothing when one is gone. Showing measures the overlap
 * afresh from the notification, and hiding resets to zero, so neither relies on a value stored by
 * the other.
 */
#include "ui/widgets/KeyboardHandler.h"

#include <optional>

#include "platform/ui/KeyboardFrameChange.h"
#include "ui/widgets/KeyboardAnimation.h"
#include "ui/widgets/KeyboardNotificationHelper.h"

namespace oxgui {

// Leaves the visible view unset: until setVisibleView is called, keyboardWillShow returns without
// moving anything.
KeyboardHandler::KeyboardHandler(const std::shared_ptr<oxplatform::View>& rootView,
                                 const std::shared_ptr<oxplatform::ScrollView>& scrollView)
    : rootView_(rootView), scrollView_(scrollView) {}

KeyboardHandler::KeyboardHandler(const std::shared_ptr<oxplatform::View>& rootView,
                                 const std::shared_ptr<oxplatform::View>& visibleView,
                                 const std::shared_ptr<oxplatform::ScrollView>& scrollView, float intersectionFactor)
    : rootView_(rootView), visibleView_(visibleView), scrollView_(scrollView), intersectionFactor_(intersectionFactor) {}

void KeyboardHandler::registerForKeyboardNotfications() {
  // A second registration would add a second pair of observers and run each callback twice per
  // notification.
  if (isRegistered_) return;
  // The group ends with the handler: the blocks never outlive `this`.
  observations_.Observe(oxplatform::kKeyboardWillHideNotification,
                        [this](const oxplatform::Notification& n) { keyboardWilllHide(n); });
  observations_.Observe(oxplatform::kKeyboardWillShowNotification,
                        [this](const oxplatform::Notification& n) { keyboardWillShow(n); });
  isRegistered_ = true;
}

void KeyboardHandler::unregisterForKeyboardNotifications() {
  if (!isRegistered_) return;
  observations_.RemoveAll();
  isRegistered_ = false;
}

void KeyboardHandler::keyboardWillShow(const oxplatform::Notification& notification) {
  const auto root = rootView();
  const auto visible = visibleView();
  const auto scroll = scrollView();
  if (!root || !visible || !scroll) return;
  const oxplatform::Rect end =
      oxplatform::KeyboardFrameChange::EndFrameFromUserInfo(notification.userInfo).value_or(oxplatform::Rect{});
  const oxplatform::Rect keyboard = KeyboardNotificationHelper::convertRectFromScreen(end, *root);
  oxplatform::Rect frame = visible->frame();
  // The frame is in the superview's coordinates, so the superview converts it; a view without one
  // is compared as it stands.
  if (const auto superview = visible->superview()) frame = superview->convertRectToView(frame, root.get());
  const double overlap = frame.maxY() - keyboard.minY();
  if (overlap <= 10) return;
  // With a factor of 2 the margin is 20, so an overlap of 30 gives an inset of 50; a factor of 1
  // or less keeps the margin at 10.
  const double margin = intersectionFactor_ > 1 ? 10 * intersectionFactor_ : 10;
  const double inset = overlap + margin;
  if (inset < 20) return;
  // The block shares ownership of the scroll view and copies the inset, so it needs nothing from
  // the handler when it runs.
  KeyboardAnimation::animateWithKeyboardNotification(notification, [scroll, inset] {
    const oxplatform::EdgeInsets insets{0, 0, inset, 0};
    scroll->setContentInset(insets);
    scroll->setScrollIndicatorInsets(insets);
    scroll->setContentOffset(oxplatform::Point{0, inset});
  });
}

void KeyboardHandler::keyboardWilllHide(const oxplatform::Notification& notification) {
  const auto scroll = scrollView();
  if (!scroll) return;
  KeyboardAnimation::animateWithKeyboardNotification(notification, [scroll] {
    scroll->setContentInset({});
    scroll->setScrollIndicatorInsets({});
    scroll->setContentOffset(oxplatform::Point{0, 0});
  });
}

}  // namespace oxgui
