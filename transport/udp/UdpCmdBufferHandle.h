/*
 * Ties the time a pooled buffer is in use to the life of an object with the same interface as the
 * buffer. Callers work with a shared pointer to IUdpCmdBuffer and need not know of the pool; the
 * last such pointer to go triggers the return. The factory keeps no reference to the handles it
 * gives out.
 */
#pragma once
// A pooled datagram buffer as the factory hands it out: every operation goes
// to the buffer it owns; when the handle goes, the buffer goes back to the
// factory's pool (cleared, or released when the pool is full). The handle
// keeps its factory alive until then.

#include "transport/udp/IUdpCmdBuffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxasiolib {

// Forward declarations are enough here because shared_ptr accepts an incomplete type; the calls
// into both classes are in the .cpp.
class UdpCmdBufferCommon;
class UdpCmdBufferFactory;

// References and ranges obtained through a handle end with it: the pool may then give the same
// buffer to another handle.
class UdpCmdBufferHandle : public IUdpCmdBuffer {
 public:
  UdpCmdBufferHandle(std::shared_ptr<UdpCmdBufferCommon> buffer, std::shared_ptr<UdpCmdBufferFactory> factory);
  // A copy would return the same buffer to the pool twice, and two later datagrams could then
  // share it.
  UdpCmdBufferHandle(const UdpCmdBufferHandle&) = delete;
  UdpCmdBufferHandle& operator=(const UdpCmdBufferHandle&) = delete;
  ~UdpCmdBufferHandle() override;

  MutableByteRanges PrepareBuffers(std::size_t n) override;
  ConstByteRanges GetDataBuffers() const override;
  void Commit(std::size_t n) override;
  void Consume(std::size_t n) override;
  std::size_t GetTotalSize() const override;

  PeekStreamBuf& GetStreamBuf() override;
  const PeekStreamBuf& GetStreamBuf() const override;
  int GetKind() const override;
  bool SetCommand(const oxhelper::CCommand& command) override;
  void Clear() override;
  std::uint16_t GetCCmdType() const override;
  std::uint16_t PeekCCmdType() const override;
  const std::uint8_t* PeekCCmdBuffer(std::size_t n) const override;
  UdpPacketNumber GetPacketNumber() const override;
  void SetPacketNumber(const UdpPacketNumber& number) override;
  UdpPacketNumber GetAckNumber() const override;
  void SetAckNumber(const UdpPacketNumber& number) override;
  bool IsProtected() const override;
  void SetProtectionNumber(const UdpPacketNumber& number) override;
  void AddFlags(std::uint8_t flags) override;
  std::uint8_t GetFlags() const override;
  bool IsNumbered() const override;
  bool IsUnnumbered() const override;
  bool IsFirstPart() const override;
  bool IsLastPart() const override;
  bool NeedsSendCache() const override;
  bool IsProbeStart() const override;
  bool IsProbeSecond() const override;
  bool HasConnectionNumber(std::uint16_t number) const override;
  void SetConnectionNumber(std::uint16_t number) override;
  std::uint16_t GetConnectionNumber() const override;
  void SetHandlers(CompletionHandler sent, CompletionHandler acknowledged) override;
  const CompletionHandler& GetSentHandler() const override;
  const CompletionHandler& GetAcknowledgedHandler() const override;
  bool IsBypass() const override;
  void SetBypass(bool bypass) override;
  std::uint32_t GetReservedCapacity() const override;

 private:
  // Stays set until the destructor moves it out to the pool.
  std::shared_ptr<UdpCmdBufferCommon> m_buffer;
  // Shared ownership, so that the pools outlive buffers still in use after the other owners let
  // the factory go.
  std::shared_ptr<UdpCmdBufferFactory> m_factory;
};

}  // namespace oxasiolib
