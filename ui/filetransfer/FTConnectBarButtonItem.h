#pragma once
// The device-side lists' button that switches to the partner's files: on a
// regular width titled "IDS_FT_SHOW_REMOTE" without an image, on other
// widths the image "showremotefiles" without a title.
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ViewController.h"

namespace oxgui {

class FTConnectBarButtonItem : public oxplatform::BarButtonItem {
 public:
  static constexpr char kTitleId[] = "IDS_FT_SHOW_REMOTE";
  static constexpr char kImageName[] = "showremotefiles";

  virtual void updateItemWithTraitCollection(const oxplatform::TraitCollection& collection);

 protected:
  void UpdateItem(const oxplatform::TraitCollection& collection, const char* titleId);
};

}  // namespace oxgui
