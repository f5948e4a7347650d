#pragma once
// What the three datagram buffers share: the pooled buffer's state (its size
// class, bypass flag and handlers, kept by the settings' UdpCmdBuffer), the
// header bytes in one block in front of the payload, and the payload stream.
// Both bases name Clear, GetReservedCapacity, the handlers and the bypass
// flag; this class answers each of them once, from the pooled part, so that
// no call is ambiguous.
//
// The size class (1008 or 65535 bytes) is the buffer's nominal capacity, the
// figure the pool counts; the payload stream holds only what was asked of it:
// a command's frame takes the room of that frame, a receive the room it
// prepares, and neither is zeroed first. PrepareBuffers hands out the header
// pieces and n bytes of room; Commit takes what a receive filled into them.

#include "core/settings/UdpCmdBuffer.h"
#include "transport/buffers/PeekStreamBuf.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace oxasiolib {

class UdpCmdBufferCommon : public UdpCmdBuffer, public IUdpCmdBuffer {
 public:
  static constexpr std::size_t kMaxHeaderSize = 20;

  using IUdpCmdBuffer::CompletionHandler;

  UdpCmdBufferCommon(const UdpCmdBufferCommon&) = delete;
  UdpCmdBufferCommon& operator=(const UdpCmdBufferCommon&) = delete;
  ~UdpCmdBufferCommon() override;

  MutableByteRanges PrepareBuffers(std::size_t n) override;
  ConstByteRanges GetDataBuffers() const override;
  void Commit(std::size_t n) override;
  void Consume(std::size_t n) override;
  std::size_t GetTotalSize() const override;

  PeekStreamBuf& GetStreamBuf() override { return m_payload; }
  const PeekStreamBuf& GetStreamBuf() const override { return m_payload; }

  void Clear() override;
  std::uint16_t GetCCmdType() const override;
  std::uint16_t PeekCCmdType() const override;
  const std::uint8_t* PeekCCmdBuffer(std::size_t n) const override;

  bool HasConnectionNumber(std::uint16_t number) const override { return GetConnectionNumber() == number; }
  void SetConnectionNumber(std::uint16_t number) override;
  std::uint16_t GetConnectionNumber() const override;

  void SetHandlers(CompletionHandler sent, CompletionHandler acknowledged) override;
  const CompletionHandler& GetSentHandler() const override { return UdpCmdBuffer::GetSentHandler(); }
  const CompletionHandler& GetAcknowledgedHandler() const override {
    return UdpCmdBuffer::GetAcknowledgedHandler();
  }
  bool IsBypass() const override { return UdpCmdBuffer::IsBypass(); }
  void SetBypass(bool bypass) override { UdpCmdBuffer::SetBypass(bypass); }
  std::uint32_t GetReservedCapacity() const override { return UdpCmdBuffer::GetReservedCapacity(); }

  // Bytes of the header.
  std::size_t GetHeaderSize() const { return m_headerSize; }

 protected:
  // The header is the pieces in this order (their sizes summing to at most
  // kMaxHeaderSize), all zero; the connection number sits at the offset
  // given. The payload reserves the size class of requestedSize.
  UdpCmdBufferCommon(std::initializer_list<std::size_t> headerPieces, std::size_t connectionNumberOffset,
                     std::uint32_t requestedSize);

  std::uint8_t* Header() { return m_header.data(); }
  const std::uint8_t* Header() const { return m_header.data(); }
  // Zeroes the whole header.
  void ZeroHeader();
  // Appends the command's V1 frame to the payload; false when the frame
  // writer refuses it (nothing is appended then).
  bool AppendFrame(const oxhelper::CCommand& command);

 private:
  std::array<std::uint8_t, kMaxHeaderSize> m_header{};
  std::array<std::size_t, 3> m_pieces{};
  std::size_t m_pieceCount = 0;
  std::size_t m_headerSize = 0;
  const std::size_t m_connectionNumberOffset;
  PeekStreamBuf m_payload;
  // Room made by the last PrepareBuffers and not yet committed.
  std::size_t m_prepared = 0;
};

}  // namespace oxasiolib
