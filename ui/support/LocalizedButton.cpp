/*
 * Ties a button's normal-state title to a text id. The id is moved into the field before the
 * lookup, so the lookup must read the field.
 */
#include "ui/support/LocalizedButton.h"

#include "platform/ui/MainThreadOnly.h"
#include "ui/support/LocalizedControlText.h"

namespace oxgui {

oxplatform::PlatformStringRef LocalizedButton::titleIDS() const {
  OX_MAIN_THREAD_ONLY();
  return titleIDS_;
}

void LocalizedButton::setTitleIDS(oxplatform::PlatformStringRef titleIDS) {
  OX_MAIN_THREAD_ONLY();
  titleIDS_ = std::move(titleIDS);
  setTitle(LocalizedControlText(titleIDS_), oxplatform::ControlState::kNormal);
}

}  // namespace oxgui
