/*
 * Tracks one transfer's byte count, state and weak link to its transfer; one mutex guards each
 * access, but two getter calls may see values from before and after an update.
 */
#include "datatransceiver/DataTransferProgress.h"

namespace oxdatatransceiver {

DataTransferProgress::DataTransferProgress(const oxhelper::ParticipantIdentifier& participant,
                                           TransferDirection direction, std::uint32_t transferId, DataSize totalSize)
    : m_participant(participant), m_direction(direction), m_transferId(transferId), m_totalSize(totalSize) {}

void DataTransferProgress::AddTransferredBytes(DataSize count) {
  std::lock_guard lock(m_mutex);
  // Takes an increment, not a running total: calls with 100 and then 50 raise the count by 150.
  m_transferred += count;
}

void DataTransferProgress::SetState(std::int32_t state) {
  std::lock_guard lock(m_mutex);
  m_state = state;
}

void DataTransferProgress::SetTransfer(const std::weak_ptr<ITransfer>& transfer) {
  std::lock_guard lock(m_mutex);
  m_transfer = transfer;
}

std::int32_t DataTransferProgress::GetState() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

DataSize DataTransferProgress::GetTransferredBytes() const {
  std::lock_guard lock(m_mutex);
  return m_transferred;
}

std::weak_ptr<ITransfer> DataTransferProgress::GetTransfer() const {
  // The returned copy keeps nothing alive, so lock it and check for null before use.
  std::lock_guard lock(m_mutex);
  return m_transfer;
}

}  // namespace oxdatatransceiver
