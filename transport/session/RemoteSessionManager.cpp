/*
 * Registers remote sessions in one multi-index container under indexMutex and finds them by id,
 * reconnect number or client id. The keys are copies, so a change in a session has to be reported
 * before its entry moves. Object lifetime is counted apart from registration: liveSessions falls
 * through DecrementSessionCountGauge, and NotifyRemoteSessionCount then wakes a
 * ClearAllRemoteSessions waiting on that count. Calls that may come back into the manager, such as
 * ending a session or running the fallback lookup, are made with the index mutex released.
 */
#include "transport/session/RemoteSessionManager.h"

#include "core/runtime/Logging.h"
#include "core/runtime/TimeUtils.h"
#include "encryption/crypto/RandomSource.h"
#include "platform/LittleEndian.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/carrier/Carrier.h"

#include <boost/format.hpp>
#include <boost/multi_index/hashed_index.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/tag.hpp>
#include <boost/multi_index_container.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace oxasiolib {
namespace {

namespace bmi = boost::multi_index;

// The container sorts and hashes by these copies and not by the session's getters. A value that
// changes in the session leaves its entry under the old key until UpdateSessionEntry or
// ClaimReconnectNumber rewrites it.
struct SessionIndexEntry {
  RemoteSessionManager::SessionPtr session;
  std::uint64_t sessionId = 0;
  std::uint32_t clientId = 0;
  std::uint32_t reconnectNumber = 0;
};

// Empty types used only as tags, so that index.get names a view instead of relying on its
// position.
struct BySessionId {};
struct ByReconnectNumber {};
struct ByClientId {};

using SessionIndex = bmi::multi_index_container<
    SessionIndexEntry,
    bmi::indexed_by<
        bmi::hashed_unique<bmi::tag<BySessionId>, bmi::member<SessionIndexEntry, std::uint64_t,
                                                              &SessionIndexEntry::sessionId>>,
        bmi::ordered_non_unique<bmi::tag<ByReconnectNumber>,
                                bmi::member<SessionIndexEntry, std::uint32_t, &SessionIndexEntry::reconnectNumber>>,
        bmi::ordered_non_unique<bmi::tag<ByClientId>,
                                bmi::member<SessionIndexEntry, std::uint32_t, &SessionIndexEntry::clientId>>>>;

// Process-wide state; never destroyed, so that sessions released at exit
// find it still there.
struct SessionManagerState {
  std::mutex indexMutex;
  SessionIndex index;
  // Guards nextId alone, so drawing an id does not wait for a scan of the index.
  std::mutex idMutex;
  std::uint64_t nextId = 0;
  std::mutex clearMutex;
  std::condition_variable clearCondition;
  // Read without clearMutex in NotifyRemoteSessionCount, which lets sessions that end outside a
  // clear skip that lock. It stays set after a clear returns, until ResetClearAllRemoteSessions.
  std::atomic<bool> clearing{false};
  std::int64_t ignoredCount = 0;  // under clearMutex
  // Counts session objects and not index entries: a session already removed from the index still
  // counts while somebody holds it.
  std::atomic<std::int64_t> liveSessions{0};
  std::atomic<std::int64_t> clearWaitMs{RemoteSessionManager::kClearWaitSeconds * 1000};
  std::mutex lookupMutex;
  RemoteSessionManager::Lookup lookup;
};

SessionManagerState& ManagerState() {
  static auto* state = new SessionManagerState();
  return *state;
}

// Moves nothing while no statistics are published; liveSessions is kept separately for that
// reason, as the clear depends on it.
void MoveSessionGauge(std::uint32_t gauge, bool up) {
  if (const auto statistics = GetAsioStatistics()) {
    if (up) {
      statistics->IncrementGauge(gauge);
    } else {
      statistics->DecrementGauge(gauge);
    }
  }
}

// The gauge `first + value` of a family of gauges 0..last; other values move nothing.
void MoveSessionGaugeOf(std::uint32_t first, int value, int last, bool up) {
  // The range test comes before the cast, since a negative value would wrap to a huge gauge
  // number. With last 6, value 3 moves gauge first + 3, while -1 and 7 are dropped.
  if (value >= 0 && value <= last) MoveSessionGauge(first + static_cast<std::uint32_t>(value), up);
}

// Picks the sessions a clear leaves running. They stay alive throughout, so the wait has to allow
// for their number.
bool IsMainKeepAliveOutgoing(const IRemoteSession& session) {
  return session.GetDirection() == IRemoteSession::Direction_Outgoing &&
         session.GetSessionType() == IRemoteSession::SessionType_MainKeepAliveConnection;
}

// The entry is found by session id, and clientId chooses which of the two other keys receives the
// value.
void UpdateSessionEntry(const IRemoteSession& session, std::uint32_t value, bool clientId) {
  auto& state = ManagerState();
  bool found = false;
  {
    std::lock_guard lock(state.indexMutex);
    auto& byId = state.index.get<BySessionId>();
    const auto it = byId.find(session.GetID());
    if (it != byId.end()) {
      found = true;
      // Going through modify is required: it moves the entry to its new place in the ordered
      // views. Neither key is unique, so the change cannot collide with another entry and drop
      // this one.
      byId.modify(it, [value, clientId](SessionIndexEntry& entry) {
        (clientId ? entry.clientId : entry.reconnectNumber) = value;
      });
    }
  }
  if (!found) {
    oxhelper::LogFormatted(
        boost::wformat(L"RemoteSessionManager::UpdateRemoteSessionMap(): RemoteSession %1% not found") % session.GetID(),
        100);
  }
}

}  // namespace

