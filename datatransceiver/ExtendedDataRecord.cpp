/*
 * Converts records between their byte layout and the struct, checking each length before it
 * touches the content. Read and Write share the two field helpers, so both use the same byte order
 * on any host.
 */
#include "datatransceiver/ExtendedDataRecord.h"

#include <cstring>

#include "core/runtime/CException.h"

namespace oxdatatransceiver {

namespace {

// The bytes 2C 01 00 00 give 44 + 256 = 300. Widening before the shift keeps a high top byte out
// of a signed int's sign bit.
std::uint32_t RecordField(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void PutRecordField(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

ExtendedDataRecord ExtendedDataRecord::Read(const oxhelper::ByteArrayTuple& bytes) {
  const std::uint64_t size = bytes.second ? bytes.first : 0;
  if (size < kOverhead) throw oxhelper::CException("not enough data available to parse ExtendedData");
  const std::uint8_t* data = bytes.second.get();
  ExtendedDataRecord record;
  record.key = RecordField(data);
  record.itemIndex = RecordField(data + 4);
  const std::uint32_t length = RecordField(data + 8);
  // Subtracting is safe after the first check, whereas 12 + length could wrap in 32 bits. A
  // 20-byte record may hold at most 8.
  if (size - kOverhead < length) throw oxhelper::CException("not enough data available to parse ExtendedData");
  record.content.first = length;
  // The pointer shares ownership of the whole buffer, so the content stays valid after the caller
  // drops the record's bytes.
  if (length != 0) record.content.second = oxhelper::ByteBuffer(bytes.second, bytes.second.get() + kOverhead);
  return record;
}

oxhelper::ByteArrayTuple ExtendedDataRecord::Write() const {
  const std::uint32_t length = content.second ? content.first : 0;
  if (length > 0xFFFFFFFFu - kOverhead) throw oxhelper::CException("ExtendedData content too long");
  oxhelper::ByteArrayTuple out{kOverhead + length, oxhelper::AllocateByteBuffer(kOverhead + length)};
  PutRecordField(out.second.get(), key);
  PutRecordField(out.second.get() + 4, itemIndex);
  PutRecordField(out.second.get() + 8, length);
  if (length != 0) std::memcpy(out.second.get() + kOverhead, content.second.get(), length);
  return out;
}

}  // namespace oxdatatransceiver
