/*
 * Runs a recognizer's state, its actions and its record of followed touches. DeliverTouches
 * updates the record, calls the handler for the phase, then drops touches that ended or were
 * cancelled. Handlers in subclasses report progress through setState, which calls the actions
 * synchronously, so an action runs while the ending touch is still recorded. Locations come from
 * the followed touches, or from the last snapshot when none remain.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/View.h"

namespace oxplatform {

void GestureRecognizer::setState(GestureRecognizerState state) {
  OX_MAIN_THREAD_ONLY();
  // Stored before the actions run, so they read the new state.
  state_ = state;
  if (state != GestureRecognizerState::Began && state != GestureRecognizerState::Changed &&
      state != GestureRecognizerState::Ended) {
    return;
  }
  // An action may add actions.
  const std::vector<std::function<void(GestureRecognizer&)>> actions = actions_;
  for (const auto& action : actions) action(*this);
}

// An override should call this one: the touch records are private and would otherwise stay filled.
void GestureRecognizer::reset() {
  OX_MAIN_THREAD_ONLY();
  state_ = GestureRecognizerState::Possible;
  touches_.clear();
  lastTouches_.clear();
}

Point GestureRecognizer::CentroidInWindow() const {
  Point sum;
  size_t count = 0;
  const auto add = [&](const Touch& touch) {
    sum.x += touch.locationInWindow.x;
    sum.y += touch.locationInWindow.y;
    ++count;
  };
  if (!touches_.empty()) {
    for (const auto& [identifier, touch] : touches_) add(touch);
  } else {
    for (const Touch& touch : lastTouches_) add(touch);
  }
  if (count == 0) return {};
  // Touches at (10, 20) and (30, 40) give (20, 30).
  return {sum.x / static_cast<double>(count), sum.y / static_cast<double>(count)};
}

Point GestureRecognizer::locationInView(const View* view) const {
  OX_MAIN_THREAD_ONLY();
  const Point inWindow = CentroidInWindow();
  return view ? view->convertPointFromWindow(inWindow) : inWindow;
}

void GestureRecognizer::DeliverTouches(TouchPhase phase, const std::vector<Touch>& touches, const void* event) {
  OX_MAIN_THREAD_ONLY();
  if (touches.empty()) return;
  for (const Touch& touch : touches) {
    // Only a began touch adds an entry; other phases update touches already followed.
    if (phase == TouchPhase::Began || touches_.count(touch.identifier) != 0) touches_[touch.identifier] = touch;
  }
  // Taken before the erase below, so an ended touch's final position survives for locationInView.
  lastTouches_.clear();
  for (const auto& [identifier, touch] : touches_) lastTouches_.push_back(touch);
  // Once ended, failed or cancelled it waits for its reset.
  const bool handles = state_ == GestureRecognizerState::Possible || state_ == GestureRecognizerState::Began ||
                       state_ == GestureRecognizerState::Changed;
  if (handles) {
    switch (phase) {
      case TouchPhase::Began:
        touchesBegan(touches, event);
        break;
      case TouchPhase::Moved:
        touchesMoved(touches, event);
        break;
      case TouchPhase::Ended:
        touchesEnded(touches, event);
        break;
      case TouchPhase::Cancelled:
        touchesCancelled(touches, event);
        break;
      case TouchPhase::Stationary:
        break;
    }
  }
  if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
    // Runs even when no handler did, so the record still empties after a failure. Erasing an
    // identifier already gone, as after a reset() in the handler, does nothing.
    for (const Touch& touch : touches) touches_.erase(touch.identifier);
  }
}

}  // namespace oxplatform
