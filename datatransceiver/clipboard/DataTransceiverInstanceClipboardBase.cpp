/*
 * Builds the common part of the clipboard instances by passing options and protocol on to the
 * transfer base instance under the clipboard type; a null protocol is handed on as it is.
 */
#include "datatransceiver/clipboard/DataTransceiverInstanceClipboardBase.h"

#include <utility>

#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/ITransferParticipantOptions.h"
#include "datatransceiver/ITransferProtocol.h"

namespace oxdatatransceiver {

DataTransceiverInstanceClipboardBase::DataTransceiverInstanceClipboardBase(
    std::shared_ptr<ITransferParticipantOptions> options, std::shared_ptr<ITransferProtocol> protocol)
    : DataTransceiverBaseInstance(DataTransceiverType::Clipboard, std::move(options), std::move(protocol)) {}

}  // namespace oxdatatransceiver
