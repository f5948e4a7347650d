#pragma once
// Receives the status events of plain-data transfers (not file lists), as
// the file-transfer status handler does those of file transfers, and from the
// same threads.

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <memory>

#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/TransferStatusEvent.h"

namespace oxdatatransceiver {

class DataTransferProgress;

class IDataTransferStatusHandler {
 public:
  using StatusSignal = boost::signals2::signal<void(TransferStatusEvent, const std::shared_ptr<DataTransferProgress>&,
                                                    const oxhelper::ParticipantIdentifier&)>;

  virtual ~IDataTransferStatusHandler() = default;

  virtual void NotifyStatus(TransferStatusEvent event, const std::shared_ptr<DataTransferProgress>& progress,
                            const oxhelper::ParticipantIdentifier& participant) = 0;
  // Connects a listener behind the others; the connection disconnects it.
  virtual boost::signals2::connection ConnectStatusSlot(const StatusSignal::slot_type& slot) = 0;
};

}  // namespace oxdatatransceiver
