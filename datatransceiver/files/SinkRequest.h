#pragma once
// What a receiver or a file sink asks its incoming transfer to do next.
#include <cstdint>
#include <functional>

#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

struct SinkRequest {
  enum Kind : std::uint32_t {
    // Ask the sender for an item: value A the sink's key, value B the item.
    kRequestItem = 1,
    // Acknowledge `amount` received bytes.
    kAcknowledge = 2,
    kItemFailed = 3,
    kItemComplete = 4,
    kAbort = 5,
    kClose = 6,
    kFinish = 7,
    // `amount` bytes taken from extended data (nothing to acknowledge).
    kExtendedDataTaken = 8,
  };

  std::uint32_t kind = 0;
  std::uint32_t valueA = 0xFFFFFFFFu;
  std::uint32_t valueB = 0;
  ChunkSize amount = 0;

  friend bool operator==(const SinkRequest& a, const SinkRequest& b) {
    return a.kind == b.kind && a.valueA == b.valueA && a.valueB == b.valueB && a.amount == b.amount;
  }
};

using SinkRequestFunction = std::function<void(const SinkRequest&)>;

}  // namespace oxdatatransceiver
