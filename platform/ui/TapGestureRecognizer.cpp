/*
 * Runs a tap's actions if the recognizer is enabled and its view is alive, not hidden and takes
 * touches.
 */
#include "platform/ui/TapGestureRecognizer.h"

#include "platform/ui/MainThreadOnly.h"
#include "platform/ui/View.h"

namespace oxplatform {

bool TapGestureRecognizer::recognizeTap() {
  OX_MAIN_THREAD_ONLY();
  const std::shared_ptr<View> on = view_.lock();
  if (!enabled_ || !on || on->isHidden() || !on->isUserInteractionEnabled()) return false;
  // Keeps the recognizer alive should an action drop its last owner.
  const std::shared_ptr<TapGestureRecognizer> keep = shared_from_this();
  const auto actions = actions_;  // an action may add or remove actions
  for (const auto& action : actions) action.invoke(*this);
  return true;
}

}  // namespace oxplatform
