/*
 * Keeps the running sessions in two maps by session ID, one incoming and one outgoing, and tells
 * listeners when entries come, pair up or leave. An added entry is put into its map under the
 * lock, then takes over from a predecessor, receives a command that arrived early and is
 * announced. A leave ends the entry, announces it and makes sure it is gone from the map. Outgoing
 * lookups also ask the multi-connect manager, which holds pending children outside the map.
 * Initialise must come before use from other threads, because the parts it makes are read without
 * the lock.
 */
#include "app/sessions/SessionManager.h"

#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/IncomingRemoteSupportSessionHandler.h"
#include "app/sessions/IpcClientCommandHandler.h"
#include "app/sessions/IpcClientCommandHandlerImplIOS.h"
#include "app/sessions/IpcServerCommandHandler.h"
#include "app/sessions/IpcServerIncomingSessionHandler.h"
#include "app/sessions/MultiConnectManager.h"
#include "app/sessions/RemoteScreenBroadcast.h"
#include "app/sessions/SessionEvents.h"
#include "app/sessions/SessionManagerBroadcastHelper.h"
#include "authentication/ILoginRegistryEntry.h"
#include "authentication/LoginManager.h"
#include "core/runtime/Edition.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/INetworkSideChannel.h"
#include "ipc/InterProcessBase.h"
#include "network/session/CConnectParam.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace oxsessionmanagement {

namespace {

// Turns the flag of the leave methods into the reason given to End: true is kEndByUser, false is
// 0.
std::int32_t EndReason(bool flag) { return flag ? IIncomingSessionEntry::kEndByUser : 0; }

template <class EntryPtr>
std::function<bool(const EntryPtr&)> TypeIs(oxbasesession::SessionType type) {
  return [type](const EntryPtr& entry) { return entry->GetSessionType() == type; };
}

template <class EntryPtr>
std::function<bool(const EntryPtr&)> TypeIn(const std::set<oxbasesession::SessionType>& types) {
  // The set is copied into the predicate, so the predicate does not depend on the caller's set
  // staying alive.
  return [types](const EntryPtr& entry) { return types.count(entry->GetSessionType()) != 0; };
}

template <class EntryPtr>
std::function<bool(const EntryPtr&)> StateIs(SessionState state) {
  return [state](const EntryPtr& entry) { return entry->GetState() == state; };
}

// The partner text of a session object's connection parameters.
bool HoldsPartnerText(const ISessionManager::SessionObjectPtr& session, const std::wstring& text) {
  // A session without an object, endpoint or parameters matches no text, not even an empty one.
  if (!session) return false;
  const std::shared_ptr<oxbasesession::ISessionEndpoint> endpoint = session->GetSessionEndpoint();
  if (!endpoint) return false;
  const std::shared_ptr<oxshared::CConnectParam> param = endpoint->GetConnectParam();
  return param && param->GetPartnerText() == text;
}

// The session objects of the entries of a type, in ascending ID order.
template <class Entries>
std::vector<ISessionManager::SessionObjectPtr> SessionsOfType(const Entries& entries, oxbasesession::SessionType type) {
  std::vector<ISessionManager::SessionObjectPtr> sessions;
  // Callers pass a copy of a register, so the calls into the entries run without the manager's
  // lock. Entries that have no session object yet are left out, and the result can be shorter than
  // the number of entries of the type.
  for (const auto& [sessionId, entry] : entries) {
    if (entry->GetSessionType() != type) continue;
    if (ISessionManager::SessionObjectPtr session = entry->GetSession()) sessions.push_back(std::move(session));
  }
  return sessions;
}

// The first session object, in ascending ID order, that holds the partner text.
template <class Entries>
ISessionManager::SessionObjectPtr SessionWithText(const Entries& entries, const std::wstring& text) {
  for (const auto& [sessionId, entry] : entries) {
    // The session object is fetched once and kept in a local, so the object that was tested is the
    // one returned.
    if (ISessionManager::SessionObjectPtr session = entry->GetSession(); HoldsPartnerText(session, text)) {
      return session;
    }
  }
  return nullptr;
}

}  // namespace

