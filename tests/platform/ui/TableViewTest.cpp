/*
 * Checks how a table view makes, places and reuses its cells, applies row updates, and passes taps
 * and delete swipes on to its delegate and data source. The fixture connects one recording object
 * to the table in both roles. Tests that alter the rows change that object's counts and then tell
 * the table, which compares the two. Rows with heights of their own use a second data source that
 * logs each height request, and a pair of helpers works out the row tops from the plain heights
 * and from the table so that the two can be compared.
 */
#include "tests/support/UiDriver.h"

#include "platform/PlatformException.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::table_view_test {

using namespace oxplatform;

PlatformStringRef S(const std::string& text) { return PlatformString::StringWithUtf8(text); }

// Data source and delegate in one, answering by simple rules and recording what it is asked. Even
// rows may be edited, row 4 offers an insert instead of a delete, and only section 1 has a header.
class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  size_t numberOfSectionsInTableView(TableView&) override { return counts.size(); }
  // The index is not checked, so counts needs an entry for each section the table asks about.
  size_t tableViewNumberOfRowsInSection(TableView&, size_t section) override { return counts[section]; }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath p) override {
    asked.push_back(p.row);
    // A cell to reuse comes back only under the identifier it was made with. It still carries its
    // old row's text, which is why the label is set below for new and reused cells alike.
    auto cell = table.dequeueReusableCellWithIdentifier("row");
    if (cell) {
      ++reused;
    } else {
      cell = std::make_shared<TableViewCell>(TableViewCellStyle::Value1, "row");
    }
    cell->textLabel()->setText(S("row " + std::to_string(p.section) + "." + std::to_string(p.row)));
    return cell;
  }
  PlatformStringRef tableViewTitleForHeaderInSection(TableView&, size_t section) override {
    return section == 1 ? S("Second") : nullptr;
  }
  bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath p) override { return p.row % 2 == 0; }
  void tableViewCommitEditingStyle(TableView&, TableViewCellEditingStyle style, IndexPath p) override {
    // Only notes the request and leaves counts alone, so a commit by itself does not change the
    // number of rows.
    commits.push_back({style, p});
  }
  TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, IndexPath p) override {
    return p.row == 4 ? TableViewCellEditingStyle::Insert : TableViewCellEditingStyle::Delete;
  }
  void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath p) override {
    selected.push_back(p);
    // Deselects from inside the callback, so the table has to cope with its selection being
    // cleared while it is still reporting it.
    if (deselectOnSelect) table.deselectRowAtIndexPath(p, false);
  }

  std::vector<size_t> counts{20};
  std::vector<size_t> asked;
  int reused = 0;
  std::vector<IndexPath> selected;
  bool deselectOnSelect = false;
  std::vector<std::pair<TableViewCellEditingStyle, IndexPath>> commits;
};

// Rows without any editing of their own.
class PlainRows : public TableViewDataSource {
 public:
  size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return 3; }
  // Makes a new cell each time, without asking the table for one to reuse.
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath) override {
    return std::make_shared<TableViewCell>(TableViewCellStyle::Default, "plain");
  }
};

class TableViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    table_->setDataSource(rows_);
    table_->setDelegate(rows_);
  }
  UiDriver driver_;
  std::shared_ptr<Rows> rows_ = std::make_shared<Rows>();
  // At the default row height of 44 the 100 points show two whole rows and part of a third.
  std::shared_ptr<TableView> table_ = std::make_shared<TableView>(Rect{0, 0, 320, 100});
};

