#pragma once
// Scroll views and table views.
//
// A table view asks its data source (held weakly) for its sections, rows and
// cells, and its delegate (held weakly) for row heights and about
// selections. Cells are made on demand for the rows in view (bounds moved by
// the content offset) and go back to a pool by reuse identifier when they
// leave it or the table reloads. Row updates (insert, delete, reload, move;
// grouped between beginUpdates and endUpdates, else one by one) are checked
// against the data source's counts as the platform does: the count after
// the update must be the count before plus the rows inserted and moved in,
// minus those deleted and moved out, else the update raises. Rows are 44
// points high unless the delegate or rowHeight says otherwise; a section
// with a header title has a 28-point header, a grouped section without one
// an 18-point gap.
//
// The table keeps the heights it was told (rows and headers) and asks again
// only for what changed: every height on a reload, a new data source or
// delegate, a new row height and a new width; an inserted, reloaded or moved
// row's own height on a row update, the other rows keeping theirs. A list that
// grows a row at a time is then laid out at a cost that grows with its rows,
// not with their square.
#include "platform/ui/TableViewCell.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxplatform {

class ScrollView : public View {
 public:
  explicit ScrollView(Rect frame = {});
  Point contentOffset() const;
  void setContentOffset(Point offset, bool animated = false);
  Size contentSize() const;
  virtual void setContentSize(Size size);
  EdgeInsets contentInset() const;
  void setContentInset(EdgeInsets inset);
  // Where the scroll indicators run (inside the frame by these insets).
  EdgeInsets scrollIndicatorInsets() const;
  void setScrollIndicatorInsets(EdgeInsets insets);
  bool isScrollEnabled() const;
  void setScrollEnabled(bool enabled);

 protected:
  virtual void contentOffsetChanged() {}

 private:
  Point contentOffset_;
  Size contentSize_;
  EdgeInsets contentInset_;
  EdgeInsets scrollIndicatorInsets_;
  bool scrollEnabled_ = true;
};

struct IndexPath {
  size_t section = 0;
  size_t row = 0;
  auto operator<=>(const IndexPath&) const = default;
};

class TableView;

// What editing offers on a row: nothing, its delete control (and the delete
// swipe), or an insert control.
enum class TableViewCellEditingStyle : int { None = 0, Delete = 1, Insert = 2 };

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual size_t numberOfSectionsInTableView(TableView&) { return 1; }
  virtual size_t tableViewNumberOfRowsInSection(TableView&, size_t section) = 0;
  virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath indexPath) = 0;
  virtual PlatformStringRef tableViewTitleForHeaderInSection(TableView&, size_t section) { return nullptr; }
  // Whether the row takes edits; the base: no (a data source that commits
  // no edits offers none).
  virtual bool tableViewCanEditRowAtIndexPath(TableView&, IndexPath) { return false; }
  // The user's edit of the row (the delete of a swipe or of edit mode's
  // control). The table's rows stay as they are: the data source changes
  // them itself (row updates or a reload) when its data changed.
  virtual void tableViewCommitEditingStyle(TableView&, TableViewCellEditingStyle, IndexPath) {}
};

class TableViewDelegate {
 public:
  virtual ~TableViewDelegate() = default;
  // A negative height takes the table's row height.
  virtual double tableViewHeightForRowAtIndexPath(TableView&, IndexPath) { return -1; }
  virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) {}
  virtual void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath) {}
  // The editing an editable row offers; the base: delete.
  virtual TableViewCellEditingStyle tableViewEditingStyleForRowAtIndexPath(TableView&, IndexPath) {
    return TableViewCellEditingStyle::Delete;
  }
};

enum class TableViewStyle : int { Plain = 0, Grouped = 1 };
enum class TableViewCellSeparatorStyle : int { None = 0, SingleLine = 1, SingleLineEtched = 2 };
enum class TableViewRowAnimation : int {
  Fade = 0,
  Right = 1,
  Left = 2,
  Top = 3,
  Bottom = 4,
  None = 5,
  Middle = 6,
  Automatic = 100,
};
enum class TableViewScrollPosition : int { None = 0, Top = 1, Middle = 2, Bottom = 3 };

class TableView : public ScrollView {
 public:
  // One row change as the table applied it.
  struct RowUpdate {
    enum class Kind { Insert, Delete, Reload, Move };
    Kind kind;
    IndexPath indexPath;
    IndexPath toIndexPath;  // Move
    TableViewRowAnimation animation;
  };

  explicit TableView(Rect frame = {}, TableViewStyle style = TableViewStyle::Plain);

