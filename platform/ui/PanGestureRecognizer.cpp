/*
 * Turns touch callbacks into the states of a pan and measures its translation from a stored start
 * point. Touches that arrive before the pan begins set that start, a shift of their middle begins
 * it, and later moves report changes until too few touches stay down.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {

Point PanGestureRecognizer::translationInView(const View*) const {
  OX_MAIN_THREAD_ONLY();
  const Point now = CentroidInWindow();
  // With a base of 10, a start at 100 and the middle now at 130, x is 40.
  return {base_.x + now.x - start_.x, base_.y + now.y - start_.y};
}

void PanGestureRecognizer::setTranslation(Point translation, const View*) {
  OX_MAIN_THREAD_ONLY();
  base_ = translation;
  start_ = CentroidInWindow();
}

void PanGestureRecognizer::touchesBegan(const std::vector<Touch>&, const void*) {
  if (numberOfTouches() > maximumTouches_) {
    // An extra finger fails only a pan that has not begun; a running one goes on.
    if (state() == GestureRecognizerState::Possible) setState(GestureRecognizerState::Failed);
    return;
  }
  // Another finger moves the middle without a move of the pan.
  if (state() == GestureRecognizerState::Possible) setTranslation({}, nullptr);
}

void PanGestureRecognizer::touchesMoved(const std::vector<Touch>&, const void*) {
  if (state() == GestureRecognizerState::Possible) {
    if (!CountFits(numberOfTouches())) return;
    const Point moved = translationInView(nullptr);
    // Two fingers moving apart evenly leave the middle in place and do not begin a pan.
    if (moved.x == 0 && moved.y == 0) return;
    setState(GestureRecognizerState::Began);
    return;
  }
  setState(GestureRecognizerState::Changed);
}

void PanGestureRecognizer::touchesEnded(const std::vector<Touch>& touches, const void*) {
  // The ending touches are still in the count and are taken off here; the comparison keeps the
  // unsigned difference from wrapping.
  const size_t staying = numberOfTouches() > touches.size() ? numberOfTouches() - touches.size() : 0;
  if (state() == GestureRecognizerState::Possible) {
    if (staying == 0) setState(GestureRecognizerState::Failed);
    return;
  }
  if (staying < minimumTouches_) setState(GestureRecognizerState::Ended);
}

void PanGestureRecognizer::touchesCancelled(const std::vector<Touch>&, const void*) {
  setState(state() == GestureRecognizerState::Possible ? GestureRecognizerState::Failed
                                                       : GestureRecognizerState::Cancelled);
}

void PanGestureRecognizer::reset() {
  GestureRecognizer::reset();
  start_ = {};
  base_ = {};
}

}  // namespace oxplatform
