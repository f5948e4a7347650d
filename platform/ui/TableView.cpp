/*
 * Implements a scroll view whose offset is the origin of its bounds, and a table that keeps cells
 * only for the rows in view. Row counts are read from the data source and kept; heights are asked
 * when missing and kept in layout_, which Layout turns into row tops and a total height.
 * LayoutVisibleCells compares the rows in view with visible_, recycles the cells that left and
 * asks the source for the missing ones; scrolling, layout passes and reloads lead there. Row
 * updates are checked against the source's new counts before the table's own state changes.
 */
#include "platform/ui/TableView.h"

#include "platform/PlatformException.h"
#include "platform/ui/MainThreadOnly.h"

#include <algorithm>

namespace oxplatform {

// ScrollView

ScrollView::ScrollView(Rect frame) : View(frame) {}

Point ScrollView::contentOffset() const {
  OX_MAIN_THREAD_ONLY();
  return contentOffset_;
}

void ScrollView::setContentOffset(Point offset, bool) {
  OX_MAIN_THREAD_ONLY();
  contentOffset_ = offset;
  // Moving the bounds origin scrolls the subviews without touching their frames, which stay in
  // content coordinates. The hook comes last, so an override such as TableView's sees the new
  // bounds. The offset is taken as given, with no clamping to the content.
  setBoundsOrigin(offset);
  contentOffsetChanged();
}

EdgeInsets ScrollView::scrollIndicatorInsets() const {
  OX_MAIN_THREAD_ONLY();
  return scrollIndicatorInsets_;
}

void ScrollView::setScrollIndicatorInsets(EdgeInsets insets) {
  OX_MAIN_THREAD_ONLY();
  scrollIndicatorInsets_ = insets;
}

Size ScrollView::contentSize() const {
  OX_MAIN_THREAD_ONLY();
  return contentSize_;
}

void ScrollView::setContentSize(Size size) {
  OX_MAIN_THREAD_ONLY();
  contentSize_ = size;
}

EdgeInsets ScrollView::contentInset() const {
  OX_MAIN_THREAD_ONLY();
  return contentInset_;
}

void ScrollView::setContentInset(EdgeInsets inset) {
  OX_MAIN_THREAD_ONLY();
  // The old top decides whether the view was at rest: at offset -20 with a top inset of 20, a new
  // inset of 64 moves the offset to -64, while a view scrolled to 100 stays at 100.
  const EdgeInsets old = contentInset_;
  contentInset_ = inset;
  // The top inset is room above the content (under a bar that covers the
  // view's top): a view resting at the top of its content keeps resting
  // there, its first row shown below that room.
  if (inset.top != old.top && contentOffset_.y == -old.top) setContentOffset({contentOffset_.x, -inset.top});
}

bool ScrollView::isScrollEnabled() const {
  OX_MAIN_THREAD_ONLY();
  return scrollEnabled_;
}

void ScrollView::setScrollEnabled(bool enabled) {
  OX_MAIN_THREAD_ONLY();
  scrollEnabled_ = enabled;
}

// TableView

TableView::TableView(Rect frame, TableViewStyle style) : ScrollView(frame), style_(style) {}

TableViewStyle TableView::style() const {
  OX_MAIN_THREAD_ONLY();
  return style_;
}

std::shared_ptr<TableViewDataSource> TableView::dataSource() const {
  OX_MAIN_THREAD_ONLY();
  // The table holds its source and delegate weakly, so this is null once the owner has let the
  // source go.
  return dataSource_.lock();
}

void TableView::setDataSource(const std::shared_ptr<TableViewDataSource>& dataSource) {
  OX_MAIN_THREAD_ONLY();
  dataSource_ = dataSource;
  // The new source is not asked here; the next EnsureLoaded reads its counts.
  loaded_ = false;
  setNeedsLayout();
}

std::shared_ptr<TableViewDelegate> TableView::delegate() const {
  OX_MAIN_THREAD_ONLY();
  return delegate_.lock();
}

void TableView::setDelegate(const std::shared_ptr<TableViewDelegate>& delegate) {
  OX_MAIN_THREAD_ONLY();
  delegate_ = delegate;
  // The kept heights may be the old delegate's answers, so they are asked again at the next
  // Layout.
  ForgetHeights();
}

double TableView::rowHeight() const {
  OX_MAIN_THREAD_ONLY();
  return rowHeight_;
}

void TableView::setRowHeight(double height) {
  OX_MAIN_THREAD_ONLY();
  rowHeight_ = height;
  ForgetHeights();
}

TableViewCellSeparatorStyle TableView::separatorStyle() const {
  OX_MAIN_THREAD_ONLY();
  return separatorStyle_;
}

void TableView::setSeparatorStyle(TableViewCellSeparatorStyle style) {
  OX_MAIN_THREAD_ONLY();
  separatorStyle_ = style;
}

std::shared_ptr<View> TableView::backgroundView() const {
  OX_MAIN_THREAD_ONLY();
  return backgroundView_;
}

void TableView::setBackgroundView(std::shared_ptr<View> view) {
  OX_MAIN_THREAD_ONLY();
  if (backgroundView_) backgroundView_->removeFromSuperview();
  backgroundView_ = std::move(view);
  if (backgroundView_) {
    backgroundView_->setFrame(bounds());
    // Index 0 keeps the background behind the cells.
    insertSubviewAtIndex(backgroundView_, 0);
  }
}

// Asks the source without storing the answer, so ApplyUpdates can hold the new counts against
// counts_. Without a source the table has no sections.
std::vector<size_t> TableView::CountsFromSource() {
  std::vector<size_t> counts;
  const auto source = dataSource_.lock();
  if (!source) return counts;
  const size_t sections = source->numberOfSectionsInTableView(*this);
  for (size_t s = 0; s < sections; ++s) counts.push_back(source->tableViewNumberOfRowsInSection(*this, s));
  return counts;
}

void TableView::ReadCounts() {
  counts_ = CountsFromSource();
  ForgetHeights();
}

void TableView::EnsureLoaded() {
  if (loaded_) return;
  // Set before the source is asked: a source that calls numberOfRowsInSection from its own
  // callback then gets the counts held so far instead of starting another read without end.
  loaded_ = true;
  ReadCounts();
}

double TableView::RowHeight(IndexPath indexPath) {
  if (const auto d = delegate_.lock()) {
    const double height = d->tableViewHeightForRowAtIndexPath(*this, indexPath);
    // A negative answer means the delegate leaves the height to rowHeight_; 0 is a real height and
    // is kept.
    if (height >= 0) return height;
  }
  return rowHeight_;
}

// A title gives 28 in either style; without one, a grouped table still leaves a gap of 18 and a
// plain table leaves none.
double TableView::HeaderHeight(size_t section) {
  if (const auto source = dataSource_.lock(); source && source->tableViewTitleForHeaderInSection(*this, section)) {
    return 28;
  }
  return style_ == TableViewStyle::Grouped ? 18 : 0;
}

void TableView::reloadData() {
  OX_MAIN_THREAD_ONLY();
  // The source's and delegate's callbacks below may drop the last outside reference to the table;
  // this one keeps it alive until the method returns.
  const std::shared_ptr<TableView> keep = SharedAs<TableView>();
  // The keys of visible_ name rows of the old data, so the cells go back to the pool before new
  // counts are read and can be reused by the layout at the end.
  RecycleAll();
  loaded_ = true;
  ReadCounts();
  selected_.reset();
  LayoutVisibleCells();
}

size_t TableView::numberOfSections() {
  OX_MAIN_THREAD_ONLY();
  EnsureLoaded();
  return counts_.size();
}

size_t TableView::numberOfRowsInSection(size_t section) {
  OX_MAIN_THREAD_ONLY();
  EnsureLoaded();
  return section < counts_.size() ? counts_[section] : 0;
}

// Two flags are kept apart: heightsKnown_ covers the stored heights, placed_ the tops and the
// total worked out from them. MoveHeights clears only placed_ when it can keep heights, so rows
// are placed again without asking for each height.
void TableView::ForgetHeights() {
  heightsKnown_ = false;
  placed_ = false;
}

// Returns the content height, doing only the work that is out of date. A header of 28 and rows of
// 44 and 60 give tops of 28 and 72 and a content height of 132. Callers that read layout_ call
// this first, since tops and ordered are filled in here.
double TableView::Layout() {
  EnsureLoaded();
  const double width = bounds().width;
  const bool hasDelegate = !delegate_.expired();
  // Heights may depend on the table's width, and a weakly held delegate can vanish without
  // setDelegate being called; either change makes the kept heights stale.
  if (heightsKnown_ && (width != heightsWidth_ || hasDelegate != heightsHadDelegate_)) ForgetHeights();
  if (!heightsKnown_) {
    layout_.assign(counts_.size(), {});
    // An empty optional marks a height not yet asked, as opposed to a height of 0.
    for (size_t s = 0; s < counts_.size(); ++s) layout_[s].heights.assign(counts_[s], std::nullopt);
    heightsKnown_ = true;
    heightsWidth_ = width;
    heightsHadDelegate_ = hasDelegate;
    placed_ = false;
  }
  if (placed_) return contentHeight_;
  double y = 0;
  for (size_t s = 0; s < layout_.size(); ++s) {
    SectionLayout& section = layout_[s];
    if (!section.header) section.header = HeaderHeight(s);
    y += *section.header;
    section.tops.resize(section.heights.size());
    section.ordered = true;
    for (size_t r = 0; r < section.heights.size(); ++r) {
      // Only missing heights are asked: after one row is inserted among 1000 known ones, this is
      // one call.
      if (!section.heights[r]) section.heights[r] = RowHeight({s, r});
      section.tops[r] = y;
      y += *section.heights[r];
      // A negative height, possible when rowHeight_ itself is negative, puts a row's bottom above
      // its top. Bottoms then no longer grow from row to row, and LayoutVisibleCells must not
      // search by halving.
      if (*section.heights[r] < 0) section.ordered = false;
    }
  }
  contentHeight_ = y;
  placed_ = true;
  return contentHeight_;
}

// Carries known heights over to the rows' new places. Needs counts_ to be the new counts already,
// layout_ still the old one, and the updates checked by ApplyUpdates, because the indexes are used
// here unchecked. Example: heights 10, 20, 30, 40 with row 1 deleted and a row inserted at 0
// become unknown, 10, 30, 40, so one height is asked.
void TableView::MoveHeights(const std::vector<RowUpdate>& updates, const std::vector<size_t>& before) {
  if (!heightsKnown_) return;
  placed_ = false;
  // Each section's old rows that leave their place (deleted or moved away)
  // or are asked again (reloaded), and its new places that inserted and
  // moved rows take; the old rows that stay fill the other new places in
  // their order.
  std::vector<std::vector<char>> gone(before.size()), reloaded(before.size()), taken(counts_.size());
  for (size_t s = 0; s < before.size(); ++s) {
    gone[s].assign(before[s], 0);
    reloaded[s].assign(before[s], 0);
    taken[s].assign(counts_[s], 0);
  }
  // Deletes, reloads and the start of a move name rows as they were before the update; inserts and
  // the end of a move name rows as they are after it. Hence the arrays of two different sizes.
  for (const RowUpdate& u : updates) {
    switch (u.kind) {
      case RowUpdate::Kind::Insert:
        taken[u.indexPath.section][u.indexPath.row] = 1;
        break;
      case RowUpdate::Kind::Delete:
        gone[u.indexPath.section][u.indexPath.row] = 1;
        break;
      case RowUpdate::Kind::Reload:
        reloaded[u.indexPath.section][u.indexPath.row] = 1;
        break;
      case RowUpdate::Kind::Move:
        gone[u.indexPath.section][u.indexPath.row] = 1;
        taken[u.toIndexPath.section][u.toIndexPath.row] = 1;
        break;
    }
  }
  std::vector<SectionLayout> next(counts_.size());
  for (size_t s = 0; s < counts_.size(); ++s) {
    // Row updates leave the header height known, so the source is not asked for the title again to
    // measure it.
    next[s].header = layout_[s].header;
    next[s].heights.assign(counts_[s], std::nullopt);
    size_t to = 0;
    for (size_t r = 0; r < before[s]; ++r) {
      if (gone[s][r]) continue;
      while (to < counts_[s] && taken[s][to]) ++to;
      // A row named twice (deleted twice, or moved away twice) leaves the
      // places unmatched: every height is asked again.
      if (to == counts_[s]) return ForgetHeights();
      // A reloaded row keeps its place but not its height, which stays empty for Layout to ask.
      if (!reloaded[s][r]) next[s].heights[to] = layout_[s].heights[r];
      ++to;
    }
    while (to < counts_[s] && taken[s][to]) ++to;
    // Places left over come from a place named twice: two inserts at 0 into a section of one row
    // count as two, but mark one place, so one of the three new places stays unfilled.
    if (to != counts_[s]) return ForgetHeights();
  }
  // The new entries have no tops yet; placed_ is false, so the next Layout fills them in.
  layout_ = std::move(next);
}

Rect TableView::rectForRowAtIndexPath(IndexPath indexPath) {
  OX_MAIN_THREAD_ONLY();
  Layout();
  // A row that does not exist gives an empty rectangle at the origin rather than an error.
  if (indexPath.section >= layout_.size() || indexPath.row >= layout_[indexPath.section].heights.size()) return {};
  const SectionLayout& section = layout_[indexPath.section];
  return {0, section.tops[indexPath.row], bounds().width, *section.heights[indexPath.row]};
}

void TableView::Recycle(const std::shared_ptr<TableViewCell>& cell) {
  cell->removeFromSuperview();
  cell->setSelected(false);
  // The cell is reset before it enters the pool, so one taken out later carries no selection from
  // its old row. A cell without a reuse identifier could not be asked for by name and is released
  // instead.
  cell->prepareForReuse();
  if (!cell->reuseIdentifier().empty()) pool_[cell->reuseIdentifier()].push_back(cell);
}

void TableView::RecycleAll() {
  // The map is emptied before the cells are recycled, because prepareForReuse runs the cell's own
  // code, which may call back into the table; the loop then walks a map nobody else changes.
  auto visible = std::move(visible_);
  visible_.clear();
  for (auto& [indexPath, cell] : visible) Recycle(cell);
}

void TableView::LayoutVisibleCells() {
  // The source and delegate called below may scroll the table or ask for its visible cells, which
  // leads back here; the inner call returns at once and the outer pass goes on.
  if (layingOut_) return;
  layingOut_ = true;
  // Clears the flag on every way out, including the exception for a missing cell; otherwise the
  // table would not lay out again.
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{layingOut_};
  const double contentHeight = Layout();
  const auto source = dataSource_.lock();
  const Rect view = bounds();
  // The rows that should have a cell after this pass, in content coordinates. A view with no
  // height wants none, so its cells are recycled.
  std::map<IndexPath, Rect> wanted;
  for (size_t s = 0; view.height > 0 && s < layout_.size(); ++s) {
    const SectionLayout& section = layout_[s];
    const auto bottom = [&section](size_t r) { return section.tops[r] + *section.heights[r]; };
    // Where the rows' bottoms only grow, the first row in view is found by
    // halving, and the first row below the view ends the walk.
    const bool ordered = section.ordered;
    size_t r = 0;
    // Finds the first row whose bottom lies below the view's top. With rows 44 high, no header and
    // a view from 100 to 500, the bottoms 44, 88, 132 make it row 2; the walk then stops at row
    // 12, whose top is 528.
    if (ordered) {
      size_t lo = 0, hi = section.heights.size();
      while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (bottom(mid) > view.y) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      r = lo;
    }
    for (; r < section.heights.size(); ++r) {
      const double y = section.tops[r];
      if (ordered && y >= view.maxY()) break;
      // Both comparisons are strict, so a row that merely touches the view's edge gets no cell.
      // The test is repeated in full for sections that are not ordered, where the walk covers each
      // row.
      if (bottom(r) > view.y && y < view.maxY()) wanted[{s, r}] = Rect{0, y, view.width, *section.heights[r]};
    }
  }
  setContentSize({view.width, contentHeight});
  // Cells that left the view are recycled before the source is asked for new ones, so it can
  // dequeue them for the rows coming in.
  for (auto it = visible_.begin(); it != visible_.end();) {
    if (wanted.count(it->first)) {
      ++it;
      continue;
    }
    // Holds the cell while its map entry, perhaps the last other reference, is erased.
    const auto cell = it->second;
    it = visible_.erase(it);
    Recycle(cell);
  }
  for (const auto& [indexPath, rect] : wanted) {
    auto found = visible_.find(indexPath);
    std::shared_ptr<TableViewCell> cell = found == visible_.end() ? nullptr : found->second;
    if (!cell) {
      // Without a source no cell can be made; the rows that already have one earlier in the order
      // are still placed.
      if (!source) break;
      cell = source->tableViewCellForRowAtIndexPath(*this, indexPath);
      if (!cell) {
        throw PlatformException(kInternalInconsistencyException,
                                "the table's data source gave no cell for section " +
                                    std::to_string(indexPath.section) + " row " + std::to_string(indexPath.row));
      }
      visible_[indexPath] = cell;
      addSubview(cell);
    }
    cell->setFrame(rect);
    // Set on each pass, not only for new cells: a cell from the pool had its selection cleared,
    // and the selection may have changed since a kept cell was last placed.
    cell->setSelected(selected_ == indexPath);
    cell->setEditing(editing_);
  }
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath indexPath) {
  OX_MAIN_THREAD_ONLY();
  // Brings visible_ up to the current offset first. The answer is null for a row outside the view
  // as well as for one that does not exist.
  LayoutVisibleCells();
  const auto it = visible_.find(indexPath);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() {
  OX_MAIN_THREAD_ONLY();
  LayoutVisibleCells();
  std::vector<std::shared_ptr<TableViewCell>> cells;
  for (const auto& [indexPath, cell] : visible_) cells.push_back(cell);
  return cells;
}

// Compares addresses and runs no layout, so a cell that has been recycled gives nothing.
std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
  OX_MAIN_THREAD_ONLY();
  for (const auto& [indexPath, shown] : visible_) {
    if (shown.get() == &cell) return indexPath;
  }
  return std::nullopt;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() {
  OX_MAIN_THREAD_ONLY();
  LayoutVisibleCells();
  std::vector<IndexPath> paths;
  for (const auto& [indexPath, cell] : visible_) paths.push_back(indexPath);
  return paths;
}

void TableView::scrollToRowAtIndexPath(IndexPath indexPath, TableViewScrollPosition position, bool animated) {
  OX_MAIN_THREAD_ONLY();
  const Rect row = rectForRowAtIndexPath(indexPath);
  // The part of the view the insets leave visible.
  const EdgeInsets inset = contentInset();
  const Rect bounds = this->bounds();
  // The height is held at 0 when the insets together are larger than the view.
  const Rect view{bounds.x, bounds.y + inset.top, bounds.width, std::max(0.0, bounds.height - inset.top - inset.bottom)};
  double y = view.y;
  switch (position) {
    case TableViewScrollPosition::Top:
      y = row.y;
      break;
    case TableViewScrollPosition::Middle:
      y = row.midY() - view.height / 2;
      break;
    case TableViewScrollPosition::Bottom:
      y = row.maxY() - view.height;
      break;
    // Scrolls only as far as needed, and leaves y at the current position for a row already in
    // view.
    case TableViewScrollPosition::None:
      if (row.y < view.y) y = row.y;
      if (row.maxY() > view.maxY()) y = row.maxY() - view.height;
      break;
  }
  // y so far is the top of the part left free by the insets; the offset lies one top inset above
  // it. For a view 400 high with a top inset of 20, the free part is 380; a row from 440 to 484
  // placed at the bottom gives 104, and the offset is 84, so the view ends at 484.
  y -= inset.top;
  // Never above the content's top, which rests below the top inset.
  setContentOffset({contentOffset().x, std::max(-contentInset().top, y)}, animated);
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
  OX_MAIN_THREAD_ONLY();
  auto& cells = pool_[identifier];
  if (cells.empty()) return nullptr;
  // The cell recycled last is handed out first, and leaves the pool so that it cannot serve two
  // rows.
  auto cell = cells.back();
  cells.pop_back();
  return cell;
}

void TableView::beginUpdates() {
  OX_MAIN_THREAD_ONLY();
  // The counts must be read before the caller changes its data; read later, they would already
  // hold the changes, and the check in ApplyUpdates would find the updates did not add up.
  EnsureLoaded();
  ++updateDepth_;
}

void TableView::endUpdates() {
  OX_MAIN_THREAD_ONLY();
  if (updateDepth_ == 0) return;
  // Nested pairs count as one batch: only the outermost end applies what was queued.
  if (--updateDepth_ > 0) return;
  std::vector<RowUpdate> updates;
  // The queue is emptied before the updates are applied, so a batch refused with an exception does
  // not return with the next one.
  updates.swap(pending_);
  ApplyUpdates(std::move(updates));
}

void TableView::QueueRowUpdates(RowUpdate::Kind kind, const std::vector<IndexPath>& indexPaths,
                                TableViewRowAnimation animation) {
  OX_MAIN_THREAD_ONLY();
  std::vector<RowUpdate> updates;
  for (const IndexPath& p : indexPaths) updates.push_back({kind, p, {}, animation});
  // Outside a begin and end pair the updates form a batch of their own, so the source's data must
  // already match them when this is called.
  if (updateDepth_ > 0) {
    pending_.insert(pending_.end(), updates.begin(), updates.end());
  } else {
    ApplyUpdates(std::move(updates));
  }
}

void TableView::insertRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation) {
  QueueRowUpdates(RowUpdate::Kind::Insert, indexPaths, animation);
}

void TableView::deleteRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation) {
  QueueRowUpdates(RowUpdate::Kind::Delete, indexPaths, animation);
}

