#pragma once
// The file-transfer status handler that the classical file transfer
// installs in its participant options: every reported event goes to the
// listeners connected to it, in the order they connected, on the reporting
// thread.
//
// Threads: any; the signal guards its slot list itself.

#include <memory>

#include "datatransceiver/IFileTransferStatusHandler.h"

namespace oxdatatransceiver {

class FileTransferStatusHandler : public IFileTransferStatusHandler {
 public:
  static std::shared_ptr<FileTransferStatusHandler> Create();

  FileTransferStatusHandler() = default;
  FileTransferStatusHandler(const FileTransferStatusHandler&) = delete;
  FileTransferStatusHandler& operator=(const FileTransferStatusHandler&) = delete;

  void NotifyStatus(TransferStatusEvent event, const std::shared_ptr<FileTransferProgress>& progress,
                    const oxhelper::ParticipantIdentifier& participant) override;
  boost::signals2::connection ConnectStatusSlot(const StatusSignal::slot_type& slot) override;

 private:
  StatusSignal m_status;
};

}  // namespace oxdatatransceiver
