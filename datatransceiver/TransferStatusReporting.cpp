/*
 * Looks up the status handler anew for each event and passes the event on with the participant's
 * identifier. The local shared pointer keeps the handler alive through the call, even if the
 * options let go of it meanwhile.
 */
#include "datatransceiver/TransferStatusReporting.h"

#include "datatransceiver/DataTransferProgress.h"
#include "datatransceiver/IDataTransferStatusHandler.h"
#include "datatransceiver/IFileTransferStatusHandler.h"
#include "datatransceiver/ITransferParticipantOptions.h"

namespace oxdatatransceiver {

bool ReportFileTransferStatus(const std::shared_ptr<ITransferParticipantOptions>& options, TransferStatusEvent event,
                              const std::shared_ptr<FileTransferProgress>& progress) {
  if (!options) return false;
  const std::shared_ptr<IFileTransferStatusHandler> handler = options->GetFileTransferStatusHandler();
  if (!handler) return false;
  handler->NotifyStatus(event, progress, options->GetParticipantIdentifier());
  return true;
}

bool ReportDataTransferStatus(const std::shared_ptr<ITransferParticipantOptions>& options, TransferStatusEvent event,
                              const std::shared_ptr<DataTransferProgress>& progress,
                              std::optional<std::int32_t> state) {
  if (!options) return false;
  const std::shared_ptr<IDataTransferStatusHandler> handler = options->GetDataTransferStatusHandler();
  if (!handler) return false;
  // The state goes in before the call, so a handler that reads the progress already sees it. With
  // a null progress the state is skipped, but the event is still reported.
  if (state && progress) progress->SetState(*state);
  handler->NotifyStatus(event, progress, options->GetParticipantIdentifier());
  return true;
}

}  // namespace oxdatatransceiver
