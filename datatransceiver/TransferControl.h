#pragma once
// How much a participant's sending transfers put on the wire at a time: the
// chunk size, whether small files may be packed together, and the
// send-ahead window, which it asks of the process's send-ahead control, and
// the session's budget of chunks not yet carried. One per participant,
// shared by all its transfers; it keeps the process's send-ahead control
// alive while it lives.
//
// Threads: any; fixed after construction.

#include <cstdint>
#include <memory>

#include "datatransceiver/DataTransceiverType.h"
#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

class ISendAheadTarget;
class SendAheadControl;
class UncarriedBudget;

class TransferControl {
 public:
  // Chunks for a partner before protocol version 3 (and transfers of type
  // 1), and for every other.
  static constexpr ChunkSize kSmallChunkSize = 32255;
  static constexpr ChunkSize kStandardChunkSize = 0x100000;
  // The transfer types: 1 steers nothing (no send-ahead, small chunks); the
  // protocol to a participant passes 2.
  static constexpr std::int32_t kTransferTypeUnsteered = 1;
  static constexpr std::int32_t kTransferTypeSteered = 2;

  // `uncarried` the session's budget (none: each transmitter keeps its own).
  TransferControl(std::int32_t transferType, DataTransceiverType type, std::int32_t partnerVersion,
                  std::shared_ptr<UncarriedBudget> uncarried = nullptr);
  TransferControl(const TransferControl&) = delete;
  TransferControl& operator=(const TransferControl&) = delete;
  virtual ~TransferControl();

  // The window the transmission starts with: 0 (none) for transfer type 1
  // and for the classical file transfer with a partner before version 3;
  // else what the send-ahead control grants.
  std::uint32_t RegisterTransmission(std::uint32_t transferId, const std::weak_ptr<ISendAheadTarget>& transmitter);
  void UnregisterTransmission(std::uint32_t transferId, const std::weak_ptr<ISendAheadTarget>& transmitter);

  bool IsPackingAllowed() const { return m_packingAllowed; }
  ChunkSize GetChunkSize() const { return m_chunkSize; }
  const std::shared_ptr<UncarriedBudget>& GetUncarriedBudget() const { return m_uncarried; }

 private:
  const std::shared_ptr<SendAheadControl> m_sendAhead;
  const std::int32_t m_transferType;
  const DataTransceiverType m_type;
  const std::int32_t m_partnerVersion;
  const bool m_packingAllowed;
  const ChunkSize m_chunkSize;
  const std::shared_ptr<UncarriedBudget> m_uncarried;
};

}  // namespace oxdatatransceiver
