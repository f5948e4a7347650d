#pragma once
// The command handler of the device's own keep-alive channel: partners' route
// requests (plain or under the buddy session key) become incoming sessions,
// the master's order to log in anew reaches the keep-alive client, and buddy
// commands (plain, AES under the buddy session key with a CRC-32 in front, or
// RSA to the device's key) are decrypted, reassembled when one carrier command
// could not hold them, and handed to a waiting callback, the router ping or
// the GUI process of the device's OS session.
//
// Everything runs on the channel's remote-session strand. The services the
// handler calls out to are process-wide seams (SetKeepAliveHandlerServices,
// SetKeepAliveTerminalServer, SetKeepAliveSecureNetwork).

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "network/routing/RouteRecords.h"
#include "transport/keepalive/CProcessCommandHandlerKeepAlive.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxclientbase {
class CTimedCallback;
}  // namespace oxclientbase

namespace oxnetwork {

class IInterProcessHub;

struct KeepAliveHandlerServices {
  using PassiveSessionStarter = std::function<void(
      const oxhelper::tRequestConnect& route, std::uint32_t localClientId, std::uint32_t remoteClientId,
      const oxhelper::IBuddy::tSmartAccess& access, const oxhelper::ByteArrayTuple& startData,
      const oxhelper::ByteArrayTuple& sessionData, std::uint32_t tsUserSize, std::int32_t tsUser,
      std::uint32_t actionId, const std::string& routerDnsName)>;

  // The incoming session of a route request.
  PassiveSessionStarter createPassiveSession;
  // The registry of callbacks waiting for an answer (none when null).
  std::shared_ptr<oxclientbase::CTimedCallback> timedCallbacks;
  // The command channel's hub to the GUI processes (dropped when null).
  std::shared_ptr<IInterProcessHub> hub;
};

void SetKeepAliveHandlerServices(std::shared_ptr<KeepAliveHandlerServices> services);
std::shared_ptr<KeepAliveHandlerServices> GetKeepAliveHandlerServices();

class CProcessCommandHandlerKeepAliveClient : public oxasiolib::CProcessCommandHandlerKeepAlive {
 public:
  static constexpr std::uint16_t kCmdBuddyEncrypted = 49;
  static constexpr std::uint32_t kMaxBuddyLength = 32728;
  static constexpr std::uint32_t kMaxBuddyAesLength = 31748;
  static constexpr std::uint32_t kMaxBuddyRsaLength = 32640;
  static constexpr std::uint8_t kGuiCommandClass = 3;
  static constexpr std::uint32_t kGuiProcessMask = 2;
  static constexpr std::int32_t kCallbackKind = 1;
  static constexpr std::int32_t kConsoleSession = 1;
  // Parameter 7 of a buddy command of type 31.
  static constexpr std::int32_t kLogFileRequest = 11;
  static constexpr std::int32_t kLogFileAnswer = 12;
  static constexpr std::int32_t kLogFileConsumed = 13;

  using CProcessCommandHandlerKeepAlive::CProcessCommandHandlerKeepAlive;

  // Makes the outgoing keep-alive connection to host and port and starts it;
  // empty (logged) when no channel could be made.
  static std::shared_ptr<oxasiolib::IRemoteSession> CreateKeepaliveChannel(
      const std::string& host, std::int32_t port, SessionCallback connectSuccess, SessionCallback connectEnded,
      SessionCallback connectFailure, SessionCallback reconnect, SessionCallback channelInitialized);
  static std::unique_ptr<oxasiolib::IProcessCommandHandler> Create(
      oxasiolib::IRemoteSession& session, SessionCallback connectSuccess, SessionCallback connectEnded,
      SessionCallback connectFailure, SessionCallback reconnect, SessionCallback channelInitialized);

  void ProcessRouterCmdCCmd(const oxhelper::CCommand& cmd, oxhelper::CarrierType role,
                            const oxhelper::tRouterCmd& header, const AckPtr& ack) override;
  void ReceivedCmdBuddy(const oxhelper::CCommand& cmd) override;
  void CmdRequestRouteBuddy(const oxhelper::CCommand& cmd) override;
  void CmdRequestRouteEncrypted(const oxhelper::CCommand& cmd) override;
  void CmdNewMasterLogin(const oxhelper::CCommand& cmd) override;
  void CmdRouteCmdToClientRelayCmd(const oxhelper::CCommand& inner, std::int32_t clientID) override;
  void CmdPingRouter(const oxhelper::BCommand& answer) override;
  void RCmdSecureNetwork(const oxasiolib::RoutedBCommand& rcmd) override;

  // Bytes kept of a buddy command that continues in the next carrier command.
  std::size_t GetPendingBuddyLength() const { return m_pendingBuddy.bytes.size(); }

  // The pieces of a buddy command that did not fit one carrier command, and
  // how far its wire form (type, count, then id, int32 length and bytes per
  // parameter) is known to be complete: each piece is stepped over once, and
  // the command is parsed once, when its last parameter has arrived.
  struct PendingBuddy {
    enum class Scan { Incomplete, Complete, Malformed, TooLarge };
    std::vector<std::uint8_t> bytes;
    std::size_t scanned = 0;  // the start of the first parameter not yet complete
    int paramsLeft = -1;      // -1 while the command's head has not arrived
    // Steps over what arrived since the last call.
    Scan Advance();
    void Clear() { *this = PendingBuddy(); }
  };

 private:
  void HandleRouteRequest(const std::uint8_t* data, std::uint32_t length);
  // A buddy command for the GUI of the OS session (-1: none).
  void ReceiveBuddy(const oxhelper::CCommand& cmd, std::int32_t osSession);
  void HandleBuddyCommand(oxhelper::BCommand& command, std::int32_t osSession);
  // The log-file request (type 31); false when it does not apply.
  bool HandleLogFileRequest(const oxhelper::BCommand& command);

  // The joined pieces are complete: parse them once; false when they do not parse.
  bool ParseJoinedBuddy(oxhelper::BCommand& command);
  // Drops the pending pieces with a line when they can never complete a command.
  bool DropHopelessBuddy(PendingBuddy::Scan scan);

  PendingBuddy m_pendingBuddy;
};

}  // namespace oxnetwork
