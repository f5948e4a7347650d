#include "ui/filetransfer/FTSession.h"

#include <utility>

namespace oxgui {

FTSession::FTSession(std::shared_ptr<FTOperations> filetransferOperations)
    : m_filetransferOperations(std::move(filetransferOperations)) {}

void FTSession::closeSession() {
  if (m_filetransferOperations) m_filetransferOperations->closeSession();
}

}  // namespace oxgui