std::uint64_t RemoteSessionManager::NextSessionID() {
  auto& state = ManagerState();
  std::lock_guard lock(state.idMutex);
  return ++state.nextId;
}

void RemoteSessionManager::AddRemoteSession(const SessionPtr& session) {
  if (!session) return;
  auto& state = ManagerState();
  bool inserted = false;
  {
    std::lock_guard lock(state.indexMutex);
    // Only the session id is unique, so a second add with the same id is refused and leaves the
    // first entry as it was. The gauge then stays put, in step with the number of entries.
    inserted = state.index
                   .insert(SessionIndexEntry{session, session->GetID(), session->GetClientID(),
                                             session->GetReconnectID().number})
                   .second;
  }
  if (inserted) MoveSessionGauge(AsioGauge::RemoteSessionListSize, true);
}

void RemoteSessionManager::RemoveRemoteSession(const SessionPtr& session) {
  if (session) RemoveRemoteSession(*session);
}

void RemoteSessionManager::RemoveRemoteSession(const IRemoteSession& session) {
  auto& state = ManagerState();
  SessionPtr removed;  // released after the mutex: it may be the last reference
  {
    std::lock_guard lock(state.indexMutex);
    auto& byId = state.index.get<BySessionId>();
    // Matches by id and not by pointer, so a session can remove itself through a plain reference.
    // A repeated removal finds nothing and returns before the gauge moves.
    const auto it = byId.find(session.GetID());
    if (it == byId.end()) return;
    removed = it->session;
    byId.erase(it);
  }
  MoveSessionGauge(AsioGauge::RemoteSessionListSize, false);
}

void RemoteSessionManager::UpdateRemoteSessionMapClientID(const IRemoteSession& session, std::uint32_t clientId) {
  UpdateSessionEntry(session, clientId, true);
}

void RemoteSessionManager::UpdateRemoteSessionMapReconnectNumber(const IRemoteSession& session,
                                                                 std::uint32_t number) {
  UpdateSessionEntry(session, number, false);
}

