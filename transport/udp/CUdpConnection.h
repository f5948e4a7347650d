#pragma once
// The connection of a UDP path: one datagram socket that exchanges datagrams
// with exactly one partner (another device after hole punching, or a router),
// each datagram a small header and one carrier command. It owns the socket,
// the buffer factory that makes its datagrams, the transmission control
// (numbering, acknowledgement, resend, pacing, heartbeat), a send queue taken
// in the order bypass, unnumbered, numbered, and its event counters.
//
// What it takes from the socket:
// - a datagram only with the partner's connection number and, once the
//   remote endpoint was applied, only from that endpoint (address and port):
//   the session cipher has no integrity check, so a datagram from anyone else
//   is dropped and counted "wa" before anything reads it;
// - datagrams handed to the carrier stay outstanding until the carrier's
//   ReadConsumed; at 64 outstanding the data of further datagrams is dropped
//   unread (the sender resends what is not acknowledged) while control
//   datagrams (heartbeats, acknowledgements, resend requests) are still
//   taken, so the heartbeat does not die of a busy session;
// - 16 datagrams in a row with the right number that cannot be read (a
//   control frame that does not parse, a data datagram no cache takes, a
//   wrong magic code the carrier reports) end the path as a lost heartbeat
//   does; a datagram read without such a report ends the run.
//
// A write that fails with ENOBUFS counts "cdp" and completes as sent; any
// other failure completes the entry's callbacks with the error (the carrier
// then keeps its batch for the deactivation) and, when nothing else is in
// flight, closes the connection.
//
// Everything that touches the queues, the transmission control or the flags
// runs on the connection's strand; callbacks given to the transmission
// control and the heartbeat hold the connection weakly.

#include "core/runtime/DeadlineTimer.h"
#include "transport/connection/IConnection.h"
#include "transport/session/NetworkMetrics.h"
#include "transport/udp/IUdpControlChannel.h"
#include "transport/udp/IUdpSocket.h"
#include "transport/udp/UdpSendQueue.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace oxasiolib {

class IUdpCmdBuffer;
class UdpCmdBufferFactory;
class UdpFirewallConsideration;
class UdpStatistics;
class UdpTransmissionControl;
class UnacknowledgedBufferCollector;

class CUdpConnection : public IConnection, public IUdpControlChannel {
 public:
  using Endpoint = IUdpSocket::Endpoint;
  // Makes the socket of a connection for a router (given the connection and its strand).
  using SocketFactory = std::function<std::unique_ptr<IUdpSocket>(const std::shared_ptr<CUdpConnection>&, Strand&)>;
  using CollectHandler = std::function<void(const std::shared_ptr<UnacknowledgedBufferCollector>&)>;

  static constexpr std::uint16_t kInitialMaxPayload = 448;
  static constexpr std::uint16_t kMaxPayload = 1008;
  // Undecodable datagrams in a row that end the path.
  static constexpr int kUndecodableRunLimit = 16;
  // Datagrams handed to the carrier and not yet consumed at which data is no longer taken.
  static constexpr std::size_t kMaxOutstandingDatagrams = 64;

  // Both register the connection with the connection manager.
  // Hole punching: legacy datagrams over the factory's socket (a new native
  // socket when the factory is empty).
  static std::shared_ptr<CUdpConnection> CreateForHolePunching(boost::asio::io_context& io,
                                                               const oxhelper::DeadlineTimerFactory& timers = {},
                                                               const SocketFactory& factory = {});
  // A router: the factory's socket and PLC datagrams.
  static std::shared_ptr<CUdpConnection> CreateForRouter(const SocketFactory& factory, boost::asio::io_context& io,
                                                         const oxhelper::DeadlineTimerFactory& timers = {});
  // The factory the router connector uses: a new native socket.
  static SocketFactory PlcFactory();
  // (client id + connection id) mod 65,536.
  static std::uint16_t MakeConnectionNumber(std::int64_t clientId, std::uint64_t connectionId);

  // Use the creations; public for make_shared. "ClientID" is read here, once.
  CUdpConnection(boost::asio::io_context& io, const oxhelper::DeadlineTimerFactory& timers);
  ~CUdpConnection() override;

  // ---- IConnection ----
  ConnectionType GetType() const override { return Type_Udp; }
  void SetReadChunkSize(std::uint32_t) override {}
  std::size_t GetSendQueueCount() const override;
  std::size_t GetSendQueueBytes() const override;
  void ResolveAndConnect(const std::optional<oxhelper::ProxyOptions>&, std::uint32_t) override {}

  // ---- IUdpControlChannel ----
  void SendUdpControlCommand(const oxhelper::CCommand& command) override;
  void SendPreparedControlBuffer(std::shared_ptr<IUdpCmdBuffer> buffer) override;
  bool IsClosing() const override { return IConnection::IsClosing(); }
  std::uint64_t GetConnectionId() const override { return GetConnectionID(); }
  void CountUndecodableDatagram() override;
  void EndUdpPath() override;

