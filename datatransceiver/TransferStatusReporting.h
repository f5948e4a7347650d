#pragma once
// How a sender or receiver reports what happens to its transfer: the
// status handler of its kind is asked of the participant options each time
// (so that one installed or removed meanwhile counts), and without one the
// event is dropped. The handler is called on the reporting thread; the
// reporter must hold no lock.

#include <cstdint>
#include <memory>
#include <optional>

#include "datatransceiver/TransferStatusEvent.h"

namespace oxdatatransceiver {

class DataTransferProgress;
class FileTransferProgress;
class ITransferParticipantOptions;

// The options' file-transfer status handler gets (event, progress, the
// options' participant). False when there was no handler (or no options).
bool ReportFileTransferStatus(const std::shared_ptr<ITransferParticipantOptions>& options, TransferStatusEvent event,
                              const std::shared_ptr<FileTransferProgress>& progress);

// The same through the data-transfer status handler; with a handler the
// progress takes the state first, when one is given. Without a handler
// neither happens.
bool ReportDataTransferStatus(const std::shared_ptr<ITransferParticipantOptions>& options, TransferStatusEvent event,
                              const std::shared_ptr<DataTransferProgress>& progress,
                              std::optional<std::int32_t> state = std::nullopt);

}  // namespace oxdatatransceiver
