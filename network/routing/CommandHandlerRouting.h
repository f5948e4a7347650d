#pragma once
// The protocol command handler of a routed session: a remote session of type
// 3 from this device to a router. It makes the connection to the router for
// an outgoing (active) or incoming (passive) session, introduces the device
// (CMD_IDENTIFY) and, for an incoming session, hands the route record to the
// router (CMD_CONNECTTOWAITINGTHREAD, 22) so that the router pairs both ends;
// it takes the partner's identify record, starts the encryption negotiation
// and serves the router's and the partner's carrier commands.
//
// Every carrier command is offered to the session's carrier-command receiver
// first; only what the receiver does not take reaches the base dispatcher.
// The partner identifies itself once: a later CMD_IDENTIFY is dropped before
// anything sees it. A session that asked for a partner (outgoing: the route
// answer's; incoming: the route request's) and whose partner names another ID
// ends with reason 24 before any negotiation is made: the negotiation would
// otherwise authenticate a device that the router paired it with, not the one
// the user sees.
//
// The connect completion runs exactly once, with the handler and the result
// (1 connected, 2 failed); it is moved out of the handler before it runs.
// Without a remote session (the network side offline, or no connection for
// the protocol) it is posted to the I/O service with no handler and result 2.
//
// Threads: every operation of the handler, the connect result and the
// negotiation's completion run on the remote session's strand; the handler
// takes no lock and keeps no timer (the connect's 5-s limit is the
// connection's). CreateActiveSession and CreatePassiveSession run on the
// caller's thread and only make objects and start the connect.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "network/routing/NegotiateEncryptionBase.h"
#include "network/routing/RouteRecords.h"
#include "transport/connection/ConnectCallbacks.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IProcessCommandHandler.h"

namespace oxnetwork {

class OXSessionInformation;

// What the handler asks of its remote session beyond IRemoteSession: the
// partner's carrier-deactivation state, the UDP commands for the carrier
// producers, the switch-to-UDP disconnect, the carrier switch and the start
// of a UDP carrier. The process's implementation works on a RemoteSession.
class IRoutingRemoteOperations {
 public:
  virtual ~IRoutingRemoteOperations() = default;
  virtual void ProcessPartnerDeactivationState(oxasiolib::IRemoteSession& remote,
                                               const oxhelper::CCommand& command) = 0;
  virtual void ForwardUdpCommand(oxasiolib::IRemoteSession& remote, const oxhelper::CCommand& command) = 0;
  virtual void DisconnectSwitchToUdp(oxasiolib::IRemoteSession& remote) = 0;
  virtual void ProcessCarrierSwitch(oxasiolib::IRemoteSession& remote, const oxhelper::CCommand& command) = 0;
  virtual void StartUdp(oxasiolib::IRemoteSession& remote) = 0;
};

// What every routing handler of the process is made with.
struct RoutingHandlerParts {
  // Makes the encryption negotiation; none makes every session end with 24.
  NegotiationFactory createNegotiation;
  // The process's operations over a RemoteSession when empty.
  std::shared_ptr<IRoutingRemoteOperations> remote;
};

class CommandHandlerRouting : public oxasiolib::IProcessCommandHandler {
 public:
  // The handler (none when no remote session was made) and the connect result.
  using Completion = std::function<void(CommandHandlerRouting*, oxasiolib::ConnectResult)>;

  static constexpr std::uint16_t kCmdIdentify = 10;
  static constexpr std::uint16_t kCmdConnectToWaitingThread = 22;
  static constexpr std::uint16_t kCmdUdpFlowControl = 97;
  static constexpr std::uint16_t kCmdUdpFlushSendBuffer = 113;
  // The connect's time-out, in seconds.
  static constexpr std::uint32_t kConnectTimeoutSeconds = 5;
  // A carrier-switch record is longer than this.
  static constexpr std::size_t kCarrierSwitchMinLength = 12;
  // The end reason of a failed encryption and of a partner that is not the requested one.
  static constexpr std::int32_t kEncryptionFailedEndReason = 24;
  // Bit 1 of the instant-support flags: the session starts once the partner identifies.
  static constexpr std::uint32_t kInstantSupportStartFlag = 0x2;
  // Bit 16 of the partner's identify flags: it negotiates with version 2.
  static constexpr std::uint32_t kNegotiationV2Flag = 0x10000;

  CommandHandlerRouting(oxasiolib::IRemoteSession& session, RoutingHandlerParts parts);
  ~CommandHandlerRouting() override;

  // The factories of the remote sessions CreateConnection makes: this handler
  // with the process's parts, and the carrier-producer container client.
  static oxasiolib::ConnectCallbacks MakeConnectCallbacks();
  // The parts every handler made from now on gets (the network start).
  static void SetParts(RoutingHandlerParts parts);
  static RoutingHandlerParts GetParts();

