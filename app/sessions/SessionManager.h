#pragma once
// The GUI side's session manager (ISessionManager): the two registers, their
// signals, the early-command buffer, the register of connection parameters
// and the objects that serve the sessions. It is the owner of the incoming
// logins (a login hands its admitted session over with ChangeToServerMode),
// of the sessions' connection parameters, and the finder of a session's
// server endpoint for the command channel. Abstract: the application's
// manager supplies GetExtensionObject, CreateMeetingSession,
// HandleIncomingConnection and GetSharedSelf.
//
// The objects that serve the sessions (session events, broadcast helper,
// command-channel handlers, the remote-support session handler, the
// multi-connect manager, the remote-screen broadcast) are made by Initialise:
// given the register of session factories, it makes them itself (the
// client-side command handler only in the editions that have outgoing
// sessions); a maker the manager was given takes their place. Initialise
// without the register makes them only through such a maker; without one
// there are none: ChangeToServerMode answers false and Broadcast sends
// nothing. The phone table is the application's, handed over with
// SetGlobalPhoneTable (none until then).
//
// Threads: any. One plain mutex guards the two registers; under it run only
// register lookups and changes and the early buffer's Take (the buffer's
// mutex is taken after the manager's, never before). Everything that calls
// out runs after it was released: conditions and visitors (on a copy of the
// register), TakeOver, the delivery of a buffered command, connecting an
// outgoing entry's close signal, End, the multi-connect manager and every
// signal. Registering a group and testing that its ID is free is one step
// under the lock. The connection-parameter register has a mutex of its own.

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "app/sessions/ConnectionParamManager.h"
#include "app/sessions/EarlyCommandBuffer.h"
#include "app/sessions/IMultiConnectManager.h"
#include "app/sessions/ISessionEvents.h"
#include "app/sessions/ISessionManager.h"
#include "app/sessions/ISessionManagerBroadcastHelper.h"
#include "app/sessions/IServerModeHandler.h"
#include "app/sessions/SessionTextTable.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/LoginCreation.h"
#include "ipc/IFindServerThreadInfo.h"
#include "network/session/IConnectParamOwner.h"

namespace oxbasesession {
class IAbstractSessionFactory;
}

namespace oxencrypt {
class IRandomSource;
}

namespace oxinterprocessbase {
class IIpcCommandEndpoint;
}

namespace oxshared {
class INetworkSideChannel;
class LoginManager;
}