bool RemoteSessionManager::ClaimReconnectNumber(const SessionPtr& session, std::uint32_t number) {
  if (!session || number == 0) return false;
  auto& state = ManagerState();
  {
    std::lock_guard lock(state.indexMutex);
    const auto& byNumber = state.index.get<ByReconnectNumber>();
    // The check and the write below share one lock, so two sessions claiming the same number at
    // once cannot both pass. A session that already holds the number passes and gets a fresh key.
    const auto range = byNumber.equal_range(number);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->session != session) return false;
    }
    auto& byId = state.index.get<BySessionId>();
    const auto it = byId.find(session->GetID());
    if (it == byId.end() || it->session != session) return false;
    byId.modify(it, [number](SessionIndexEntry& entry) { entry.reconnectNumber = number; });
  }
  // The key as GetOrCreateReconnectID draws it; the session re-indexes itself
  // under the same number.
  std::uint8_t random[4];
  oxencrypt::FillRandomBytes(random, sizeof(random));
  IRemoteSession::ReconnectID id;
  id.number = number;
  // The remainder lies in 0 to 65534, so it fits 16 bits: a draw of 65534 stays as it is, 65535
  // gives 0 and 65536 gives 1.
  id.key = static_cast<std::uint16_t>(oxplatform::GetUInt32LE(random) % 65535u);
  // Must come after the index mutex is released: the session's own re-indexing locks that mutex
  // again, and it is not recursive.
  session->SetReconnectID(id);
  return true;
}

RemoteSessionManager::SessionPtr RemoteSessionManager::FindRemoteSession(std::uint32_t reconnectNumber) {
  if (reconnectNumber == 0) return nullptr;
  auto& state = ManagerState();
  {
    std::lock_guard lock(state.indexMutex);
    const auto& byNumber = state.index.get<ByReconnectNumber>();
    const auto it = byNumber.find(reconnectNumber);
    if (it != byNumber.end()) return it->session;
  }
  Lookup lookup;
  {
    std::lock_guard lock(state.lookupMutex);
    // Copied so that it runs with no mutex held: the lookup may call the manager, and a concurrent
    // SetLookup cannot destroy it in mid-call.
    lookup = state.lookup;
  }
  return lookup ? lookup(reconnectNumber) : nullptr;
}

RemoteSessionManager::SessionPtr RemoteSessionManager::FindRemoteSessionByClientID(std::uint32_t clientId,
                                                                                   int sessionType,
                                                                                   const SessionPtr& skip) {
  auto& state = ManagerState();
  std::lock_guard lock(state.indexMutex);
  // The view narrows the search to one client id; type and direction are not indexed and are asked
  // of each candidate. Client id 0 gets no special treatment here, unlike reconnect number 0. A
  // null skip excludes nothing.
  const auto range = state.index.get<ByClientId>().equal_range(clientId);
  for (auto it = range.first; it != range.second; ++it) {
    const SessionPtr& session = it->session;
    if (session != skip && session->GetSessionType() == sessionType &&
        session->GetDirection() == IRemoteSession::Direction_Incoming) {
      return session;
    }
  }
  return nullptr;
}

bool RemoteSessionManager::HasRemoteSessionFromAddress(const boost::asio::ip::address& address, int transportKind) {
  auto& state = ManagerState();
  std::lock_guard lock(state.indexMutex);
  // No view covers addresses, so this walks the whole index with the mutex held. Ports play no
  // part in the comparison.
  for (const SessionIndexEntry& entry : state.index) {
    if (entry.session->GetTransportKind() == transportKind &&
        entry.session->GetRemoteAddress(oxhelper::CarrierType::Router) == address) {
      return true;
    }
  }
  return false;
}

std::vector<RemoteSessionManager::SessionPtr> RemoteSessionManager::GetAllRemoteSessions() {
  auto& state = ManagerState();
  // The result is a snapshot: its pointers keep the sessions alive for the caller, even if they
  // leave the index meanwhile.
  std::vector<SessionPtr> sessions;
  std::lock_guard lock(state.indexMutex);
  sessions.reserve(state.index.size());
  for (const SessionIndexEntry& entry : state.index) sessions.push_back(entry.session);
  return sessions;
}

