#pragma once
// The plain command buffer: a growable payload without a header and without a
// size limit. Connections read into one and hand the bytes to their carrier
// in another; carriers write their frames into one per send.

#include "transport/buffers/ICmdBuffer.h"

#include <cstddef>
#include <cstdint>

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
  boost::asio::streambuf& GetStreamBuf() override;
  const boost::asio::streambuf& GetStreamBuf() const override;
  void Commit(std::size_t n) override;
  void Consume(std::size_t n) override;
  std::size_t GetTotalSize() const override;

 private:
  boost::asio::streambuf m_stream;
  // Room made by the last PrepareBuffers and not yet committed.
  std::size_t m_prepared = 0;
};

}  // namespace oxasiolib