  // ---- own operations ----
  // Once, after the carrier was made: the can-send and metrics callbacks,
  // then the transmission control starts.
  void InitTransmissionControl();
  // Version 1: the version-2 controls; any other: version 1. A new PLC
  // buffer factory first. Before the carrier exists.
  void SwitchTransmissionControl(std::uint32_t version);
  // Nothing when the heartbeat is disabled.
  void StartHeartbeat();
  // Posted: the collector with the unacknowledged datagrams, the numbered
  // entries not sent, the acknowledgement number and the highest packet
  // number sent, handed to the handler on the strand.
  void CollectUnacknowledgedBuffers(CollectHandler handler);
  // The carrier found a wrong magic code in a datagram ("ip"); reported
  // before that datagram's ReadConsumed, it counts towards the undecodable run.
  void ReportWrongMagicCode();
  // Enters a datagram that the set-up received with its own receive into the
  // read path, on the strand; the sender is the one its receive recorded.
  void DeliverDatagram(const boost::system::error_code& error, std::size_t bytes,
                       const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& sender);
  // The socket's remote endpoint becomes the connection's remote address and
  // port, and from now on the only sender whose datagrams are taken. Returns
  // the port. On the strand.
  std::uint16_t ApplyRemoteEndpoint();

  void RaiseMaxPayload(std::uint16_t n);
  void CountStatistic(int index);
  std::uint16_t GetConnectionNumber() const { return m_connectionNumber; }
  std::uint16_t GetMaxPayload() const { return m_maxPayload.load(); }
  bool IsHeartbeatDisabled() const { return m_heartbeatDisabled.load(); }
  void SetHeartbeatDisabled(bool disabled) { m_heartbeatDisabled.store(disabled); }
  bool IsHeartbeatLost() const { return m_heartbeatLost.load(); }
  std::uint16_t GetPartnerConnectionNumber() const { return m_partnerConnectionNumber.load(); }
  void SetPartnerConnectionNumber(std::uint16_t number) { m_partnerConnectionNumber.store(number); }
  void SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration);
  std::shared_ptr<UdpFirewallConsideration> GetFirewallConsideration() const;

  // On the strand (the set-up's state machines run there).
  IUdpSocket* GetSocket() { return m_socket.get(); }
  const std::shared_ptr<UdpCmdBufferFactory>& GetBufferFactory() const { return m_bufferFactory; }
  const std::shared_ptr<UdpStatistics>& GetStatistics() const { return m_statistics; }
  UdpTransmissionControl& GetTransmissionControl() { return *m_transmission; }
  // Datagrams handed to the carrier and not yet consumed.
  std::size_t GetOutstandingDatagrams() const { return m_outstanding; }
  int GetUndecodableRun() const { return m_undecodableRun; }

 protected:
  void HandleReadError(const boost::system::error_code& error) override;
  void ClearSendQueueWithError(const boost::system::error_code& error) override;
  void WriteSendQueue() override;
  void PostEmptyWriteCompletion() override;
  void StartReadInternal() override;
  void HandleReadInternal(const std::shared_ptr<ICmdBuffer>& readBuffer) override;
  bool ShutdownHelper() override { return true; }
  void CloseSocketHelper() override;
  bool CheckCarrierType(const std::shared_ptr<ICarrier>& carrier) override;
  void OnClosed() override;
  void OnStopping() override;
  bool IsSendQueueEmpty() const override { return m_sendQueue.IsEmpty(); }
  void PushSendBuffer(SendCompletion entry) override;
  void OnReadConsumed() override;

 private:
  void InstallSocket(std::unique_ptr<IUdpSocket> socket) { m_socket = std::move(socket); }
  void SendNext();
  void HandleWrite(const boost::system::error_code& error, std::size_t bytes, SendCompletion& entry);
  void SendControlBuffer(const std::shared_ptr<IUdpCmdBuffer>& buffer);
  // One datagram's outcome for the undecodable run.
  void RecordReadOutcome(bool undecodable);
  void OnHeartbeatLost();
  void EndPath(const wchar_t* why);
  bool IsFromPartner(const IUdpCmdBuffer& datagram) const;
  void PublishMetrics(const NetworkMetrics& metrics);

  const oxhelper::DeadlineTimerFactory m_timers;
  std::shared_ptr<UdpStatistics> m_statistics;
  std::shared_ptr<UdpCmdBufferFactory> m_bufferFactory;
  std::shared_ptr<UdpTransmissionControl> m_transmission;
  std::unique_ptr<IUdpSocket> m_socket;
  const std::uint16_t m_connectionNumber;
  std::atomic<std::uint16_t> m_partnerConnectionNumber{0};
  std::atomic<std::uint16_t> m_maxPayload{kInitialMaxPayload};
  std::shared_ptr<UdpFirewallConsideration> m_firewall;
  std::atomic<bool> m_heartbeatDisabled{false};
  std::atomic<bool> m_heartbeatLost{false};
  UdpSendQueue m_unsent;
  UdpSendQueue m_sendQueue;
  std::uint64_t m_bytesInFlight = 0;

  // The receive path, on the strand.
  bool m_remoteApplied = false;
  Endpoint m_datagramSender;
  std::size_t m_outstanding = 0;
  int m_undecodableRun = 0;
  bool m_undecodableNow = false;
  bool m_wrongMagicReported = false;
};

}  // namespace oxasiolib
