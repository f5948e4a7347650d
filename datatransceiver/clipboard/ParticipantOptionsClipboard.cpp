/*
 * Ties the engine's participant options to the clipboard's fixed transfer kind, so a caller
 * supplies only the session options and the partner's version.
 */
#include "datatransceiver/clipboard/ParticipantOptionsClipboard.h"

#include <utility>

#include "datatransceiver/TransferSessionOptions.h"

namespace oxdatatransceiver {

ParticipantOptionsClipboard::ParticipantOptionsClipboard(std::shared_ptr<TransferSessionOptions> sessionOptions,
                                                         std::int32_t partnerVersion)
    : TransferParticipantOptions(kTransferKind, std::move(sessionOptions), partnerVersion) {}

}  // namespace oxdatatransceiver
