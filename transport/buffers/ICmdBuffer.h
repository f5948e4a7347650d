#pragma once
// A command buffer: the bytes of one or more carrier-command frames on their
// way to or from a socket, with room for a fixed header in front of them (the
// datagram buffers have one; the plain buffer has none). Reads receive into
// the ranges of PrepareBuffers and Commit what arrived; writes send the
// ranges of GetDataBuffers and Consume what was written.

#include <boost/asio/buffer.hpp>

#include <array>
#include <cstddef>

namespace oxasiolib {

// At most four (address, length) ranges, in order; the ranges not needed are
// empty. Asio takes either list as one scatter/gather buffer sequence.
using MutableByteRanges = std::array<boost::asio::mutable_buffer, 4>;
using ConstByteRanges = std::array<boost::asio::const_buffer, 4>;

class ICmdBuffer {
 public:
  virtual ~ICmdBuffer();

  // Makes room for n payload bytes after those already held and returns the
  // ranges to receive into: the header piece(s) first, then the n bytes.
  virtual MutableByteRanges PrepareBuffers(std::size_t n) = 0;
  // The ranges to send: the header piece(s), then the payload bytes.
  virtual ConstByteRanges GetDataBuffers() const = 0;
  // n bytes were received into the prepared ranges (header included): they
  // become part of the buffer, at most as many as were prepared.
  virtual void Commit(std::size_t n) = 0;
  // n bytes (header included) were sent: they leave the front of the payload.
  virtual void Consume(std::size_t n) = 0;
  // Header and payload bytes.
  virtual std::size_t GetTotalSize() const = 0;
};

}  // namespace oxasiolib