void TableView::reloadRowsAtIndexPaths(const std::vector<IndexPath>& indexPaths, TableViewRowAnimation animation) {
  QueueRowUpdates(RowUpdate::Kind::Reload, indexPaths, animation);
}

void TableView::moveRowAtIndexPath(IndexPath from, IndexPath to) {
  OX_MAIN_THREAD_ONLY();
  RowUpdate update{RowUpdate::Kind::Move, from, to, TableViewRowAnimation::Automatic};
  if (updateDepth_ > 0) {
    pending_.push_back(update);
  } else {
    ApplyUpdates({update});
  }
}

// Checks a whole batch against the source's new counts, then takes it over. Throws
// PlatformException when a row does not exist or the numbers do not add up.
void TableView::ApplyUpdates(std::vector<RowUpdate> updates) {
  if (updates.empty()) return;
  const std::shared_ptr<TableView> keep = SharedAs<TableView>();
  EnsureLoaded();
  const std::vector<size_t> before = counts_;
  const std::vector<size_t> after = CountsFromSource();
  const auto fail = [](const std::string& reason) {
    throw PlatformException(kInternalInconsistencyException, "invalid table update: " + reason);
  };
  // Row updates cannot add or remove sections; the per-section arrays below rely on both counts
  // being equal.
  if (after.size() != before.size()) {
    fail("the data source answers " + std::to_string(after.size()) + " sections where the table has " +
         std::to_string(before.size()));
  }
  const auto where = [](IndexPath p) {
    return "section " + std::to_string(p.section) + " row " + std::to_string(p.row);
  };
  std::vector<long long> inserted(before.size()), deleted(before.size()), movedIn(before.size()),
      movedOut(before.size());
  for (const RowUpdate& u : updates) {
    // Whether the path named a row before the update. Inserts and move targets are checked against
    // the new counts instead.
    const bool oldValid = u.indexPath.section < before.size() && u.indexPath.row < before[u.indexPath.section];
    switch (u.kind) {
      case RowUpdate::Kind::Insert:
        if (u.indexPath.section >= after.size() || u.indexPath.row >= after[u.indexPath.section]) {
          fail("an insert at " + where(u.indexPath) + ", which the data source does not have");
        }
        ++inserted[u.indexPath.section];
        break;
      case RowUpdate::Kind::Delete:
        if (!oldValid) fail("a delete at " + where(u.indexPath) + ", which the table does not have");
        ++deleted[u.indexPath.section];
        break;
      case RowUpdate::Kind::Reload:
        if (!oldValid) fail("a reload at " + where(u.indexPath) + ", which the table does not have");
        break;
      case RowUpdate::Kind::Move:
        if (!oldValid) fail("a move from " + where(u.indexPath) + ", which the table does not have");
        if (u.toIndexPath.section >= after.size() || u.toIndexPath.row >= after[u.toIndexPath.section]) {
          fail("a move to " + where(u.toIndexPath) + ", which the data source does not have");
        }
        ++movedOut[u.indexPath.section];
        ++movedIn[u.toIndexPath.section];
        break;
    }
  }
  // A section of 5 rows with 2 deleted and 1 inserted must now have 4 in the source. A move within
  // one section adds 1 to both sides and cancels out; reloads do not count.
  for (size_t s = 0; s < before.size(); ++s) {
    const long long expected =
        static_cast<long long>(before[s]) + inserted[s] - deleted[s] + movedIn[s] - movedOut[s];
    if (static_cast<long long>(after[s]) != expected) {
      fail("section " + std::to_string(s) + " has " + std::to_string(after[s]) + " rows in the data source, but " +
           std::to_string(before[s]) + " before the update with " + std::to_string(inserted[s]) + " inserted, " +
           std::to_string(deleted[s]) + " deleted, " + std::to_string(movedIn[s]) + " moved in and " +
           std::to_string(movedOut[s]) + " moved out");
    }
  }
  // Reached only when every check has passed, so a refused batch leaves the table's counts,
  // heights, selection and cells as they were before the checks. MoveHeights reads counts_ as the
  // new counts and therefore follows.
  counts_ = after;
  MoveHeights(updates, before);
  for (const RowUpdate& u : updates) {
    if (u.kind == RowUpdate::Kind::Delete && selected_ == u.indexPath) selected_.reset();
  }
  // A selection beyond the end of its shortened section would name no row.
  if (selected_ && (selected_->section >= counts_.size() || selected_->row >= counts_[selected_->section])) {
    selected_.reset();
  }
  applied_.insert(applied_.end(), updates.begin(), updates.end());
  // The same index path may now stand for another row, so no cell is kept in place; the layout
  // asks the source for each row in view.
  RecycleAll();
  LayoutVisibleCells();
}

