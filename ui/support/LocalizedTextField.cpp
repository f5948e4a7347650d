/*
 * Keeps two independent text ids, one for the field's text and one for its placeholder. Each
 * setter stores its id, then looks up and shows the text at once.
 */
#include "ui/support/LocalizedTextField.h"

#include "platform/ui/MainThreadOnly.h"
#include "ui/support/LocalizedControlText.h"

namespace oxgui {

oxplatform::PlatformStringRef LocalizedTextField::textIDS() const {
  OX_MAIN_THREAD_ONLY();
  return textIDS_;
}

void LocalizedTextField::setTextIDS(oxplatform::PlatformStringRef textIDS) {
  OX_MAIN_THREAD_ONLY();
  // The move empties the parameter's claim on the id, so the lookup below uses the field.
  textIDS_ = std::move(textIDS);
  setText(LocalizedControlText(textIDS_));
}

oxplatform::PlatformStringRef LocalizedTextField::placeholderIDS() const {
  OX_MAIN_THREAD_ONLY();
  return placeholderIDS_;
}

void LocalizedTextField::setPlaceholderIDS(oxplatform::PlatformStringRef placeholderIDS) {
  OX_MAIN_THREAD_ONLY();
  placeholderIDS_ = std::move(placeholderIDS);
  setPlaceholder(LocalizedControlText(placeholderIDS_));
}

}  // namespace oxgui
