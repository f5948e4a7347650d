/*
 * Keeps a mutex-guarded list of connections and folds the byte counts of a leaving connection into
 * running sums, so the totals outlive it. Callers that act on the connections work on a copied
 * list, while the statistics are read with the list locked. The timer has a mutex of its own,
 * never held here together with the list's. The mutex of the removed sums is taken only inside the
 * list's mutex, and that order must stay the same everywhere.
 */
#include "transport/connection/ConnectionContainer.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "transport/connection/IConnection.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxasiolib {

ConnectionContainer::ConnectionContainer(std::uint64_t id) : ConnectionContainer(id, oxhelper::GetIOService()) {}

ConnectionContainer::ConnectionContainer(std::uint64_t id, boost::asio::io_context& service,
                                         const oxhelper::DeadlineTimerFactory& timers)
    : m_id(id), m_timer(oxhelper::MakeDeadlineTimer(service, timers)) {}

ConnectionContainer::~ConnectionContainer() = default;

void ConnectionContainer::AddConnection(const std::shared_ptr<IConnection>& connection, std::uint32_t readChunkSize) {
  {
    // The wait is cancelled even when the connection turns out to be null. The lock ends with this
    // block, before the list's mutex is taken.
    std::lock_guard lock(m_timerMutex);
    m_timer->Cancel();
  }
  if (!connection) return;
  // Set before the connection enters the list, so a thread that finds it there does not meet it
  // without its chunk size.
  connection->SetReadChunkSize(readChunkSize);
  std::lock_guard lock(m_mutex);
  m_connections.push_back(connection);
}

bool ConnectionContainer::RemoveConnection(const std::shared_ptr<IConnection>& connection) {
  bool found = false;
  bool empty = false;
  {
    std::lock_guard lock(m_mutex);
    // Compares pointers, not connection ids. If the same pointer was added twice, one entry stays
    // and the container is not empty.
    auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (it != m_connections.end()) {
      m_connections.erase(it);  // the caller still holds the connection
      found = true;
      // The totals move under the list's mutex, so that GetStatistics never
      // misses them nor counts them twice.
      const TransferTotals totals = connection->TakeStatistics();
      // Nested inside the list's mutex, the same order as in GetStatistics; taking the two the
      // other way round could deadlock.
      std::lock_guard removedLock(m_removedMutex);
      m_removedBytesReceived += totals.bytesReceived;
      m_removedBytesSent += totals.bytesSent;
    }
    // Computed whether or not the connection was found, so removing an unknown connection from an
    // empty container also gives true.
    empty = m_connections.empty();
  }
  if (!found && oxhelper::GetLogLevel() <= 400) {
    oxhelper::LogFormatted(boost::wformat(L"ConnectionContainer[%1%]::RemoveConnection(): Connection %2% not found") %
                               m_id % (connection ? connection->GetConnectionID() : 0),
                           400);
  }
  return empty;
}

void ConnectionContainer::StopAllConnections() {
  // Works on a copy: should a Stop lead back into RemoveConnection, the list's mutex is free and
  // the loop's iterators stay valid.
  for (const std::shared_ptr<IConnection>& connection : GetConnections()) connection->Stop();
  std::lock_guard lock(m_timerMutex);
  m_timer->Cancel();
}

void ConnectionContainer::Clear() {
  {
    std::lock_guard lock(m_timerMutex);
    m_timer->Cancel();
  }
  std::list<std::shared_ptr<IConnection>> released;
  {
    std::lock_guard lock(m_mutex);
    // Swapping only exchanges the lists, so no connection destructor can run while the mutex is
    // held.
    released.swap(m_connections);
  }
  // The connections are let go here, after the mutex.
}

std::vector<std::shared_ptr<IConnection>> ConnectionContainer::GetConnections() const {
  std::lock_guard lock(m_mutex);
  return {m_connections.begin(), m_connections.end()};
}

std::shared_ptr<IConnection> ConnectionContainer::GetFirstConnection() const {
  std::lock_guard lock(m_mutex);
  return m_connections.empty() ? nullptr : m_connections.front();
}

std::size_t ConnectionContainer::GetConnectionCount() const {
  std::lock_guard lock(m_mutex);
  return m_connections.size();
}

bool ConnectionContainer::HasConnections() const { return GetConnectionCount() != 0; }

void ConnectionContainer::SetReadChunkSizeAll(std::uint32_t bytes) {
  for (const std::shared_ptr<IConnection>& connection : GetConnections()) connection->SetReadChunkSize(bytes);
}

ConnectionStatistics ConnectionContainer::GetStatistics() {
  ConnectionStatistics statistics;
  std::lock_guard lock(m_mutex);
  {
    // Sums and list are read under one hold of the list's mutex. With 100 bytes kept from removed
    // connections and live ones at 30 and 20, the total is 150; the rates come from live
    // connections alone.
    std::lock_guard removedLock(m_removedMutex);
    statistics.bytesReceived = m_removedBytesReceived;
    statistics.bytesSent = m_removedBytesSent;
  }
  for (const std::shared_ptr<IConnection>& connection : m_connections) {
    // Counter reads of the connection: they take only its own counter lock.
    connection->UpdateRates();
    statistics.bytesReceived += connection->GetBytesReceived();
    statistics.bytesSent += connection->GetBytesSent();
    statistics.receiveRate += connection->GetReceiveRate();
    statistics.sendRate += connection->GetSendRate();
  }
  return statistics;
}

void ConnectionContainer::ArmTimer(const boost::posix_time::time_duration& duration,
                                   oxhelper::IDeadlineTimer::WaitHandler handler) {
  // Serializes arming with the cancels in AddConnection, StopAllConnections and Clear. Whichever
  // takes the mutex last decides whether a wait is left pending.
  std::lock_guard lock(m_timerMutex);
  m_timer->AsyncWait(duration, std::move(handler));
}

}  // namespace oxasiolib

