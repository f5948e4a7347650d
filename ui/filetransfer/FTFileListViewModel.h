#pragma once
// What a file list screen reads from its model, on the device's files and
// on the partner's: the rows, the list's title, the flags that decide what
// the screen offers ("showClipboard", "showActions", observable; canEdit,
// hasSession), and the models of the next screens and dialogs. A maker that
// has nothing for a row answers null. Main thread.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/UserDefaults.h"
#include "ui/filetransfer/FTClipboardViewModel.h"
#include "ui/filetransfer/FTCreateFolderViewModel.h"
#include "ui/filetransfer/FTElementViewModel.h"
#include "ui/filetransfer/FTRenameFileViewModel.h"

namespace oxgui {

class FTSession;
// The document screen's model (made with the document viewer).
class FTDocumentViewModel;

class FTFileListViewModel : public oxplatform::KeyValueObservable {
 public:
  static constexpr char kShowClipboardKey[] = "showClipboard";
  static constexpr char kShowActionsKey[] = "showActions";

  using RefreshBlock = std::function<void()>;

  ~FTFileListViewModel() override = default;

  virtual std::size_t getNumberOfFiles() const = 0;
  // A new row model; null past the end.
  virtual std::shared_ptr<FTElementViewModel> getElementAtIndex(std::size_t index) const = 0;
  virtual bool isItemEditableAtIndex(std::size_t index) const = 0;
  // Replaces the callback run after the rows changed.
  virtual void registerForListRefresh(RefreshBlock refreshBlock) = 0;

  virtual bool showClipboard() const = 0;
  virtual bool hasSession() const = 0;
  virtual bool canEdit() const = 0;
  virtual bool showActions() const = 0;
  virtual std::string folderName() const = 0;

  virtual void setSession(std::shared_ptr<FTSession> session) = 0;
  virtual void closeSession() = 0;

  virtual std::shared_ptr<FTFileListViewModel> getFilesListViewModelAtIndex(std::size_t index) = 0;
  virtual std::shared_ptr<FTDocumentViewModel> getDocumentViewModelAtIndex(std::size_t index) = 0;
  virtual std::shared_ptr<FTRenameFileViewModel> getRenameViewModelAtIndex(std::size_t index) = 0;
  virtual std::shared_ptr<FTCreateFolderViewModel> getCreateFolderViewModel() = 0;
  virtual std::shared_ptr<FTClipboardViewModel> getClipboardViewModel() = 0;
  virtual void removeFileAtindex(std::size_t index) = 0;
};

}  // namespace oxgui
