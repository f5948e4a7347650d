#pragma once
// The GUI side's register of the sessions this device takes part in, as its
// users see it: incoming sessions (a partner connected to this device) and
// outgoing ones (this device connects to a partner), each known by its
// 32-bit session ID, with questions about them, their ending one by one or
// together, signals when entries come, go or are paired, the early-command
// buffer, and the objects that serve the sessions. An ID is at most once in
// each register; one ID may stand in both (a paired session).

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/sessions/IOutgoingSessionEntry.h"
#include "app/sessions/SessionState.h"
#include "core/commands/BCommand.h"

namespace oxbasesession {
class ISessionEndpointServer;
// The kind of a session (ISessionEndpoint.h).
using SessionType = std::int32_t;
// Selects the receivers of a broadcast: 0 and 2 the incoming sessions.
using BroadcastFilter = std::int32_t;
}  // namespace oxbasesession

namespace oxguibackend {
class GlobalPhoneTable;
}

namespace oxshared {
class CConnectParam;
class CPseudoSocket;
}  // namespace oxshared

namespace oxsessionmanagement {

class EarlyCommandBuffer;
class ISessionEvents;
class RemoteScreenBroadcast;
struct SessionTextTable;

// The session object an entry wraps, as far as its user interface asks it.
class IIncomingSession {
 public:
  virtual ~IIncomingSession();
  // Asked once when its screen control starts following it; the answer is
  // not used.
  virtual void RequestState() = 0;
};

// A session a partner runs with this device, as the session manager
// registers it.
class IIncomingSessionEntry {
 public:
  // The end reason when the user closes the session's screen.
  static constexpr std::int32_t kEndByUser = 1;

  virtual ~IIncomingSessionEntry();
  virtual oxbasesession::SessionType GetSessionType() const = 0;
  // The number the core's session notifications carry as "OXSessionID".
  virtual std::int32_t GetSessionID() const = 0;
  virtual std::shared_ptr<oxshared::CConnectParam> GetConnectParam() const = 0;
  // A per-session command of the command channel; true when taken.
  virtual bool HandleCommand(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
  // Reason kEndByUser or 0.
  virtual void End(std::int32_t reason) = 0;
  // The session's server endpoint; empty when none runs.
  virtual std::shared_ptr<oxbasesession::ISessionEndpointServer> GetSession() const = 0;
  virtual SessionState GetState() const = 0;
  // Takes over from the entry registered under the same ID before it.
  virtual void TakeOver(const std::shared_ptr<IIncomingSessionEntry>& previous) = 0;
};

class ISessionManager {
 public:
  using IncomingEntryPtr = std::shared_ptr<IIncomingSessionEntry>;
  using OutgoingEntryPtr = std::shared_ptr<IOutgoingSessionEntry>;
  using SessionObjectPtr = std::shared_ptr<oxbasesession::ISessionEndpointServer>;
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;
  using IncomingSessionSlot = std::function<void(const IncomingEntryPtr& entry)>;
  using OutgoingSessionSlot = std::function<void(const OutgoingEntryPtr& entry)>;
  // Paired: the entry registered before (or empty) and the one added to the
  // other register.
  using OutgoingSessionPairedSlot =
      std::function<void(OutgoingEntryPtr existing, IncomingEntryPtr added, std::optional<bool> flag)>;
  using IncomingSessionPairedSlot =
      std::function<void(IncomingEntryPtr existing, OutgoingEntryPtr added, std::optional<bool> flag)>;
  using IncomingCondition = std::function<bool(const IncomingEntryPtr& entry)>;
  using OutgoingCondition = std::function<bool(const OutgoingEntryPtr& entry)>;
  // Called in ascending ID order until it returns false.
  using IncomingVisitor = std::function<bool(const IncomingEntryPtr& entry)>;
  using OutgoingVisitor = std::function<bool(const OutgoingEntryPtr& entry)>;

  virtual ~ISessionManager();

