#pragma once
// The row of the photo-library entry at the top of the device's root list:
// loaded from the storyboard, it shows the text of "IDS_FT_ASSET_DIR_NAME".
// Main thread.
#include <string>

#include "platform/ui/TableViewCell.h"

namespace oxgui {

class FTAssetsRootTableViewCell : public oxplatform::TableViewCell {
 public:
  FTAssetsRootTableViewCell(oxplatform::TableViewCellStyle style, std::string reuseIdentifier);

  // As the storyboard loads it.
  void awakeFromNib();
};

}  // namespace oxgui
