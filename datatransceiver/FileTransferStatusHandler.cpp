/*
 * Passes each reported event on through one signal, so NotifyStatus runs the connected slots
 * before it returns.
 */
#include "datatransceiver/FileTransferStatusHandler.h"

namespace oxdatatransceiver {

std::shared_ptr<FileTransferStatusHandler> FileTransferStatusHandler::Create() {
  return std::make_shared<FileTransferStatusHandler>();
}

void FileTransferStatusHandler::NotifyStatus(TransferStatusEvent event,
                                             const std::shared_ptr<FileTransferProgress>& progress,
                                             const oxhelper::ParticipantIdentifier& participant) {
  m_status(event, progress, participant);
}

boost::signals2::connection FileTransferStatusHandler::ConnectStatusSlot(const StatusSignal::slot_type& slot) {
  // Destroying the returned connection does not disconnect the slot; it stays until it is
  // disconnected or the signal goes.
  return m_status.connect(slot, boost::signals2::at_back);
}

}  // namespace oxdatatransceiver
