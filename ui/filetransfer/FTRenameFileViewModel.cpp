/*
 * Checks a typed name first and only then passes the rename, with the same error callback, to the
 * manipulator.
 */
#include "ui/filetransfer/FTRenameFileViewModel.h"

#include <utility>

#include "ui/filetransfer/FTFileNameCheck.h"

namespace oxgui {

// The name is read from the member, since the parameter is already moved from; m_initialUrl must
// stay declared before m_initialFileName.
FTRenameFileViewModel::FTRenameFileViewModel(std::shared_ptr<FTFileManipulator> fileManipulator, FTURL initialUrl)
    : m_fileManipulator(std::move(fileManipulator)),
      m_initialUrl(std::move(initialUrl)),
      m_initialFileName(m_initialUrl.lastPathComponent()) {}

void FTRenameFileViewModel::renameFile(const std::string& newFileName, const FTErrorBlock& errorBlock) {
  if (!FTFileNameCheck::isAcceptableFileName(newFileName)) {
    if (errorBlock) errorBlock(FTFileNameCheck::invalidFileNameError());
    return;
  }
  if (m_fileManipulator) m_fileManipulator->requestRenameItem(m_initialUrl, newFileName, errorBlock);
}

}  // namespace oxgui
