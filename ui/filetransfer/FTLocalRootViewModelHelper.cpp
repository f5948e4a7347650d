/*
 * Makes file lists over one clipboard, and hands a folder's list to the registered block when
 * openFilePath is called. Until a block is registered, such a call ends without making a list.
 */
#include "ui/filetransfer/FTLocalRootViewModelHelper.h"

#include <utility>

#include "ui/filetransfer/FTElement.h"

namespace oxgui {

FTLocalRootViewModelHelper::FTLocalRootViewModelHelper(std::shared_ptr<FTClipboard> clipboard,
                                                       std::shared_ptr<FTSession> session)
    : m_clipboard(std::move(clipboard)), m_session(std::move(session)) {}

std::shared_ptr<FTLocalFilesViewModel> FTLocalRootViewModelHelper::getLocalRootListViewModel() {
  return FTLocalFilesViewModel::initWithRootPathAndClipboard(m_clipboard);
}

void FTLocalRootViewModelHelper::registerForNewSandboxFile(FTLocalRootViewModel::NewSandboxFileBlock block) {
  // weak_from_this() is empty unless a shared pointer owns the helper, so registering from its
  // constructor would set no delegate.
  FTSandboxFileHandler::defaultHandler().setDelegate(weak_from_this());
  m_newSandboxFileBlock = std::move(block);
}

void FTLocalRootViewModelHelper::openFilePath(const FTURL& folder) {
  if (!m_newSandboxFileBlock) return;
  auto model = FTLocalFilesViewModel::initWithPath(FTElement::elementWithPath(folder), m_clipboard);
  // The session is null for the offline root.
  model->setSession(m_session);
  // The callback may register another one.
  const auto block = m_newSandboxFileBlock;
  block(std::move(model));
}

}  // namespace oxgui
