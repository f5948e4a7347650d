/*
 * The getter returns the stored text id, not the title. The setter stores the id first, then looks
 * up the title from the stored copy.
 */
#include "ui/support/LocalizedBarButtonItem.h"

#include "platform/ui/MainThreadOnly.h"
#include "ui/support/LocalizedControlText.h"

namespace oxgui {

oxplatform::PlatformStringRef LocalizedBarButtonItem::textIDS() const {
  OX_MAIN_THREAD_ONLY();
  return textIDS_;
}

void LocalizedBarButtonItem::setTextIDS(oxplatform::PlatformStringRef textIDS) {
  OX_MAIN_THREAD_ONLY();
  textIDS_ = std::move(textIDS);
  setTitle(LocalizedControlText(textIDS_));
}

}  // namespace oxgui