// The fields are initialised in the order the class declares them, not the order written here.
// m_collaborators must stay declared before m_connectionParams, which reads the logins from the
// field because the parameter has been moved from by then.
SessionManager::SessionManager(std::shared_ptr<oxencrypt::IRandomSource> random, Collaborators collaborators)
    : m_collaborators(std::move(collaborators)),
      m_random(random ? std::move(random) : oxencrypt::CreateRandomSource()),
      m_connectionParams(std::make_shared<oxshared::ConnectionParamManager>(m_collaborators.logins)) {}

SessionManager::~SessionManager() = default;

void SessionManager::Initialise() {
  // GetSharedSelf is supplied by the derived manager and needs a shared owner, so this work cannot
  // be done in the constructor. The weak pointer is set before the maker runs because the maker
  // receives it.
  const std::shared_ptr<ISessionManager> self = GetSharedSelf();
  m_weakSelf = self;
  // The phone-code table of the GUI backend is not built yet: none.
  if (m_collaborators.makeParts) m_parts = m_collaborators.makeParts(m_weakSelf);
}

void SessionManager::Initialise(const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories) {
  // A maker the manager was given wins over the factories, which are then not used at all.
  if (m_collaborators.makeParts) {
    Initialise();
    return;
  }
  const std::shared_ptr<ISessionManager> self = GetSharedSelf();
  m_weakSelf = self;
  m_parts = MakeParts(factories);
}

bool SessionManager::EditionHasClientHandler(std::uint32_t edition) {
  // Membership is all that counts here, the order of the values has no effect: 24 answers true, 2
  // answers false.
  static constexpr std::array<std::uint32_t, 9> kEditions{23, 1, 5, 6, 24, 10, 11, 20, 28};
  return std::find(kEditions.begin(), kEditions.end(), edition) != kEditions.end();
}

SessionManager::Parts SessionManager::MakeParts(
    const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories) {
  // The manager keeps the channel in a field because the handlers below get only a weak pointer to
  // it; without this owner a channel could vanish under them.
  m_channel = m_collaborators.channel ? m_collaborators.channel : oxshared::GetProcessNetworkSideChannel();
  const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint> endpoint =
      m_collaborators.commandEndpoint ? m_collaborators.commandEndpoint
                                      : oxinterprocessbase::InterProcessBase::GetSharedInstance();
  const std::weak_ptr<oxshared::INetworkSideChannel> channel = m_channel;
  Parts parts;
  // Each part gets the manager as a weak pointer. The manager owns the parts, so a strong pointer
  // back would form a cycle and neither side would be released.
  parts.remoteScreenBroadcast = std::make_shared<RemoteScreenBroadcast>(m_weakSelf);
  parts.sessionEvents = SessionEvents::Create(m_weakSelf);
  parts.broadcastHelper = std::make_shared<SessionManagerBroadcastHelper>(m_weakSelf);
  // In other editions clientCommandHandler stays empty, while the handlers for the server side and
  // for incoming sessions are made in each edition.
  if (EditionHasClientHandler(oxhelper::GetEdition())) {
    parts.clientCommandHandler = IpcClientCommandHandler::Create(
        m_weakSelf, std::make_shared<IpcClientCommandHandlerImplIOS>(m_weakSelf, factories, channel, m_collaborators.logins),
        endpoint);
  }
  parts.serverCommandHandler = IpcServerCommandHandler::Create(m_weakSelf, endpoint);
  parts.incomingSessionCommandHandler = IpcServerIncomingSessionHandler::Create(m_weakSelf, factories, channel, endpoint);
  parts.remoteSupportSessionHandler = IncomingRemoteSupportSessionHandler::Create(m_weakSelf, factories, channel);
  parts.multiConnectManager = MultiConnectManager::Create(m_weakSelf);
  return parts;
}

oxshared::HasSessionQuery SessionManager::MakeHasSessionQuery() {
  // The query may be kept longer than the manager, hence the weak capture; the lock holds the
  // manager alive for both tests. The outgoing test also finds pending multi-connect children, so
  // their IDs count as in use.
  return [weak = std::weak_ptr<ISessionManager>(GetSharedSelf())](std::int32_t sessionId) {
    const std::shared_ptr<ISessionManager> manager = weak.lock();
    return manager && (manager->HasIncomingSessionWithId(sessionId) || manager->HasOutgoingSessionWithId(sessionId));
  };
}

