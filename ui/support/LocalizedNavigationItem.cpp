/*
 * Stores a navigation item's text id and sets the title looked up from it. Reading the id back
 * gives the id, not the title.
 */
#include "ui/support/LocalizedNavigationItem.h"

#include "platform/ui/MainThreadOnly.h"
#include "ui/support/LocalizedControlText.h"

namespace oxgui {

oxplatform::PlatformStringRef LocalizedNavigationItem::textIDS() const {
  OX_MAIN_THREAD_ONLY();
  return textIDS_;
}

void LocalizedNavigationItem::setTextIDS(oxplatform::PlatformStringRef textIDS) {
  OX_MAIN_THREAD_ONLY();
  textIDS_ = std::move(textIDS);
  setTitle(LocalizedControlText(textIDS_));
}

}  // namespace oxgui
