#pragma once
// The receiving counterpart of a data transmitter as its incoming transfer
// drives it: one item at a time is begun, written chunk by chunk and ended
// with a completion code.

#include <cstdint>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "datatransceiver/files/DataSize.h"

namespace oxdatatransceiver {

class IReceiver {
 public:
  // Completion codes of an item: complete, the sender's source refused to
  // read it, the sender had no data or the transfer was aborted.
  static constexpr std::int32_t kItemComplete = 5;
  static constexpr std::int32_t kSourceRefused = 1;
  static constexpr std::int32_t kNoData = 2;
  // The item index before the first item.
  static constexpr std::uint32_t kNoItem = 0xFFFFFFFFu;

  virtual ~IReceiver() = default;

  virtual std::uint32_t GetItemIndex() const = 0;
  // Starts receiving the item: selects it in the sink and asks the sender
  // for it, unless it is complete at once.
  virtual void BeginItem(std::uint32_t index, std::uint32_t value) = 0;
  // Begins the sink's next item when the sink creates items on selection
  // and has one.
  virtual void AdvanceItem() = 0;
  // True until the current item has ended.
  virtual bool IsRunning() const = 0;
  // Ends the current item with the code; the sink is told unless quiet.
  virtual void EndItem(std::int32_t code, bool quiet) = 0;
  // Writes `size` bytes of the buffer into the current item.
  virtual void WriteChunk(ChunkSize size, const ByteArrayPtr& buffer, bool fromExtendedData) = 0;
  // The sender ended the item with the code.
  virtual void SignalFileCompletion(std::int32_t code, bool fromExtendedData) = 0;
  // Replaces the stored extended data with the records of the list.
  virtual void SetExtendedData(const std::vector<oxhelper::ByteArrayTuple>& list) = 0;
};

}  // namespace oxdatatransceiver
