#pragma once
// The hole-punching machine: the shared result, receive and send regions,
// then the pings-and-flows region (one state that answers the partner's pings
// and flows for the whole attempt) and the main region, which runs the
// protocol:
//
//   InitialState --PasswordAuthed / StartEstablishUdpTimer--> Authenticated
//   InitialState --completion [old protocol, mode 0]--> WaitForUdpRequest
//   InitialState --completion [old protocol, mode 1] / MasterPings--> SendingMasterPings
//   InitialState  defers FirstHandshakeHandled
//   Authenticated --completion [new protocol, mode 0]--> WaitingForHandshake
//   Authenticated --completion [new protocol, mode 1] / SendHandshake--> WaitingForHandshake
//   Authenticated --completion [old protocol] as InitialState's old-protocol rows
//   WaitingForHandshake --FirstHandshakeHandled / second handshake--> WaitForUdpRequest
//   WaitingForHandshake --SecondHandshakeHandled / MasterPings--> SendingMasterPings
//   WaitForUdpRequest --ReceivedRequestUdp / MasterPings--> SendingMasterPings
//   SendingMasterPings --AllPacketsSent--> WaitingForPingResponse (2-s timer); defers ReceivedPingOk
//   WaitingForPingResponse --PingResponseTimeout / RequestUdpConn--> WaitingForUdpConn
//   WaitingForPingResponse --ReceivedPingOk / StartPunching--> Punching
//   WaitingForUdpConn --UdpConnReceived / StoreConnectivity, StartPunching--> Punching
//   Punching --ReceivedFirstPunch / punches--> PunchReceived; defers PartnerCanReceive
//   PunchReceived --PartnerCanReceive--> SendPossible, --PartnerCanSend--> ReceivePossible
//   SendPossible --PartnerCanSend--> SendReceivePossible <--PartnerCanReceive-- ReceivePossible
//
// The new protocol (the partner's level above 38, or a handshake-only
// session) waits for the password authentication, which starts the 30-s
// establishing timer. The old protocol leaves InitialState at start; it
// raises the establishing timer itself when it leaves InitialState or
// Authenticated and none runs yet, so that a silent master or partner cannot
// hold the attempt (and its socket) for the session's lifetime. An old-protocol
// attempt whose authentication had passed before the start goes on from
// Authenticated like one from InitialState. A ping answer that arrives before
// the master pings have all left waits for the ping-response wait.
//
// The protocol's own actions (pings, punches, the flow and ping bodies) sit
// behind IHolePunchProtocol. Everything runs on the connection's strand; the
// statistics record is sent when the machine goes.

#include "network/records/HolePunchFlowRecord.h"
#include "network/records/HolePunchPingRecord.h"
#include "network/records/UdpConnectivity.h"
#include "network/udp/HolePunchStatistics.h"
#include "transport/udp/UdpCreatorMachine.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>

namespace oxhelper {
class CCommand;
}

namespace oxnetwork {

class HolePunchingConnection;
class IHolePunchProtocol;

class HolePunchSMFront : public oxasiolib::UdpCreatorMachine {
 public:
  using Endpoint = oxasiolib::IUdpSocket::Endpoint;

  // The main region's states.
  struct InitialState {};
  struct Authenticated {};
  struct WaitingForHandshake {};
  struct WaitForUdpRequest {};
  struct SendingMasterPings {};
  struct WaitingForPingResponse {};
  struct WaitingForUdpConn {};
  struct Punching {};
  struct PunchReceived {};
  struct SendPossible {};
  struct ReceivePossible {};
  struct SendReceivePossible {};
  // The pings-and-flows region's one state.
  struct HandlingPingsAndFlows {};

  static constexpr int kEstablishingSeconds = 30;
  static constexpr int kPingResponseSeconds = 2;
  // Partners above this level talk the handshake protocol.
  static constexpr std::int32_t kLastOldProtocolLevel = 38;
  static constexpr std::uint16_t kCmdDisconnectSwitchedToUdp = 41;  // CMD_DISCONNECT_SWITCHEDTOUDP
  // The command types each origin may bring.
  static constexpr std::array<std::uint16_t, 1> kDatagramCommandTypes = {HolePunchPingRecord::kCommandType};
  static constexpr std::array<std::uint16_t, 2> kSessionCommandTypes = {HolePunchFlowRecord::kCommandType,
                                                                        kCmdDisconnectSwitchedToUdp};
  // Statistics results the machine writes itself.
  static constexpr std::int32_t kResultConnectivityUnknown = 2;
  static constexpr std::int32_t kResultException = 3;
  static constexpr std::int32_t kResultInvalidPingDestinations = 4;

