#pragma once
// The protocol command handler of a remote session: the session hands it
// every carrier command that arrives on one of its carriers (ProcessCommand
// splits them by type), and the handler turns each into a call of one of its
// virtual operations. The base serves what every kind of session needs alike
// (the peer's identification, the exchange of the reconnect identifier,
// commands that belong to the receiving carrier, router commands, bucket
// timing); every other operation logs that it is not implemented, or does
// nothing, until a handler of a particular kind of session replaces it.
//
// The carriers also tell the handler what happens to the session's
// connections through the hooks (On...), each with a default:
// OnPeerAddressChanged (a changed remote endpoint; true lets the carrier keep
// it), OnReconnectAwaited (a server-side carrier lost its connection and
// waits), OnSessionTerminatedForcibly, OnReconnectedAsServer (a reconnect was
// accepted and answered), OnEndSessionReceived, AcceptsReconnect (whether the
// session may reconnect), OnReconnectStarted (the connection was interrupted
// and an outgoing reconnect started), OnReconnectedAsClient (the connection
// was restored).
//
// Threads: the operations run on the strands of the session and its carriers;
// the handler takes no lock. The acknowledgement map is reached by posting to
// the shared I/O service.

#include "core/commands/CRCmdAck.h"
#include "core/commands/RouterHeader.h"
#include "core/runtime/PlatformDescriptors.h"
#include "transport/session/IRemoteSession.h"
#include "transport/keepalive/IRouterCommandHandlerRelay.h"
#include "transport/session/RoutedBCommand.h"

#include <boost/asio/ip/address.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace oxhelper {
class CCommand;
}

namespace oxasiolib {

class Carrier;
class ICarrier;

class IProcessCommandHandler {
 public:
  using AckPtr = std::shared_ptr<oxhelper::CRCmdAck>;
  using IdentifyRecord = IRemoteSession::IdentifyRecord;

  // Field offsets of the identify record.
  static constexpr std::size_t kIdentifyClientID = 0;
  static constexpr std::size_t kIdentifyClientValue1 = 4;
  static constexpr std::size_t kIdentifyClientValue2 = 8;
  static constexpr std::size_t kIdentifyMajorVersion = 12;
  static constexpr std::size_t kIdentifyMinorVersion = 16;
  static constexpr std::size_t kIdentifyFlags = 20;
  static constexpr std::size_t kIdentifyFeatures1 = 24;
  static constexpr std::size_t kIdentifyFeatures2 = 28;
  // What this client announces.
  static constexpr std::uint32_t kOwnMajorVersion = 2;
  static constexpr std::uint32_t kOwnMinorVersion = 41;
  static constexpr std::uint32_t kOwnIdentifyFlags = 0x1679F;
  // Minor versions from which the flags are read / the reconnect identifier is exchanged.
  static constexpr std::uint32_t kMinorVersionWithFlags = 41;
  static constexpr std::uint32_t kMinorVersionWithSessionID = 37;
  static constexpr std::uint32_t kIdentifyFlagFeatures1 = 0x100;
  static constexpr std::uint32_t kIdentifyFlagFeatures2 = 0x4000;
  // The peer flag that announces router commands.
  static constexpr std::uint32_t kPeerFlagRouterCommands = 0x10;
  // CMD_SESSIONID: [uint16 8][uint16 key][uint32 number].
  static constexpr std::uint16_t kCmdSessionID = 54;
  static constexpr std::size_t kSessionIDSize = 8;
  static constexpr std::uint16_t kCmdDataBucketStreamAck = 117;
  static constexpr std::size_t kBucketStreamAckSize = 12;
  // Flag of a data-stream packet: the last packet of a bucket.
  static constexpr std::uint16_t kBucketLastPacketFlag = 0x10;
  // Open buckets kept at most; the oldest goes when another opens.
  static constexpr std::size_t kMaxOpenBuckets = 1024;
  // Acknowledgement results.
  static constexpr std::int32_t kAckSuccess = 1;
  static constexpr std::int32_t kAckNoRoute = 3;
  static constexpr std::int32_t kAckNotHandled = 6;

  // Keeps the session (which outlives the handler) and its strand and gets
  // the relay from the process-wide factory.
  explicit IProcessCommandHandler(IRemoteSession& session);
  IProcessCommandHandler(const IProcessCommandHandler&) = delete;
  IProcessCommandHandler& operator=(const IProcessCommandHandler&) = delete;
  virtual ~IProcessCommandHandler();