// ---- connection parameters -----------------------------------------------------------------------

void SessionManager::RegisterConnectParam(const std::shared_ptr<oxshared::CConnectParam>& connectParam) {
  m_connectionParams->AddConnectionParams(connectParam);
}

std::shared_ptr<oxshared::CConnectParam> SessionManager::FindConnectParam(std::int32_t sessionId) {
  return m_connectionParams->GetConnectionParams(sessionId);
}

bool SessionManager::ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                                        const std::shared_ptr<oxshared::CConnectParam>& connectParam) {
  // Without the remote-support part the answer is false and neither the socket nor the parameters
  // are touched; otherwise the handler's own answer is passed on.
  const std::shared_ptr<IServerModeHandler> handler = m_parts.remoteSupportSessionHandler;
  return handler && handler->ChangeToServerMode(socket, connectParam);
}

// The parameters go first and the session events are unregistered next, whatever the mode. Only
// mode 1 then ends the incoming sessions, with reason 0; outgoing entries stay in their register
// in each mode. Slots of the removed signal called from here therefore run after the parameters
// were cleared.
void SessionManager::Shutdown(std::int32_t mode) {
  m_connectionParams->Clear();
  if (m_parts.sessionEvents) m_parts.sessionEvents->Unregister();
  if (mode == 1) LeaveAllIncomingSessions(false);
}

// ---- signals -------------------------------------------------------------------------------------

boost::signals2::connection SessionManager::ConnectIncomingSessionAdded(IncomingSessionSlot slot) {
  // The returned connection does not disconnect when it is destroyed; a listener that goes away
  // must disconnect it or hold it in a scoped connection. The same holds for the other Connect
  // methods.
  return m_incomingSessionAdded.connect(std::move(slot));
}

boost::signals2::connection SessionManager::ConnectIncomingSessionRemoved(IncomingSessionSlot slot) {
  return m_incomingSessionRemoved.connect(std::move(slot));
}

boost::signals2::connection SessionManager::ConnectOutgoingSessionRemoved(OutgoingSessionSlot slot) {
  return m_outgoingSessionRemoved.connect(std::move(slot));
}

boost::signals2::connection SessionManager::ConnectOutgoingSessionAdded(OutgoingSessionSlot slot) {
  return m_outgoingSessionAdded.connect(std::move(slot));
}

boost::signals2::connection SessionManager::ConnectOutgoingSessionPaired(OutgoingSessionPairedSlot slot) {
  return m_outgoingSessionPaired.connect(std::move(slot));
}

boost::signals2::connection SessionManager::ConnectIncomingSessionPaired(IncomingSessionPairedSlot slot) {
  return m_incomingSessionPaired.connect(std::move(slot));
}

// ---- adding --------------------------------------------------------------------------------------

void SessionManager::Deliver(const SessionObjectPtr& session, const CommandPtr& command) {
  // A null command is an ordinary case: callers may pass on the result of the buffer's Take
  // without testing it.
  if (!session || !command) return;
  if (const std::shared_ptr<oxbasesession::ISessionEndpoint> endpoint = session->GetSessionEndpoint()) {
    endpoint->HandleIpcCommand(command);
  }
}

void SessionManager::AddIncomingSession(const IncomingEntryPtr& entry) {
  if (!entry) return;
  const std::int32_t sessionId = entry->GetSessionID();
  IncomingEntryPtr previous;
  CommandPtr buffered;
  {
    // Registering the entry and taking its buffered command are one step under the lock, so
    // another thread that sees the new entry through the register cannot come in between the two.
    std::lock_guard lock(m_mutex);
    // For a new ID the index operator inserts an empty pointer, so previous stays null and no
    // takeover follows.
    IncomingEntryPtr& registered = m_incoming[sessionId];
    previous = std::exchange(registered, entry);
    buffered = m_earlyCommandBuffer.Take(sessionId);
  }
  // The order matters: the entry first takes over from its predecessor, then gets the early
  // command, and only then do listeners hear of it. They can already find it in the register.
  if (previous) entry->TakeOver(previous);
  if (buffered) Deliver(entry->GetSession(), buffered);
  m_incomingSessionAdded(entry);
}

