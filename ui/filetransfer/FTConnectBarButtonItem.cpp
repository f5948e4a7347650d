/*
 * Shows a title or an image by the horizontal size class and clears the other on each update, so
 * an item that changes width does not keep what the earlier width gave it.
 */
#include "ui/filetransfer/FTConnectBarButtonItem.h"

#include "core/runtime/NSStringTranslation.h"
#include "platform/Image.h"

namespace oxgui {

void FTConnectBarButtonItem::updateItemWithTraitCollection(const oxplatform::TraitCollection& collection) {
  UpdateItem(collection, kTitleId);
}

void FTConnectBarButtonItem::UpdateItem(const oxplatform::TraitCollection& collection, const char* titleId) {
  if (collection.horizontalSizeClass == oxplatform::SizeClass::Regular) {
    setTitle(oxhelper::TLC(titleId));
    setImage(nullptr);
  } else {
    setTitle(nullptr);
    setImage(oxplatform::Image::imageNamed(kImageName));
  }
}

}  // namespace oxgui