  virtual void RegisterConnectParam(const std::shared_ptr<oxshared::CConnectParam>& connectParam) = 0;
  // The registered parameters of the session, else those of its running
  // login; empty when there are none.
  virtual std::shared_ptr<oxshared::CConnectParam> FindConnectParam(std::int32_t sessionId) = 0;
  // Hands an admitted incoming session over; false when nothing took it.
  virtual bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                                  const std::shared_ptr<oxshared::CConnectParam>& connectParam) = 0;
  // Mode 1 also leaves every incoming session.
  virtual void Shutdown(std::int32_t mode) = 0;
  virtual std::shared_ptr<void> GetExtensionObject() = 0;
  // Each slot runs on the thread that made the change, after it was made.
  virtual boost::signals2::connection ConnectIncomingSessionAdded(IncomingSessionSlot slot) = 0;
  virtual boost::signals2::connection ConnectIncomingSessionRemoved(IncomingSessionSlot slot) = 0;
  virtual boost::signals2::connection ConnectOutgoingSessionRemoved(OutgoingSessionSlot slot) = 0;
  virtual boost::signals2::connection ConnectOutgoingSessionAdded(OutgoingSessionSlot slot) = 0;
  virtual boost::signals2::connection ConnectOutgoingSessionPaired(OutgoingSessionPairedSlot slot) = 0;
  virtual boost::signals2::connection ConnectIncomingSessionPaired(IncomingSessionPairedSlot slot) = 0;
  virtual void AddIncomingSession(const IncomingEntryPtr& entry) = 0;
  virtual void AddOutgoingSession(const OutgoingEntryPtr& entry) = 0;
  // Takes the entry out without ending it and without a signal.
  virtual void RemoveIncomingSession(std::int32_t sessionId) = 0;
  virtual void RemoveOutgoingSession(std::int32_t sessionId) = 0;
  virtual void LeaveAllPendingSessions() = 0;
  virtual bool HasAnySession() = 0;
  virtual int GetIncomingSessionCount() = 0;
  virtual bool HasIncomingSessions() = 0;
  virtual bool HasIncomingSession(oxbasesession::SessionType type) = 0;
  virtual bool HasIncomingSession(const std::set<oxbasesession::SessionType>& types) = 0;
  virtual bool HasIncomingSessionWithId(std::int32_t sessionId) = 0;
  virtual bool HasIncomingSession(SessionState state) = 0;
  virtual bool HasIncomingSessionMatching(const IncomingCondition& condition) = 0;
  // Ends the entry (reason 1 with the flag, else 0), fires the removed signal.
  virtual void LeaveIncomingSession(std::int32_t sessionId, bool flag) = 0;
  virtual void LeaveAllIncomingSessions(bool flag) = 0;
  virtual void LeaveAllIncomingSessionsByState(SessionState state, bool flag) = 0;
  // An empty condition matches every entry.
  virtual void LeaveIncomingSessionsMatching(const IncomingCondition& condition, bool flag) = 0;
  virtual void ForEachIncomingSession(const IncomingVisitor& visitor) = 0;
  virtual int GetOutgoingSessionCount() = 0;
  virtual bool HasOutgoingSessions() = 0;
  virtual bool HasOutgoingSession(oxbasesession::SessionType type) = 0;
  virtual bool HasOutgoingSession(const std::set<oxbasesession::SessionType>& types) = 0;
  virtual bool HasOutgoingSession(SessionState state) = 0;
  virtual bool HasOutgoingSessionWithId(std::int32_t sessionId) = 0;
  virtual bool HasOutgoingSessionMatching(const OutgoingCondition& condition) = 0;
  virtual void LeaveOutgoingSession(std::int32_t sessionId, bool flag) = 0;
  virtual void LeaveAllOutgoingSessions(bool flag) = 0;
  virtual void LeaveAllOutgoingSessionsByState(SessionState state, bool flag) = 0;
  virtual void LeaveOutgoingSessionsMatching(const OutgoingCondition& condition, bool flag) = 0;
  virtual void ForEachOutgoingSession(const OutgoingVisitor& visitor) = 0;
  virtual void Broadcast(const CommandPtr& command, oxbasesession::BroadcastFilter filter) = 0;
  virtual std::vector<SessionObjectPtr> GetOutgoingSessionsOfType(oxbasesession::SessionType type) = 0;
  virtual std::vector<SessionObjectPtr> GetIncomingSessionsOfType(oxbasesession::SessionType type) = 0;
  // The first session (ascending ID) whose partner text is exactly the text.
  virtual SessionObjectPtr FindOutgoingSessionByText(const std::wstring& text) = 0;
  virtual SessionObjectPtr GetOutgoingSessionObject(std::int32_t sessionId) = 0;
  virtual SessionObjectPtr FindIncomingSessionByText(const std::wstring& text) = 0;
  virtual SessionObjectPtr GetIncomingSessionObject(std::int32_t sessionId) = 0;
  virtual IncomingEntryPtr GetIncomingSession(std::int32_t sessionId) = 0;
  virtual OutgoingEntryPtr GetOutgoingSession(std::int32_t sessionId) = 0;
  virtual bool CreateMeetingSession(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                                    const std::shared_ptr<oxshared::CConnectParam>& connectParam) = 0;
  virtual void AddOutgoingSessionToIncoming(std::int32_t sessionId, const OutgoingEntryPtr& outgoing,
                                            std::optional<bool> flag) = 0;
  virtual void AddIncomingSessionToOutgoing(std::int32_t sessionId, const IncomingEntryPtr& incoming,
                                            std::optional<bool> flag) = 0;
  virtual SessionTextTable& GetSessionTextTable() = 0;
  virtual ISessionEvents* GetSessionEvents() = 0;
  virtual EarlyCommandBuffer& GetEarlyCommandBuffer() = 0;
  // An incoming connection before its login (class 2, type 1).
  virtual void HandleIncomingConnection(const CommandPtr& command) = 0;
  virtual std::shared_ptr<RemoteScreenBroadcast> GetRemoteScreenBroadcast() = 0;
  // A new ID: never 0 nor 0xFFFFFFFF.
  virtual std::int32_t CreateSessionId() = 0;
  virtual std::shared_ptr<oxguibackend::GlobalPhoneTable> GetGlobalPhoneTable() = 0;
  virtual std::shared_ptr<ISessionManager> GetSharedSelf() = 0;
};

}  // namespace oxsessionmanagement
