#pragma once
// A view controller that keeps its table view in step with a list model:
// the model reports single-element changes (TableViewModelDelegate) and each
// becomes the matching animated row change, as one table update. While
// shouldUpdateUI is false every change is dropped; turning it on again (or
// keeping it on) reloads the table, so that it shows the model's state. A
// subclass supplies the rows; the base reports an empty table.
//
// Main thread only (the model calls on the main thread).

#include <cstddef>
#include <memory>

#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"
#include "ui/support/PLIndex.h"

namespace oxgui {

// What a list model tells its screen, element by element (row, section).
class TableViewModelDelegate {
 public:
  virtual ~TableViewModelDelegate() = default;
  virtual void elementAddedAtIndex(PLIndex index) = 0;
  virtual void elementRemovedAtIndex(PLIndex index) = 0;
  virtual void elementMovedFromIndex(PLIndex from, PLIndex to) = 0;
  virtual void elementReplacedAtIndex(PLIndex index) = 0;
  virtual void reloadAll() = 0;
  virtual void setShouldUpdateUI(bool shouldUpdateUI) = 0;
};

class TableViewModelController : public oxplatform::ViewController,
                                 public TableViewModelDelegate,
                                 public oxplatform::TableViewDataSource,
                                 public oxplatform::TableViewDelegate {
 public:
  using ViewController::ViewController;

  std::shared_ptr<oxplatform::TableView> tableView;
  bool shouldUpdateUI() const { return m_shouldUpdateUI; }

  // Insert, automatic animation.
  void elementAddedAtIndex(PLIndex index) override;
  // Delete, fade animation.
  void elementRemovedAtIndex(PLIndex index) override;
  void elementMovedFromIndex(PLIndex from, PLIndex to) override;
  // Reload, automatic animation.
  void elementReplacedAtIndex(PLIndex index) override;
  void reloadAll() override;
  // Stores the flag; when it is (or stays) on, reloads the table.
  void setShouldUpdateUI(bool shouldUpdateUI) override;

  // The base's table is empty.
  std::size_t tableViewNumberOfRowsInSection(oxplatform::TableView& table, std::size_t section) override;
  std::shared_ptr<oxplatform::TableViewCell> tableViewCellForRowAtIndexPath(oxplatform::TableView& table,
                                                                          oxplatform::IndexPath indexPath) override;

 private:
  // One table update around the change, when updates are on and there is a table.
  template <class Change>
  void Update(Change change);

  bool m_shouldUpdateUI = true;
};

}  // namespace oxgui