std::size_t RemoteSessionManager::GetRemoteSessionCount() {
  auto& state = ManagerState();
  std::lock_guard lock(state.indexMutex);
  return state.index.size();
}

void RemoteSessionManager::ClearAllRemoteSessions() {
  auto& state = ManagerState();
  bool askedToEnd = false;
  std::int64_t ignored = 0;
  {
    // These references must be gone before the wait below. A session held here could not be
    // destroyed, so liveSessions would not fall and the wait would run to its deadline.
    std::vector<SessionPtr> sessions;
    {
      std::unique_lock clearLock(state.clearMutex);
      // Set before the sessions are collected and asked to end, so the notifications they cause
      // are not skipped. The lock order is clearMutex, then indexMutex; code holding the index
      // mutex must not take clearMutex.
      state.clearing = true;
      state.ignoredCount = 0;
      sessions = GetAllRemoteSessions();
      oxhelper::LogFormatted(
          boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions(): RemoteSession Count: %1%") %
              sessions.size(),
          100);
      if (sessions.empty()) return;
      for (const SessionPtr& session : sessions) {
        if (IsMainKeepAliveOutgoing(*session)) {
          ++state.ignoredCount;
          continue;
        }
        // One session to end is enough to make the wait worthwhile. With three sessions, one of
        // them an outgoing main keep-alive, ignoredCount is 1 and the clear waits.
        askedToEnd = true;
      }
      ignored = state.ignoredCount;
    }
    // The sessions are asked outside the clear mutex: what they do may run a
    // session's destructor on this thread, which takes the mutex.
    for (const SessionPtr& session : sessions) {
      if (IsMainKeepAliveOutgoing(*session)) continue;
      if (session->GetDirection() == IRemoteSession::Direction_Outgoing && session->GetConnectionCount() != 0) {
        // The primary carrier reads, so that the peer's answer to the end arrives.
        if (const auto primary =
                std::dynamic_pointer_cast<Carrier>(session->GetCarrierNoThrow(oxhelper::CarrierType::PrimaryCarrier))) {
          primary->StartRead();
        }
      }
      session->DisconnectAndEndSession(kClearEndReason);
    }
    oxhelper::LogFormatted(
        boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions: ignoring %1% outgoing keep-alive sessions") %
            ignored,
        70);
    // The list goes here, with no mutex held.
  }
  if (!askedToEnd) {
    oxhelper::LogText(L"RemoteSessionManager::ClearAllRemoteSessions: no sessions to wait for", 70);
    return;
  }

  const std::uint64_t start = oxhelper::GetTickCountMs();
  // One fixed deadline, taken after the sessions were asked, so early wake-ups cannot prolong the
  // wait. The tick count above serves only the logged duration.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(state.clearWaitMs.load());
  bool timedOut = false;
  {
    std::unique_lock clearLock(state.clearMutex);
    // Waits for objects to be destroyed, not just unregistered. With 5 live sessions and 2
    // ignored, the loop ends once the count has dropped to 2.
    while (state.liveSessions.load() > state.ignoredCount) {
      if (state.clearCondition.wait_until(clearLock, deadline) == std::cv_status::timeout) {
        // Tested again because the last session may go just as the deadline passes; that still
        // counts as a completed clear.
        timedOut = state.liveSessions.load() > state.ignoredCount;
        break;
      }
    }
  }
  const std::uint64_t elapsed = oxhelper::GetTickCountMs() - start;
  if (!timedOut) {
    oxhelper::LogFormatted(boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions(): Waited %1%ms") % elapsed,
                           100);
    return;
  }
  oxhelper::LogFormatted(boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions(): timeout after %1%ms, "
                                        L"RemoteSessionCount=%2%, RemoteSessionSignalCount=%3%") %
                             elapsed % state.liveSessions.load() % ignored,
                         70);
  // Collected under the mutex but ended after it, since ending carriers can make a session remove
  // itself from the index. Sessions that are still alive but no longer registered are not reached
  // here.
  std::vector<SessionPtr> left;
  {
    std::lock_guard lock(state.indexMutex);
    for (const SessionIndexEntry& entry : state.index) {
      if (!IsMainKeepAliveOutgoing(*entry.session)) left.push_back(entry.session);
    }
  }
  oxhelper::LogFormatted(boost::wformat(L"RemoteSessionManager::ClearAllRemoteSessions(): Timeout, %1% RemoteSessions "
                                        L"left after %2% seconds") %
                             left.size() % kClearWaitSeconds,
                         300);
  for (const SessionPtr& session : left) session->EndLiveCarriers(true);
  // `left` may hold the last references; it goes with no mutex held.
}

