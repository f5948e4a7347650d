#pragma once
// The protocol command handler of a keep-alive connection (a remote session
// from the device to a keep-alive server). It drives the start of the
// connection: on a successful connect it sends CMD_IDENTIFY and
// CMD_REQUESTKEEPALIVE2 and gives the server 15 s to identify itself (else
// the carriers end); it answers what only a keep-alive connection receives
// (buddy commands, commands routed to a client, CMD_TIMEOUT), and measures
// the path to the router with a router ping: sent after the server's
// identify, answered within 6 s (else the session ends, or the owner's
// time-out callback decides), repeated 1800 s after every answer. An answer
// with more than 3 hops is reported (Critical) and the connection carries on.
//
// The owner (the keep-alive client) hears of the connection through five
// one-shot callbacks, each run at most once and cleared: connected,
// session ended, connect failed, router ping timed out, identified.
//
// Gauge 0 ("Active KeepAlives") rises when the identify of an outgoing main
// keep-alive connection arrives and falls (KeepAliveEnded) when that session
// ends, only if it rose for it.
//
// Everything runs on the session's strand; the timers' completions are
// posted there and hold the session until they ran.
//
// Wire forms (little-endian):
//   CMD_REQUESTKEEPALIVE2 (40): six int32: 1, -1, mode (1 first flag, 2 second
//   flag, else 0), 0, 0, 0
//   CMD_ROUTE_CMD_TO_CLIENT (44): uint32 target client, uint8 inner type,
//   uint8 (not read), uint16 inner length, inner data
//   router ping: parameter command class 3, type 35: 1 = 1 ping / 2 answer,
//   3 = own client ID, 4 = hop list: int32 count, per entry int32 4 and the
//   int32 client ID

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/runtime/DeadlineTimer.h"
#include "transport/connection/IConnection.h"
#include "transport/session/IProcessCommandHandler.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace oxasiolib {

class CProcessCommandHandlerKeepAlive : public IProcessCommandHandler {
 public:
  using SessionCallback = std::function<void(const std::shared_ptr<IRemoteSession>&)>;

  static constexpr int kInitializeSeconds = 15;
  static constexpr int kRouterPingAnswerSeconds = 6;
  static constexpr int kRouterPingIntervalSeconds = 1800;
  static constexpr std::size_t kMaxHopsToRouter = 3;
  enum RouterPingAction : int { RouterPing_Send = 1, RouterPing_TimedOut = 2 };

  static constexpr std::uint16_t kCmdIdentify = 10;
  static constexpr std::uint16_t kCmdRequestKeepAlive2 = 40;
  static constexpr std::uint16_t kCmdBuddy = 46;
  static constexpr std::size_t kRequestKeepAliveSize = 24;
  static constexpr std::size_t kRouteCmdToClientHeader = 8;
  static constexpr std::uint8_t kPingClass = 3;
  static constexpr std::uint8_t kPingType = 35;
  static constexpr std::uint8_t kNoRouteType = 34;
  static constexpr std::uint32_t kEndReason = 11;

  // The callbacks in this order; each may be empty. Timers from the factory
  // (the default one when empty).
  CProcessCommandHandlerKeepAlive(IRemoteSession& session, SessionCallback connected, SessionCallback sessionEnded,
                                  SessionCallback connectFailed, SessionCallback routerPingTimeout,
                                  SessionCallback identified, const oxhelper::DeadlineTimerFactory& timers = {});
  ~CProcessCommandHandlerKeepAlive() override;

  // The completion of the connect to the keep-alive server (bound with the
  // session and the two flags, run on the session's strand).
  void HandleKeepAliveConnect(ConnectResult result, const std::shared_ptr<IRemoteSession>& session, bool firstFlag,
                              bool secondFlag);

  void HandleRemoteSessionEnded(const std::shared_ptr<ICarrier>& carrier, bool flag) override;
  void StopTimers() override;
  void ReceiveCmdIdentify(const oxhelper::CCommand& cmd, oxhelper::CarrierType role) override;
  void ReceivedCmdBuddy(const oxhelper::CCommand& cmd) override;
  void RCmdPingRouterResponse(const RoutedBCommand& rcmd) override;
  void CmdTimeout(const oxhelper::CCommand& cmd) override;
  void CmdRouteCmdToClient(const oxhelper::CCommand& cmd) override;

  virtual void HandleRouteCmdToClient(const oxhelper::CCommand& inner, std::int32_t clientID);
  virtual void CmdRouteCmdToClientRelayCmd(const oxhelper::CCommand& inner, std::int32_t clientID);
  virtual void CmdRouteCmdToClientNoRoute(const oxhelper::CCommand& inner, std::int32_t clientID);
  virtual void CmdPingRouter(const oxhelper::BCommand& answer);
  virtual void HandleRouterPingTimedOut(const std::shared_ptr<IRemoteSession>& session);
  virtual void StartRouterPing();
  virtual void HandleRouterPong();

  void HandleRouterPingTimer(const boost::system::error_code& error, int action,
                             const std::shared_ptr<IRemoteSession>& session);
  void HandleInitializeTimer(const boost::system::error_code& error);

  static oxhelper::CCommand MakeRequestKeepAlive(bool firstFlag, bool secondFlag);
  // The hop list parameter; Parse throws oxhelper::CException on a malformed list.
  static std::vector<std::uint8_t> SerializeHops(const std::vector<std::int32_t>& hops);
  static std::vector<std::int32_t> ParseHops(const oxhelper::ByteArrayTuple& bytes);

 private:
  static void RunOnce(SessionCallback& callback, const std::shared_ptr<IRemoteSession>& session);
  std::shared_ptr<IRemoteSession> SessionPtr() const;
  void ArmRouterPingTimer(int seconds, int action);
  void ScheduleNextRouterPing();

  std::unique_ptr<oxhelper::IDeadlineTimer> m_routerPingTimer;
  std::uint64_t m_routerPingStart = 0;
  SessionCallback m_sessionEnded;
  SessionCallback m_connected;
  SessionCallback m_connectFailed;
  SessionCallback m_routerPingTimeout;
  SessionCallback m_identified;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_initializeTimer;
  bool m_countedActiveKeepAlive = false;
};

}  // namespace oxasiolib
