#pragma once
// Receives the status events of file transfers and hands them to any number
// of listeners. Events come from the transfers' command threads, their
// transmitter threads and their owners' threads: listeners must be safe to
// call from any of them and must not wait for the reporting transfer.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <memory>

#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/TransferStatusEvent.h"

namespace oxdatatransceiver {

class FileTransferProgress;

class IFileTransferStatusHandler {
 public:
  using StatusSignal = boost::signals2::signal<void(TransferStatusEvent, const std::shared_ptr<FileTransferProgress>&,
                                                    const oxhelper::ParticipantIdentifier&)>;

  virtual ~IFileTransferStatusHandler() = default;

  virtual void NotifyStatus(TransferStatusEvent event, const std::shared_ptr<FileTransferProgress>& progress,
                            const oxhelper::ParticipantIdentifier& participant) = 0;
  // Connects a listener behind the others; the connection disconnects it.
  virtual boost::signals2::connection ConnectStatusSlot(const StatusSignal::slot_type& slot) = 0;
};

}  // namespace oxdatatransceiver