  // ---- carrier commands ----
  // The dispatcher of types 0..89 (and of routed carrier commands).
  virtual void ProcessGatewayCommand(const oxhelper::CCommand& cmd, oxhelper::CarrierType role, const AckPtr& ack);
  virtual void ProcessRoutedData(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void CmdDataStream(const oxhelper::CCommand& cmd);
  virtual void CmdDataBucketStream(const oxhelper::CCommand& cmd);
  virtual void CmdDataBucketStreamAck(const oxhelper::CCommand& cmd);
  virtual void CmdDataDirected(const oxhelper::CCommand& cmd);
  // The session ended; the carrier whose removal ended it and the removal's flag.
  virtual void HandleRemoteSessionEnded(const std::shared_ptr<ICarrier>& carrier, bool flag);

  // ---- hooks the carriers call ----
  virtual bool OnPeerAddressChanged(const boost::asio::ip::address& address, oxhelper::CarrierType role);
  virtual void OnReconnectAwaited();
  virtual void OnSessionTerminatedForcibly();
  virtual void OnReconnectedAsServer(int value);
  virtual void OnEndSessionReceived(oxhelper::CarrierType role, int reason);
  // Called first when the session ends.
  virtual void StopTimers();
  virtual bool AcceptsReconnect();
  // A carrier command that a router command carried; refused types are
  // dropped (FilterRoutedCarrierCommand), the others dispatched.
  virtual void ProcessRouterCmdCCmd(const oxhelper::CCommand& cmd, oxhelper::CarrierType role,
                                    const oxhelper::tRouterCmd& header, const AckPtr& ack);
  virtual void OnReconnectStarted();
  virtual void OnReconnectedAsClient();

  // ---- the dispatched operations ----
  virtual void ReceiveCmdIdentify(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void HandleIdentified(const IdentifyRecord& record);
  virtual void ReceiveCmdDisconnect(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void ReceiveKeepAliveBeep(oxhelper::CarrierType role);
  virtual void ReceivedCmdPingOk(const oxhelper::CCommand& cmd);
  virtual void ReceiveCmdRequestKeepAlive(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void ReceivedCmdPing(const oxhelper::CCommand& cmd);
  virtual void ReceivedCmdBuddy(const oxhelper::CCommand& cmd);
  virtual void CmdRequestRouteBuddy(const oxhelper::CCommand& cmd);
  virtual void CmdRequestRouteEncrypted(const oxhelper::CCommand& cmd);
  virtual void RCmdStartMeeting(const RoutedBCommand& rcmd);
  virtual void RCmdUpdateCommand(const RoutedBCommand& rcmd);
  virtual void RCmdCompleteRoutingMap(const RoutedBCommand& rcmd);
  virtual void RCmdChangeRoutingMap(const RoutedBCommand& rcmd);
  virtual void RCmdAck(const RoutedBCommand& rcmd);
  virtual void RCmdNoRoute(const RoutedBCommand& rcmd);
  virtual void RCmdPingRouter(const RoutedBCommand& rcmd);
  virtual void RCmdPingRouterResponse(const RoutedBCommand& rcmd);
  virtual void RCmdPing(const RoutedBCommand& rcmd);
  virtual void RCmdSecureNetwork(const RoutedBCommand& rcmd);
  virtual void RCmdCompleteProviderRegistrationMap(const RoutedBCommand& rcmd);
  virtual void RCmdChangeProviderRegistrationMap(const RoutedBCommand& rcmd);
  virtual void NewMonitoringAgentInstalled(const RoutedBCommand& rcmd);
  virtual void MonitoringAgentUninstalledNotification(const RoutedBCommand& rcmd);
  virtual void RCmdBuddyMoved(const RoutedBCommand& rcmd);
  virtual void RCmdBuddyDeleted(const RoutedBCommand& rcmd);
  virtual void RCmdDeactivateMonitoringDevices(const RoutedBCommand& rcmd);
  virtual void RCmdGroupDeleted(const RoutedBCommand& rcmd);
  virtual void CmdKeepaliveRequest(const oxhelper::CCommand& cmd);
  virtual void CmdRequestRoutingSession(const oxhelper::CCommand& cmd);
  virtual void CmdConnectToWaitingthread(const oxhelper::CCommand& cmd);
  virtual void CmdRequestConnect(const oxhelper::CCommand& cmd);
  virtual void CmdSessionMode(const oxhelper::CCommand& cmd);
  virtual void CmdTimeout(const oxhelper::CCommand& cmd);
  virtual void CmdDisconnectSwitchToUDP();
  virtual void CmdNoPartnerConnect();
  virtual void CmdSendmodeUDP(const oxhelper::CCommand& cmd);
  virtual void CmdNewMasterLogin(const oxhelper::CCommand& cmd);
  virtual void CmdRouteCmdToClient(const oxhelper::CCommand& cmd);
  virtual void ReceivedMasterResponse(const oxhelper::CCommand& cmd);
  virtual void ReceivedMasterCommand(const oxhelper::CCommand& cmd);
  virtual void CmdOxConFailed(const oxhelper::CCommand& cmd);
  virtual void CmdEndSession(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void CmdSessionID(const oxhelper::CCommand& cmd);
  // Hands the command to the receiving role's carrier, which answers it.
  virtual void CmdReconnectToSession(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void CmdReconnectToSessionAnswer(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void CmdOk(const oxhelper::CCommand& cmd);
  virtual void CmdFailed(const oxhelper::CCommand& cmd);
  virtual void CmdKeepAliveRequestAnswer(const oxhelper::CCommand& cmd);
  virtual void CmdMeetingControl(const oxhelper::CCommand& cmd);
  virtual void CmdCarrierSwitch(const oxhelper::CCommand& cmd);
  virtual void CmdMeetingAuthentication(const oxhelper::CCommand& cmd);
  virtual void CmdCongestionControl(const oxhelper::CCommand& cmd);
  virtual void CmdRouterCmd(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void CmdPartnerReconnect(const oxhelper::CCommand& cmd);
  virtual void CmdBandwidthTest(const oxhelper::CCommand& cmd, oxhelper::CarrierType role);
  virtual void CmdRequestUdpToRouter(const oxhelper::CCommand& cmd);
  // The session's carriers changed (on the session's strand); nothing by default.
  virtual void OnCarriersChanged() {}

  // ---- non-virtual ----
  IRemoteSession& GetRemoteSession() const { return *m_session; }
  // A BCommand that a router command delivered to this client.
  void ProcessRouterCmdBCmd(const RoutedBCommand& rcmd);
  IRouterCommandHandlerRelay* GetRelay() const { return m_relay.get(); }
  // This client's identify record.
  static IdentifyRecord BuildIdentifyRecord();
  // A received record: the fields its length and version carry, the rest 0.
  static IdentifyRecord CopyIdentifyRecord(const std::uint8_t* data, std::size_t length);
  // The little-endian word at the offset of a record.
  static std::uint32_t ReadIdentifyWord(const IdentifyRecord& record, std::size_t offset);
  // Open buckets (for diagnostics).
  std::size_t GetOpenBucketCount() const { return m_bucketStreamTimes.size(); }

 protected:
  // For handlers that only record the carriers' hooks: no session, no relay.
  IProcessCommandHandler();

  // Routed carrier commands that reach into this client's own session (its
  // identity, its reconnect identifier, its carriers' end and switch) are
  // refused: logged at level 300, acknowledged with result 6. True when the
  // command was refused.
  bool FilterRoutedCarrierCommand(const oxhelper::CCommand& cmd, const oxhelper::tRouterCmd& header,
                                  const AckPtr& ack);
  // The remote address of the session's carrier of the role as text; empty without one.
  std::wstring CarrierAddressText(oxhelper::CarrierType role) const;
  IRemoteSession::Strand* GetSessionStrand() const { return m_strand; }
  std::uint64_t SessionIdForLog() const;

 private:
  void LogNotImplemented(const wchar_t* operation) const;
  void LogRouterNotImplemented(const wchar_t* operation, const RoutedBCommand& rcmd) const;
  std::shared_ptr<ICarrier> CarrierOfRole(oxhelper::CarrierType role) const;
  // Runs the operation on the session's carrier of the role; without one
  // logs the text (after "IProcessCommandHandler[id]::"; %2% role, %3% client ID).
  void ForwardToRoleCarrier(oxhelper::CarrierType role, const std::function<void(Carrier&)>& operation,
                            const wchar_t* missingText, int missingLevel) const;
  void ProcessRouterControl(const RoutedBCommand& rcmd);

  IRemoteSession* const m_session = nullptr;
  IRemoteSession::Strand* const m_strand = nullptr;
  std::unique_ptr<IRouterCommandHandlerRelay> m_relay;
  // Stream id -> microseconds at which the open bucket's first packet came.
  std::map<std::uint32_t, std::uint64_t> m_bucketStreamTimes;
};

}  // namespace oxasiolib