const std::vector<TableView::RowUpdate>& TableView::appliedRowUpdates() const {
  OX_MAIN_THREAD_ONLY();
  return applied_;
}

void TableView::selectRowAtIndexPath(std::optional<IndexPath> indexPath, bool, TableViewScrollPosition position) {
  OX_MAIN_THREAD_ONLY();
  if (selected_) {
    // Only a row in view has a cell to unmark; for others, the next layout sets the state from
    // selected_.
    if (auto it = visible_.find(*selected_); it != visible_.end()) it->second->setSelected(false);
  }
  // Stored before scrolling, so that cells made during the scroll are marked as they are placed.
  // The delegate is not told of a selection made in code.
  selected_ = indexPath;
  if (!indexPath) return;
  if (position != TableViewScrollPosition::None) scrollToRowAtIndexPath(*indexPath, position, false);
  if (auto it = visible_.find(*indexPath); it != visible_.end()) it->second->setSelected(true);
}

void TableView::deselectRowAtIndexPath(IndexPath indexPath, bool) {
  OX_MAIN_THREAD_ONLY();
  // Deselecting a row other than the selected one leaves the selection alone.
  if (selected_ != indexPath) return;
  selected_.reset();
  if (auto it = visible_.find(indexPath); it != visible_.end()) it->second->setSelected(false);
}

