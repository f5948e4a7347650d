#pragma once
// The plain command buffer: a growable payload without a header and without a
// size limit. Connections read into one and hand it to their carrier as it
// is; carriers write their frames into one per send.
//
// Room that is made is not cleared: every byte of it is either received or
// written before it counts. Consuming everything starts the buffer over at
// its front, so a buffer that is read into and emptied again never moves
// bytes; otherwise the unconsumed bytes move to the front only when room is
// short.

#include "transport/buffers/ICmdBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxasiolib {

class CmdBufferImpl : public ICmdBuffer {
 public:
  // Empty.
  CmdBufferImpl();
  // Empty, with room for `reserve` bytes already made.
  explicit CmdBufferImpl(std::size_t reserve);
  // A copy of the bytes.
  CmdBufferImpl(const std::uint8_t* data, std::size_t length);
  CmdBufferImpl(const CmdBufferImpl&) = delete;
  CmdBufferImpl& operator=(const CmdBufferImpl&) = delete;
  ~CmdBufferImpl() override;

  // One range: the n bytes of room after the payload.
  MutableByteRanges PrepareBuffers(std::size_t n) override;
  // One range: the payload.
  ConstByteRanges GetDataBuffers() const override;
  void Commit(std::size_t n) override;
  void Consume(std::size_t n) override;
  std::size_t GetTotalSize() const override;

  // The n bytes of room after the payload, to be filled and committed.
  std::uint8_t* Prepare(std::size_t n);
  // Bytes the buffer holds room for, payload included.
  std::size_t Capacity() const { return m_capacity; }

 private:
  std::unique_ptr<std::uint8_t[]> m_bytes;
  std::size_t m_capacity = 0;
  // The payload is [m_begin, m_end).
  std::size_t m_begin = 0;
  std::size_t m_end = 0;
  // Room made by the last PrepareBuffers and not yet committed.
  std::size_t m_prepared = 0;
};

}  // namespace oxasiolib
