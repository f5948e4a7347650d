#include "ui/filetransfer/FTElementViewModel.h"

#include <utility>

namespace oxgui {

FTElementViewModel::FTElementViewModel(std::shared_ptr<FTElement> file, std::shared_ptr<FTClipboard> clipboard)
    : m_file(std::move(file)),
      m_clipboard(std::move(clipboard)),
      m_fileName(m_file ? m_file->fileName() : std::string()),
      m_fileType(m_file ? m_file->fileType() : FTElement::kFile),
      m_fileSize(m_file ? m_file->size() : 0) {
  m_kvo.observe(m_clipboard, FTClipboard::kItemCountKey, [this](FTClipboard&) { updateClipboardState(); });
  m_kvo.observe(m_clipboard, FTClipboard::kModeKey, [this](FTClipboard&) { updateClipboardButtonVisibility(); });
}

void FTElementViewModel::updateClipboardState() {
  const bool held = m_clipboard && m_file && m_file->url() && m_clipboard->isFileInClipboard(*m_file->url());
  if (held != m_isFileInClipboard) setIsFileInClipboard(held);
}

void FTElementViewModel::updateClipboardButtonVisibility() {
  if (!m_clipboard) return;
  const bool onDevice = m_file && m_file->url() && m_file->url()->isOnDevice();
  bool shown = true;
  switch (m_clipboard->mode()) {
    case FTClipboard::kModeDevice:
      shown = onDevice;
      break;
    case FTClipboard::kModeRemote:
      shown = !onDevice;
      break;
    default:
      break;
  }
  setShowClipboardButton(shown);
}

void FTElementViewModel::addFileToClipboard() {
  if (m_clipboard && m_file && m_file->url()) m_clipboard->addFileToClipboard(*m_file->url());
}

void FTElementViewModel::removeFileFromClipboard() {
  if (m_clipboard && m_file && m_file->url()) m_clipboard->removeFileFromClipboard(*m_file->url());
}

void FTElementViewModel::setIsFileInClipboard(bool held) {
  willChangeValueForKey(kIsFileInClipboardKey);
  m_isFileInClipboard = held;
  didChangeValueForKey(kIsFileInClipboardKey);
}

void FTElementViewModel::setShowClipboardButton(bool shown) {
  willChangeValueForKey(kShowClipboardButtonKey);
  m_showClipboardButton = shown;
  didChangeValueForKey(kShowClipboardButtonKey);
}

}  // namespace oxgui
