#include "transport/buffers/CmdBufferImpl.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace oxtest::cmd_buffer_impl_test {

namespace {

using oxasiolib::CmdBufferImpl;

std::string Data(const CmdBufferImpl& buffer) {
  const auto ranges = buffer.GetDataBuffers();
  for (std::size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].size(), 0u) << "one range only";
  return std::string(static_cast<const char*>(ranges[0].data()), ranges[0].size());
}

TEST(CmdBufferImpl, ConstructionCopiesOrReserves) {
  const std::string text = "carrier bytes";
  std::vector<std::uint8_t> source(text.begin(), text.end());
  CmdBufferImpl copy(source.data(), source.size());
  source[0] = 'X';
  EXPECT_EQ(Data(copy), text) << "the buffer holds a copy";
  EXPECT_EQ(copy.GetTotalSize(), text.size());

  CmdBufferImpl reserved(4096);
  EXPECT_EQ(reserved.GetTotalSize(), 0u);
  EXPECT_GE(reserved.Capacity(), 4096u);
  EXPECT_EQ(CmdBufferImpl().GetTotalSize(), 0u);
  EXPECT_EQ(CmdBufferImpl(nullptr, 0).GetTotalSize(), 0u);
}

TEST(CmdBufferImpl, ReceiveIntoPreparedRoomThenConsumeFromTheFront) {
  CmdBufferImpl buffer;
  auto ranges = buffer.PrepareBuffers(16);
  ASSERT_EQ(ranges[0].size(), 16u);
  for (std::size_t i = 1; i < ranges.size(); ++i) EXPECT_EQ(ranges[i].size(), 0u);
  std::memcpy(ranges[0].data(), "0123456789", 10);
  buffer.Commit(10);
  EXPECT_EQ(Data(buffer), "0123456789");

  ranges = buffer.PrepareBuffers(4);
  std::memcpy(ranges[0].data(), "abcdefgh", 4);
  buffer.Commit(8);  // never more than was prepared
  EXPECT_EQ(Data(buffer), "0123456789abcd");

  buffer.Consume(4);
  EXPECT_EQ(Data(buffer), "456789abcd");
  buffer.Consume(100);
  EXPECT_EQ(buffer.GetTotalSize(), 0u);
}

// Room is made after what is held whether it fits behind it, fits once the
// held bytes move to the front, or needs a larger store: the held bytes stay
// as they were in every case, and an emptied buffer starts at its front.
TEST(CmdBufferImpl, HeldBytesSurviveEveryWayOfMakingRoom) {
  struct Case {
    std::size_t reserve, fill, consume, more;
  };
  for (const Case& c : std::vector<Case>{{64, 40, 0, 10},     // fits behind
                                         {64, 60, 50, 40},    // fits after moving 10 bytes
                                         {64, 60, 10, 40},    // needs a larger store
                                         {0, 0, 0, 1000},     // nothing held yet
                                         {64, 64, 64, 64}}) {  // emptied, starts over
    CmdBufferImpl buffer(c.reserve);
    std::string expected;
    for (std::size_t i = 0; i < c.fill; ++i) expected += static_cast<char>('a' + i % 26);
    if (c.fill != 0) {
      std::memcpy(buffer.PrepareBuffers(c.fill)[0].data(), expected.data(), c.fill);
      buffer.Commit(c.fill);
    }
    buffer.Consume(c.consume);
    expected.erase(0, c.consume);
    const std::string more(c.more, 'Z');
    const auto room = buffer.PrepareBuffers(c.more)[0];
    ASSERT_EQ(room.size(), c.more);
    std::memcpy(room.data(), more.data(), c.more);
    buffer.Commit(c.more);
    EXPECT_EQ(Data(buffer), expected + more) << c.reserve << " " << c.fill << " " << c.consume << " " << c.more;
    EXPECT_GE(buffer.Capacity(), buffer.GetTotalSize());
  }
}

}  // namespace

}  // namespace oxtest::cmd_buffer_impl_test