TEST_F(TableViewTest, CellsAreMadeForTheRowsInViewAndReusedByIdentifier) {
  table_->layoutIfNeeded();
  EXPECT_EQ(table_->visibleCells().size(), 3u);  // rows at 0, 44 and 88 meet the first 100 points
  // Only the rows in view are asked for, although the content height below covers all 20.
  EXPECT_EQ(rows_->asked, (std::vector<size_t>{0, 1, 2}));
  EXPECT_EQ(table_->contentSize().height, 20 * 44);
  EXPECT_FALSE(table_->cellForRowAtIndexPath({0, 5}));
  // Row 10 starts at 10 * 44 = 440, so the view now spans 440 to 540 and meets rows 10 to 12.
  // Their three cells are the ones rows 0 to 2 gave up.
  table_->scrollToRowAtIndexPath({0, 10}, TableViewScrollPosition::Top, false);
  EXPECT_EQ(table_->indexPathsForVisibleRows(), (std::vector<IndexPath>{{0, 10}, {0, 11}, {0, 12}}));
  EXPECT_EQ(rows_->reused, 3);
  const auto cell = table_->cellForRowAtIndexPath({0, 11});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->textLabel()->text()->ToUtf8(), "row 0.11");
  EXPECT_EQ(cell->frame(), (Rect{0, 484, 320, 44}));
  // A Value1 cell has a detail label, a Default cell has none.
  ASSERT_TRUE(cell->detailTextLabel());
  EXPECT_FALSE(std::make_shared<TableViewCell>(TableViewCellStyle::Default, "")->detailTextLabel());
}

// A top inset is room above the rows (a bar over the table's top): the rows
// rest below it, and a row scrolled to the top stops below it too.
TEST_F(TableViewTest, TheRowsRestBelowTheTopInset) {
  // The cells' frames are in content coordinates and do not change with scrolling. Converting them
  // to this outer view shows where the rows really appear.
  const auto window = std::make_shared<View>(Rect{0, 0, 320, 300});
  table_->setFrame({0, 0, 320, 300});
  window->addSubview(table_);
  table_->setContentInset({64, 0, 0, 0});
  table_->layoutIfNeeded();
  // A row without a cell gives a rectangle of -1s, which matches no expected position, so a
  // missing cell fails the comparison.
  const auto at = [&](IndexPath p) {
    const auto cell = table_->cellForRowAtIndexPath(p);
    return cell ? cell->convertRectToView(cell->bounds(), window.get()) : Rect{-1, -1, -1, -1};
  };
  EXPECT_EQ(at({0, 0}), (Rect{0, 64, 320, 44}));
  table_->scrollToRowAtIndexPath({0, 10}, TableViewScrollPosition::Top, false);
  EXPECT_EQ(at({0, 10}), (Rect{0, 64, 320, 44}));
  // Aligning row 1's end at 88 with the bottom of the 300 points would need an offset of -212. The
  // offset stops at -64, which leaves row 0 just below the inset.
  table_->scrollToRowAtIndexPath({0, 1}, TableViewScrollPosition::Bottom, false);
  EXPECT_EQ(at({0, 0}), (Rect{0, 64, 320, 44})) << "never above the content's top";
  // A changed inset moves rows that rest at the top; a scrolled table stays.
  table_->setContentInset({52, 0, 0, 0});
  EXPECT_EQ(at({0, 0}), (Rect{0, 52, 320, 44}));
  // With the inset at 52 the offset becomes 440 - 52 = 388. The later change to 64 keeps that
  // offset, so row 10 stays at 52.
  table_->scrollToRowAtIndexPath({0, 10}, TableViewScrollPosition::Top, false);
  table_->setContentInset({64, 0, 0, 0});
  EXPECT_EQ(at({0, 10}), (Rect{0, 52, 320, 44}));
}

