/*
 * Builds the cell through the base class, then clears its background so that what lies behind
 * shows through.
 */
#include "ui/widgets/OXTableViewCell.h"

#include "platform/ui/Drawing.h"

namespace oxgui {

OXTableViewCell::OXTableViewCell(oxplatform::TableViewCellStyle style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
  setBackgroundColor(oxplatform::ClearColor());
}

}  // namespace oxgui
