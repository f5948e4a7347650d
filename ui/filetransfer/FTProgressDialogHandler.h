#pragma once
// Drives the transfer progress dialog for the operations side: a fresh
// model for every dialog, made over the running session's operations object
// and handed to the registered presenter (the session screen); progress and
// texts go to the model of the dialog on display and are dropped while none
// is; closing runs the registered dismisser and drops the model (the screen
// keeps its own). A second showProgressDialog replaces the active model and
// presents again: the first dialog keeps its old model, and later updates
// reach only the new one. Each block is called only when registered; a
// later registration replaces the earlier one. Main thread.
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/PlatformObject.h"
#include "ui/filetransfer/FTOperations.h"
#include "ui/filetransfer/FTProgressDialogViewModel.h"

namespace oxgui {

class FTProgressDialogHandler : public oxplatform::PlatformObject {
 public:
  using ShowProgressBlock = std::function<void(const std::shared_ptr<FTProgressDialogViewModel>& viewModel)>;
  using CloseProgressBlock = std::function<void()>;

  FTProgressDialogHandler() = default;
  FTProgressDialogHandler(const FTProgressDialogHandler&) = delete;
  FTProgressDialogHandler& operator=(const FTProgressDialogHandler&) = delete;

  // Set and cleared by the session handler as sessions start and end.
  const std::shared_ptr<FTOperations>& fileTransferOperations() const { return m_fileTransferOperations; }
  void setFileTransferOperations(std::shared_ptr<FTOperations> operations) {
    m_fileTransferOperations = std::move(operations);
  }
  // The model of the dialog on display; null when none.
  const std::shared_ptr<FTProgressDialogViewModel>& activeProgressDialogViewModel() const { return m_activeModel; }

  void registerForShowProgressDialog(ShowProgressBlock block) { m_showProgressBlock = std::move(block); }
  void registerForCloseProgressDialog(CloseProgressBlock block) { m_closeProgressBlock = std::move(block); }

  void showProgressDialog();
  void closeProgressDialog();
  // Percentages and wide texts for the active model.
  void updateFileProgress(unsigned percentage);
  void updateTotalProgress(unsigned percentage);
  void updateFileText(const std::wstring& text);
  void updateTotalText(const std::wstring& text);

 private:
  std::shared_ptr<FTOperations> m_fileTransferOperations;
  std::shared_ptr<FTProgressDialogViewModel> m_activeModel;
  ShowProgressBlock m_showProgressBlock;
  CloseProgressBlock m_closeProgressBlock;
};

}  // namespace oxgui