void SessionManager::AddOutgoingSession(const OutgoingEntryPtr& entry) {
  if (!entry) return;
  if (const std::shared_ptr<IMultiConnectManager> multiConnect = MultiConnect()) {
    // When the multi-connect manager answers with a group, the group is registered and announced
    // in place of the entry, and the entry itself does not enter the register.
    if (const OutgoingEntryPtr group = multiConnect->HandleMultiConnectOutgoingSession(entry)) {
      const std::int32_t groupId = group->GetSessionID();
      // A pending child under the group's ID would take the ID as well.
      if (multiConnect->FindPendingChild(groupId)) return;
      {
        std::lock_guard lock(m_mutex);
        // emplace changes nothing when the ID is taken, so a group already registered there stays,
        // and the new one is neither finished nor announced.
        if (!m_outgoing.emplace(groupId, group).second) return;
      }
      // The insertion succeeded, so there is no predecessor, and the group gets its close signal
      // connected.
      FinishOutgoingRegistration(group, nullptr);
      m_outgoingSessionAdded(group);
      return;
    }
    // The pending child is first registered like a normal entry, which connects its close signal.
    // The registration below then finds it under the same ID as predecessor, and the running entry
    // takes over from it. Listeners are told of the running entry only, not of the child.
    if (entry->GetState() == SessionState::Running) {
      if (const OutgoingEntryPtr child = multiConnect->RemovePendingChild(entry->GetSessionID())) {
        AddOutgoingSessionInternal(child);
      }
    }
  }
  AddOutgoingSessionInternal(entry);
  m_outgoingSessionAdded(entry);
}

void SessionManager::AddOutgoingSessionInternal(const OutgoingEntryPtr& entry) {
  OutgoingEntryPtr previous;
  {
    std::lock_guard lock(m_mutex);
    // The swap yields the predecessor under the lock; the finishing step runs after it because it
    // calls into the entries and takes the lock again for the count.
    previous = std::exchange(m_outgoing[entry->GetSessionID()], entry);
  }
  FinishOutgoingRegistration(entry, previous);
}

void SessionManager::FinishOutgoingRegistration(const OutgoingEntryPtr& entry, const OutgoingEntryPtr& previous) {
  const std::int32_t sessionId = entry->GetSessionID();
  // Only the first entry under an ID connects its close signal here; a later one relies on
  // TakeOver instead.
  if (previous) {
    entry->TakeOver(previous);
  } else {
    std::weak_ptr<ISessionManager> weak = GetSharedSelf();
    // The slot holds the ID and a weak manager rather than the entry, so the entry does not keep
    // itself alive through its own signal. On close it leaves whatever stands under that ID at
    // that moment.
    entry->ConnectClosed([weak, sessionId](bool flag) {
      if (const std::shared_ptr<ISessionManager> manager = weak.lock()) manager->LeaveOutgoingSession(sessionId, flag);
    });
  }
  const SessionObjectPtr session = entry->GetSession();
  // Returning before Take leaves an early command in the buffer when the entry has no session
  // object.
  if (!session) return;
  Deliver(session, m_earlyCommandBuffer.Take(sessionId));
  if (const auto outgoing = std::dynamic_pointer_cast<IOutgoingSession>(session)) {
    // The entry is already in the register and counts itself: the first outgoing session is told
    // 1, a second one 2, and one that replaced a predecessor gets an unchanged number.
    outgoing->SetOutgoingSessionCount(static_cast<std::uint8_t>(GetOutgoingSessionCount()));
  }
}

