#pragma once
// What the keyboard covers: the part of a view's window under a keyboard
// docked at the window's bottom, in the view's coordinates, and by how many
// points an element reaches into the keyboard.

#include "platform/Geometry.h"
#include "platform/NotificationCenter.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace oxgui {

struct KeyboardNotificationHelper {
  // The null rectangle when the notification has no end frame, or the
  // keyboard does not reach the window's bottom (a floating or split one).
  static oxplatform::Rect intersectionRectFromNotification(const oxplatform::Notification& notification,
                                                           const oxplatform::View& view);
  // A rectangle in screen points in the view's coordinates (through the
  // view's window; a view in no window: its top view's).
  static oxplatform::Rect convertRectFromScreen(oxplatform::Rect rect, const oxplatform::View& view);
};

// How far the element (moved down by the old offset) reaches below the
// keyboard's top in the controller's view: 0 when it stays above the
// keyboard, or the notification has no end frame.
double calculateNeededOffsetForUIElement(oxplatform::ViewController& controller, const oxplatform::View& element,
                                         const oxplatform::Notification& keyboardNotification, double oldOffset);

}  // namespace oxgui
