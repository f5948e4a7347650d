#pragma once
// The sending half of reliable UDP, one per connection, in three generations
// behind this interface: legacy (no reliability), version 1
// (PacketFlowControl) and version 2. A flow control numbers the datagrams
// that need reliability, holds each sent one until the peer acknowledges it,
// sends again what the peer asks for, stamps every outgoing datagram with the
// loss control's acknowledgement number and tells the connection whether it
// may send now; when sending may resume it calls the can-send callback.
//
// It is made with the connection's strand, on which every operation runs;
// the transmission control hands it the loss control and the callback, then
// starts it. Shutdown drops both.

#include "transport/udp/IFlowControlAccess.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class CUDPSendCache;
class IPacketLossControlAccess;
class IUdpCmdBuffer;

class PacketFlowControlBase : public IFlowControlAccess, public std::enable_shared_from_this<PacketFlowControlBase> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using CanSendCallback = std::function<void()>;

  PacketFlowControlBase(const PacketFlowControlBase&) = delete;
  PacketFlowControlBase& operator=(const PacketFlowControlBase&) = delete;
  ~PacketFlowControlBase() override;

  virtual void Start() = 0;
  // Clears the can-send callback and releases the loss control.
  virtual void Shutdown();
  // A datagram is written: hold it when it needs the send cache, stamp the
  // acknowledgement number.
  virtual void PrepareBufferForSend(const std::shared_ptr<IUdpCmdBuffer>& buffer) = 0;
  virtual bool CanSend() = 0;
  // A datagram without the bypass flag enters the send queue: number it.
  virtual void AssignPacketNumber(IUdpCmdBuffer& buffer) = 0;
  // The peer's CMD_UDP_RESENDPACKETS (its data as the command carries it).
  virtual void HandleResendPackets(const oxhelper::CCommand& command) = 0;
  // A snapshot of the send cache, for flushing it over another carrier.
  virtual std::shared_ptr<CUDPSendCache> CopySendCache() const = 0;

  void SetCanSendCallback(CanSendCallback callback);
  void SetPacketLossControl(std::shared_ptr<IPacketLossControlAccess> lossControl);

 protected:
  explicit PacketFlowControlBase(const Strand& strand);

  const Strand& GetStrand() const { return m_strand; }
  // Calls the can-send callback when one is set.
  void NotifyCanSend();

  CanSendCallback m_canSendCallback;
  std::shared_ptr<IPacketLossControlAccess> m_lossControl;

 private:
  Strand m_strand;
};

}  // namespace oxasiolib
