#pragma once
// The row of one element in the file lists: its name, its icon, a detail
// line (folder, drive or the size) and one accessory button. Outside edit
// mode the button marks or unmarks the element in the file clipboard and
// shows "selected" or "deselected"; the row model says whether it is shown.
// In edit mode it shows "rename" and asks the delegate for the rename
// dialog. A reused cell bound to another model ends the old model's
// observations first. Made shared (the button's action and the
// observations hold the cell weakly). Main thread.
#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/TableViewCell.h"
#include "ui/filetransfer/FTElementViewModel.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxgui {

class FTElementTableViewCell;

class FTElementTableViewCellDelegate {
 public:
  virtual ~FTElementTableViewCellDelegate() = default;
  virtual void showRenameDialog(FTElementTableViewCell& cell) = 0;
};

class FTElementTableViewCell : public oxplatform::TableViewCell {
 public:
  static constexpr char kSelectedImage[] = "selected";
  static constexpr char kDeselectedImage[] = "deselected";
  static constexpr char kRenameImage[] = "rename";

  explicit FTElementTableViewCell(std::string reuseIdentifier);

  const std::shared_ptr<FTElementViewModel>& viewModel() const { return m_viewModel; }
  // Stores the model, then binds the cell to it.
  void setViewModel(std::shared_ptr<FTElementViewModel> viewModel);
  void bindWithViewModel();

  std::shared_ptr<FTElementTableViewCellDelegate> delegate() const { return m_delegate.lock(); }
  void setDelegate(const std::shared_ptr<FTElementTableViewCellDelegate>& delegate) { m_delegate = delegate; }

  std::shared_ptr<oxplatform::Label> fileNameTitleLabel() const { return textLabel(); }
  std::shared_ptr<oxplatform::Label> fileDetailLabel() const { return detailTextLabel(); }
  std::shared_ptr<oxplatform::ImageView> fileImageView() const { return imageView(); }
  const std::shared_ptr<oxplatform::Button>& accessoryButton() const { return m_accessoryButton; }

  // Entering edit mode shows the button with "rename"; leaving it runs
  // updateClipboardState. The table sets the base's flag directly: the next
  // layout pass catches up with it.
  void setEditing(bool editing, bool animated = false);
  void layoutSubviews() override;

  void updateClipboardState();
  void didTouchClipboardButton(oxplatform::Control& sender);

 private:
  void applyEditing(bool editing);

  std::shared_ptr<FTElementViewModel> m_viewModel;
  std::weak_ptr<FTElementTableViewCellDelegate> m_delegate;
  std::shared_ptr<oxplatform::Button> m_accessoryButton;
  bool m_actionAdded = false;
  // The edit mode the button shows.
  bool m_shownEditing = false;
  // Last: its observations end before the members above go.
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
