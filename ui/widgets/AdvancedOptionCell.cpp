/*
 * Builds the two kinds of option cell through shared templates and helpers. Each constructor has
 * AddOptionView create the title view, put it into the cell's content view and fix the cell's
 * height; the cell then keeps the view for later access. Accessory views take a separate path and
 * go into the cell itself.
 */
#include "ui/widgets/AdvancedOptionCell.h"

#include <utility>

namespace oxgui {
namespace {

// The option view across the content view's width, 40 high; the cell as high.
template <class OptionView>
std::shared_ptr<OptionView> AddOptionView(OXTableViewCell& cell, oxplatform::PlatformStringRef title) {
  const double width = cell.contentView()->bounds().width;
  auto view = std::make_shared<OptionView>(oxplatform::Rect{0, 0, width, AdvancedOptionCell::kHeight});
  view->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleWidth);
  view->setTitel(std::move(title));
  cell.contentView()->addSubview(view);
  // Only the width survives here: the origin becomes 0, 0 and the height 40.
  cell.setFrame(oxplatform::Rect{0, 0, cell.frame().width, AdvancedOptionCell::kHeight});
  return view;
}

void PlaceAccessory(OXTableViewCell& cell, const std::shared_ptr<oxplatform::View>& view) {
  if (!view) return;
  // In a cell 320 wide the accessory starts at x = 260 and ends at 310, 10 short of the right
  // edge. Vertically it runs from -10 to 40, so it sticks out above the cell and ends level with
  // its bottom.
  view->setFrame(oxplatform::Rect{cell.frame().width - 60, -10, 50, 50});
  view->setAutoresizingMask(oxplatform::AutoresizingMask::kFlexibleLeftMargin);
  cell.addSubview(view);
  cell.bringSubviewToFront(view);
}

}  // namespace

std::shared_ptr<AdvancedOptionCell> AdvancedOptionCell::initWithTitel(oxplatform::PlatformStringRef title) {
  return std::make_shared<AdvancedOptionCell>(std::move(title));
}

AdvancedOptionCell::AdvancedOptionCell(oxplatform::PlatformStringRef title)
    : OXTableViewCell(oxplatform::TableViewCellStyle::Default, "") {
  // The member holds the option view, which is a child of the cell's contentView() and not that
  // view itself.
  m_contentView = AddOptionView<AdvancedOptionView>(*this, std::move(title));
}

void AdvancedOptionCell::setAccessoryView(const std::shared_ptr<oxplatform::View>& view) { PlaceAccessory(*this, view); }

std::shared_ptr<AdvancedOptionTitelCell> AdvancedOptionTitelCell::initWithTitel(oxplatform::PlatformStringRef title) {
  return std::make_shared<AdvancedOptionTitelCell>(std::move(title));
}

AdvancedOptionTitelCell::AdvancedOptionTitelCell(oxplatform::PlatformStringRef title)
    : OXTableViewCell(oxplatform::TableViewCellStyle::Default, "") {
  m_contentView = AddOptionView<AdvancedOptionTitelView>(*this, std::move(title));
}

void AdvancedOptionTitelCell::setAccessoryView(const std::shared_ptr<oxplatform::View>& view) {
  PlaceAccessory(*this, view);
}

}  // namespace oxgui
