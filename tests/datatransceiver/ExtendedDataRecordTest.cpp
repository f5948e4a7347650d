/*
 * Pins the byte layout of an extended data record: key, item index and content length as
 * little-endian 32-bit fields, 12 bytes together, then the content. Read and Write are each held
 * against literal bytes, so the same mistake in both would still show. Input that is too short
 * must raise a CException with a fixed text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CException.h"
#include "datatransceiver/ExtendedDataRecord.h"
#include "support/HexText.h"

namespace oxtest::datatransceiver::extended_data_record_test {

using oxdatatransceiver::ExtendedDataRecord;

oxhelper::ByteArrayTuple Bytes(const std::vector<std::uint8_t>& bytes) {
  return oxhelper::MakeByteArrayTuple(bytes.data(), bytes.size());
}

TEST(ExtendedDataRecordTest, ARecordIsKeyIndexLengthAndContent) {
  const auto bytes = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 3, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'});
  const ExtendedDataRecord record = ExtendedDataRecord::Read(bytes);
  EXPECT_EQ(record.key, 0xFFFFFFFFu);
  EXPECT_EQ(record.itemIndex, 3u);
  EXPECT_EQ(oxhelper::ByteArrayView(record.content), "hi");
  // The content is the record's own bytes, not a copy.
  EXPECT_EQ(record.content.second.get(), bytes.second.get() + 12);
  EXPECT_EQ(HexText(record.Write()), HexText(bytes));

  ExtendedDataRecord empty;
  empty.key = 1;
  empty.itemIndex = 2;
  // The length field is written even when it is zero, so an empty record still takes 12 bytes.
  EXPECT_EQ(HexText(empty.Write()), "010000000200000000000000");
  EXPECT_EQ(ExtendedDataRecord::Read(empty.Write()).content.first, 0u);
  // Bytes after the content are no part of it.
  const ExtendedDataRecord longer = ExtendedDataRecord::Read(Bytes({1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 'a', 'b'}));
  EXPECT_EQ(oxhelper::ByteArrayView(longer.content), "a");
}

TEST(ExtendedDataRecordTest, ARecordShorterThanItsFixedPartOrItsContentIsRefused) {
  std::vector<std::vector<std::uint8_t>> cases;
  // Stops at 11 because 12 bytes with a zero length already form a whole record.
  for (std::size_t size = 0; size < 12; ++size) cases.push_back(std::vector<std::uint8_t>(size, 0));
  cases.push_back({1, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 'a', 'b'});
  // Adding 12 to this length in 32 bits would wrap to 11, which a sum-based bounds check would
  // accept.
  cases.push_back({1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  for (const auto& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    try {
      ExtendedDataRecord::Read(Bytes(bytes));
      ADD_FAILURE() << "read";
    } catch (const oxhelper::CException& e) {
      EXPECT_STREQ(e.what(), "not enough data available to parse ExtendedData");
    }
  }
}

}  // namespace oxtest::datatransceiver::extended_data_record_test
