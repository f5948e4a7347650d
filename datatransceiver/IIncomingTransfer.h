#pragma once
// The receiving end of one chunked transfer, and what its receiver and sink
// ask it to tell the sender.

#include <cstdint>

#include "datatransceiver/ITransfer.h"

namespace oxdatatransceiver {

// A request of the receiving side for one message to the sender (all but
// kind 8, which only reports bytes taken).
struct SinkRequest {
  // 1 request an item, 2 acknowledge bytes, 3 the item failed, 4 the item is
  // complete, 5 abort, 6 close, 7 finish, 8 bytes taken from extended data.
  static constexpr std::uint32_t kRequestItem = 1;
  static constexpr std::uint32_t kAcknowledge = 2;
  static constexpr std::uint32_t kItemFailed = 3;
  static constexpr std::uint32_t kItemComplete = 4;
  static constexpr std::uint32_t kAbort = 5;
  static constexpr std::uint32_t kClose = 6;
  static constexpr std::uint32_t kFinish = 7;
  static constexpr std::uint32_t kExtendedDataTaken = 8;

  std::uint32_t kind = 0;
  std::uint32_t valueA = 0xFFFFFFFFu;
  std::uint32_t valueB = 0;
  std::uint32_t amount = 0;
};

class IIncomingTransfer : public ITransfer {
 public:
  virtual void StartItem(std::uint32_t itemIndex, std::uint32_t value) = 0;
  virtual void CancelItem(std::uint32_t itemIndex) = 0;
  virtual void HandleSinkRequest(const SinkRequest& request) = 0;
};

}  // namespace oxdatatransceiver