std::optional<IndexPath> TableView::indexPathForSelectedRow() const {
  OX_MAIN_THREAD_ONLY();
  return selected_;
}

// Acts as a user's tap and is the path that tells the delegate about selection. False, with
// nothing changed, for a table that is hidden or takes no interaction, or for a row that does not
// exist.
bool TableView::tapRowAtIndexPath(IndexPath indexPath) {
  OX_MAIN_THREAD_ONLY();
  if (isHidden() || !isUserInteractionEnabled()) return false;
  EnsureLoaded();
  if (indexPath.section >= counts_.size() || indexPath.row >= counts_[indexPath.section]) return false;
  const std::shared_ptr<TableView> keep = SharedAs<TableView>();
  // Brings the row into view if it is not there, so that it has a cell before the delegate is
  // called.
  scrollToRowAtIndexPath(indexPath, TableViewScrollPosition::None, false);
  LayoutVisibleCells();
  const auto d = delegate_.lock();
  if (selected_ && *selected_ != indexPath) {
    // Copied, because deselectRowAtIndexPath empties selected_ and the delegate is told the path
    // afterwards.
    const IndexPath previous = *selected_;
    deselectRowAtIndexPath(previous, false);
    if (d) d->tableViewDidDeselectRowAtIndexPath(*this, previous);
  }
  selectRowAtIndexPath(indexPath, false, TableViewScrollPosition::None);
  // Also called when the row was already selected; in that case no deselect call comes before it.
  if (d) d->tableViewDidSelectRowAtIndexPath(*this, indexPath);
  return true;
}

