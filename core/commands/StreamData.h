#pragma once
// Stream buffers: thread-safe growable byte queues that a producer appends to
// and a consumer reads from, optionally deflating on the way in (sending side)
// or inflating (receiving side). The incremental command parsers read from the
// receiving buffers with PeekData/ReadData/SkipData; the senders append with
// AppendData and end each packet with a flush.

#include <cstdint>
#include <memory>
#include <string>

namespace oxhelper {

// The compression setting of a stream.
enum StreamCompression : std::uint32_t {
  StreamCompression_None = 0,      // no buffer
  StreamCompression_Plain = 1,     // plain buffer
  StreamCompression_Level9 = 2,    // zlib level 9
  StreamCompression_Level6 = 3,    // zlib level 6
  StreamCompression_Level3 = 4,    // zlib level 3
  StreamCompression_Level3Rle = 5, // zlib level 3, run-length strategy
  StreamCompression_Level1 = 6,    // zlib level 1
  StreamCompression_Level1Rle = 7, // zlib level 1, run-length strategy
  StreamCompression_Stored = 8,    // zlib level 0 (stored)
};

// Direction of a zlib buffer.
enum StreamDirection : std::uint32_t {
  StreamDirection_Compress = 0,
  StreamDirection_Decompress = 1,
};

class IStreamData {
 public:
  virtual ~IStreamData();

  // Appends `length` bytes (compressed or decompressed on the way in, by the
  // buffer's kind); `flush` ends a packet in a compressing buffer.
  virtual void AppendData(const std::uint8_t* data, std::uint32_t length, bool flush) = 0;
  // AppendData of nothing with the flush flag.
  virtual void Flush() = 0;
  // Copies out and consumes `length` pending bytes; false (nothing changed)
  // when fewer are pending. A length of 0 gives true.
  virtual bool ReadData(std::uint8_t* destination, std::uint32_t length) = 0;
  // Consumes `length` pending bytes without copying; false for 0 or too few.
  virtual bool SkipData(std::uint32_t length) = 0;
  // As ReadData without consuming.
  virtual bool PeekData(std::uint8_t* destination, std::uint32_t length) = 0;
  virtual std::uint64_t GetPendingSize() const = 0;
  virtual bool IsEmpty() const = 0;
  // Drops the pending bytes.
  virtual void Clear() = 0;
  // Bytes given to AppendData; bytes stored after (de)compression; bytes read or skipped.
  virtual std::uint64_t GetTotalIn() const = 0;
  virtual std::uint64_t GetTotalOut() const = 0;
  virtual std::uint64_t GetTotalRead() const = 0;
  // Restarts the zlib stream (dropping pending bytes); nothing for a plain buffer.
  virtual void ResetCompression() = 0;
  virtual bool IsCompressionChangePending() const = 0;
  virtual void SetCompression(std::uint32_t compression) = 0;
};

// The buffer for a stream's compression: 1 a plain buffer; 2-8 a zlib buffer in
// the given direction, or an adaptive compressing buffer when `adaptive` is set;
// null for 0 and for 9 and above.
std::shared_ptr<IStreamData> CreateStreamData(std::uint32_t direction, std::uint32_t compression, bool adaptive);

// Appends a whole file to the buffer in blocks of 10000 bytes, then flushes.
// Throws oxhelper::CException when the file cannot be opened or is empty.
void ReadDataFromFile(IStreamData& buffer, const std::wstring& path);

// The stream compressions this client announces in a participant record, as a
// bit word: none on this platform.
std::uint64_t GetSupportedStreamCompression();

}  // namespace oxhelper
