#pragma once
// A payload stream whose first bytes can be looked at without consuming them:
// the datagram buffers read the frame header of the command they hold through
// it. Peek throws oxasiolib::PeekStreamException (core/runtime/CException.h)
// when fewer bytes than asked for are there.

#include <boost/asio/streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <limits>

namespace oxasiolib {

class PeekStreamBuf : public boost::asio::streambuf {
 public:
  explicit PeekStreamBuf(std::size_t maxSize = std::numeric_limits<std::size_t>::max());
  PeekStreamBuf(const PeekStreamBuf&) = delete;
  PeekStreamBuf& operator=(const PeekStreamBuf&) = delete;
  ~PeekStreamBuf() override;

  // The first of the bytes written and not yet consumed, when there are at
  // least n of them: "output sequence too short" otherwise.
  const std::uint8_t* Peek(std::size_t n) const;
};

}  // namespace oxasiolib
