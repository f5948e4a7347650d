/*
 * Checks how bandwidth samples become one value with a reliability, and how a result record is
 * laid out in bytes. The store drops samples far from the median, averages the rest and rates the
 * average by how many samples were kept. The record is 16 bytes long, and input of another length
 * decodes to zeros.
 */
#include "core/bandwidth/BandwidthSampleStore.h"

#include "core/bandwidth/ClientBandwidthResult.h"
#include "core/commands/BCommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace oxtest::bandwidth_sample_store_test {

using oxhelper::BandwidthSampleStore;
using oxhelper::ClientBandwidthResult;

namespace {

TEST(BandwidthSampleStore, ValueAndReliabilityFromSamples) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> samples;
    std::uint32_t value;
    std::int32_t reliability;
  } cases[] = {
      {"none", {}, 0, 0},
      {"one", {640}, 640, 1},
      {"second within bounds", {640, 100}, 370, 1},
      {"low pair", {100, 110}, 105, 1},
      {"outlier dropped", {1000, 1100, 900, 50000}, 1000, 2},
      {"only zeros", {0, 0, 0}, 0, 0},
      {"six agree", {10, 11, 12, 13, 14, 15}, 12, 3},
      {"median/8 is exclusive", {8, 64, 64}, 64, 1},
      // median * 8 and the sum overflow 32 bits; both are 64-bit.
      {"large samples", {600'000'000, 600'000'000, 600'000'000}, 600'000'000, 2},
      {"sum past 2^32", std::vector<std::uint32_t>(16, 4'000'000'000u), 4'000'000'000u, 3},
  };
  // A sample at median / 8 or below, or far above the median, is dropped, and the mean is cut to
  // an integer. Of {1000, 1100, 900, 50000} the last goes and 3000 / 3 gives 1000; for 10 to 15
  // the mean 75 / 6 gives 12. Reliability is 1 for one or two kept samples, 2 from three and 3
  // from six.
  for (const Case& c : cases) {
    BandwidthSampleStore store;
    for (std::uint32_t s : c.samples) store.AddSample(s);
    EXPECT_EQ(store.GetValue(), c.value) << c.name;
    EXPECT_EQ(store.GetReliability(), c.reliability) << c.name;
  }
}

TEST(BandwidthSampleStore, KeepsTheLastSixteen) {
  BandwidthSampleStore store;
  for (int i = 0; i < 16; ++i) store.AddSample(1'000'000);
  // Sixteen more samples push out the first sixteen, so no trace of 1000000 is left in the mean.
  for (int i = 0; i < 16; ++i) store.AddSample(1000);
  EXPECT_EQ(store.GetSampleCount(), 16u);
  EXPECT_EQ(store.GetValue(), 1000u);
  EXPECT_EQ(store.GetReliability(), 3);
}

TEST(ClientBandwidthResultRecord, RoundTripThroughCommandParameter) {
  // The router's record (participant 7, capacity, 5000 kbit/s, final).
  ClientBandwidthResult result{7, 1, 5000, 3};
  oxhelper::ByteArrayTuple bytes = oxhelper::ClientBandwidthResultToByteArray(result);
  ASSERT_EQ(bytes.first, 16u);
  // The four fields are little-endian: 5000 is 0x1388 and appears as 0x88, 0x13.
  const std::uint8_t expected[16] = {7, 0, 0, 0, 1, 0, 0, 0, 0x88, 0x13, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(std::memcmp(bytes.second.get(), expected, 16), 0)
      << "id at byte 0, test type at byte 4, value at byte 8, reliability at byte 12";

  oxhelper::BCommand command;
  command.AddParamVectorOfByteArray(2, {bytes, oxhelper::ClientBandwidthResultToByteArray({9, 2, 1234, 1})});
  auto [found, elements] = command.GetParamVectorOfByteArray(2);
  ASSERT_EQ(elements.size(), 2u);
  EXPECT_EQ(oxhelper::ClientBandwidthResultFromByteArray(elements[0]), result);
  EXPECT_EQ(oxhelper::ClientBandwidthResultFromByteArray(elements[1]), (ClientBandwidthResult{9, 2, 1234, 1}));

  // Signed fields read back signed; every byte travels unchanged.
  std::uint8_t raw[16] = {0xFE, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  ClientBandwidthResult read = oxhelper::ClientBandwidthResultFromByteArray(raw, 16);
  EXPECT_EQ(read, (ClientBandwidthResult{-2, 2, 1, -1}));
  oxhelper::ByteArrayTuple again = oxhelper::ClientBandwidthResultToByteArray(read);
  EXPECT_EQ(std::memcmp(again.second.get(), raw, 16), 0);
}

TEST(ClientBandwidthResultRecord, OtherLengthsGiveAnAllZeroRecord) {
  // Seventeen bytes are supplied so that the length 17 stays inside the array, and they are ones
  // so that a partial decode would show.
  const std::uint8_t bytes[17] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (std::uint32_t length : {0u, 1u, 15u, 17u}) {
    EXPECT_EQ(oxhelper::ClientBandwidthResultFromByteArray(bytes, length), ClientBandwidthResult{}) << length;
  }
  EXPECT_EQ(oxhelper::ClientBandwidthResultFromByteArray(nullptr, 16), ClientBandwidthResult{});
  EXPECT_EQ(oxhelper::ClientBandwidthResultFromByteArray(oxhelper::ByteArrayTuple{}), ClientBandwidthResult{});
}

}  // namespace

}  // namespace oxtest::bandwidth_sample_store_test