TEST_F(TableViewTest, RowUpdatesAreCheckedAgainstTheDataSourcesCounts) {
  rows_->counts = {3};
  table_->reloadData();
  table_->beginUpdates();
  table_->insertRowsAtIndexPaths({{0, 1}}, TableViewRowAnimation::Automatic);  // the data source still says 3
  try {
    table_->endUpdates();
    ADD_FAILURE() << "an inconsistent update passed";
  } catch (const PlatformException& e) {
    EXPECT_EQ(e.name(), kInternalInconsistencyException);
    EXPECT_THAT(e.reason(), ::testing::HasSubstr("section 0 has 3 rows in the data source, but 3 before the update "
                                                 "with 1 inserted"));
  }
  EXPECT_EQ(table_->numberOfRowsInSection(0), 3u);  // nothing applied

  // Now the sums agree: 3 rows before and 1 inserted make the 4 that the data source reports.
  rows_->counts = {4};
  table_->beginUpdates();
  table_->insertRowsAtIndexPaths({{0, 1}}, TableViewRowAnimation::Automatic);
  table_->endUpdates();
  EXPECT_EQ(table_->numberOfRowsInSection(0), 4u);

  // The data source is changed first, because a call outside beginUpdates and endUpdates is
  // checked at once: 4 rows less 1 must be 3.
  rows_->counts = {3};
  // The table has rows 0 to 3, so row 9 is refused, and the valid delete after it still finds the
  // old count.
  EXPECT_THROW(table_->deleteRowsAtIndexPaths({{0, 9}}, TableViewRowAnimation::Fade), PlatformException);
  table_->deleteRowsAtIndexPaths({{0, 3}}, TableViewRowAnimation::Fade);
  // A move and a reload leave the count at 3, so the data source needs no further change.
  table_->moveRowAtIndexPath({0, 2}, {0, 0});
  table_->reloadRowsAtIndexPaths({{0, 1}}, TableViewRowAnimation::Automatic);
  const auto& applied = table_->appliedRowUpdates();
  // The insert, the delete, the move and the reload, in the order they were made. The two refused
  // changes left no entry.
  ASSERT_EQ(applied.size(), 4u);
  EXPECT_EQ(applied[1].kind, TableView::RowUpdate::Kind::Delete);
  EXPECT_EQ(applied[1].animation, TableViewRowAnimation::Fade);
  EXPECT_EQ(applied[2].toIndexPath, (IndexPath{0, 0}));
}

TEST_F(TableViewTest, ATapSelectsTheRowAndTellsTheDelegate) {
  rows_->counts = {2, 30};
  table_->reloadData();
  EXPECT_TRUE(driver_.SelectRow(*table_, {1, 25}));  // scrolled into view first
  EXPECT_EQ(table_->indexPathForSelectedRow(), (IndexPath{1, 25}));
  ASSERT_TRUE(table_->cellForRowAtIndexPath({1, 25}));
  EXPECT_TRUE(table_->cellForRowAtIndexPath({1, 25})->isSelected());
  // Section 0 takes 2 * 44 = 88 points and the header of section 1 another 28, so its first row
  // starts at 116.
  EXPECT_EQ(table_->rectForRowAtIndexPath({1, 0}).y, 2 * 44 + 28);  // under the section's header
  rows_->deselectOnSelect = true;
  EXPECT_TRUE(driver_.SelectRow(*table_, {0, 1}));
  // The delegate cleared the selection during the callback, and the table does not put it back
  // afterwards.
  EXPECT_FALSE(table_->indexPathForSelectedRow());
  EXPECT_EQ(rows_->selected, (std::vector<IndexPath>{{1, 25}, {0, 1}}));
  EXPECT_FALSE(table_->tapRowAtIndexPath({2, 0}));

  // Selects in code so that the reload has a selection to drop.
  table_->selectRowAtIndexPath(IndexPath{0, 0}, false, TableViewScrollPosition::None);
  table_->reloadData();
  EXPECT_FALSE(table_->indexPathForSelectedRow());
  EXPECT_EQ(rows_->selected.size(), 2u);  // selection in code tells nobody
}

