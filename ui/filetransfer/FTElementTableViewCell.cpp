#include "ui/filetransfer/FTElementTableViewCell.h"

#include <utility>

#include "core/runtime/NSStringTranslation.h"
#include "platform/Geometry.h"
#include "platform/Image.h"
#include "platform/ui/Label.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/filetransfer/FTFileSize.h"
#include "ui/filetransfer/FTFiletransferIcons.h"

namespace oxgui {

FTElementTableViewCell::FTElementTableViewCell(std::string reuseIdentifier)
    : oxplatform::TableViewCell(oxplatform::TableViewCellStyle::Subtitle, std::move(reuseIdentifier)),
      m_accessoryButton(oxplatform::Button::buttonWithType(oxplatform::ButtonType::Custom)) {
  m_accessoryButton->setFrame(oxplatform::Rect{0, 0, 32, 32});
  setAccessoryView(m_accessoryButton);
}

void FTElementTableViewCell::setViewModel(std::shared_ptr<FTElementViewModel> viewModel) {
  m_viewModel = std::move(viewModel);
  bindWithViewModel();
}

void FTElementTableViewCell::bindWithViewModel() {
  if (!m_actionAdded) {
    // The cell is shared by now; the button it holds keeps it only weakly.
    std::weak_ptr<FTElementTableViewCell> weak =
        std::static_pointer_cast<FTElementTableViewCell>(shared_from_this());
    m_accessoryButton->addAction(
        [weak](oxplatform::Control& sender) {
          if (const auto cell = weak.lock()) cell->didTouchClipboardButton(sender);
        },
        oxplatform::ControlEvent::kTouchUpInside);
    m_actionAdded = true;
  }
  m_kvo.removeObserver();
  if (!m_viewModel) return;
  const FTElementViewModel& model = *m_viewModel;
  fileNameTitleLabel()->setText(oxplatform::PlatformString::StringWithUtf8(model.fileName()));
  fileImageView()->setImage(FTFiletransferIcons::imageFromFileType(model.fileType(), model.fileName()));
  switch (model.fileType()) {
    case FTElement::kFolder:
    case FTElement::kSpecialFolder:
    case FTElement::kAlbum:
      fileDetailLabel()->setText(oxhelper::TLC("IDS_FT_STRING_FOLDER"));
      break;
    case FTElement::kDrive:
      fileDetailLabel()->setText(oxhelper::TLC("IDS_FT_EXPLORER_DRIVE"));
      break;
    default:
      fileDetailLabel()->setText(FTFileSize::readableFileSizeStringForBytes(model.fileSize()));
      break;
  }
  std::weak_ptr<FTElementTableViewCell> weak = std::static_pointer_cast<FTElementTableViewCell>(shared_from_this());
  const auto update = [weak](FTElementViewModel&) {
    if (const auto cell = weak.lock()) cell->updateClipboardState();
  };
  m_kvo.observe<FTElementViewModel>(m_viewModel, FTElementViewModel::kIsFileInClipboardKey, update);
  m_kvo.observe<FTElementViewModel>(m_viewModel, FTElementViewModel::kShowClipboardButtonKey, update);
}

void FTElementTableViewCell::setEditing(bool editing, bool animated) {
  oxplatform::TableViewCell::setEditing(editing, animated);
  applyEditing(editing);
}

void FTElementTableViewCell::layoutSubviews() {
  oxplatform::TableViewCell::layoutSubviews();
  if (isEditing() != m_shownEditing) applyEditing(isEditing());
}

void FTElementTableViewCell::applyEditing(bool editing) {
  m_shownEditing = editing;
  if (editing) {
    m_accessoryButton->setHidden(false);
    m_accessoryButton->setImage(oxplatform::Image::imageNamed(kRenameImage), oxplatform::ControlState::kNormal);
  } else {
    updateClipboardState();
  }
}

void FTElementTableViewCell::updateClipboardState() {
  if (isEditing()) return;
  const bool shown = m_viewModel && m_viewModel->showClipboardButton();
  m_accessoryButton->setHidden(!shown);
  const bool marked = m_viewModel && m_viewModel->isFileInClipboard();
  m_accessoryButton->setImage(oxplatform::Image::imageNamed(marked ? kSelectedImage : kDeselectedImage),
                              oxplatform::ControlState::kNormal);
}

void FTElementTableViewCell::didTouchClipboardButton(oxplatform::Control&) {
  if (isEditing()) {
    if (const auto shown = delegate()) shown->showRenameDialog(*this);
    return;
  }
  if (!m_viewModel) return;
  // The model stays while its own call runs.
  const std::shared_ptr<FTElementViewModel> model = m_viewModel;
  if (model->isFileInClipboard()) {
    model->removeFileFromClipboard();
  } else {
    model->addFileToClipboard();
  }
  updateClipboardState();
}

}  // namespace oxgui
