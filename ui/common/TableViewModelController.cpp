/*
 * Passes a list model's changes on to a table view, the row changes each inside their own begin
 * and end pair made by Update. The flag and the table pointer are tested first; a change that
 * fails the test is dropped, not queued. That is why switching the flag on has to reload the whole
 * table.
 */
#include "ui/common/TableViewModelController.h"

namespace oxgui {

// Defined here rather than in the header because only this file's methods instantiate it.
template <class Change>
void TableViewModelController::Update(Change change) {
  if (!m_shouldUpdateUI || !tableView) return;
  // Held through the update: the table may call back into this controller.
  const std::shared_ptr<oxplatform::TableView> table = tableView;
  table->beginUpdates();
  change(*table);
  table->endUpdates();
}

void TableViewModelController::elementAddedAtIndex(PLIndex index) {
  Update([index](oxplatform::TableView& table) {
    table.insertRowsAtIndexPaths({IndexPathWithPLindex(index)}, oxplatform::TableViewRowAnimation::Automatic);
  });
}

void TableViewModelController::elementRemovedAtIndex(PLIndex index) {
  Update([index](oxplatform::TableView& table) {
    table.deleteRowsAtIndexPaths({IndexPathWithPLindex(index)}, oxplatform::TableViewRowAnimation::Fade);
  });
}

void TableViewModelController::elementMovedFromIndex(PLIndex from, PLIndex to) {
  Update([from, to](oxplatform::TableView& table) {
    table.moveRowAtIndexPath(IndexPathWithPLindex(from), IndexPathWithPLindex(to));
  });
}

void TableViewModelController::elementReplacedAtIndex(PLIndex index) {
  Update([index](oxplatform::TableView& table) {
    table.reloadRowsAtIndexPaths({IndexPathWithPLindex(index)}, oxplatform::TableViewRowAnimation::Automatic);
  });
}

void TableViewModelController::reloadAll() {
  if (m_shouldUpdateUI && tableView) tableView->reloadData();
}

void TableViewModelController::setShouldUpdateUI(bool shouldUpdateUI) {
  // Stored before the test, so false stops here and true catches up: three inserts that came while
  // the flag was off appear through this one reload, without their row animations.
  m_shouldUpdateUI = shouldUpdateUI;
  if (m_shouldUpdateUI && tableView) tableView->reloadData();
}

std::size_t TableViewModelController::tableViewNumberOfRowsInSection(oxplatform::TableView&, std::size_t) { return 0; }

std::shared_ptr<oxplatform::TableViewCell> TableViewModelController::tableViewCellForRowAtIndexPath(
    oxplatform::TableView&, oxplatform::IndexPath) {
  // Goes with the row count of 0 above: a subclass that reports rows must override this too, or
  // its rows get null cells.
  return nullptr;
}

}  // namespace oxgui
