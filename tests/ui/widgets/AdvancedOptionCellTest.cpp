/*
 * Checks the layout and style of two table cells, one for an option row and one for a section
 * heading. Each is created from a title alone, at 320 by 40, and holds an option view whose label
 * is inset from the edges. The row cell also places an accessory itself instead of leaving it to
 * the platform, and the autoresizing masks then keep view and accessory in place when the cell
 * gets wider.
 */
#include "ui/widgets/AdvancedOptionCell.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/Drawing.h"
#include "platform/ui/Font.h"
#include "tests/support/UiDriver.h"

namespace oxtest::advanced_option_cell_test {

namespace {

using namespace oxplatform;
using oxgui::AdvancedOptionCell;
using oxgui::AdvancedOptionTitelCell;

PlatformStringRef S(const char* text) { return PlatformString::StringWithUtf8(text); }

bool IsWhite(const ColorRef& color) {
  // Compares exactly, and a missing colour counts as not white.
  return color && color->red == 1 && color->green == 1 && color->blue == 1 && color->alpha == 1;
}

class AdvancedOptionCellTest : public ::testing::Test {
 protected:
  UiDriver driver;
};

TEST_F(AdvancedOptionCellTest, ARowCellHoldsItsTitleInsetAndPutsTheAccessoryAtTheRightEdge) {
  const auto cell = AdvancedOptionCell::initWithTitel(S("A"));
  EXPECT_EQ(cell->frame(), (Rect{0, 0, 320, 40}));
  EXPECT_EQ(cell->style(), TableViewCellStyle::Default);
  EXPECT_EQ(cell->reuseIdentifier(), "");
  const auto& view = cell->optionView();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->superview(), cell->contentView());
  EXPECT_EQ(view->frame(), (Rect{0, 0, 320, 40}));
  EXPECT_EQ(view->autoresizingMask(), AutoresizingMask::kFlexibleWidth);
  const auto& label = view->subTitelLabel();
  EXPECT_EQ(label->text()->ToUtf8(), "A");
  // The width is 320 - 30 - 10 = 280 and the height 40 - 0 - 10 = 30.
  EXPECT_EQ(label->frame(), (Rect{30, 0, 280, 30})) << "inset top 0, left 30, bottom 10, right 10";
  EXPECT_EQ(label->font()->pointSize(), 14);
  EXPECT_FALSE(label->font()->isBold());
  EXPECT_TRUE(IsWhite(label->textColor()));

  auto toggle = std::make_shared<Switch>();
  cell->setAccessoryView(toggle);
  // The accessory is given a size of 50 by 50, and its right edge at 310 leaves 10 to the cell's
  // edge.
  EXPECT_EQ(toggle->frame(), (Rect{260, -10, 50, 50}));
  EXPECT_EQ(toggle->autoresizingMask(), AutoresizingMask::kFlexibleLeftMargin);
  // It hangs in the cell itself, beside the content view rather than inside it.
  EXPECT_EQ(toggle->superview().get(), cell.get());
  EXPECT_EQ(cell->subviews().back(), toggle) << "in front";
  EXPECT_FALSE(cell->accessoryView()) << "not the platform's accessory";
  const size_t subviews = cell->subviews().size();
  cell->setAccessoryView(nullptr);
  // Null does not remove the accessory set before; the checks after the resize still rely on it.
  EXPECT_EQ(cell->subviews().size(), subviews);

  // The view and the accessory follow a wider cell.
  cell->setFrame(Rect{0, 0, 400, 40});
  // The masks share out the extra 80: the view grows from 320 to 400, and the accessory keeps its
  // size and moves from 260 to 340, still 10 from the edge.
  cell->layoutIfNeeded();
  EXPECT_EQ(view->frame().width, 400);
  EXPECT_EQ(toggle->frame().x, 340);
}

TEST_F(AdvancedOptionCellTest, ASectionCellHasABoldTitleAndAWhiteLineAtForty) {
  const auto cell = AdvancedOptionTitelCell::initWithTitel(S("Section"));
  EXPECT_EQ(cell->frame(), (Rect{0, 0, 320, 40}));
  const auto& view = cell->optionView();
  const auto& label = view->titelLabel();
  EXPECT_EQ(label->text()->ToUtf8(), "Section");
  // The width is 320 - 10 - 10 = 300 and the height 40 - 10 - 3 = 27.
  EXPECT_EQ(label->frame(), (Rect{10, 10, 300, 27})) << "inset top 10, left 10, bottom 3, right 10";
  EXPECT_EQ(label->font()->pointSize(), 12);
  EXPECT_TRUE(label->font()->isBold());
  EXPECT_TRUE(IsWhite(label->textColor()));
  ASSERT_TRUE(view->line());
  // The line begins where the cell's height of 40 ends, so it lies below the cell's own frame.
  EXPECT_EQ(view->line()->frame(), (Rect{0, 40, 320, 2}));
  EXPECT_TRUE(IsWhite(view->line()->backgroundColor()));
  EXPECT_EQ(view->line()->autoresizingMask(), AutoresizingMask::kFlexibleWidth);
  view->setTitel(S("Other"));
  // The new title goes into the existing label, so the reference taken above shows it.
  EXPECT_EQ(label->text()->ToUtf8(), "Other");
}

}  // namespace
}  // namespace oxtest::advanced_option_cell_test
