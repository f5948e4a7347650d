/*
 * Settles once, from transfer type, transceiver type and partner version, how a transfer may send:
 * chunk size, packing and whether it joins the shared send-ahead list. Each object counts as one
 * user of the process's SendAheadControl from construction to destruction.
 */
#include "datatransceiver/TransferControl.h"

#include "datatransceiver/SendAheadControl.h"
#include "datatransceiver/UncarriedBudget.h"

#include <utility>

namespace oxdatatransceiver {

namespace {

constexpr std::int32_t kCurrentProtocolVersion = 3;

}  // namespace

// A steered, non-classical transfer gets packing and standard chunks from version 3 on; with
// version 2 it gets neither. A classical steered one at version 3 has standard chunks but no
// packing.
TransferControl::TransferControl(std::int32_t transferType, DataTransceiverType type, std::int32_t partnerVersion,
                                 std::shared_ptr<UncarriedBudget> uncarried)
    : m_sendAhead(SendAheadControl::Acquire()),
      m_transferType(transferType),
      m_type(type),
      m_partnerVersion(partnerVersion),
      m_packingAllowed(partnerVersion >= kCurrentProtocolVersion && transferType == kTransferTypeSteered &&
                       type != DataTransceiverType::ClassicalFileTransfer),
      m_chunkSize(partnerVersion < kCurrentProtocolVersion || transferType == kTransferTypeUnsteered
                      ? kSmallChunkSize
                      : kStandardChunkSize),
      m_uncarried(std::move(uncarried)) {}

// Balances the constructor's Acquire. m_sendAhead is still held here, so the control outlives this
// call.
TransferControl::~TransferControl() { SendAheadControl::Release(); }

std::uint32_t TransferControl::RegisterTransmission(std::uint32_t transferId,
                                                    const std::weak_ptr<ISendAheadTarget>& transmitter) {
  // These transfers get 0 and never enter the list, so they can neither occupy the large window
  // nor be promoted to it.
  if (m_transferType == kTransferTypeUnsteered ||
      (m_type == DataTransceiverType::ClassicalFileTransfer && m_partnerVersion < kCurrentProtocolVersion))
    return 0;
  if (!m_sendAhead) return SendAheadControl::kStandardSendAhead;
  return m_sendAhead->RegisterTransmission(transferId, transmitter);
}

void TransferControl::UnregisterTransmission(std::uint32_t transferId,
                                             const std::weak_ptr<ISendAheadTarget>& transmitter) {
  // Forwarded even for transfers that got 0; with no entry in the list, nothing is removed.
  if (m_sendAhead) m_sendAhead->UnregisterTransmission(transferId, transmitter);
}

}  // namespace oxdatatransceiver