TEST_F(TableViewTest, TheDeleteSwipeAsksTheDataSourceOnlyWhereTheRowOffersADelete) {
  rows_->counts = {30};
  table_->reloadData();
  // Row 20 lies out of view: the swipe scrolls it in first.
  EXPECT_TRUE(driver_.DeleteRow(*table_, {0, 20}));
  EXPECT_TRUE(driver_.DeleteRow(*table_, {0, 0}));
  using Commit = std::pair<TableViewCellEditingStyle, IndexPath>;
  EXPECT_EQ(rows_->commits, (std::vector<Commit>{{TableViewCellEditingStyle::Delete, {0, 20}},
                                                 {TableViewCellEditingStyle::Delete, {0, 0}}}));
  // The swipe only asks for the delete. The table keeps its 30 rows until it is told of a change.
  EXPECT_EQ(table_->numberOfRowsInSection(0), 30u);  // the rows are the data source's to change
  EXPECT_TRUE(table_->appliedRowUpdates().empty());

  struct Refused {
    IndexPath row;
    TableViewCellEditingStyle style;
  };
  const Refused refused[] = {
      {{0, 1}, TableViewCellEditingStyle::None},    // the data source says no
      {{0, 4}, TableViewCellEditingStyle::Insert},  // the delegate offers no delete
      {{0, 30}, TableViewCellEditingStyle::None},   // past the end
      {{1, 0}, TableViewCellEditingStyle::None},    // no such section
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(std::to_string(r.row.section) + "." + std::to_string(r.row.row));
    EXPECT_EQ(table_->editingStyleForRowAtIndexPath(r.row), r.style);
    // The driver reports a refused delete as a test failure of its own. It is caught here, and its
    // message must name the reason.
    EXPECT_NONFATAL_FAILURE(driver_.DeleteRow(*table_, r.row), "offers no delete");
  }
  table_->setHidden(true);
  // Row 2 is even and would offer a delete, so the hidden table is the only reason for the
  // refusal.
  EXPECT_FALSE(table_->swipeToDeleteRowAtIndexPath({0, 2}));
  EXPECT_EQ(rows_->commits.size(), 2u);

  // Without a delegate an editable row offers delete; a data source that
  // takes no edits offers none.
  table_->setHidden(false);
  table_->setDelegate(nullptr);
  EXPECT_EQ(table_->editingStyleForRowAtIndexPath({0, 4}), TableViewCellEditingStyle::Delete);
  const auto plain = std::make_shared<PlainRows>();
  table_->setDataSource(plain);
  EXPECT_EQ(table_->editingStyleForRowAtIndexPath({0, 0}), TableViewCellEditingStyle::None);
  EXPECT_FALSE(table_->swipeToDeleteRowAtIndexPath({0, 0}));
}

TEST_F(TableViewTest, TheDataSourceIsHeldWeakly) {
  rows_->counts = {5};
  table_->reloadData();
  EXPECT_EQ(table_->numberOfRowsInSection(0), 5u);
  // Drops the last owner. Had the table kept the object alive as data source or delegate, the
  // reload would still find its section.
  rows_.reset();
  table_->reloadData();
  EXPECT_EQ(table_->numberOfSections(), 0u);
  EXPECT_TRUE(table_->visibleCells().empty());
}

// Rows of their own heights, one item each; the delegate records the rows
// whose heights the table asked.
class SizedRows : public TableViewDataSource, public TableViewDelegate {
 public:
  size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return heights.size(); }
  std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath) override {
    auto cell = table.dequeueReusableCellWithIdentifier("sized");
    return cell ? cell : std::make_shared<TableViewCell>(TableViewCellStyle::Default, "sized");
  }
  double tableViewHeightForRowAtIndexPath(TableView&, IndexPath p) override {
    asked.push_back(p.row);
    // Uses at, so a request for a row that is no longer there throws instead of reading past the
    // end.
    return heights.at(p.row);
  }
  std::vector<double> heights;
  std::vector<size_t> asked;
};

