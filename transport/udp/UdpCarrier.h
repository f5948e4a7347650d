#pragma once
// The carrier of a remote session over one UDP connection: straight to the
// partner (UdpToPartner) or to a router (UdpToRouter). It numbers nothing and
// keeps no send cache (the connection's transmission control does both): it
// turns each command into a datagram, queues it, and hands the queue to the
// connection in batches. Each datagram it receives holds one command and is
// read on its own; a wrong magic code is only counted ("ip", which also
// counts towards the connection's run of undecodable datagrams).
//
// A command's handlers run on the session's strand: the send handler when
// its datagram was written, the acknowledgement handler when the peer
// acknowledged it. A batch whose write failed stays in flight and is carried
// by the deactivation state, with the commands not yet handed over, to the
// next carrier (CMD_UDP_FLUSHSENDBUFFER).

#include "transport/carrier/Carrier.h"
#include "transport/udp/UdpPacketNumber.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

namespace oxasiolib {

class CUdpConnection;
class IUdpCmdBuffer;
class UdpCmdBufferFactory;

class UdpCarrier : public Carrier {
 public:
  using Buffer = std::shared_ptr<IUdpCmdBuffer>;

  UdpCarrier(std::shared_ptr<IRemoteSession> session, Strand strand, std::shared_ptr<UdpCmdBufferFactory> factory,
             oxhelper::CarrierType role, bool creationFlag, const oxhelper::DeadlineTimerFactory& timers = {});
  ~UdpCarrier() override;

  // ---- ICarrier ----
  // Posts the parse of the one command the datagram holds; then the
  // connection is told that it was taken.
  void ReceiveData(const std::shared_ptr<ICmdBuffer>& buffer, const std::shared_ptr<IConnection>& connection) override;
  int GetType() const override { return Type_Udp; }
  bool CanAwaitReconnect() override { return false; }

  // ---- Carrier ----
  int GetTransportKind() const override { return 3; }
  bool StartRead() override { return false; }
  oxhelper::CarrierType GetCarrierType() const override { return m_role; }
  void GetQueueStatistics(CarrierQueueStatistics& statistics) const override;
  void ReceiveKeepAliveBeep() override {}
  int GetMaxPayloadSize() const override;
  bool IsHeartbeatDisabled() const override;
  bool IsOperational() const override { return m_role == oxhelper::CarrierType::UdpToPartner; }
  int GetBandwidthTestPacketSize() const override { return 1008; }
  int GetBandwidthTestParameter() const override { return 16; }

  // The connection (the first of the container), as a UDP one.
  std::shared_ptr<CUdpConnection> GetUdpConnection() const;
  std::size_t GetPendingCount() const { return m_pending.size(); }
  std::size_t GetInFlightCount() const { return m_inFlight.size(); }
  const std::deque<Buffer>& GetPending() const { return m_pending; }
  const std::deque<Buffer>& GetInFlight() const { return m_inFlight; }
  bool GetCreationFlag() const { return m_creationFlag; }
  // On the strand: the partner's flush of this path was taken up to the
  // number; datagrams of the path up to it are no longer delivered.
  void OnPartnerFlushTaken(const UdpPacketNumber& through);
  // At once, against what this carrier delivered to the session: the
  // commands after it are delivered before anything the session receives
  // later (over the carrier that took over, too).
  void ProcessRemoteDeactivationState(const oxhelper::CCommand& command) override;
  const UdpPacketNumber& GetFlushedThrough() const { return m_flushedThrough; }
  std::uint64_t GetDroppedAfterFlush() const { return m_droppedAfterFlush; }

 protected:
  bool OnActivate() override;
  void ClearCallbacks() override {}
  void AttachHandlersToLastCommand(SendHandler handler, SendHandler ackHandler) override;
  boost::system::error_code SendCmdHelperInternal(oxhelper::CCommand&& command, SendHandler& handler,
                                                  SendHandler& ackHandler, bool toFront) override;
  void HandleAckNumber(std::uint32_t, std::uint32_t, std::uint16_t) override {}
  int SendCompleteQueue(bool single) override;
  void OnFrameReceived(oxhelper::CCommand& command, const CCommandFrameHeader& header,
                       const std::shared_ptr<IConnection>& connection) override;
  std::shared_ptr<CarrierDeactivationState> CreateDeactivationState() override;
  void FillDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                             const DeactivationHandler& handler,
                             const std::shared_ptr<IConnection>& connection) override;
  void HandleParseCCommandError(const boost::system::error_code& error) override;
  bool SupportsCommandNumbering() const override { return false; }
  bool IsReliableTransport() const override { return false; }
  void AbortAllSendOperations() override;
  bool IsSendQueueEmpty() const override { return m_pending.empty(); }
  bool StartReconnectOutgoing(const std::shared_ptr<IConnection>&) override { return false; }
  void OnLastConnectionRemoved() override {}

 private:
  void ReceiveDatagram(const std::shared_ptr<ICmdBuffer>& buffer, const std::shared_ptr<IConnection>& connection);
  void HandleWrite(const boost::system::error_code& error);
  void FillOwnCarrierDeactivationState(const std::shared_ptr<CarrierDeactivationState>& state,
                                       const std::shared_ptr<IConnection>& connection,
                                       const DeactivationHandler& handler);
  void OnDelivered(const UdpPacketNumber& number);
  // The handler, called on the session's strand (nothing when empty).
  SendHandler OnSessionStrand(SendHandler handler);

  const std::shared_ptr<UdpCmdBufferFactory> m_bufferFactory;
  const oxhelper::CarrierType m_role;
  std::deque<Buffer> m_pending;
  std::size_t m_pendingBytes = 0;
  std::deque<Buffer> m_inFlight;
  std::size_t m_inFlightBytes = 0;
  const bool m_creationFlag;
  // Reads one datagram's frame; reset for each datagram.
  CCommandStreamParser m_datagramParser;
  // The flag byte of the datagram being read.
  std::uint8_t m_datagramFlags = 0;
  // The highest packet number of the partner's flushes taken here, and the
  // datagrams the path delivered again below it.
  UdpPacketNumber m_flushedThrough;
  // The highest packet number of a datagram delivered to the session.
  UdpPacketNumber m_deliveredThrough;
  std::uint64_t m_droppedAfterFlush = 0;
};

}  // namespace oxasiolib