bool TableView::isEditing() const {
  OX_MAIN_THREAD_ONLY();
  return editing_;
}

void TableView::setEditing(bool editing, bool animated) {
  OX_MAIN_THREAD_ONLY();
  editing_ = editing;
  // Only cells in view are told here; those made later take editing_ in LayoutVisibleCells.
  for (const auto& [indexPath, cell] : visible_) cell->setEditing(editing, animated);
}

TableViewCellEditingStyle TableView::editingStyleForRowAtIndexPath(IndexPath indexPath) {
  OX_MAIN_THREAD_ONLY();
  EnsureLoaded();
  if (indexPath.section >= counts_.size() || indexPath.row >= counts_[indexPath.section]) {
    return TableViewCellEditingStyle::None;
  }
  const auto source = dataSource_.lock();
  // The source has the first word: if it refuses editing, the delegate is not asked. With its
  // consent and no delegate, the row can be deleted.
  if (!source || !source->tableViewCanEditRowAtIndexPath(*this, indexPath)) return TableViewCellEditingStyle::None;
  const auto d = delegate_.lock();
  return d ? d->tableViewEditingStyleForRowAtIndexPath(*this, indexPath) : TableViewCellEditingStyle::Delete;
}

bool TableView::swipeToDeleteRowAtIndexPath(IndexPath indexPath) {
  OX_MAIN_THREAD_ONLY();
  if (isHidden() || !isUserInteractionEnabled()) return false;
  if (editingStyleForRowAtIndexPath(indexPath) != TableViewCellEditingStyle::Delete) return false;
  const auto source = dataSource_.lock();
  if (!source) return false;
  const std::shared_ptr<TableView> keep = SharedAs<TableView>();
  scrollToRowAtIndexPath(indexPath, TableViewScrollPosition::None, false);
  LayoutVisibleCells();
  // The table only reports the wish to delete: the row stays until the source changes its data and
  // sends a row update or a reload.
  source->tableViewCommitEditingStyle(*this, TableViewCellEditingStyle::Delete, indexPath);
  return true;
}

void TableView::layoutSubviews() {
  OX_MAIN_THREAD_ONLY();
  // The bounds origin is the content offset, so this frame lays the background under the part in
  // view.
  if (backgroundView_) backgroundView_->setFrame(bounds());
  LayoutVisibleCells();
}

void TableView::contentOffsetChanged() { LayoutVisibleCells(); }

// Uses the counts as held and does not ask the source, so a dump runs no application callbacks. A
// plain table with sections of 3 and 5 rows and row 1 of section 0 selected gives " style=plain
// rows=[3,5] selected=0.1".
std::string TableView::dumpDetails() const {
  std::string details = std::string(" style=") + (style_ == TableViewStyle::Grouped ? "grouped" : "plain") + " rows=[";
  for (size_t s = 0; s < counts_.size(); ++s) details += (s ? "," : "") + std::to_string(counts_[s]);
  details += "]";
  if (selected_) {
    details += " selected=" + std::to_string(selected_->section) + "." + std::to_string(selected_->row);
  }
  return details;
}

}  // namespace oxplatform
