/*
 * Ties one operations object to a manipulator built over it.
 */
#include "ui/filetransfer/FTSession.h"

#include <utility>

#include "ui/filetransfer/FTRemoteFilesManipulator.h"

namespace oxgui {

// The manipulator takes the member because the parameter is moved from, so
// m_filetransferOperations must stay declared first.
FTSession::FTSession(std::shared_ptr<FTOperations> filetransferOperations)
    : m_filetransferOperations(std::move(filetransferOperations)),
      m_remoteFilesManipulator(std::make_shared<FTRemoteFilesManipulator>(m_filetransferOperations)) {}

void FTSession::closeSession() {
  if (m_filetransferOperations) m_filetransferOperations->closeSession();
}

}  // namespace oxgui
