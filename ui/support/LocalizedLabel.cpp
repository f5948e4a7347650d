/*
 * Keeps a label's text id and shows its text. The lookup reads the field because the parameter has
 * already been moved from.
 */
#include "ui/support/LocalizedLabel.h"

#include "platform/ui/MainThreadOnly.h"
#include "ui/support/LocalizedControlText.h"

namespace oxgui {

oxplatform::PlatformStringRef LocalizedLabel::textIDS() const {
  OX_MAIN_THREAD_ONLY();
  return textIDS_;
}

void LocalizedLabel::setTextIDS(oxplatform::PlatformStringRef textIDS) {
  OX_MAIN_THREAD_ONLY();
  textIDS_ = std::move(textIDS);
  setText(LocalizedControlText(textIDS_));
}

}  // namespace oxgui
