#pragma once
// What a UDP carrier leaves behind: the datagrams its path had not got
// acknowledged or not sent, packed as CMD_UDP_FLUSHSENDBUFFER (113) commands
// for the next carrier to send to the peer, their handlers, and this side's
// acknowledgement number. The peer's flush commands arrive here too: their
// commands are delivered to the session unless this side had already
// received them over the UDP path.
//
// A flush command's data, little-endian: header size (uint16) | serialized
// size (uint16) | count n (uint32) | last flag (uint8) | 3 reserved bytes,
// then from the header size on: n packet numbers (uint32), then frames
// spanning serialized size - 4 n bytes. Every size is checked against the
// data before a byte is read.
//
// A state discarded, or destroyed while it still holds handlers, calls each
// of them once with AsioLib 1 ("RemoteSession is already ending"), posted to
// its I/O service: nobody waits for datagrams that will never be flushed.

#include "core/commands/CCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/carrier/CarrierDeactivationState.h"
#include "transport/connection/IConnection.h"
#include "transport/udp/UdpPacketNumber.h"

#include <boost/asio/io_context.hpp>

#include <functional>
#include <memory>
#include <vector>

namespace oxasiolib {

class Carrier;
class IRemoteSession;
class UnacknowledgedBufferCollector;

class UdpCarrierDeactivationState : public CarrierDeactivationState {
 public:
  // Handlers that are failed go through the service (the process-wide one
  // when none is given).
  explicit UdpCarrierDeactivationState(oxhelper::CarrierType role);
  UdpCarrierDeactivationState(oxhelper::CarrierType role, boost::asio::io_context& io);
  ~UdpCarrierDeactivationState() override;

  // Sends the flush commands over the carrier that takes over; their
  // outcome reaches every sent and acknowledged handler. Handed on once.
  void DiscloseStateToCarrier(const std::shared_ptr<Carrier>& carrier) override;
  // The peer's CMD_UDP_FLUSHSENDBUFFER: delivers its commands whose packet
  // numbers are after this side's acknowledgement number, each number once.
  // A malformed command is logged; the commands before the fault stay
  // delivered.
  void ProcessRemoteDeactivationState(const oxhelper::CCommand& command,
                                      const std::shared_ptr<IRemoteSession>& session) override;
  // Drops the flush commands; their handlers hear AsioLib 1.
  void Discard() override;

  // Takes the flush commands, the acknowledgement number and the handlers.
  void StoreCollected(const UnacknowledgedBufferCollector& collector);

  // The acknowledgement number becomes n when n is after it (a flush taken
  // before counts as received).
  void RaiseAcknowledgementNumber(const UdpPacketNumber& n);
  // Told, after each flush command of the peer, the highest number taken so far.
  using FlushTakenHandler = std::function<void(const UdpPacketNumber&)>;
  void SetFlushTakenHandler(FlushTakenHandler handler) { m_flushTaken = std::move(handler); }

  bool IsHeartbeatDisabled() const { return m_heartbeatDisabled; }
  void SetHeartbeatDisabled(bool value) { m_heartbeatDisabled = value; }
  const std::vector<oxhelper::CCommand>& GetFlushCommands() const { return m_flushCommands; }
  const UdpPacketNumber& GetAcknowledgementNumber() const { return m_ackNumber; }

 private:
  void ProcessFlush(const oxhelper::CCommand& command, IRemoteSession& session);
  // Posts every handler with AsioLib 1 and empties the lists.
  void FailHandlers();

  boost::asio::io_context* const m_io;

  std::vector<oxhelper::CCommand> m_flushCommands;
  std::vector<SendHandler> m_sentHandlers;
  std::vector<SendHandler> m_ackHandlers;
  UdpPacketNumber m_ackNumber;
  FlushTakenHandler m_flushTaken;
  bool m_heartbeatDisabled = false;
};

}  // namespace oxasiolib