void SessionManager::AddOutgoingSessionToIncoming(std::int32_t sessionId, const OutgoingEntryPtr& outgoing,
                                                  std::optional<bool> flag) {
  IncomingEntryPtr existing;
  {
    // The incoming partner is looked up in the same locked step that registers the outgoing entry.
    // Without a partner the slots get a null first argument. Unlike AddOutgoingSession, this
    // connects no close signal, delivers no early command and does not fire the added signal.
    std::lock_guard lock(m_mutex);
    if (const auto it = m_incoming.find(sessionId); it != m_incoming.end()) existing = it->second;
    m_outgoing[sessionId] = outgoing;
  }
  m_incomingSessionPaired(existing, outgoing, flag);
}

void SessionManager::AddIncomingSessionToOutgoing(std::int32_t sessionId, const IncomingEntryPtr& incoming,
                                                  std::optional<bool> flag) {
  OutgoingEntryPtr existing;
  {
    // The mirror case: the outgoing entry may be null in the signal, and the incoming one is
    // registered without the added signal.
    std::lock_guard lock(m_mutex);
    if (const auto it = m_outgoing.find(sessionId); it != m_outgoing.end()) existing = it->second;
    m_incoming[sessionId] = incoming;
  }
  m_outgoingSessionPaired(existing, incoming, flag);
}

// ---- removing and leaving ------------------------------------------------------------------------

template <class Entry>
void SessionManager::RemoveSameEntry(Register<Entry>& entries, std::int32_t sessionId,
                                     const std::shared_ptr<Entry>& entry) {
  // The mutex is not recursive, so callers must not hold it here.
  std::lock_guard lock(m_mutex);
  const auto it = entries.find(sessionId);
  // The pointers are compared, not just the IDs, so a successor under the same ID is kept.
  if (it != entries.end() && it->second == entry) entries.erase(it);
}

template <class Entry, class Removed>
void SessionManager::LeaveEach(const Register<Entry>& taken,
                               const std::function<bool(const std::shared_ptr<Entry>&)>& condition, Removed& removed,
                               Register<Entry>& entries, bool flag) {
  // The map passed in belongs to the caller and holds strong pointers, so entries live through End
  // and the signal, and both may call back into the manager or change its registers.
  for (const auto& [sessionId, entry] : taken) {
    if (condition && !condition(entry)) continue;
    // End comes before the announcement, so slots see an entry that was already told to end. The
    // last step matters most for callers that passed a copy, since their entries are still
    // registered until then.
    entry->End(EndReason(flag));
    removed(entry);
    RemoveSameEntry(entries, sessionId, entry);
  }
}

template <class Entry>
SessionManager::Register<Entry> SessionManager::CopyOf(const Register<Entry>& entries) const {
  // The copy is complete before the lock is released. It copies pointers only, so the entries are
  // shared with the register and may change or leave it while a caller walks the copy.
  std::lock_guard lock(m_mutex);
  return entries;
}

// The entry taken out goes after the lock: its last owner may be this register.
void SessionManager::RemoveIncomingSession(std::int32_t sessionId) {
  // Declared before the lock so that it is destroyed after it, as locals go in reverse order. The
  // entry is only dropped: it is not ended and no removed signal fires, unlike in
  // LeaveIncomingSession.
  IncomingEntryPtr removed;
  std::lock_guard lock(m_mutex);
  if (const auto it = m_incoming.find(sessionId); it != m_incoming.end()) {
    removed = std::move(it->second);
    m_incoming.erase(it);
  }
}

void SessionManager::RemoveOutgoingSession(std::int32_t sessionId) {
  {
    OutgoingEntryPtr removed;
    std::lock_guard lock(m_mutex);
    if (const auto it = m_outgoing.find(sessionId); it != m_outgoing.end()) {
      removed = std::move(it->second);
      m_outgoing.erase(it);
      // The pending children are asked only when the register had nothing under the ID.
      return;
    }
  }
  if (const std::shared_ptr<IMultiConnectManager> multiConnect = MultiConnect()) {
    multiConnect->RemovePendingChild(sessionId);
  }
}

