/*
 * Hands its style and identifier to the base cell; a cell built in code gets its text only once
 * awakeFromNib is called.
 */
#include "ui/filetransfer/FTAssetsRootTableViewCell.h"

#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/ui/Label.h"

namespace oxgui {

FTAssetsRootTableViewCell::FTAssetsRootTableViewCell(oxplatform::TableViewCellStyle style,
                                                     std::string reuseIdentifier)
    : oxplatform::TableViewCell(style, std::move(reuseIdentifier)) {}

void FTAssetsRootTableViewCell::awakeFromNib() { textLabel()->setText(oxhelper::TLC("IDS_FT_ASSET_DIR_NAME")); }

}  // namespace oxgui
