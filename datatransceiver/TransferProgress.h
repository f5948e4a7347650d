#pragma once
// The progress of one file of a file transfer: its size when the progress
// began, how much of it was present (its transferred size), the bytes the
// transfer counted for it, and its state.
//
// Threads: none of its own; the file-transfer progress uses it under its
// mutex.

#include <cstdint>

#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

class TransferProgress {
 public:
  // Nothing transferred yet, complete, partly transferred.
  static constexpr std::int32_t kStateNone = 0;
  static constexpr std::int32_t kStateComplete = 1;
  static constexpr std::int32_t kStatePartial = 2;

  explicit TransferProgress(DataSize size) : m_size(size) {}

  // Partly transferred when n is not 0, else nothing (also when complete).
  void SetTransferredSize(DataSize n) {
    m_transferredSize = n;
    m_state = n != 0 ? kStatePartial : kStateNone;
  }
  DataSize GetSize() const { return m_size; }
  DataSize GetTransferredSize() const { return m_transferredSize; }
  // 0 when complete, else what the transferred size leaves of the size
  // (never below 0).
  DataSize GetRemaining() const {
    if (m_state == kStateComplete || m_transferredSize >= m_size) return 0;
    return m_size - m_transferredSize;
  }
  std::int32_t GetState() const { return m_state; }
  void SetState(std::int32_t state) { m_state = state; }
  DataSize GetAddedBytes() const { return m_addedBytes; }
  void AddBytes(std::uint32_t n) { m_addedBytes += n; }
  // The transfer moved past the file: what remained of it counts as added.
  void MarkPassed() { m_addedBytes = GetRemaining(); }

 private:
  DataSize m_addedBytes = 0;
  DataSize m_size = 0;
  DataSize m_transferredSize = 0;
  std::int32_t m_state = kStateNone;
};

}  // namespace oxdatatransceiver
