#pragma once
// The sending end of one chunked transfer, and what its transmitter asks it
// to send.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "datatransceiver/ChunkCarriage.h"
#include "datatransceiver/ITransfer.h"

namespace oxdatatransceiver {

// A request of the sending side for one message to the peer.
struct SourceRequest {
  // 1 a chunk of data, 2 end of data, 3 no data, 4 read refused, 5 abort,
  // 6 close, 7 finish.
  static constexpr std::uint32_t kChunk = 1;
  static constexpr std::uint32_t kEndOfData = 2;
  static constexpr std::uint32_t kNoData = 3;
  static constexpr std::uint32_t kReadRefused = 4;
  static constexpr std::uint32_t kAbort = 5;
  static constexpr std::uint32_t kClose = 6;
  static constexpr std::uint32_t kFinish = 7;

  std::uint32_t kind = 0;
  // The chunk's bytes (kind 1 only).
  oxhelper::ByteArrayTuple data;
  // The item's extended data (kind 1 only).
  std::vector<oxhelper::ByteArrayTuple> extendedData;
  // The chunk's bytes until the session has handed them to a carrier (kind 1
  // of a transmitter; none: nobody waits for them).
  std::shared_ptr<ChunkCarriage> carriage;
};

class IOutgoingTransfer : public ITransfer {
 public:
  // Starts sending the item from the offset; restart: from its beginning,
  // marked as such on the first chunk.
  virtual void StartItem(std::uint32_t itemIndex, bool restart, std::uint64_t startOffset) = 0;
  virtual void CancelItem(std::uint32_t itemIndex) = 0;
  virtual void HandleSourceRequest(const SourceRequest& request) = 0;
};

}  // namespace oxdatatransceiver