// Each row's top as the heights place them, and the table's.
std::vector<double> Tops(const std::vector<double>& heights) {
  std::vector<double> tops;
  double y = 0;
  for (const double h : heights) {
    // The top is stored before the row's own height is added: heights 10, 20, 30 give tops 0, 10,
    // 30.
    tops.push_back(y);
    y += h;
  }
  return tops;
}
// Reads section 0 only, the one section these tables have.
std::vector<double> Tops(TableView& table) {
  std::vector<double> tops;
  for (size_t r = 0; r < table.numberOfRowsInSection(0); ++r) tops.push_back(table.rectForRowAtIndexPath({0, r}).y);
  return tops;
}

// A list that grows a row at a time, scrolled to its newest row each time
// (a chat): the table asks each row's height once, not every row's at each
// step (which made a long list's cost grow with the square of its rows).
TEST_F(TableViewTest, AListGrownARowAtATimeAsksEachRowsHeightOnce) {
  const auto rows = std::make_shared<SizedRows>();
  const auto table = std::make_shared<TableView>(Rect{0, 0, 320, 200});
  table->setDataSource(rows);
  table->setDelegate(rows);
  constexpr size_t kRows = 400;
  for (size_t i = 0; i < kRows; ++i) {
    // Asked for its effect, not its result: the table must know the count from before the new row.
    // If it first read the count after push_back, the row would be counted already and the insert
    // would not add up.
    table->numberOfRowsInSection(0);
    // Heights run from 20 to 26 and repeat, so a height kept for the wrong row would shift the
    // tops.
    rows->heights.push_back(20 + i % 7);
    table->beginUpdates();
    table->insertRowsAtIndexPaths({{0, i}}, TableViewRowAnimation::Fade);
    table->endUpdates();
    table->scrollToRowAtIndexPath({0, i}, TableViewScrollPosition::Bottom, true);
  }
  EXPECT_EQ(rows->asked.size(), kRows);
  // 57 full rounds of 161 points and a last row of 20 make 9197. The offset is then 8997 and the
  // last row starts at 9177.
  const double end = Tops(rows->heights).back() + rows->heights.back();
  EXPECT_EQ(table->contentSize().height, end);
  // The offset is already at its final value, although each scroll asked for animation.
  EXPECT_EQ(table->contentOffset().y, end - 200);
  EXPECT_EQ(Tops(*table), Tops(rows->heights));
  const auto last = table->cellForRowAtIndexPath({0, kRows - 1});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->frame(), (Rect{0, end - rows->heights.back(), 320, rows->heights.back()}));
}

