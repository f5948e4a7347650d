#pragma once
// The account of one plain-data transfer (not a file list): the participant
// on the other side, the direction, the transfer id and the size the source
// or sink announced, with the last status the transfer reported (1 closed,
// also when new; 2 running; 4 aborted), the bytes acknowledged so far and a
// weak reference to the transfer.
//
// Threads: any; every field that changes is read and written under m_mutex.

#include <cstdint>
#include <memory>
#include <mutex>

#include "core/runtime/ParticipantIdentifier.h"
#include "datatransceiver/TransferDirection.h"
#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

class ITransfer;

class DataTransferProgress {
 public:
  // The states the data transfers write.
  static constexpr std::int32_t kStateClosed = 1;
  static constexpr std::int32_t kStateRunning = 2;
  static constexpr std::int32_t kStateAborted = 4;

  DataTransferProgress(const oxhelper::ParticipantIdentifier& participant, TransferDirection direction,
                       std::uint32_t transferId, DataSize totalSize);
  DataTransferProgress(const DataTransferProgress&) = delete;
  DataTransferProgress& operator=(const DataTransferProgress&) = delete;

  // Adds a chunk's byte count; the count wraps at 2^64.
  void AddTransferredBytes(DataSize count);
  void SetState(std::int32_t state);
  void SetTransfer(const std::weak_ptr<ITransfer>& transfer);

  const oxhelper::ParticipantIdentifier& GetParticipant() const { return m_participant; }
  TransferDirection GetDirection() const { return m_direction; }
  std::uint32_t GetTransferId() const { return m_transferId; }
  DataSize GetTotalSize() const { return m_totalSize; }
  std::int32_t GetState() const;
  DataSize GetTransferredBytes() const;
  std::weak_ptr<ITransfer> GetTransfer() const;

 private:
  const oxhelper::ParticipantIdentifier m_participant;
  const TransferDirection m_direction;
  const std::uint32_t m_transferId;
  const DataSize m_totalSize;
  mutable std::mutex m_mutex;
  std::int32_t m_state = kStateClosed;  // under m_mutex
  DataSize m_transferred = 0;           // under m_mutex
  std::weak_ptr<ITransfer> m_transfer;  // under m_mutex
};

}  // namespace oxdatatransceiver
