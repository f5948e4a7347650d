#pragma once
// The partner list's button that switches to the device's files: on a
// regular width titled "IDS_FT_SHOW_LOCAL" without an image, on other
// widths the image "showremotefiles" without a title.
#include "ui/filetransfer/FTConnectBarButtonItem.h"

namespace oxgui {

class FTLocalFilesBarButtonItem : public FTConnectBarButtonItem {
 public:
  static constexpr char kTitleId[] = "IDS_FT_SHOW_LOCAL";

  void updateItemWithTraitCollection(const oxplatform::TraitCollection& collection) override {
    UpdateItem(collection, kTitleId);
  }
};

}  // namespace oxgui
