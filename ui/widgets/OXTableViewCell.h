#pragma once
// A table cell with a clear background.

#include <string>

#include "platform/ui/TableViewCell.h"

namespace oxgui {

class OXTableViewCell : public oxplatform::TableViewCell {
 public:
  OXTableViewCell(oxplatform::TableViewCellStyle style, std::string reuseIdentifier);
};

}  // namespace oxgui
