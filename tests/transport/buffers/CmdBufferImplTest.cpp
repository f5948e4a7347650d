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
  EXPECT_GE(reserved.GetStreamBuf().capacity(), 4096u);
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

}  // namespace

}  // namespace oxtest::cmd_buffer_impl_test
