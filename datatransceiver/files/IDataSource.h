#pragma once
// The read side of a transfer as its transmitter sees it: it brackets its
// thread, asks the current item's size and reads it chunk by chunk.
#include "datatransceiver/files/DataSize.h"
#include "datatransceiver/files/ReadDataResult.h"

namespace oxdatatransceiver {

class IDataSource {
 public:
  virtual ~IDataSource() = default;

  // On the transmitter's thread, before the first read and at its end.
  virtual void ThreadStarted() = 0;
  virtual void ThreadFinished() = 0;
  virtual void SourceHookA() = 0;
  // All ones when there is no current item.
  virtual DataSize GetCurrentFileSize() = 0;
  // The transmitter's loop has ended.
  virtual void TransmissionEnded() = 0;
  virtual void SourceHookB() = 0;
  // Reads up to `requested` bytes into the buffer (never more than its
  // capacity); `read` is the count. A count below the request ends the item.
  virtual ReadDataResult ReadDataChunk(const ByteArrayPtr& buffer, ChunkSize requested, ChunkSize& read) = 0;
  virtual bool SupportsMultipleFilesPerChunk() = 0;
};

}  // namespace oxdatatransceiver
