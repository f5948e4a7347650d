/*
 * Exercises a stream buffer that is filled through std::ostream or through prepare and commit, and
 * whose Peek gives a pointer to the front bytes without consuming them. Asking for more than is
 * held throws, which PeekFailure turns into a message to compare.
 */
#include "transport/buffers/PeekStreamBuf.h"

#include "core/runtime/CException.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>

#include <cstring>
#include <ostream>
#include <string>

namespace oxtest::peek_stream_buf_test {

namespace {

using oxasiolib::PeekStreamBuf;

// Gives the exception's message, or an empty string when Peek did not throw, so that one
// comparison covers both outcomes.
std::string PeekFailure(const PeekStreamBuf& buffer, std::size_t n) {
  try {
    buffer.Peek(n);
  } catch (const oxasiolib::PeekStreamException& e) {
    return e.what();
  }
  return "";
}

TEST(PeekStreamBuf, PeekLooksWithoutConsuming) {
  PeekStreamBuf buffer;
  std::ostream out(&buffer);
  // The length is passed because the last byte is zero and would end a C string.
  out.write("\x17\x24\x05\x03\x00", 5);
  out.flush();
  const std::uint8_t* head = buffer.Peek(5);
  EXPECT_EQ(head[0], 0x17);
  EXPECT_EQ(head[2], 0x05);
  EXPECT_EQ(buffer.size(), 5u) << "nothing consumed";
  EXPECT_EQ(buffer.Peek(0), head);

  buffer.consume(2);
  EXPECT_EQ(buffer.Peek(3)[0], 0x05);
  // Two of five bytes are consumed, so three can be peeked and a fourth is too many.
  EXPECT_EQ(PeekFailure(buffer, 4), "output sequence too short");
}

TEST(PeekStreamBuf, TooFewBytesThrow) {
  PeekStreamBuf buffer;
  std::memcpy(buffer.prepare(3).data(), "abc", 3);
  buffer.commit(3);
  EXPECT_EQ(PeekFailure(buffer, 4), "output sequence too short");
  EXPECT_EQ(PeekFailure(PeekStreamBuf(), 1), "output sequence too short");
  EXPECT_EQ(PeekFailure(buffer, 3), "");
}

TEST(PeekStreamBuf, TheMaximumSizeHolds) {
  PeekStreamBuf buffer(8);
  EXPECT_NO_THROW(buffer.prepare(8));
  EXPECT_THROW(buffer.prepare(9), std::length_error);
}

}  // namespace

}  // namespace oxtest::peek_stream_buf_test
