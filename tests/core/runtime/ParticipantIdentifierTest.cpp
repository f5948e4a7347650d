/*
 * Pins how a pair of 32-bit numbers, session and client, is printed, turned into bytes, checked
 * for validity, ordered and packed into sets. Most byte tests go both ways: what one call writes
 * is fed back to its reader, and then wrong lengths, null and damaged buffers are tried. The
 * two-argument constructor takes the session first, while the text, the tagged constructor and
 * FromClientAndSession put the client first, so mind the argument order in each expectation.
 */
#include "core/runtime/ParticipantIdentifier.h"

#include "core/runtime/CException.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace oxtest::participant_identifier_test {

using oxhelper::ParticipantIdentifier;

namespace {
// Records what WriteParam adds, standing in for the parameter command.
struct RecordingCommand {
  std::map<uint8_t, std::string> params;
  // Copies the bytes, so the recorded value does not depend on the buffer WriteParam passed in.
  void AddParam(uint8_t id, const uint8_t* bytes, size_t length) {
    params[id] = std::string(reinterpret_cast<const char*>(bytes), length);
  }
};
}  // namespace

TEST(ParticipantIdentifierTest, PrintsClientUnsignedThenSessionSigned) {
  const auto id = ParticipantIdentifier::FromClientAndSession(123456789, 42);
  EXPECT_EQ(id.ToString(), L"[123456789,42]");
  // The same bits print differently by position: client -1 comes out as 4294967295, session -1 as
  // -1.
  EXPECT_EQ(ParticipantIdentifier(-1, -1).ToString(), L"[4294967295,-1]");
  std::wostringstream stream;
  // The stream's hex flag must not reach the numbers: client 16 prints as 16, not as 10.
  stream << std::hex << ParticipantIdentifier(5, 16);
  EXPECT_EQ(stream.str(), L"[16,5]");
}

TEST(ParticipantIdentifierTest, WireFormIsSessionThenClientLittleEndian) {
  const ParticipantIdentifier id(ParticipantIdentifier::ClientFirst{}, 123456789, 42);
  EXPECT_EQ(id.GetSessionNumber(), 42);
  EXPECT_EQ(id.GetClientNumber(), 123456789);
  const auto bytes = id.ToParamBytes();
  // 123456789 is 0x075BCD15, so its low byte 0x15 follows the four session bytes.
  const std::array<uint8_t, 8> expected = {42, 0, 0, 0, 0x15, 0xCD, 0x5B, 0x07};
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(ParticipantIdentifier::FromParamValue(8, bytes.data()), id);
  EXPECT_EQ(id.ToUInt64(), (uint64_t{123456789} << 32) | 42u);

  RecordingCommand command;
  id.WriteParam(command, 248);
  EXPECT_EQ(ParticipantIdentifier::FromParamValue(command.params.at(248)), id);

  EXPECT_EQ(ParticipantIdentifier::FromParamValue(7, bytes.data()), ParticipantIdentifier());
  // The first eight bytes alone would be the valid pair (1, 1), so the length of nine is what gets
  // it refused.
  uint8_t nine[9] = {1, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(ParticipantIdentifier::FromParamValue(9, nine), ParticipantIdentifier());
  EXPECT_EQ(ParticipantIdentifier::FromParamValue(8, nullptr), ParticipantIdentifier());
}

TEST(ParticipantIdentifierTest, ValidityAndOrdering) {
  // A zero in either half makes the pair invalid; negative numbers do not.
  EXPECT_FALSE(ParticipantIdentifier(0, 5).IsValid());
  EXPECT_FALSE(ParticipantIdentifier(5, 0).IsValid());
  EXPECT_TRUE(ParticipantIdentifier(1, 1).IsValid());
  EXPECT_TRUE(ParticipantIdentifier(-1, -1).IsValid());

  // Written as (session, client): the client decides first, signed.
  EXPECT_LT(ParticipantIdentifier(5, 2), ParticipantIdentifier(1, 3));
  // The sessions 9 and 1 point the other way, and an unsigned client -1 would sort last.
  EXPECT_LT(ParticipantIdentifier(9, -1), ParticipantIdentifier(1, 0));
  // Then the session, unsigned.
  EXPECT_LT(ParticipantIdentifier(1, 7), ParticipantIdentifier(-1, 7));
  // Unsigned, session -1 is 4294967295 and so lies above 1.
  EXPECT_FALSE(ParticipantIdentifier(-1, 7) < ParticipantIdentifier(1, 7));
  EXPECT_NE(ParticipantIdentifier(1, 7), ParticipantIdentifier(7, 1));
}

TEST(ParticipantIdentifierTest, IdentifierSets) {
  const oxhelper::ParticipantIdentifierSet set = {ParticipantIdentifier(1, 2), ParticipantIdentifier(3, 4)};
  const std::string bytes = oxhelper::ParticipantIdentifierSetToBytes(set);
  // Each entry is a four-byte length and eight bytes of identifier: 2 * 12 = 24.
  EXPECT_EQ(bytes.size(), 24u);
  auto read = [](const std::string& b) {
    return oxhelper::ParticipantIdentifierSetFromBytes(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  };
  EXPECT_EQ(read(bytes), set);
  EXPECT_TRUE(oxhelper::ParticipantIdentifierSetToBytes({}).empty());
  EXPECT_TRUE(read("").empty());

  // Duplicates collapse; an entry of another length is the invalid identifier.
  std::string odd = bytes.substr(0, 12) + bytes.substr(0, 12) + std::string("\x03\0\0\0abc", 7);
  // The set sorts by client, so the first 12 bytes are the entry of (1, 2).
  EXPECT_EQ(read(odd), (oxhelper::ParticipantIdentifierSet{ParticipantIdentifier(), ParticipantIdentifier(1, 2)}));

  try {
    // Three bytes are left after the whole entry, too few for another four-byte length.
    read(bytes.substr(0, 12) + "\x01\x02\x03");
    FAIL() << "no exception";
  } catch (const oxhelper::CException& e) {
    EXPECT_STREQ(e.what(), "ByteArrayHelper::ByteArrayTupleToVector(): length could not be read");
  }
  try {
    // The length says 9 while 8 bytes follow. The explicit size 4 keeps the zero bytes, at which a
    // plain literal would end.
    read(std::string("\x09\0\0\0", 4) + std::string(8, 'x'));
    FAIL() << "no exception";
  } catch (const oxhelper::CException& e) {
    EXPECT_STREQ(e.what(), "ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer");
  }
  try {
    // The largest length must fail the bounds check, neither wrapping around nor counting as -1.
    read(std::string("\xff\xff\xff\xff", 4));
    FAIL() << "no exception";
  } catch (const oxhelper::CException& e) {
    EXPECT_STREQ(e.what(), "ByteArrayHelper::ByteArrayTupleToVector(): length is larger than bytes left in buffer");
  }
}

}  // namespace oxtest::participant_identifier_test
