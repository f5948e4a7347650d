/*
 * Drives the recognizer's state from raw touches, reporting success on contact so that an action
 * fires on press instead of on release.
 */
#include "ui/widgets/TouchDownGestureRecognizer.h"

namespace oxgui {

void TouchDownGestureRecognizer::touchesBegan(const std::vector<oxplatform::Touch>&, const void*) {
  // Only the possible state may end here, so a further finger landing after recognition does not
  // recognise again.
  if (state() == oxplatform::GestureRecognizerState::Possible) setState(oxplatform::GestureRecognizerState::Ended);
}

void TouchDownGestureRecognizer::touchesMoved(const std::vector<oxplatform::Touch>&, const void*) {
  setState(oxplatform::GestureRecognizerState::Failed);
}

void TouchDownGestureRecognizer::touchesEnded(const std::vector<oxplatform::Touch>&, const void*) {
  setState(oxplatform::GestureRecognizerState::Failed);
}

}  // namespace oxgui
