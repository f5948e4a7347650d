#pragma once
// The write side of a transfer as its receiver sees it: it selects an item,
// queues the item's chunks and finishes the item, after which the sink tells
// the transfer what to request next.
#include <cstdint>

#include "datatransceiver/files/DataSize.h"
#include "datatransceiver/files/SinkRequest.h"

namespace oxdatatransceiver {

class IDataSink {
 public:
  virtual ~IDataSink() = default;

  // Selects the item; creates it at once when the sink creates on select
  // (its result), else false.
  virtual bool SetCurrentFileIndex(std::int32_t index) = 0;
  // The key of the extended-data records meant for this sink.
  virtual std::uint32_t GetDataKey() = 0;
  // Writes `size` bytes of the data (never more than its capacity); false
  // when they cannot be kept.
  virtual bool Queue(std::uint32_t itemIndex, ChunkSize size, const ByteArrayPtr& data) = 0;
  // Ends the current item with the receiver's completion code (5 complete)
  // and issues the requests that follow through the function (may be empty).
  virtual void FinishFile(std::uint32_t itemIndex, std::int32_t status, const SinkRequestFunction& request) = 0;
  // All ones when there is no current item.
  virtual DataSize GetCurrentFileSize() = 0;
  virtual bool GetCreateOnSelect() = 0;
  virtual bool HasNextFile() = 0;
};

}  // namespace oxdatatransceiver