namespace oxsessionmanagement {

class SessionManager : public ISessionManager,
                       public oxshared::IIncomingLoginOwner,
                       public oxshared::IConnectParamOwner,
                       public oxgui::IServerSessionFinder {
 public:
  // What Initialise makes; each may be empty. Released in the reverse order.
  struct Parts {
    std::shared_ptr<ISessionEvents> sessionEvents;
    std::shared_ptr<ISessionManagerBroadcastHelper> broadcastHelper;
    std::shared_ptr<void> clientCommandHandler;
    std::shared_ptr<void> serverCommandHandler;
    std::shared_ptr<void> incomingSessionCommandHandler;
    std::shared_ptr<IServerModeHandler> remoteSupportSessionHandler;
    std::shared_ptr<RemoteScreenBroadcast> remoteScreenBroadcast;
    std::shared_ptr<IMultiConnectManager> multiConnectManager;
  };
  // Makes the parts for the manager (held weakly by them).
  using PartsMaker = std::function<Parts(const std::weak_ptr<ISessionManager>& manager)>;

  struct Collaborators {
    // None: no parts.
    PartsMaker makeParts;
    // The registry of running logins; none: the process's (LoginManager::GetInstance).
    std::shared_ptr<oxshared::LoginManager> logins;
    // Where the command-channel handlers register; none: the process's
    // client endpoint.
    std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint> commandEndpoint;
    // Where the handlers and the sessions they make send to the network
    // side; none: the process's channel.
    std::shared_ptr<oxshared::INetworkSideChannel> channel;
  };

  // The editions whose manager routes commands to outgoing sessions.
  static bool EditionHasClientHandler(std::uint32_t edition);

  // The random source of CreateSessionId (a draw that cannot be seeded
  // throws); none: the process's.
  explicit SessionManager(std::shared_ptr<oxencrypt::IRandomSource> random, Collaborators collaborators = {});
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;
  ~SessionManager() override;

  // Once, by the application's manager once it is owned by a shared pointer.
  void Initialise();
  // The same, making the parts with the register of session factories.
  void Initialise(const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories);

  // The login server's question whether a session runs under an ID already:
  // an incoming or an outgoing one. Holds the manager weakly (gone: no).
  oxshared::HasSessionQuery MakeHasSessionQuery();

  // ISessionManager (and IConnectParamOwner, IIncomingLoginOwner).
  void RegisterConnectParam(const std::shared_ptr<oxshared::CConnectParam>& connectParam) override;
  std::shared_ptr<oxshared::CConnectParam> FindConnectParam(std::int32_t sessionId) override;
  bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                          const std::shared_ptr<oxshared::CConnectParam>& connectParam) override;
  void Shutdown(std::int32_t mode) override;
  boost::signals2::connection ConnectIncomingSessionAdded(IncomingSessionSlot slot) override;
  boost::signals2::connection ConnectIncomingSessionRemoved(IncomingSessionSlot slot) override;
  boost::signals2::connection ConnectOutgoingSessionRemoved(OutgoingSessionSlot slot) override;
  boost::signals2::connection ConnectOutgoingSessionAdded(OutgoingSessionSlot slot) override;
  boost::signals2::connection ConnectOutgoingSessionPaired(OutgoingSessionPairedSlot slot) override;
  boost::signals2::connection ConnectIncomingSessionPaired(IncomingSessionPairedSlot slot) override;
  // Registers the entry (taking over from one under its ID), hands it the
  // command buffered for its ID, then fires IncomingSessionAdded.
  void AddIncomingSession(const IncomingEntryPtr& entry) override;
  // An entry that belongs in a multi-connect group registers the group
  // (unless its ID is taken) instead; a running entry replaces the pending
  // child of its ID. Then as AddIncomingSession, and an entry without a
  // predecessor gets its close signal connected to LeaveOutgoingSession.
  void AddOutgoingSession(const OutgoingEntryPtr& entry) override;
  void RemoveIncomingSession(std::int32_t sessionId) override;
  void RemoveOutgoingSession(std::int32_t sessionId) override;
  void LeaveAllPendingSessions() override;
  bool HasAnySession() override;
  int GetIncomingSessionCount() override;
  bool HasIncomingSessions() override;
  bool HasIncomingSession(oxbasesession::SessionType type) override;
  bool HasIncomingSession(const std::set<oxbasesession::SessionType>& types) override;
  bool HasIncomingSessionWithId(std::int32_t sessionId) override;
  bool HasIncomingSession(SessionState state) override;
  bool HasIncomingSessionMatching(const IncomingCondition& condition) override;
  void LeaveIncomingSession(std::int32_t sessionId, bool flag) override;
  void LeaveAllIncomingSessions(bool flag) override;
  void LeaveAllIncomingSessionsByState(SessionState state, bool flag) override;
  void LeaveIncomingSessionsMatching(const IncomingCondition& condition, bool flag) override;
  void ForEachIncomingSession(const IncomingVisitor& visitor) override;
  int GetOutgoingSessionCount() override;
  bool HasOutgoingSessions() override;
  bool HasOutgoingSession(oxbasesession::SessionType type) override;
  bool HasOutgoingSession(const std::set<oxbasesession::SessionType>& types) override;
  bool HasOutgoingSession(SessionState state) override;
  bool HasOutgoingSessionWithId(std::int32_t sessionId) override;
  bool HasOutgoingSessionMatching(const OutgoingCondition& condition) override;
  void LeaveOutgoingSession(std::int32_t sessionId, bool flag) override;
  void LeaveAllOutgoingSessions(bool flag) override;
  void LeaveAllOutgoingSessionsByState(SessionState state, bool flag) override;
  void LeaveOutgoingSessionsMatching(const OutgoingCondition& condition, bool flag) override;
  void ForEachOutgoingSession(const OutgoingVisitor& visitor) override;
  // Filters 0 and 2 reach the incoming sessions; others nobody.
  void Broadcast(const CommandPtr& command, oxbasesession::BroadcastFilter filter) override;
  std::vector<SessionObjectPtr> GetOutgoingSessionsOfType(oxbasesession::SessionType type) override;
  std::vector<SessionObjectPtr> GetIncomingSessionsOfType(oxbasesession::SessionType type) override;
  SessionObjectPtr FindOutgoingSessionByText(const std::wstring& text) override;
  SessionObjectPtr GetOutgoingSessionObject(std::int32_t sessionId) override;
  SessionObjectPtr FindIncomingSessionByText(const std::wstring& text) override;
  SessionObjectPtr GetIncomingSessionObject(std::int32_t sessionId) override;
  IncomingEntryPtr GetIncomingSession(std::int32_t sessionId) override;
  OutgoingEntryPtr GetOutgoingSession(std::int32_t sessionId) override;
  void AddOutgoingSessionToIncoming(std::int32_t sessionId, const OutgoingEntryPtr& outgoing,
                                    std::optional<bool> flag) override;
  void AddIncomingSessionToOutgoing(std::int32_t sessionId, const IncomingEntryPtr& incoming,
                                    std::optional<bool> flag) override;
  SessionTextTable& GetSessionTextTable() override { return m_sessionTextTable; }
  ISessionEvents* GetSessionEvents() override { return m_parts.sessionEvents.get(); }
  EarlyCommandBuffer& GetEarlyCommandBuffer() override { return m_earlyCommandBuffer; }
  std::shared_ptr<RemoteScreenBroadcast> GetRemoteScreenBroadcast() override { return m_parts.remoteScreenBroadcast; }
  std::int32_t CreateSessionId() override;
  std::shared_ptr<oxguibackend::GlobalPhoneTable> GetGlobalPhoneTable() override;
  // The GUI backend's phone table, made by the application (above this
  // library); kept until the manager goes.
  void SetGlobalPhoneTable(std::shared_ptr<oxguibackend::GlobalPhoneTable> table);

