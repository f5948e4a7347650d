#include "transport/connection/ConnectionManager.h"

#include "core/runtime/Logging.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/IConnection.h"

#include <boost/format.hpp>

#include <cstdint>
#include <map>
#include <mutex>

namespace oxasiolib {
namespace {

struct ConnectionSet {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<IConnection>> connections;
};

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
    auto it = set.connections.find(id);
    if (it != set.connections.end()) {
      removed = std::move(it->second);
      set.connections.erase(it);
    }
  }
  if (removed) {
    if (std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics())
      statistics->DecrementGauge(AsioGauge::ConnectionListSize);
  } else if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"ConnectionManager::RemoveConnection(): Erasing Connection %1% failed") % id,
                           300);
  }
}

}  // namespace oxasiolib
