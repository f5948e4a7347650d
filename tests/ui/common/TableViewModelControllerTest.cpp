// The table view model controller between a list model and its table: each
// element change as one row update, none while updates are off, and one
// reload when they come on again. The test's thread is the main thread.
#include "ui/common/TableViewModelController.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TableViewCell.h"
#include "tests/support/UiDriver.h"

namespace oxtest::table_view_model_controller_test {

namespace {

using oxgui::PLIndex;
using oxplatform::IndexPath;
using oxplatform::TableView;
using oxplatform::TableViewRowAnimation;
using Update = TableView::RowUpdate;

// A list model of two sections, shown by a subclass; counts how often the
// table read the sections (once per reload).
class ListController : public oxgui::TableViewModelController {
 public:
  std::size_t numberOfSectionsInTableView(TableView&) override {
    ++sectionReads;
    return sections.size();
  }
  // Reads the lists live, so a test must change them before it tells the controller about the
  // change.
  std::size_t tableViewNumberOfRowsInSection(TableView&, std::size_t section) override {
    return sections[section].size();
  }
  std::shared_ptr<oxplatform::TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) override {
    return std::make_shared<oxplatform::TableViewCell>(oxplatform::TableViewCellStyle::Default, "row");
  }

  std::vector<std::vector<std::string>> sections{{"a", "b", "c"}, {"d"}};
  int sectionReads = 0;
};

class TableViewModelControllerTest : public ::testing::Test {
 protected:
  // Ends with a reload, so the table starts with the counts 3 and 1 and sectionReads is already
  // above zero when a test begins.
  void SetUp() override {
    controller->tableView = table;
    table->setDataSource(controller);
    table->reloadData();
  }
  // Asks the table, not the lists, and so shows whether a change has really reached it.
  std::vector<std::size_t> Shown() const {
    std::vector<std::size_t> counts;
    for (std::size_t s = 0; s < table->numberOfSections(); ++s) counts.push_back(table->numberOfRowsInSection(s));
    return counts;
  }

  UiDriver driver;
  std::shared_ptr<TableView> table = std::make_shared<TableView>(oxplatform::Rect{0, 0, 320, 480});
  std::shared_ptr<ListController> controller = std::make_shared<ListController>();
};

// The animation of a move is left out of the comparison, so the None in the expected move below is
// a filler, not a requirement.
bool Same(const Update& a, const Update& b) {
  return a.kind == b.kind && a.indexPath == b.indexPath && a.toIndexPath == b.toIndexPath &&
         (a.kind == Update::Kind::Move || a.animation == b.animation);
}

// The two index types are written in opposite order: the controller's indexes are {row, section},
// the table's index paths {section, row}. An element added at {1, 0} must therefore arrive as an
// insert at {0, 1}.
TEST_F(TableViewModelControllerTest, EachElementChangeIsItsRowChange) {
  EXPECT_TRUE(controller->shouldUpdateUI());
  auto& list = controller->sections;
  // Each step edits the list first and notifies second, so the row counts the table can read
  // already match the update it gets. Section 0 is now a, x, b, c.
  list[0].insert(list[0].begin() + 1, "x");
  controller->elementAddedAtIndex({1, 0});
  // Takes the only row of section 1, which stays as an empty section.
  list[1].erase(list[1].begin());
  controller->elementRemovedAtIndex({0, 1});
  // Replaces b, which the insert above moved from row 1 to row 2; the count stays at 4.
  list[0][2] = "y";
  controller->elementReplacedAtIndex({2, 0});
  // Across sections: row 2 of section 0 becomes row 0 of section 1.
  list[1].insert(list[1].begin(), list[0][2]);
  // Erased after the copy, since the copy reads this same row. Section 0 ends as a, x, c and
  // section 1 as y, which gives the counts 3 and 1.
  list[0].erase(list[0].begin() + 2);
  controller->elementMovedFromIndex({2, 0}, {0, 1});

  const std::vector<Update> expected = {
      {Update::Kind::Insert, {0, 1}, {}, TableViewRowAnimation::Automatic},
      {Update::Kind::Delete, {1, 0}, {}, TableViewRowAnimation::Fade},
      {Update::Kind::Reload, {0, 2}, {}, TableViewRowAnimation::Automatic},
      {Update::Kind::Move, {0, 2}, {1, 0}, TableViewRowAnimation::None},
  };
  const std::vector<Update>& applied = table->appliedRowUpdates();
  // Stops the test on a wrong count, as the loop below indexes both vectors by the expected size.
  ASSERT_EQ(applied.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_TRUE(Same(applied[i], expected[i])) << i;
  EXPECT_EQ(Shown(), (std::vector<std::size_t>{3, 1}));
}

TEST_F(TableViewModelControllerTest, WhileUpdatesAreOffChangesAreDroppedAndTurningThemOnReloadsOnce) {
  controller->setShouldUpdateUI(false);
  EXPECT_FALSE(controller->shouldUpdateUI());
  // Taken as a baseline because the reload in SetUp has already been counted.
  const int reads = controller->sectionReads;
  controller->sections[0].push_back("new");
  controller->elementAddedAtIndex({3, 0});
  controller->elementReplacedAtIndex({0, 0});
  // An explicit reload is dropped too while updates are off, not just the single row changes.
  controller->reloadAll();
  EXPECT_TRUE(table->appliedRowUpdates().empty());
  EXPECT_EQ(controller->sectionReads, reads) << "the table was not asked";

  // The dropped changes are not replayed as row updates. The reload reads the lists as they now
  // are, so the row added meanwhile shows up in the count of 4.
  controller->setShouldUpdateUI(true);
  EXPECT_EQ(controller->sectionReads, reads + 1) << "one reload";
  EXPECT_TRUE(table->appliedRowUpdates().empty());
  EXPECT_EQ(Shown(), (std::vector<std::size_t>{4, 1}));

  // On and kept on: a reload each time; reloadAll too.
  controller->setShouldUpdateUI(true);
  // The third reload since the baseline: one for turning updates on, one for setting them on
  // again, one for this call.
  controller->reloadAll();
  EXPECT_EQ(controller->sectionReads, reads + 3);
}

// Without a subclass to supply a model, the controller still works as a data source: no rows, and
// a null cell if asked for one.
TEST(TableViewModelControllerBaseTest, TheBaseTableIsEmpty) {
  UiDriver driver;
  const auto controller = std::make_shared<oxgui::TableViewModelController>();
  const auto table = std::make_shared<TableView>(oxplatform::Rect{0, 0, 320, 480});
  controller->tableView = table;
  table->setDataSource(controller);
  controller->reloadAll();
  EXPECT_EQ(table->numberOfRowsInSection(0), 0u);
  EXPECT_EQ(controller->tableViewCellForRowAtIndexPath(*table, {0, 0}), nullptr);
}

}  // namespace

}  // namespace oxtest::table_view_model_controller_test
