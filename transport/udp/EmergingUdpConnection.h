#pragma once
// A UDP connection while its path is being set up: the thin facade through
// which the hole-punching and UDP-to-router state machines reach the new
// connection, its socket and its buffer factory, the session over which
// their signalling travels, and the partner's parameters the negotiation
// produces. It applies those parameters to the connection (partner
// connection number, heartbeat support, transmission-control generation)
// and, when the attempt ends, hands the connection on or closes it: a
// connection taken for a carrier is the carrier's, and CloseUnlessCarried
// leaves it open even before the carrier is attached to it.
//
// The partner's UDP flags: bit 9 (0x200) heartbeat supported, bit 10 (0x400)
// kept for the hole puncher, bit 11 (0x800) transmission control version 1;
// the partner's ability for version 2 together with "UseUDPFlowControlv2"
// selects version 2.
//
// Every operation is called on the connection's strand, except
// CloseUnlessCarried and DeliverDatagram, which go there themselves.

#include "transport/udp/IUdpSocket.h"
#include "transport/udp/CUdpConnection.h"

#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class IRemoteSession;
class IUdpCmdBuffer;
class UdpFirewallConsideration;

class EmergingUdpConnection : public std::enable_shared_from_this<EmergingUdpConnection> {
 public:
  using Endpoint = IUdpSocket::Endpoint;

  static constexpr std::uint32_t kFlagHeartbeatSupported = 0x200;
  static constexpr std::uint32_t kFlag10 = 0x400;
  static constexpr std::uint32_t kFlagTransmissionControlV1 = 0x800;

  // Installs a base firewall consideration in the connection.
  EmergingUdpConnection(std::shared_ptr<CUdpConnection> connection, std::shared_ptr<IRemoteSession> session);
  EmergingUdpConnection(const EmergingUdpConnection&) = delete;
  EmergingUdpConnection& operator=(const EmergingUdpConnection&) = delete;
  virtual ~EmergingUdpConnection();

  // ---- the socket ----
  CUdpConnection::Strand& GetStrand();
  Endpoint& GetRemoteEndpoint();
  Endpoint GetLocalEndpoint(boost::system::error_code& ec) const;
  IUdpSocket& GetSocket();
  bool IsSocketOpen() const;
  void SendTo(const IUdpCmdBuffer& buffer, const Endpoint& endpoint, IUdpSocket::Handler handler);
  void ReceiveFrom(IUdpCmdBuffer& buffer, Endpoint& sender, IUdpSocket::Handler handler);

  // ---- the connection ----
  std::uint16_t GetConnectionNumber() const;
  void SetPartnerConnectionNumber(std::uint16_t number);
  // The low 32 bits of the connection's id.
  std::uint32_t GetConnectionId() const;
  // Raises the maximum payload to n clamped into 448..1008 (never lowers it).
  void RaisePayload(std::uint32_t n);
  std::uint16_t GetMaxPayload() const;
  std::shared_ptr<IUdpCmdBuffer> CreateBuffer(const oxhelper::CCommand& command);
  std::shared_ptr<IUdpCmdBuffer> CreateReceiveBuffer();
  // A datagram the state machine received with ReceiveFrom (from `sender`)
  // enters the connection's read path, on its strand.
  void DeliverDatagram(const boost::system::error_code& error, std::size_t bytes,
                       const std::shared_ptr<IUdpCmdBuffer>& buffer, const Endpoint& sender);
  // The heartbeat-disabled flag becomes the inverse of heartbeat supported;
  // returns the connection. Taken for a carrier (a successful attempt's
  // report), it is the carrier's from then on; a failed attempt's report
  // shows it without handing it on.
  std::shared_ptr<CUdpConnection> TakeConnection(bool forCarrier = true);
  // The socket's remote endpoint becomes the connection's remote address and
  // port (and its only sender); returns the port.
  std::uint16_t ApplyRemoteEndpoint();
  const std::shared_ptr<CUdpConnection>& GetConnection() const { return m_connection; }
  // The session over which the signalling travels (empty in tests without one).
  const std::shared_ptr<IRemoteSession>& GetSession() const { return m_session; }

  // ---- signalling ----
  void SendSignallingCommand(const oxhelper::CCommand& command);

  // ---- the partner's parameters ----
  void SetPingVersion(std::uint8_t version) { m_pingVersion = version; }
  std::uint8_t GetPingVersion() const { return m_pingVersion; }
  // Heartbeat supported from bit 9, flag 10 from bit 10.
  void SetUdpFlags(std::uint32_t flags);
  void SetHeartbeatSupported(bool supported) { m_heartbeatSupported = supported; }
  bool IsHeartbeatSupported() const { return m_heartbeatSupported; }
  bool GetFlag10() const { return m_flag10; }
  void SetPartnerValue(std::int32_t value) { m_partnerValue = value; }
  std::int32_t GetPartnerValue() const { return m_partnerValue; }
  // Version 2 when the partner supports it and "UseUDPFlowControlv2" is on;
  // else version 1 when bit 11 is set; else the legacy controls stay.
  void ChooseTransmissionControl(std::uint32_t flags, bool partnerSupportsV2);
  // The setting "UseUDPFlowControlv2" (false without published settings).
  static bool IsFlowControlV2Enabled();

  // ---- firewall consideration ----
  void SetFirewallConsideration(std::shared_ptr<UdpFirewallConsideration> consideration);
  void StartFirewallConsideration();

  // ---- end of the attempt ----
  // On the connection's strand: closes the connection unless a carrier took
  // it (TakeConnection for a carrier, or a carrier attached to it).
  void CloseUnlessCarried();

 private:
  const std::shared_ptr<CUdpConnection> m_connection;
  // Set on the strand by TakeConnection for a carrier; read there by the
  // close CloseUnlessCarried posts, which may run after this facade went.
  const std::shared_ptr<std::atomic<bool>> m_carried = std::make_shared<std::atomic<bool>>(false);
  const std::shared_ptr<IRemoteSession> m_session;
  std::uint8_t m_pingVersion = 0;
  bool m_heartbeatSupported = false;
  bool m_flag10 = false;
  std::int32_t m_partnerValue = 0;
};

}  // namespace oxasiolib
