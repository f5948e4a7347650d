#pragma once
// The common part of a UDP datagram buffer: the capacity reserved when it was
// made (the pool's size class of the size asked for) and the per-command state
// that is cleared before the buffer carries another command (the bypass flag
// and the sent and acknowledged handlers). The header formats and the payload
// stream belong to the concrete buffers of the transport layer.

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <functional>

namespace oxasiolib {

class UdpCmdBuffer {
 public:
  using CompletionHandler = std::function<void(const boost::system::error_code&)>;

  // The capacity is UdpCmdBufferPool::GetSizeClass of the requested size.
  explicit UdpCmdBuffer(std::uint32_t requestedSize);
  UdpCmdBuffer(const UdpCmdBuffer&) = delete;
  UdpCmdBuffer& operator=(const UdpCmdBuffer&) = delete;
  virtual ~UdpCmdBuffer();

  // 1008 or 65535, fixed when the buffer was made.
  virtual std::uint32_t GetReservedCapacity() const;
  // Clears the bypass flag and both handlers.
  virtual void Clear();

  void SetHandlers(CompletionHandler sent, CompletionHandler acknowledged);
  const CompletionHandler& GetSentHandler() const { return m_sentHandler; }
  const CompletionHandler& GetAcknowledgedHandler() const { return m_acknowledgedHandler; }
  bool IsBypass() const { return m_bypass; }
  void SetBypass(bool bypass) { m_bypass = bypass; }

 private:
  const std::uint32_t m_reservedCapacity;
  bool m_bypass = false;
  CompletionHandler m_sentHandler;
  CompletionHandler m_acknowledgedHandler;
};

}  // namespace oxasiolib
