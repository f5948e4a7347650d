#pragma once
// The receiving half of reliable UDP, one per connection, in three
// generations behind this interface: legacy (datagrams pass unchanged),
// version 1 (PacketLossControl) and version 2. A loss control learns which
// numbered datagrams arrived, asks the peer for the missing ones, hands the
// datagrams to the receive caches of their streams so that commands come out
// in order, acknowledges what arrived, and passes the peer's
// acknowledgements to its flow control.
//
// It is made with the connection's strand, on which every operation and
// timer handler runs; the transmission control sets the flow control and the
// statistics callback, then starts it. After Stop the flow control and the
// callback are gone and every step that needs them is skipped.

#include "transport/session/NetworkMetrics.h"
#include "transport/udp/IPacketLossControlAccess.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <functional>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IFlowControlAccess;
class IUdpCmdBuffer;

class PacketLossControlBase : public IPacketLossControlAccess,
                              public std::enable_shared_from_this<PacketLossControlBase> {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  // Reports of the mean round-trip time and the partner's bandwidth.
  using StatisticsCallback = std::function<void(const NetworkMetrics&)>;

  PacketLossControlBase(const PacketLossControlBase&) = delete;
  PacketLossControlBase& operator=(const PacketLossControlBase&) = delete;
  ~PacketLossControlBase() override;

  virtual void Start() = 0;
  // Releases the flow control and the statistics callback.
  virtual void Stop();
  // The datagram to deliver now, or none (it waits for a gap to close, or it
  // was a duplicate, or it could not be taken).
  virtual std::shared_ptr<IUdpCmdBuffer> Process(std::shared_ptr<IUdpCmdBuffer> datagram) = 0;
  // A datagram held earlier that may be delivered now, or none.
  virtual std::shared_ptr<IUdpCmdBuffer> TakeNextDeliverable() = 0;
  // The peer's CMD_UDP_ACKPACKETS (its data as the command carries it).
  virtual void HandleUdpAckPackets(const oxhelper::CCommand& command);
  // The peer's CMD_UDP_ACK2; only version 2 takes it: the others log it at
  // level 400 and ignore it.
  virtual void HandleUdpAck2(const oxhelper::CCommand& command);

  void SetFlowControl(std::shared_ptr<IFlowControlAccess> flowControl);
  void SetStatisticsCallback(StatisticsCallback callback);

 protected:
  explicit PacketLossControlBase(const Strand& strand);

  const Strand& GetStrand() const { return m_strand; }

  std::shared_ptr<IFlowControlAccess> m_flowControl;
  StatisticsCallback m_statisticsCallback;

 private:
  Strand m_strand;
};

}  // namespace oxasiolib