void RemoteSessionManager::ResetClearAllRemoteSessions() { ManagerState().clearing = false; }

void RemoteSessionManager::NotifyRemoteSessionCount(std::int64_t count) {
  auto& state = ManagerState();
  if (!state.clearing.load()) return;
  // The lock closes the gap between the waiter's test and its sleep, where a wake-up would be
  // lost. The waiter reads liveSessions again, so DecrementSessionCountGauge has to run first; its
  // result is the count to pass.
  std::lock_guard lock(state.clearMutex);
  if (count <= state.ignoredCount) state.clearCondition.notify_all();
}

void RemoteSessionManager::IncrementSessionCountGauge() {
  ++ManagerState().liveSessions;
  MoveSessionGauge(AsioGauge::RemoteSessionCount, true);
}

std::int64_t RemoteSessionManager::DecrementSessionCountGauge() {
  // The value comes from the atomic decrement itself, so sessions ending at the same time each get
  // a different count, and one of them sees the lowest.
  const std::int64_t count = --ManagerState().liveSessions;
  MoveSessionGauge(AsioGauge::RemoteSessionCount, false);
  return count;
}

std::int64_t RemoteSessionManager::GetSessionCountGauge() { return ManagerState().liveSessions.load(); }

void RemoteSessionManager::IncrementSessionTypeGauge(int sessionType) {
  // Up and down calls must be paired with the same value: a session whose type changes has to
  // lower the old gauge before or after raising the new one. The direction and carrier gauges
  // below work alike.
  MoveSessionGaugeOf(AsioGauge::RemoteSessionSessionTypeUnknown, sessionType, 6, true);
}

void RemoteSessionManager::DecrementSessionTypeGauge(int sessionType) {
  MoveSessionGaugeOf(AsioGauge::RemoteSessionSessionTypeUnknown, sessionType, 6, false);
}

void RemoteSessionManager::IncrementDirectionGauge(int direction) {
  MoveSessionGaugeOf(AsioGauge::RemoteSessionDirUnknown, direction, 2, true);
}

void RemoteSessionManager::DecrementDirectionGauge(int direction) {
  MoveSessionGaugeOf(AsioGauge::RemoteSessionDirUnknown, direction, 2, false);
}

void RemoteSessionManager::IncrementCarrierTypeGauge(int kind) {
  MoveSessionGaugeOf(AsioGauge::RemoteSessionTypeUnknown, kind, 3, true);
}

void RemoteSessionManager::DecrementCarrierTypeGauge(int kind) {
  MoveSessionGaugeOf(AsioGauge::RemoteSessionTypeUnknown, kind, 3, false);
}

void RemoteSessionManager::SetClearWaitLimit(std::chrono::milliseconds limit) {
  // Read once per clear, when the deadline is set, so a change during a wait applies to the next
  // clear. A limit of zero gives up at the first wait.
  ManagerState().clearWaitMs = limit.count();
}

void RemoteSessionManager::SetLookup(Lookup lookup) {
  auto& state = ManagerState();
  Lookup previous;
  {
    std::lock_guard lock(state.lookupMutex);
    // A FindRemoteSession already under way keeps using its own copy of the old lookup, so that
    // one may still run after this returns.
    previous = std::exchange(state.lookup, std::move(lookup));
  }
  // The previous lookup goes here, after the mutex.
}

}  // namespace oxasiolib
