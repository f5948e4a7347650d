/*
 * Converts a bandwidth result to its fixed 16-byte record and back. Fields are stored one by one
 * at explicit offsets in little-endian order, so the bytes depend neither on the host's byte order
 * nor on struct padding. Writer and reader must keep the same offsets.
 */
#include "core/bandwidth/ClientBandwidthResult.h"

#include <boost/endian/conversion.hpp>

namespace oxhelper {

ByteArrayTuple ClientBandwidthResultToByteArray(const ClientBandwidthResult& result) {
  ByteBuffer buffer = AllocateByteBuffer(ClientBandwidthResult::kRecordSize);
  std::uint8_t* out = buffer.get();
  boost::endian::store_little_s32(out + 0, result.id);
  boost::endian::store_little_s32(out + 4, result.testType);
  boost::endian::store_little_u32(out + 8, result.value);
  boost::endian::store_little_s32(out + 12, result.reliability);
  return {ClientBandwidthResult::kRecordSize, std::move(buffer)};
}

ClientBandwidthResult ClientBandwidthResultFromByteArray(const std::uint8_t* bytes, std::uint32_t length) {
  ClientBandwidthResult result;
  // A refused block yields the same result as a valid record of zeros; the caller cannot tell them
  // apart.
  if (bytes == nullptr || length != ClientBandwidthResult::kRecordSize) return result;
  result.id = boost::endian::load_little_s32(bytes + 0);
  result.testType = boost::endian::load_little_s32(bytes + 4);
  result.value = boost::endian::load_little_u32(bytes + 8);
  result.reliability = boost::endian::load_little_s32(bytes + 12);
  return result;
}

ClientBandwidthResult ClientBandwidthResultFromByteArray(const ByteArrayTuple& bytes) {
  // Without a buffer the length is passed as 0, whatever count the tuple carries.
  return ClientBandwidthResultFromByteArray(bytes.second.get(), bytes.second ? bytes.first : 0);
}

}  // namespace oxhelper