  // An outgoing session to the router (host name or address) over the
  // protocol; the new remote session, none when none was made.
  static std::shared_ptr<oxasiolib::IRemoteSession> CreateActiveSession(
      const std::wstring& routerHost, int protocol, const std::shared_ptr<OXSessionInformation>& session,
      Completion completion);
  // An incoming session through the router that the route record names (its
  // DNS name when "ConnectToDNSNames" is set and the name is not empty).
  static std::shared_ptr<oxasiolib::IRemoteSession> CreatePassiveSession(
      const oxhelper::tRequestConnect& record, int protocol, const std::shared_ptr<OXSessionInformation>& session,
      const std::string& routerDnsName, Completion completion);

  // The record the handler serves; CreateConnection attaches it to the new
  // remote session's handler, the local-network accept factory to its own.
  // From here on the session's data must be enciphered: a routed session
  // takes no plain packet, not even before its partner has identified.
  void AttachSessionInformation(std::shared_ptr<OXSessionInformation> session);
  // CMD_IDENTIFY with the device's own ID of the record, to the router.
  void SendIdentify();
  // Starts reading on the remote session's current carrier, when there is one.
  void StartReading();
  std::shared_ptr<OXSessionInformation> GetSessionInformation() const { return m_session; }
  bool IsActive() const { return m_active; }
  // Set for a session this device made (CreateActiveSession, the outgoing
  // local-network entry): it requests the encryption.
  void SetActive(bool active) { m_active = active; }
  bool IsIdentified() const { return m_identified; }
  bool HasNegotiation() const { return m_negotiation != nullptr; }
  // The negotiation's completion; the negotiation is released after it returns.
  void HandleEncryptionDone(bool established, const std::shared_ptr<oxasiolib::IRemoteSession>& remote);

  // The connect's result, on the remote session's strand: an HTTP-fast
  // connection that came up as plain HTTP makes later connections use plain
  // HTTP (when allowed); a passive session then introduces the device and
  // hands the route record over and reads; the completion runs.
  void HandleConnectActive(oxasiolib::ConnectResult result);
  void HandleConnectPassive(const oxhelper::tRequestConnect& record, oxasiolib::ConnectResult result);

  // ---- IProcessCommandHandler ----
  void ProcessGatewayCommand(const oxhelper::CCommand& cmd, oxhelper::CarrierType role, const AckPtr& ack) override;
  void ProcessRoutedData(const oxhelper::CCommand& cmd, oxhelper::CarrierType role) override;
  void CmdDataStream(const oxhelper::CCommand& cmd) override;
  void CmdDataBucketStream(const oxhelper::CCommand& cmd) override;
  void CmdDataBucketStreamAck(const oxhelper::CCommand& cmd) override;
  void CmdDataDirected(const oxhelper::CCommand& cmd) override;
  void HandleRemoteSessionEnded(const std::shared_ptr<oxasiolib::ICarrier>& carrier, bool flag) override;
  void OnReconnectStarted() override;
  void OnReconnectedAsClient() override;
  void HandleIdentified(const IdentifyRecord& record) override;
  void CmdDisconnectSwitchToUDP() override;
  void CmdNoPartnerConnect() override;
  void CmdCarrierSwitch(const oxhelper::CCommand& cmd) override;
  void CmdPartnerReconnect(const oxhelper::CCommand& cmd) override;
  void CmdBandwidthTest(const oxhelper::CCommand& cmd, oxhelper::CarrierType role) override;
  void CmdRequestUdpToRouter(const oxhelper::CCommand& cmd) override;
  // Reports the text of the session's carriers when it changed.
  void OnCarriersChanged() override;

 protected:
  // Makes the negotiation for the partner's version; the requester starts it.
  virtual void EncryptConnection();
  // What the connect's result is handed to (a subclass that made the connection).
  void SetCompletion(Completion completion) { m_completion = std::move(completion); }

 private:
  struct Connection {
    std::shared_ptr<oxasiolib::IConnection> connection;
    std::shared_ptr<oxasiolib::IRemoteSession> remote;
    CommandHandlerRouting* handler = nullptr;
  };
  // The connection of the protocol with its remote session and handler, given
  // the record; none when the protocol gives no connection (logged at level 300).
  static Connection CreateConnection(int protocol, const std::shared_ptr<OXSessionInformation>& session);
  // Connects to the host on the protocol's port through the current proxy;
  // the result comes to the handler on the remote session's strand.
  static void Connect(const Connection& made, const std::wstring& host, int protocol,
                      std::function<void(CommandHandlerRouting&, oxasiolib::ConnectResult)> onResult);
  static void PostFailedCompletion(Completion completion);

  void InvokeCompletion(oxasiolib::ConnectResult result);
  void HandleHttpFastResult(oxasiolib::ConnectResult result);
  // True when the carrier-command receiver took the command.
  bool ToReceiver(const oxhelper::CCommand& cmd);

  std::shared_ptr<OXSessionInformation> m_session;
  std::shared_ptr<NegotiateEncryptionBase> m_negotiation;
  Completion m_completion;
  bool m_active = false;
  bool m_identified = false;
  // The carriers' text last reported (on the session's strand).
  std::wstring m_carriersReported;
  // Set once the record is attached: a change of carriers reported before
  // (the connection makes its carrier before the record is attached) is
  // reported again by the attach.
  std::atomic<bool> m_recordAttached{false};
  const RoutingHandlerParts m_parts;
};

}  // namespace oxnetwork
