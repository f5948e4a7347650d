/*
 * Keeps connections in two mirrored indexes, by remote ID and by connection, and in a third
 * ordered by last use. GetConnection and CreateIncomingConnection enter a new connection under the
 * ID asked for; its state changes then reach UpdateConnection, which files it under the peer's IDs
 * or takes it out once closed. Lookups refresh the last use, from which the cleanup picks idle
 * connections. The mutexes are not recursive and UpdateConnection locks them, so calls that can
 * change a connection's state are made on local copies after unlocking.
 */
#include "encryption/securenetwork/SecureNetworkConnectionMap.h"

#include "core/runtime/Logging.h"
#include "core/runtime/RecurringTimer.h"
#include "core/runtime/TimeUtils.h"
#include "encryption/crypto/RandomSource.h"
#include "platform/LittleEndian.h"

#include <boost/format.hpp>

#include <algorithm>
#include <cassert>
#include <iterator>

namespace oxencrypt {

namespace {

constexpr int kConnectionMapLevelWarning = 200;
constexpr int kConnectionMapLevelError = 300;

// The four random bytes are read as a little-endian number, so 01 00 00 00 gives 1. Later IDs
// count up from this start.
std::uint32_t FirstConnectionID(const std::shared_ptr<IRandomSource>& random) {
  std::uint8_t bytes[4];
  (random ? random : CreateRandomSource())->CreateGenerator()->GenerateBlock(bytes, sizeof bytes);
  return oxplatform::GetUInt32LE(bytes);
}

std::shared_ptr<oxhelper::IRecurringTimer> StartRuntimeRecurringTimer(
    std::function<void()> handler, const boost::posix_time::time_duration& interval) {
  return oxhelper::RecurringTimer::Create(std::move(handler), interval, true, true);
}

}  // namespace

// The cleanup is not started here because weak_from_this is still empty while the constructor
// runs.
SecureNetworkConnectionMap::SecureNetworkConnectionMap(std::shared_ptr<ISecureNetworkConnectionFactory> factory,
                                                       TickSource ticks, RecurringTimerFactory timers,
                                                       std::shared_ptr<IRandomSource> random)
    : m_nextConnectionID(FirstConnectionID(random)),
      m_factory(std::move(factory)),
      m_ticks(ticks ? std::move(ticks) : TickSource(&oxhelper::GetTickCountMs)),
      m_timers(timers ? std::move(timers) : RecurringTimerFactory(&StartRuntimeRecurringTimer)) {
  assert(m_factory);
}

SecureNetworkConnectionMap::~SecureNetworkConnectionMap() {
  // The timer is null unless StartCleanup ran. The handler's own shared pointer can be the last
  // one, so this Stop may run inside the timer's handler.
  if (m_cleanupTimer) m_cleanupTimer->Stop();
}

boost::signals2::connection SecureNetworkConnectionMap::RegisterReceiver(ReceiveCallback callback) {
  return m_dataSignal.connect(std::move(callback));
}

void SecureNetworkConnectionMap::StartCleanup() {
  // A weak pointer keeps the timer, which the map owns, from owning the map in turn; with a shared
  // one the map would never be destroyed.
  std::weak_ptr<SecureNetworkConnectionMap> weak = weak_from_this();
  assert(!weak.expired());
  m_cleanupTimer = m_timers(
      [weak] {
        if (const auto self = weak.lock()) self->RemoveIdleConnections();
      },
      boost::posix_time::seconds(kCleanupIntervalSeconds));
}

SecureNetworkConnectionPtr SecureNetworkConnectionMap::CreateConnection(std::uint32_t remoteID,
                                                                        ISecureNetworkConnection::Role role) {
  // The ID is used up even when the factory makes nothing, and the counter wraps to 0 after
  // 4294967295.
  const std::uint32_t connectionID = m_nextConnectionID++;
  SecureNetworkConnectionPtr connection = m_factory->Create(remoteID, connectionID, role);
  if (!connection) return nullptr;
  std::weak_ptr<SecureNetworkConnectionMap> weak = weak_from_this();
  assert(!weak.expired());
  // UpdateConnection locks the main mutex, which the caller holds here, so the new connection must
  // not change its state before the caller has unlocked.
  connection->SetStateChangedCallback([weak](const SecureNetworkConnectionPtr& changed) {
    if (const auto self = weak.lock()) self->UpdateConnection(changed);
  });
  // The registration goes with the connection's signal.
  connection->RegisterReceiver([weak](const ReceiveCallbackData& data) {
    if (const auto self = weak.lock()) self->OnConnectionData(data);
  });
  return connection;
}

void SecureNetworkConnectionMap::AddConnection(std::uint32_t remoteID, const SecureNetworkConnectionPtr& connection) {
  // Both indexes are written together: each ID in a connection's set has that connection in its
  // list. Adding the same pair twice changes nothing.
  auto& connections = m_connectionsByID[remoteID];
  if (std::find(connections.begin(), connections.end(), connection) == connections.end())
    connections.push_back(connection);
  m_idsByConnection[connection].insert(remoteID);
}

void SecureNetworkConnectionMap::TouchConnection(const SecureNetworkConnectionPtr& connection) {
  if (!connection) return;
  std::lock_guard lock(m_usageMutex);
  TouchConnectionLocked(connection);
}

// The state is checked with the usage mutex held. UpdateConnection erases a closed connection
// under the same mutex, so an entry made just before the closing is still erased and a later touch
// adds none.
void SecureNetworkConnectionMap::TouchConnectionLocked(const SecureNetworkConnectionPtr& connection) {
  // A closed connection has left (or is leaving) the usage index for good.
  if (connection->GetState() == ISecureNetworkConnection::Closed) return;
  const std::uint64_t now = m_ticks();
  auto& byConnection = m_usage.get<ByConnection>();
  const auto entry = byConnection.find(connection);
  if (entry == byConnection.end())
    byConnection.insert(Usage{connection, now});
  else
    byConnection.modify(entry, [now](Usage& usage) { usage.lastUse = now; });
}

SecureNetworkConnectionPtr SecureNetworkConnectionMap::GetConnection(
    std::uint32_t remoteID, const std::shared_ptr<ISecureNetwork>& secureNetwork) {
  SecureNetworkConnectionPtr connection;
  bool created = false;
  bool stopped = false;
  {
    std::lock_guard lock(m_mainMutex);
    stopped = m_stopped;
    if (const auto entry = m_connectionsByID.find(remoteID); entry != m_connectionsByID.end()) {
      for (const auto& candidate : entry->second) {
        // Connections the peer opened are passed over, and so are closed ones that
        // UpdateConnection has not taken out yet. The first match wins, even if its handshake is
        // still running.
        if (candidate->GetState() != ISecureNetworkConnection::Closed &&
            candidate->GetRole() == ISecureNetworkConnection::kRoleConnecting) {
          connection = candidate;
          break;
        }
      }
    }
    if (!connection) {
      connection = CreateConnection(remoteID, ISecureNetworkConnection::kRoleConnecting);
      created = connection != nullptr;
      // After Stop nothing is entered any more: the connection is reset below.
      if (created && !stopped) AddConnection(remoteID, connection);
    }
  }
  if (!connection) return nullptr;
  // After Stop the caller gets a connection that has been reset, not null; null means the factory
  // made none.
  if (stopped) {
    connection->Reset();
    return connection;
  }
  TouchConnection(connection);
  // Just the call that made the connection connects it; another thread may already have been
  // handed the same connection by then.
  if (created) connection->Connect(secureNetwork);
  return connection;
}

std::size_t SecureNetworkConnectionMap::CountHalfOpenLocked(std::uint32_t remoteID) const {
  const auto entry = m_connectionsByID.find(remoteID);
  if (entry == m_connectionsByID.end()) return 0;
  return static_cast<std::size_t>(
      std::count_if(entry->second.begin(), entry->second.end(), [](const SecureNetworkConnectionPtr& connection) {
        // The state is read once so that both comparisons see the same value, even if the
        // connection changes meanwhile.
        const auto state = connection->GetState();
        return connection->GetRole() == ISecureNetworkConnection::kRoleAccepting &&
               state != ISecureNetworkConnection::Established && state != ISecureNetworkConnection::Closed;
      }));
}

SecureNetworkConnectionPtr SecureNetworkConnectionMap::CreateIncomingConnection(std::uint32_t remoteID) {
  SecureNetworkConnectionPtr connection;
  bool stopped = false;
  bool refused = false;
  {
    std::lock_guard lock(m_mainMutex);
    stopped = m_stopped;
    // Counting and adding happen under one lock, so two simultaneous requests cannot both take the
    // last place. With a limit of 4, three half-open connections let one more in and four refuse
    // it; established ones do not count.
    refused = !stopped && CountHalfOpenLocked(remoteID) >= kMaxHalfOpenPerSender;
    if (!refused) connection = CreateConnection(remoteID, ISecureNetworkConnection::kRoleAccepting);
    if (connection && !stopped) {
      AddConnection(remoteID, connection);
      // The usage entry is made before the main mutex is released. CloseAllConnections closes what
      // it finds in the usage index, so it cannot drop this connection from the ID index and miss
      // it there.
      std::lock_guard usageLock(m_usageMutex);
      TouchConnectionLocked(connection);
    }
  }
  if (refused) {
    oxhelper::LogFormatted(boost::wformat(L"SecureNetworkConnectionMap: CreateIncomingConnection: %1% connections from "
                                          L"%2% are in their handshake already, another one is refused") %
                               kMaxHalfOpenPerSender % remoteID,
                           kConnectionMapLevelWarning);
  }
  if (connection && stopped) connection->Reset();
  return connection;
}

SecureNetworkConnectionPtr SecureNetworkConnectionMap::FindConnection(std::uint32_t remoteID,
                                                                      std::uint32_t connectionID) {
  SecureNetworkConnectionPtr found;
  {
    std::lock_guard lock(m_mainMutex);
    if (m_stopped) return nullptr;
    if (const auto entry = m_connectionsByID.find(remoteID); entry != m_connectionsByID.end()) {
      for (const auto& candidate : entry->second) {
        // Neither role nor state matters here, unlike in GetConnection. The ID compared is our own
        // connection ID, and a match counts as a use.
        if (candidate->GetConnectionID() == connectionID) {
          found = candidate;
          break;
        }
      }
    }
  }
  TouchConnection(found);
  return found;
}

void SecureNetworkConnectionMap::CloseAllConnections() {
  // The old contents are dropped and closed after the locks are released.
  std::map<std::uint32_t, std::vector<SecureNetworkConnectionPtr>> byID;
  std::map<SecureNetworkConnectionPtr, std::set<std::uint32_t>> idsByConnection;
  UsageIndex usage;
  {
    std::lock_guard lock(m_mainMutex);
    byID.swap(m_connectionsByID);
    idsByConnection.swap(m_idsByConnection);
  }
  {
    std::lock_guard lock(m_usageMutex);
    usage.swap(m_usage);
  }
  // Closes the least recently used connection first. The swapped-out containers keep the
  // connections alive until the loop is done.
  for (const Usage& entry : usage.get<ByTime>()) entry.connection->Close();
}

void SecureNetworkConnectionMap::CloseConnectionsTo(std::uint32_t remoteID) {
  std::vector<SecureNetworkConnectionPtr> connections;
  {
    std::lock_guard lock(m_mainMutex);
    if (const auto entry = m_connectionsByID.find(remoteID); entry != m_connectionsByID.end())
      connections = entry->second;
  }
  for (const auto& connection : connections) connection->Reset();
}

std::vector<SecureNetworkConnectionPtr> SecureNetworkConnectionMap::GetAllConnections() {
  std::vector<SecureNetworkConnectionPtr> connections;
  std::lock_guard lock(m_usageMutex);
  // Reading the flag under the usage mutex alone is enough, since Stop sets it with both mutexes
  // held.
  if (m_stopped) return connections;
  for (const Usage& entry : m_usage.get<ByTime>()) connections.push_back(entry.connection);
  return connections;
}

void SecureNetworkConnectionMap::Stop() {
  {
    std::lock_guard mainLock(m_mainMutex);
    std::lock_guard usageLock(m_usageMutex);
    // Set before the indexes are emptied, so that no connection is entered in the ID index behind
    // CloseAllConnections. The flag is never cleared again.
    m_stopped = true;
  }
  CloseAllConnections();
}

void SecureNetworkConnectionMap::RemoveIdleConnections() {
  const std::uint64_t now = m_ticks();
  // Without this the unsigned subtraction below would wrap: at tick 200000 the bound would become
  // a huge number and every connection would count as idle.
  if (now < kIdleTimeoutMs) return;
  std::vector<SecureNetworkConnectionPtr> idle;
  {
    std::lock_guard lock(m_usageMutex);
    auto& byTime = m_usage.get<ByTime>();
    // Last used more than kIdleTimeoutMs before now.
    const auto end = byTime.lower_bound(now - kIdleTimeoutMs);
    // At tick 400000 the bound is 100000: an entry last used at 99999 is taken, one at 100000
    // stays. Entries leave the usage index here; the ID indexes are updated when the state change
    // arrives.
    for (auto entry = byTime.begin(); entry != end;) {
      idle.push_back(entry->connection);
      entry = byTime.erase(entry);
    }
  }
  for (const auto& connection : idle) connection->Reset();
}

void SecureNetworkConnectionMap::UpdateConnection(const SecureNetworkConnectionPtr& connection) {
  std::vector<std::uint32_t> newIDs;
  // A closed connection leaves newIDs empty, so the comparison below removes it from every ID it
  // was entered under.
  if (connection->GetState() == ISecureNetworkConnection::Closed) {
    std::lock_guard lock(m_usageMutex);
    m_usage.get<ByConnection>().erase(connection);
  } else {
    newIDs = connection->GetPeerIDs();
    // set_difference needs both ranges sorted, and the std::set on the other side already is.
    std::sort(newIDs.begin(), newIDs.end());
    newIDs.erase(std::unique(newIDs.begin(), newIDs.end()), newIDs.end());
  }

  // Lines are written after the lock is released.
  std::vector<const wchar_t*> errors;
  {
    std::lock_guard lock(m_mainMutex);
    if (m_stopped) return;
    const auto entry = m_idsByConnection.find(connection);
    if (entry == m_idsByConnection.end()) {
      errors.push_back(L"SecureNetworkConnectionMap: UpdateConnection: Update non existing ID in map");
    } else {
      std::set<std::uint32_t>& ids = entry->second;
      std::vector<std::uint32_t> removed;
      std::vector<std::uint32_t> added;
      // With old IDs {5, 7} and new IDs {5, 9}, removed becomes {7} and added {9}, while 5 is left
      // alone.
      std::set_difference(ids.begin(), ids.end(), newIDs.begin(), newIDs.end(), std::back_inserter(removed));
      std::set_difference(newIDs.begin(), newIDs.end(), ids.begin(), ids.end(), std::back_inserter(added));
      for (std::uint32_t id : removed) {
        if (ids.erase(id) == 0)
          errors.push_back(L"SecureNetworkConnectionMap: UpdateConnection: Erase non existing ID in map");
      }
      ids.insert(added.begin(), added.end());
      // Tested after the insertion, so a connection whose IDs were all replaced keeps its entry.
      // When the set is empty, added is empty too and the last loop cannot enter the connection
      // again.
      if (ids.empty()) m_idsByConnection.erase(entry);
      for (std::uint32_t id : removed) {
        const auto connections = m_connectionsByID.find(id);
        if (connections == m_connectionsByID.end()) continue;
        auto& vector = connections->second;
        const auto position = std::find(vector.begin(), vector.end(), connection);
        if (position == vector.end())
          errors.push_back(L"SecureNetworkConnectionMap: UpdateConnection: Erase non existing Connection in map");
        else
          vector.erase(position);
        if (vector.empty()) m_connectionsByID.erase(connections);
      }
      for (std::uint32_t id : added) AddConnection(id, connection);
    }
  }
  for (const wchar_t* line : errors) oxhelper::LogText(line, kConnectionMapLevelError);
}

// Takes neither mutex, so a receiver may call back into the map.
void SecureNetworkConnectionMap::OnConnectionData(const ReceiveCallbackData& data) { m_dataSignal(data); }

}  // namespace oxencrypt
