#pragma once
// A network session's single door to the command channel, one per session,
// made and destroyed with the session's other members.
//
// Outward, every member of the session sends its commands for the GUI-side
// processes through SendCommand, which stamps the session ID (parameter 252)
// and hands the command to the hub. Inward, the hub hands it the session-bound
// commands that a client process sent for this session (classes 2, 4, 6, 8
// and 12), and the handler routes each to the member that serves it. When the
// session closes it has the hub drop what it still holds for the session for
// processes that are not connected, and tells the GUI when a router refused
// the session. It also shows and hides the partner-reconnect message.
//
// The handler reaches its session through IIPCHandlerSession (the session
// record implements it; the session outlives the handler) and the hub through
// a provider, the process-wide hub unless another is given. It holds no lock:
// the filters' signals guard themselves, and the remote session is taken for
// the span of each query.

#include <cstdint>
#include <functional>
#include <memory>

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "ipc/CProcessConnector.h"
#include "ipc/CommandFilter.h"

namespace oxnetwork {

class CInterProcessNetwork;

// The three answers of the session's remote session that the handler uses.
class IIPCHandlerRemoteSession {
 public:
  virtual ~IIPCHandlerRemoteSession() = default;
  // Whether one of its current carriers ended with the end reason.
  virtual bool HasCarrierEndedWith(std::int32_t endReason) = 0;
  // The carrier kind its carrier container selects now (1: the router carrier).
  virtual std::int32_t GetSelectedCarrierKind() = 0;
  // Whether the carrier information of its UDP-to-partner slot exists and
  // carries the deactivation flag.
  virtual bool IsUdpToPartnerDeactivated() = 0;
};

// What the handler reaches of its session: the session's numbers, the members
// that serve the commands of the GUI side, the remote session and the meeting
// router authentication's round count. A member the session does not have
// takes nothing (the implementation skips it).
class IIPCHandlerSession {
 public:
  virtual ~IIPCHandlerSession() = default;

  virtual std::uint32_t GetSessionID() const = 0;
  // The operating-system session of the session (-1: any).
  virtual std::int32_t GetOSSessionID() const = 0;
  // The process types that a mask of 0 stands for (2: the GUI).
  virtual std::uint32_t GetDefaultProcessMask() const = 0;

  // Session commands (class 2), by type.
  virtual void Process_SessionChangeMode(oxhelper::BCommand& command, std::uint32_t senderType) = 0;  // 3
  virtual void EndSession(std::int32_t reason) = 0;                                                   // 4
  virtual void Process_SessionDirectionChange(oxhelper::BCommand& command) = 0;                       // 9
  virtual void ReceivedSessionStatistics(oxhelper::BCommand& command) = 0;                            // 13
  virtual void ReceivedParticipantCommand17(std::uint32_t senderType) = 0;                            // 17
  virtual void ReceivedRouterAuthenticationAnswer(oxhelper::BCommand& command) = 0;                   // 19
  virtual void Received_Session_OXConsole(oxhelper::BCommand& command) = 0;                           // 23
  virtual void ReceivedParticipantCommand28(oxhelper::BCommand& command) = 0;                         // 28
  virtual void ReceivedParticipantCommand32(oxhelper::BCommand& command) = 0;                         // 32

  // The session's command-class handlers of classes 4, 12, 6 and 8: each
  // offers the command to its own filter and otherwise sends it to the partner.
  virtual void ProcessWithOXCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual void ProcessWithRSCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual void ProcessWithMeetingCommandSender(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  virtual void ProcessWithMeetingAuthenticationSender(const std::shared_ptr<oxhelper::BCommand>& command) = 0;

  // The remote session while it exists; null once it is gone.
  virtual std::shared_ptr<IIPCHandlerRemoteSession> LockRemoteSession() = 0;
  // The authentication rounds the meeting router authentication counted.
  virtual std::int32_t GetRouterAuthenticationRounds() const = 0;
};

class IPCHandler {
 public:
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  using ConnectorPtr = std::shared_ptr<oxhelper::CProcessConnector>;
  using HubProvider = std::function<std::shared_ptr<CInterProcessNetwork>()>;
  using Filter = CommandFilter<oxhelper::BCommand&>;

  // Session commands.
  static constexpr std::uint8_t kSessionCommandClass = 2;
  static constexpr std::uint8_t kChangeMode = 3;
  static constexpr std::uint8_t kEndSession = 4;
  static constexpr std::uint8_t kDirectionChange = 9;
  static constexpr std::uint8_t kSessionStatistics = 13;
  static constexpr std::uint8_t kReconnectMessage = 16;
  static constexpr std::uint8_t kParticipants17 = 17;
  static constexpr std::uint8_t kRouterAuthentication = 19;
  static constexpr std::uint8_t kConsole = 23;
  static constexpr std::uint8_t kParticipants28 = 28;
  static constexpr std::uint8_t kParticipants32 = 32;
  // The reconnect message goes to the GUI and the desktop process.
  static constexpr std::uint32_t kReconnectMessageMask = 6;
  // The carrier end reason of a router that refused the session.
  static constexpr std::int32_t kRouterRefusedEndReason = 17;
  static constexpr std::int32_t kRouterCarrierKind = 1;

  // The hub is the process-wide one when no provider is given.
  explicit IPCHandler(IIPCHandlerSession& session, HubProvider hub = {});
  IPCHandler(const IPCHandler&) = delete;
  IPCHandler& operator=(const IPCHandler&) = delete;
  virtual ~IPCHandler();

  // Stamps parameter 252 and sends to the process types of the mask (0: the
  // session's default) in the session's operating-system session. With
  // noHold false the hub keeps the command for types of the mask that are not
  // connected yet, and the result is false then; with noHold true it goes to
  // the connected ones only (true). False without a hub.
  bool SendCommand(const CommandPtr& command, std::uint32_t processMask, bool noHold);

  void ShowReconnectMessage(const oxhelper::ParticipantIdentifier& participant);
  void HideReconnectMessage(const oxhelper::ParticipantIdentifier& participant);

  // The hub's entries for commands a client process sent for this session.
  void ProcessSessionCommand(const CommandPtr& command, const ConnectorPtr& connector);  // class 2
  void ProcessOXCommand(const CommandPtr& command);                                      // class 4
  void ProcessRSCommand(const CommandPtr& command);                                      // class 12
  void ProcessMeetingCommand(const CommandPtr& command);                                 // class 6
  void ProcessMeetingAuthenticationCommand(const CommandPtr& command);                   // class 8

  // The session's close hook.
  virtual void OnSessionClosed();

  Filter& GetSessionCommandFilter() { return m_sessionCommandFilter; }
  Filter& GetMeetingCommandFilter() { return m_meetingCommandFilter; }

  // 1 gives 26, 2 gives 25, 3 gives 28; anything else (and absent) 1.
  static std::int32_t EndReasonFromCommand(const oxhelper::BCommand& command);

 private:
  std::shared_ptr<CInterProcessNetwork> GetHub() const;
  void SendReconnectMessage(bool show, const oxhelper::ParticipantIdentifier& participant);

  Filter m_sessionCommandFilter;
  Filter m_meetingCommandFilter;
  IIPCHandlerSession& m_session;
  const HubProvider m_hub;
};

}  // namespace oxnetwork
