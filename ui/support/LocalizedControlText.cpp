/*
 * Resolves a text id against the main bundle, building a new BundleTexts for each call.
 */
#include "ui/support/LocalizedControlText.h"

#include "core/runtime/BundleTexts.h"
#include "platform/Bundle.h"

namespace oxgui {

oxplatform::PlatformStringRef LocalizedControlText(const oxplatform::PlatformStringRef& textId) {
  return oxhelper::BundleTexts(oxplatform::Bundle::mainBundle()).Text(textId, oxplatform::PlatformString::Make(u""));
}

}  // namespace oxgui