  TableViewStyle style() const;
  std::shared_ptr<TableViewDataSource> dataSource() const;
  void setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource);
  std::shared_ptr<TableViewDelegate> delegate() const;
  void setDelegate(const std::shared_ptr<TableViewDelegate>& delegate);
  double rowHeight() const;
  void setRowHeight(double height);
  TableViewCellSeparatorStyle separatorStyle() const;
  void setSeparatorStyle(TableViewCellSeparatorStyle style);
  std::shared_ptr<View> backgroundView() const;
  void setBackgroundView(std::shared_ptr<View> view);

  // Reads the counts again and makes the cells in view anew.
  void reloadData();
  size_t numberOfSections();
  size_t numberOfRowsInSection(size_t section);
  Rect rectForRowAtIndexPath(IndexPath indexPath);
  // The cell in view at the row; null when the row is not in view.
  std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath indexPath);
  std::vector<std::shared_ptr<TableViewCell>> visibleCells();
  // The row of a cell in view; none for a cell the table does not show.
  std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
  std::vector<IndexPath> indexPathsForVisibleRows();
  void scrollToRowAtIndexPath(IndexPath indexPath, TableViewScrollPosition position, bool animated);
  // A cell from the pool of the identifier; null when the pool is empty.
  std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);

  void beginUpdates();
  void endUpdates();
  void insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
  void deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
  void reloadRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation);
  void moveRowAtIndexPath(IndexPath from, IndexPath to);
  // The row changes applied so far, in order.
  const std::vector<RowUpdate>& appliedRowUpdates() const;

  // Selection in code: no delegate calls.
  void selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool animated, TableViewScrollPosition position);
  void deselectRowAtIndexPath(IndexPath indexPath, bool animated);
  std::optional<IndexPath> indexPathForSelectedRow() const;
  // A user's tap on the row: scrolled into view, selected (unless its cell's
  // selection style is none, which still tells the delegate), then the
  // delegate's didSelect. False for a row the table does not have.
  bool tapRowAtIndexPath(IndexPath indexPath);

  bool isEditing() const;
  void setEditing(bool editing, bool animated = false);
  // The editing the row offers: none unless the data source lets the row be
  // edited, else the delegate's style (delete without a delegate).
  TableViewCellEditingStyle editingStyleForRowAtIndexPath(IndexPath indexPath);
  // A user's delete swipe on the row and a tap on its delete button: the
  // data source commits the delete. False (nothing asked) for a row the
  // table does not have or that offers no delete, and while the table takes
  // no touches.
  bool swipeToDeleteRowAtIndexPath(IndexPath indexPath);

  void layoutSubviews() override;

 protected:
  void contentOffsetChanged() override;
  std::string dumpDetails() const override;

 private:
  // Where the rows lie, from the heights asked: each section's header
  // height, and each row's top and height.
  struct SectionLayout {
    std::optional<double> header;
    std::vector<double> tops;
    std::vector<std::optional<double>> heights;
    // No row has a negative height: the rows' bottoms only grow.
    bool ordered = true;
  };
  void EnsureLoaded();
  std::vector<size_t> CountsFromSource();
  void ReadCounts();
  double RowHeight(IndexPath indexPath);
  double HeaderHeight(size_t section);
  // Asks the heights not known yet and places the rows; the layout's total
  // height comes back.
  double Layout();
  void ForgetHeights();
  // Keeps the heights of the rows that stay through the row updates.
  void MoveHeights(const std::vector<RowUpdate>& updates, const std::vector<size_t>& before);
  void Recycle(const std::shared_ptr<TableViewCell>& cell);
  void RecycleAll();
  void QueueRowUpdates(RowUpdate::Kind kind, const std::vector<IndexPath>& indexPaths,
                       TableViewRowAnimation animation);
  void LayoutVisibleCells();
  void ApplyUpdates(std::vector<RowUpdate> updates);

  TableViewStyle style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> delegate_;
  double rowHeight_ = 44;
  TableViewCellSeparatorStyle separatorStyle_ = TableViewCellSeparatorStyle::SingleLine;
  std::shared_ptr<View> backgroundView_;
  bool loaded_ = false;
  std::vector<size_t> counts_;
  std::vector<SectionLayout> layout_;
  // Whether layout_ holds heights for counts_ (those not asked yet are
  // empty), and the width and delegate they were asked with; whether the
  // rows' tops and contentHeight_ follow from them.
  bool heightsKnown_ = false;
  bool placed_ = false;
  double heightsWidth_ = 0;
  bool heightsHadDelegate_ = false;
  double contentHeight_ = 0;
  std::map<IndexPath, std::shared_ptr<TableViewCell>> visible_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> pool_;
  std::optional<IndexPath> selected_;
  int updateDepth_ = 0;
  std::vector<RowUpdate> pending_;
  std::vector<RowUpdate> applied_;
  bool editing_ = false;
  bool layingOut_ = false;
};

}  // namespace oxplatform