  // The protocol is HolePunchProtocol when none is given.
  HolePunchSMFront(std::shared_ptr<HolePunchingConnection> connection, bool modeFlag, ResultCallback result,
                   FinishedCallback finished, oxhelper::DeadlineTimerFactory timers = {},
                   std::shared_ptr<IHolePunchProtocol> protocol = {});
  // Sends the statistics record.
  ~HolePunchSMFront() override;

  // The start routine, on the strand: every region back to its initial
  // state, InitialState's entry (the password callback, which may run
  // inline), then the completion rows.
  void StartMachine();
  // Where a carrier command came from decides what it may do, and each
  // origin has its own entry point and allow-list of command types. A
  // datagram comes from whoever reaches the punching socket: it may bring a
  // ping (71) only. The partner's signalling (flows, 97, and its switch
  // report, 41) comes over the session's authenticated channel only: by
  // datagram a stranger would name the path's far end, end the attempt with
  // itself as the partner, set the connection number or have this device
  // punch hosts it names. Other types are logged at 200 and dropped.
  void DispatchDatagramCmd(const oxhelper::CCommand& command, const Endpoint& sender);
  void DispatchSessionCmd(const oxhelper::CCommand& command);

  // 1 once the partner reported that it switched the session to UDP.
  std::int32_t GetCarrierOption() const;
  // The partner's level above 38, or a handshake-only session.
  bool IsNewProtocol() const;
  const std::type_info& GetMainState() const;

  // What the protocol's actions use.
  const std::shared_ptr<HolePunchingConnection>& GetConnection() const { return m_connection; }
  oxhelper::oxudp::UdpConnectivity& GetConnectivity() { return m_connectivity; }
  HolePunchStatistics& GetStatistics() { return m_statistics; }
  // Statistics result 7 with the socket's peer endpoint.
  void RecordSuccess();
  // The partner reported that a punch of this side reached it there: the
  // path's far end, where the MTU tests and later the carrier go.
  void LearnPeerEndpoint(const Endpoint& endpoint);
  // A report of the partner's switch (flow 8 or 9, CMD_DISCONNECT_SWITCHEDTOUDP)
  // ends the attempt only once the path's far end was learnt: before that the
  // carrier would send the session to no address this attempt learnt. False,
  // with a level-200 line naming the report, when it was not.
  bool TakesSwitchReport(const wchar_t* report);
  // The connectivity record, logged as "connectivity: a=... p=...".
  void StoreConnectivity(const oxhelper::oxudp::UdpConnectivity& connectivity);

 protected:
  void HandleDatagram(std::size_t length, const std::shared_ptr<oxasiolib::IUdpCmdBuffer>& buffer,
                      const std::shared_ptr<Endpoint>& sender) override;
  void OnActionException() override;

 private:
  class MainRegion;
  class PingsAndFlowsRegion;
  friend class MainRegion;
  friend class PingsAndFlowsRegion;

  void EnterInitialState();
  // Raises StartEstablishUdpTimer unless the attempt raised it already.
  void EnsureEstablishingTimer();
  void MasterPings();
  void SendHandshake();
  void HandlePing(const HolePunchPingRecord& ping, std::size_t length, const Endpoint& sender);
  void HandleFlow(const HolePunchFlowRecord& flow);
  // The log line for a type the origin does not take.
  static void LogRefusedType(std::uint16_t type, const std::wstring& origin);
  void HandleSwitchedToUdp();

  const std::shared_ptr<HolePunchingConnection> m_connection;
  const std::shared_ptr<IHolePunchProtocol> m_protocol;
  oxhelper::oxudp::UdpConnectivity m_connectivity;
  HolePunchStatistics m_statistics;
  bool m_establishingTimerRaised = false;
  bool m_peerLearnt = false;
  std::unique_ptr<PingsAndFlowsRegion> m_pingsAndFlows;
  std::unique_ptr<MainRegion> m_main;
};

}  // namespace oxnetwork
