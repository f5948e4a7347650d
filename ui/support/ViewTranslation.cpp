/*
 * Replaces the texts of a view and then calls itself for each subview, so one call on a root view
 * covers the whole tree. It must run on the main thread.
 */
#include "ui/support/ViewTranslation.h"

#include "core/runtime/NSStringTranslation.h"
#include "platform/ui/MainThreadOnly.h"

namespace oxgui {

void Translate(oxplatform::View& view) {
  OX_MAIN_THREAD_ONLY();
  using oxplatform::ShownText;
  for (ShownText kind : {ShownText::Text, ShownText::Placeholder, ShownText::Title, ShownText::NormalStateTitle}) {
    // Kinds of text that this view does not have are passed over.
    if (!view.answersShownText(kind)) continue;
    const oxplatform::PlatformStringRef shown = view.shownText(kind);
    if (!shown) continue;
    if (oxplatform::PlatformStringRef translated = oxhelper::TLN(shown)) view.setShownText(kind, std::move(translated));
  }
  // A copy, which keeps the subviews alive while they are visited.
  const std::vector<std::shared_ptr<oxplatform::View>> subviews = view.subviews();
  for (const auto& subview : subviews) Translate(*subview);
}

}  // namespace oxgui
