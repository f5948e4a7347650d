/*
 * Links the operations side to the dialog through one pointer, m_activeModel: show sets it before
 * the presenter runs, updates write through it, and close clears it after the dismisser.
 */
#include "ui/filetransfer/FTProgressDialogHandler.h"

#include <utility>

namespace oxgui {

void FTProgressDialogHandler::showProgressDialog() {
  const auto model = std::make_shared<FTProgressDialogViewModel>(m_fileTransferOperations);
  m_activeModel = model;
  // A copy: the presenter may register another while it runs.
  if (const ShowProgressBlock present = m_showProgressBlock) present(model);
}

void FTProgressDialogHandler::closeProgressDialog() {
  const std::shared_ptr<FTProgressDialogViewModel> closing = m_activeModel;
  if (const CloseProgressBlock dismiss = m_closeProgressBlock) dismiss();
  // A dialog the dismisser opened again stays.
  if (m_activeModel == closing) m_activeModel.reset();
}

void FTProgressDialogHandler::updateFileProgress(unsigned percentage) {
  // The local copy keeps the model alive during the update, even if an observer closes the dialog
  // meanwhile.
  if (const auto model = m_activeModel) model->updateFileProgress(percentage);
}

void FTProgressDialogHandler::updateTotalProgress(unsigned percentage) {
  if (const auto model = m_activeModel) model->updateTotalProgress(percentage);
}

void FTProgressDialogHandler::updateFileText(const std::wstring& text) {
  if (const auto model = m_activeModel) model->updateFileText(text);
}

void FTProgressDialogHandler::updateTotalText(const std::wstring& text) {
  if (const auto model = m_activeModel) model->updateTotalText(text);
}

}  // namespace oxgui