  // IIncomingLoginOwner: none until the remote-support session gives them.
  std::shared_ptr<oxshared::IRemoteSupportAccessFunctions> CreateRemoteSupportAccessFunctions() override {
    return nullptr;
  }
  // IConnectParamOwner: the process's channel.
  std::shared_ptr<oxshared::INetworkSideChannel> GetNetworkSideChannel() override { return nullptr; }
  // IServerSessionFinder: the server endpoint of the incoming entry.
  std::shared_ptr<oxgui::IServerSession> FindSession(std::int32_t sessionId) override;

 private:
  template <class Entry>
  using Register = std::map<std::int32_t, std::shared_ptr<Entry>>;

  void AddOutgoingSessionInternal(const OutgoingEntryPtr& entry);
  // After an outgoing entry was registered in place of `previous` (or of
  // none): takes over or connects the close signal, delivers the buffered
  // command and tells the session object the count.
  void FinishOutgoingRegistration(const OutgoingEntryPtr& entry, const OutgoingEntryPtr& previous);
  static void Deliver(const SessionObjectPtr& session, const CommandPtr& command);
  // Takes the entry out of the register only while it is still the one there.
  template <class Entry>
  void RemoveSameEntry(Register<Entry>& entries, std::int32_t sessionId, const std::shared_ptr<Entry>& entry);
  // Ends each taken entry the condition accepts (all without one), announces
  // it as removed and takes it out of the register unless replaced meanwhile.
  template <class Entry, class Removed>
  void LeaveEach(const Register<Entry>& taken, const std::function<bool(const std::shared_ptr<Entry>&)>& condition,
                 Removed& removed, Register<Entry>& entries, bool flag);
  template <class Entry>
  Register<Entry> CopyOf(const Register<Entry>& entries) const;

  std::shared_ptr<IMultiConnectManager> MultiConnect() const { return m_parts.multiConnectManager; }
  Parts MakeParts(const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories);

  mutable std::mutex m_mutex;
  Register<IIncomingSessionEntry> m_incoming;  // under m_mutex
  Register<IOutgoingSessionEntry> m_outgoing;  // under m_mutex
  boost::signals2::signal<void(const IncomingEntryPtr&)> m_incomingSessionAdded;
  boost::signals2::signal<void(const OutgoingEntryPtr&)> m_outgoingSessionAdded;
  boost::signals2::signal<void(IncomingEntryPtr)> m_incomingSessionRemoved;
  boost::signals2::signal<void(OutgoingEntryPtr)> m_outgoingSessionRemoved;
  boost::signals2::signal<void(OutgoingEntryPtr, IncomingEntryPtr, std::optional<bool>)> m_outgoingSessionPaired;
  boost::signals2::signal<void(IncomingEntryPtr, OutgoingEntryPtr, std::optional<bool>)> m_incomingSessionPaired;
  SessionTextTable m_sessionTextTable;
  EarlyCommandBuffer m_earlyCommandBuffer;
  const Collaborators m_collaborators;
  const std::shared_ptr<oxencrypt::IRandomSource> m_random;
  std::weak_ptr<ISessionManager> m_weakSelf;  // set by Initialise
  Parts m_parts;                              // set by Initialise
  std::shared_ptr<oxshared::INetworkSideChannel> m_channel;  // set by Initialise
  // The connection parameters of running sessions; cleared by Shutdown.
  const std::shared_ptr<oxshared::ConnectionParamManager> m_connectionParams;
  std::shared_ptr<oxguibackend::GlobalPhoneTable> m_globalPhoneTable;  // under m_mutex
};

}  // namespace oxsessionmanagement