// A leave ends the entry and then takes out what stands under its ID only
// while that is still the entry: one registered in its place meanwhile (by
// the entry's own end, or by another thread) stays.
void SessionManager::LeaveIncomingSession(std::int32_t sessionId, bool flag) {
  IncomingEntryPtr entry;
  {
    // The entry is taken out before it is ended, so a second leave for the same ID, from another
    // thread or from within End, finds nothing and returns. End and the signal thus run once.
    std::lock_guard lock(m_mutex);
    const auto it = m_incoming.find(sessionId);
    if (it == m_incoming.end()) return;
    entry = std::move(it->second);
    m_incoming.erase(it);
  }
  LeaveEach(Register<IIncomingSessionEntry>{{sessionId, entry}}, {}, m_incomingSessionRemoved, m_incoming, flag);
}

void SessionManager::LeaveOutgoingSession(std::int32_t sessionId, bool flag) {
  OutgoingEntryPtr entry;
  {
    std::lock_guard lock(m_mutex);
    const auto it = m_outgoing.find(sessionId);
    if (it != m_outgoing.end()) {
      entry = std::move(it->second);
      m_outgoing.erase(it);
    }
  }
  // With nothing registered, the ID may belong to a pending child, which the multi-connect manager
  // ends with the same reason; the removed signal is not fired from here. An unknown ID takes this
  // path too.
  if (!entry) {
    if (const std::shared_ptr<IMultiConnectManager> multiConnect = MultiConnect()) {
      multiConnect->LeavePendingChild(sessionId, EndReason(flag));
    }
    return;
  }
  // The empty condition accepts the single entry, so this shares the order of End, signal and
  // removal with the bulk leaves.
  LeaveEach(Register<IOutgoingSessionEntry>{{sessionId, entry}}, {}, m_outgoingSessionRemoved, m_outgoing, flag);
}

void SessionManager::LeaveAllIncomingSessions(bool flag) {
  Register<IIncomingSessionEntry> moved;
  {
    std::lock_guard lock(m_mutex);
    // The swap empties the register in one step. Sessions added while the old ones are ending go
    // into the fresh register and stay there.
    moved.swap(m_incoming);
  }
  LeaveEach(moved, {}, m_incomingSessionRemoved, m_incoming, flag);
}

void SessionManager::LeaveAllOutgoingSessions(bool flag) {
  Register<IOutgoingSessionEntry> moved;
  {
    std::lock_guard lock(m_mutex);
    moved.swap(m_outgoing);
  }
  LeaveEach(moved, {}, m_outgoingSessionRemoved, m_outgoing, flag);
}

void SessionManager::LeaveIncomingSessionsMatching(const IncomingCondition& condition, bool flag) {
  // This works on a copy, so entries the condition refuses are never out of the register, and one
  // added after the copy is not tested. An empty condition ends them all, whereas
  // HasIncomingSessionMatching answers false to one.
  LeaveEach(CopyOf(m_incoming), condition, m_incomingSessionRemoved, m_incoming, flag);
}

void SessionManager::LeaveOutgoingSessionsMatching(const OutgoingCondition& condition, bool flag) {
  // Only registered entries are tested; pending children held by the multi-connect manager are not
  // part of the copy.
  LeaveEach(CopyOf(m_outgoing), condition, m_outgoingSessionRemoved, m_outgoing, flag);
}

void SessionManager::LeaveAllIncomingSessionsByState(SessionState state, bool flag) {
  LeaveIncomingSessionsMatching(StateIs<IncomingEntryPtr>(state), flag);
}

void SessionManager::LeaveAllOutgoingSessionsByState(SessionState state, bool flag) {
  LeaveOutgoingSessionsMatching(StateIs<OutgoingEntryPtr>(state), flag);
}

void SessionManager::LeaveAllPendingSessions() {
  // Outgoing entries go first, and both passes end with kEndByUser. Each pass takes its own copy,
  // so the second sees changes made by the slots of the first.
  LeaveAllOutgoingSessionsByState(SessionState::Pending, true);
  LeaveAllIncomingSessionsByState(SessionState::Pending, true);
}

// ---- questions -----------------------------------------------------------------------------------

bool SessionManager::HasAnySession() {
  // Both registers are read under one lock, so a session is not missed between two separate reads.
  std::lock_guard lock(m_mutex);
  return !m_incoming.empty() || !m_outgoing.empty();
}