// What the table asks again after a change, and where the rows then lie:
// the rows the change names, or all where the change may alter them all.
TEST_F(TableViewTest, AChangeAsksTheHeightsOfTheRowsItNamesAgain) {
  // One change and its outcome: change edits the data source's own heights and tells the table,
  // asked lists the rows whose heights are wanted again, by their new indices, and heights is the
  // list expected afterwards.
  struct Case {
    const char* name;
    std::function<void(TableView&, std::vector<double>&)> change;
    std::vector<size_t> asked;
    std::vector<double> heights;
  };
  // Groups several changes into one update, so the counts are compared once at the end and not
  // after each call.
  const auto update = [](TableView& table, std::function<void()> rows) {
    table.beginUpdates();
    rows();
    table.endUpdates();
  };
  constexpr auto kFade = TableViewRowAnimation::Fade;
  const Case cases[] = {
      {"reload",
       [](TableView& table, std::vector<double>& h) {
         h[2] = 35;
         table.reloadRowsAtIndexPaths({{0, 2}}, kFade);
       },
       {2},
       {10, 20, 35, 40, 50}},
      {"delete",
       [](TableView& table, std::vector<double>& h) {
         // The remaining heights are known already, so nothing is asked and the rows below only
         // move up.
         h.erase(h.begin() + 1);
         table.deleteRowsAtIndexPaths({{0, 1}}, kFade);
       },
       {},
       {10, 30, 40, 50}},
      {"insert",
       [](TableView& table, std::vector<double>& h) {
         h.insert(h.begin(), 5);
         table.insertRowsAtIndexPaths({{0, 0}}, kFade);
       },
       {0},
       {5, 10, 20, 30, 40, 50}},
      {"move",
       [](TableView& table, std::vector<double>& h) {
         // The moved row is treated as new at its target, so it is asked again as row 4. The
         // others shift without a request.
         h = {20, 30, 40, 50, 10};
         table.moveRowAtIndexPath({0, 0}, {0, 4});
       },
       {4},
       {20, 30, 40, 50, 10}},
      {"delete, insert, reload and move together",
       [&update](TableView& table, std::vector<double>& h) {
         // Old rows 0, 2 (reloaded) and 3 stay in their order around the
         // new rows 2 (inserted) and 4 (moved there from 1).
         h = {10, 35, 7, 40, 20};
         // Deletes and reloads name old rows, inserts name new ones. Old row 2 therefore comes
         // back as new row 1 with height 35, while the other index 2 is the inserted row of height
         // 7.
         update(table, [&table] {
           table.deleteRowsAtIndexPaths({{0, 4}}, kFade);
           table.insertRowsAtIndexPaths({{0, 2}}, kFade);
           table.reloadRowsAtIndexPaths({{0, 2}}, kFade);
           table.moveRowAtIndexPath({0, 1}, {0, 4});
         });
       },
       {1, 2, 4},
       {10, 35, 7, 40, 20}},
      {"a row deleted twice",
       [&update](TableView& table, std::vector<double>& h) {
         // Counting row 3 twice makes 5 - 2 = 3, which agrees with the data source, yet only one
         // old row was named. The table then asks all the heights again.
         h = {10, 20, 30};
         update(table, [&table] { table.deleteRowsAtIndexPaths({{0, 3}, {0, 3}}, kFade); });
       },
       {0, 1, 2},
       {10, 20, 30}},
      {"reload of the data",
       [](TableView& table, std::vector<double>& h) {
         h[0] = 11;
         table.reloadData();
       },
       {0, 1, 2, 3, 4},
       {11, 20, 30, 40, 50}},
      {"new width",
       [](TableView& table, std::vector<double>& h) {
         // Row 4 changes its height along with the width, so a table that kept its old heights
         // would place the content's end wrongly.
         h[4] = 51;
         table.setFrame({0, 0, 480, 100});
       },
       {0, 1, 2, 3, 4},
       {10, 20, 30, 40, 51}},
      {"new frame of the same width",
       [](TableView& table, std::vector<double>&) { table.setFrame({0, 10, 320, 60}); },
       {},
       {10, 20, 30, 40, 50}},
      {"new row height",
       [](TableView& table, std::vector<double>&) { table.setRowHeight(30); },
       {0, 1, 2, 3, 4},
       {10, 20, 30, 40, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new table and new rows, so no height or request carries over from the one
    // before.
    const auto rows = std::make_shared<SizedRows>();
    rows->heights = {10, 20, 30, 40, 50};
    const auto table = std::make_shared<TableView>(Rect{0, 0, 320, 100});
    table->setDataSource(rows);
    table->setDelegate(rows);
    table->layoutIfNeeded();
    // All five heights are asked at the first layout, although the first four rows already fill
    // the 100 points. The log is then cleared so that it holds only what the change causes.
    ASSERT_EQ(rows->asked.size(), 5u);
    rows->asked.clear();
    c.change(*table, rows->heights);
    // Some changes may ask only at the next layout, so one is run before the log is read.
    table->layoutIfNeeded();
    // Checks the case itself: the change must have left the data source with the heights listed
    // for it.
    ASSERT_EQ(rows->heights, c.heights);
    EXPECT_EQ(Tops(*table), Tops(c.heights));
    EXPECT_EQ(table->contentSize().height, Tops(c.heights).back() + c.heights.back());
    std::vector<size_t> asked = rows->asked;
    // The order of the requests is left open, but a row asked twice would still show up as an
    // extra entry.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, c.asked);
  }
}

}  // namespace oxtest::table_view_test
