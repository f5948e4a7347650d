/*
 * Holds shared pointers to connections in one map behind one mutex, and signals a condition
 * variable when an entry leaves or a delivery ends. Two blocking calls wait on that variable: one
 * for an empty map, the other for no entry still delivering. Gauge updates, log lines and closes
 * happen after the mutex is released. The delivery check is the exception, since it queries the
 * connections with the mutex held.
 */
#include "transport/connection/ConnectionManager.h"

#include "core/runtime/Logging.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/IConnection.h"

#include <boost/format.hpp>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace oxasiolib {
namespace {

struct ConnectionSet {
  std::mutex mutex;
  // Notified when a connection leaves the set or ends its delivery.
  std::condition_variable changed;
  std::map<std::uint64_t, std::shared_ptr<IConnection>> connections;
};

// Built on first use; the language runs the initialization once even when several threads arrive
// together.
ConnectionSet& GetConnectionSet() {
  // Never destroyed: connections close on workers until the process ends.
  static auto* set = new ConnectionSet();
  return *set;
}

}  // namespace

void ConnectionManager::AddConnection(const std::shared_ptr<IConnection>& connection) {
  if (!connection) return;
  const std::uint64_t id = connection->GetConnectionID();
  bool inserted = false;
  {
    ConnectionSet& set = GetConnectionSet();
    std::lock_guard lock(set.mutex);
    // With an id already present, emplace leaves the old entry in place and reports false, so the
    // gauge goes up only for a real insertion.
    inserted = set.connections.emplace(id, connection).second;
  }
  if (inserted) {
    if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics())
      statistics->IncrementGauge(AsioGauge::ConnectionListSize);
  } else if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"ConnectionManager::AddConnection(): Inserting Connection %1% failed") % id,
                           300);
  }
}

void ConnectionManager::RemoveConnection(const std::shared_ptr<IConnection>& connection) {
  if (!connection) return;
  const std::uint64_t id = connection->GetConnectionID();
  // The entry is released after the lock: it may hold the connection's last reference.
  std::shared_ptr<IConnection> removed;
  {
    ConnectionSet& set = GetConnectionSet();
    std::lock_guard lock(set.mutex);
    // The lookup goes by id alone; the stored pointer is not compared with the argument.
    auto it = set.connections.find(id);
    if (it != set.connections.end()) {
      removed = std::move(it->second);
      set.connections.erase(it);
      // Every removal: the delivery waiters count what is left.
      set.changed.notify_all();
    }
  }
  if (removed) {
    // Runs only when an entry was really taken out, so a second removal of the same id does not
    // lower the gauge again.
    if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics())
      statistics->DecrementGauge(AsioGauge::ConnectionListSize);
  } else if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"ConnectionManager::RemoveConnection(): Erasing Connection %1% failed") % id,
                           300);
  }
}

std::size_t ConnectionManager::CloseAllConnections(std::chrono::milliseconds grace) {
  ConnectionSet& set = GetConnectionSet();
  std::vector<std::shared_ptr<IConnection>> left;
  {
    std::unique_lock lock(set.mutex);
    // The predicate is tested before the first wait and after each wakeup, so an empty set returns
    // at once and a spurious wakeup does no harm. The mutex is released while waiting, which lets
    // RemoveConnection make progress.
    set.changed.wait_for(lock, grace, [&set] { return set.connections.empty(); });
    left.reserve(set.connections.size());
    // The copies keep the connections alive through the closes below, even once their entries have
    // left the map.
    for (const auto& [id, connection] : set.connections) left.push_back(connection);
  }
  if (left.empty()) return 0;
  oxhelper::LogFormatted(boost::wformat(L"ConnectionManager::CloseAllConnections(): %1% connections still open after "
                                        L"%2% ms, closing them") %
                             left.size() % grace.count(),
                         200);
  // Closed outside the mutex: a close takes the connection out of the set.
  for (const std::shared_ptr<IConnection>& connection : left) connection->Close(false);
  // This is the number found open when the grace ran out, not what remains in the set now.
  return left.size();
}

std::size_t ConnectionManager::WaitUntilDelivered(std::chrono::steady_clock::time_point deadline) {
  ConnectionSet& set = GetConnectionSet();
  const auto delivering = [&set] {
    std::size_t count = 0;
    // Called with the set's mutex held, so IsDelivering must not call back into this class: the
    // mutex is not recursive.
    for (const auto& [id, connection] : set.connections) count += connection->IsDelivering() ? 1 : 0;
    return count;
  };
  std::size_t left = 0;
  {
    std::unique_lock lock(set.mutex);
    set.changed.wait_until(lock, deadline, [&] { return delivering() == 0; });
    // Counted again under the same lock, because the wait can end by the deadline as well as by
    // success. A deadline already past still gets one look at the set.
    left = delivering();
  }
  if (left != 0) {
    oxhelper::LogFormatted(
        boost::wformat(L"ConnectionManager::WaitUntilDelivered(): %1% stopped connections still sending") % left, 200);
  }
  return left;
}

void ConnectionManager::DeliveryEnded() {
  // The empty locked block changes no data. It makes the notification come either before a
  // waiter's check, which then sees the new state, or after the waiter sleeps. The connection must
  // therefore have stopped reporting itself as delivering before this call.
  ConnectionSet& set = GetConnectionSet();
  // Under the mutex: a waiter between its look and its wait does not miss it.
  { std::lock_guard lock(set.mutex); }
  set.changed.notify_all();
}

std::size_t ConnectionManager::GetConnectionCount() {
  ConnectionSet& set = GetConnectionSet();
  std::lock_guard lock(set.mutex);
  return set.connections.size();
}

}  // namespace oxasiolib