int SessionManager::GetIncomingSessionCount() {
  std::lock_guard lock(m_mutex);
  return static_cast<int>(m_incoming.size());
}

bool SessionManager::HasIncomingSessions() { return GetIncomingSessionCount() != 0; }

bool SessionManager::HasIncomingSession(oxbasesession::SessionType type) {
  return HasIncomingSessionMatching(TypeIs<IncomingEntryPtr>(type));
}

bool SessionManager::HasIncomingSession(const std::set<oxbasesession::SessionType>& types) {
  return HasIncomingSessionMatching(TypeIn<IncomingEntryPtr>(types));
}

bool SessionManager::HasIncomingSessionWithId(std::int32_t sessionId) { return GetIncomingSession(sessionId) != nullptr; }

bool SessionManager::HasIncomingSession(SessionState state) {
  return HasIncomingSessionMatching(StateIs<IncomingEntryPtr>(state));
}

bool SessionManager::HasIncomingSessionMatching(const IncomingCondition& condition) {
  if (!condition) return false;
  // The temporary copy lives until the loop ends, and the condition runs without the lock, so it
  // may ask the manager questions itself.
  for (const auto& [sessionId, entry] : CopyOf(m_incoming)) {
    if (condition(entry)) return true;
  }
  return false;
}

void SessionManager::ForEachIncomingSession(const IncomingVisitor& visitor) {
  if (!visitor) return;
  for (const auto& [sessionId, entry] : CopyOf(m_incoming)) {
    // A visitor stops the walk by returning false. It may leave sessions as it goes, but an entry
    // removed meanwhile is still visited because the copy holds it.
    if (!visitor(entry)) return;
  }
}

int SessionManager::GetOutgoingSessionCount() {
  std::lock_guard lock(m_mutex);
  // Pending children are not counted. With an empty register and a pending child 7,
  // HasOutgoingSessions answers false while HasOutgoingSessionWithId(7) answers true.
  return static_cast<int>(m_outgoing.size());
}

bool SessionManager::HasOutgoingSessions() { return GetOutgoingSessionCount() != 0; }

bool SessionManager::HasOutgoingSession(oxbasesession::SessionType type) {
  return HasOutgoingSessionMatching(TypeIs<OutgoingEntryPtr>(type));
}

bool SessionManager::HasOutgoingSession(const std::set<oxbasesession::SessionType>& types) {
  return HasOutgoingSessionMatching(TypeIn<OutgoingEntryPtr>(types));
}

bool SessionManager::HasOutgoingSession(SessionState state) {
  return HasOutgoingSessionMatching(StateIs<OutgoingEntryPtr>(state));
}

bool SessionManager::HasOutgoingSessionWithId(std::int32_t sessionId) { return GetOutgoingSession(sessionId) != nullptr; }

bool SessionManager::HasOutgoingSessionMatching(const OutgoingCondition& condition) {
  if (!condition) return false;
  for (const auto& [sessionId, entry] : CopyOf(m_outgoing)) {
    if (condition(entry)) return true;
  }
  const std::shared_ptr<IMultiConnectManager> multiConnect = MultiConnect();
  // Children are tested after the registered entries, so the type and state questions above cover
  // them as well.
  return multiConnect && multiConnect->AnyChildMatches(condition);
}

void SessionManager::ForEachOutgoingSession(const OutgoingVisitor& visitor) {
  if (!visitor) return;
  for (const auto& [sessionId, entry] : CopyOf(m_outgoing)) {
    if (!visitor(entry)) return;
  }
}

ISessionManager::IncomingEntryPtr SessionManager::GetIncomingSession(std::int32_t sessionId) {
  std::lock_guard lock(m_mutex);
  const auto it = m_incoming.find(sessionId);
  // The caller gets its own strong pointer, which stays valid even if the entry leaves the
  // register right after.
  return it == m_incoming.end() ? nullptr : it->second;
}

