/*
 * Checks a CRC-32C against known sums, then with lengths and a pointer that leave nothing to read.
 */
#include "core/runtime/Crc32c.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace oxtest::crc32c_test {

namespace {

const std::uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(Crc32c, StartsAtZeroWithoutAFinalInversion) {
  const std::string check = "123456789";
  EXPECT_EQ(oxhelper::ComputeCrc32c(Bytes(check), 9), 0x58E3FA20u);
  // The standard form (started at and inverted with all ones) would give 0xE3069283.
  EXPECT_EQ(oxhelper::ComputeCrc32c(Bytes(std::string(1, '\0')), 1), 0u);
  // From a zero register a zero byte sums to zero, so it takes a nonzero byte to show that data is
  // read.
  EXPECT_EQ(oxhelper::ComputeCrc32c(Bytes(std::string(1, '\x01')), 1), 0xF26B8303u);
}

TEST(Crc32c, NothingToSumGivesZero) {
  const std::string check = "123456789";
  EXPECT_EQ(oxhelper::ComputeCrc32c(Bytes(check), 0), 0u);
  EXPECT_EQ(oxhelper::ComputeCrc32c(Bytes(check), -1), 0u);
  // The null pointer wins over the length of 9.
  EXPECT_EQ(oxhelper::ComputeCrc32c(nullptr, 9), 0u);
}

}  // namespace

}  // namespace oxtest::crc32c_test
