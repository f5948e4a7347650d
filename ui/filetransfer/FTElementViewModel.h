#pragma once
// The state of one row of a file list as its cell shows it: the element's
// name, kind and size (copied once, when the row model is made), whether the
// file clipboard holds the element's address ("isFileInClipboard") and
// whether the row offers the clipboard button ("showClipboardButton"), both
// observable and kept up to date from the clipboard's "itemCount" and "mode".
//
// The button rule keeps the clipboard one-sided: with an empty clipboard
// (mode 0, or any unknown mode) every row offers it; while it holds device
// entries (1) only rows on the device do ("local" or "assets-library"
// address); while it holds the partner's (2) only the other rows (an album,
// which has no address, among them). Without a clipboard a row offers no
// button. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTClipboard.h"
#include "ui/filetransfer/FTElement.h"
#include "ui/support/KVOControllerHelper.h"

namespace oxgui {

class FTElementViewModel : public oxplatform::KeyValueObservable {
 public:
  static constexpr char kIsFileInClipboardKey[] = "isFileInClipboard";
  static constexpr char kShowClipboardButtonKey[] = "showClipboardButton";

  // Starts both observations of the clipboard, each run once at once.
  FTElementViewModel(std::shared_ptr<FTElement> file, std::shared_ptr<FTClipboard> clipboard);
  FTElementViewModel(const FTElementViewModel&) = delete;
  FTElementViewModel& operator=(const FTElementViewModel&) = delete;

  const std::shared_ptr<FTElement>& file() const { return m_file; }
  const std::shared_ptr<FTClipboard>& clipboard() const { return m_clipboard; }
  const std::string& fileName() const { return m_fileName; }
  std::uint32_t fileType() const { return m_fileType; }
  std::uint64_t fileSize() const { return m_fileSize; }
  bool isFileInClipboard() const { return m_isFileInClipboard; }
  bool showClipboardButton() const { return m_showClipboardButton; }

  // Asks the clipboard; sets the flag only when the answer differs.
  void updateClipboardState();
  // Sets the button flag by the rule above (announced also when unchanged).
  void updateClipboardButtonVisibility();
  // The clipboard adds (removes) the element's address; nothing without one.
  void addFileToClipboard();
  void removeFileFromClipboard();

 private:
  void setIsFileInClipboard(bool held);
  void setShowClipboardButton(bool shown);

  std::shared_ptr<FTElement> m_file;
  std::shared_ptr<FTClipboard> m_clipboard;
  std::string m_fileName;
  std::uint32_t m_fileType;
  std::uint64_t m_fileSize;
  bool m_isFileInClipboard = false;
  bool m_showClipboardButton = false;
  // Last: its observations end before the members above go.
  KVOControllerHelper m_kvo;
};

}  // namespace oxgui