ISessionManager::OutgoingEntryPtr SessionManager::GetOutgoingSession(std::int32_t sessionId) {
  {
    std::lock_guard lock(m_mutex);
    if (const auto it = m_outgoing.find(sessionId); it != m_outgoing.end()) return it->second;
  }
  // The register has priority over a pending child of the same ID, and the multi-connect manager
  // is asked only after the lock is gone.
  const std::shared_ptr<IMultiConnectManager> multiConnect = MultiConnect();
  return multiConnect ? multiConnect->FindPendingChild(sessionId) : nullptr;
}

std::vector<ISessionManager::SessionObjectPtr> SessionManager::GetOutgoingSessionsOfType(
    oxbasesession::SessionType type) {
  return SessionsOfType(CopyOf(m_outgoing), type);
}

std::vector<ISessionManager::SessionObjectPtr> SessionManager::GetIncomingSessionsOfType(
    oxbasesession::SessionType type) {
  return SessionsOfType(CopyOf(m_incoming), type);
}

ISessionManager::SessionObjectPtr SessionManager::FindOutgoingSessionByText(const std::wstring& text) {
  // IDs are compared as signed numbers, so with matches under -5 and 3 the one under -5 is
  // returned. Pending children are not searched.
  return SessionWithText(CopyOf(m_outgoing), text);
}

ISessionManager::SessionObjectPtr SessionManager::FindIncomingSessionByText(const std::wstring& text) {
  return SessionWithText(CopyOf(m_incoming), text);
}

ISessionManager::SessionObjectPtr SessionManager::GetOutgoingSessionObject(std::int32_t sessionId) {
  // Goes through the entry lookup, so a pending child's session object is found too.
  const OutgoingEntryPtr entry = GetOutgoingSession(sessionId);
  return entry ? entry->GetSession() : nullptr;
}

ISessionManager::SessionObjectPtr SessionManager::GetIncomingSessionObject(std::int32_t sessionId) {
  const IncomingEntryPtr entry = GetIncomingSession(sessionId);
  return entry ? entry->GetSession() : nullptr;
}

std::shared_ptr<oxgui::IServerSession> SessionManager::FindSession(std::int32_t sessionId) {
  // Null stands for an unknown ID, an entry without a session object and an object that is not a
  // server session alike.
  return std::dynamic_pointer_cast<oxgui::IServerSession>(GetIncomingSessionObject(sessionId));
}

// ---- the rest ------------------------------------------------------------------------------------

void SessionManager::Broadcast(const CommandPtr& command, oxbasesession::BroadcastFilter filter) {
  if (filter != 0 && filter != 2) return;
  // Before Initialise, or when a maker left the helper empty, the command is dropped silently.
  if (const std::shared_ptr<ISessionManagerBroadcastHelper> helper = m_parts.broadcastHelper) {
    helper->BroadcastIncomingSessions(command);
  }
}

std::shared_ptr<oxguibackend::GlobalPhoneTable> SessionManager::GetGlobalPhoneTable() {
  std::lock_guard lock(m_mutex);
  return m_globalPhoneTable;
}

void SessionManager::SetGlobalPhoneTable(std::shared_ptr<oxguibackend::GlobalPhoneTable> table) {
  // The one replaced goes after the lock is released.
  std::lock_guard lock(m_mutex);
  // The swap moves the old table into the parameter, which outlives the local lock guard, so its
  // destructor cannot run under the mutex.
  std::swap(m_globalPhoneTable, table);
}

std::int32_t SessionManager::CreateSessionId() {
  // Every 32-bit value alike; 0 and all ones stand for no session.
  for (;;) {
    std::array<std::uint8_t, 4> bytes{};
    m_random->GenerateBlock(bytes.data(), bytes.size());
    // The first byte is the lowest, which makes the result independent of the machine's byte
    // order: 01 02 00 00 gives 0x00000201, which is 513.
    const std::uint32_t value = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                (static_cast<std::uint32_t>(bytes[3]) << 24);
    // A refused value leads to a fresh draw rather than an adjusted one, which keeps the remaining
    // values equally likely. Those from 0x80000000 up become negative IDs, so callers must not
    // take a negative ID as an error; only 0 and -1 are never returned.
    if (value != 0 && value != 0xFFFFFFFFu) return static_cast<std::int32_t>(value);
  }
}

}  // namespace oxsessionmanagement
