#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/MainThreadOnly.h"

namespace oxplatform {

void GestureRecognizer::setState(GestureRecognizerState state) {
  OX_MAIN_THREAD_ONLY();
  state_ = state;
  if (state != GestureRecognizerState::Began && state != GestureRecognizerState::Changed &&
      state != GestureRecognizerState::Ended) {
    return;
  }
  // An action may add actions.
  const std::vector<std::function<void(GestureRecognizer&)>> actions = actions_;
  for (const auto& action : actions) action(*this);
}

}  // namespace oxplatform
