#pragma once
// The connections one carrier uses (usually one), the byte totals of those
// that left it, and a timer the carrier runs while it has no connection.
// Any thread may call it; the list is touched only under the container's
// mutex, and the connections are called only after it was released.

#include "core/runtime/DeadlineTimer.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

namespace oxasiolib {

class IConnection;

// Traffic of a carrier's connections.
struct ConnectionStatistics {
  std::uint64_t bytesReceived = 0;
  std::uint64_t bytesSent = 0;
  // Bytes per second.
  std::uint64_t receiveRate = 0;
  std::uint64_t sendRate = 0;
};

class ConnectionContainer {
 public:
  // The id is that of the remote session whose carrier owns the container.
  // The timer is on the process-wide I/O service, of the default factory.
  explicit ConnectionContainer(std::uint64_t id);
  // The timer on the given service, of the given factory (the default one when empty).
  ConnectionContainer(std::uint64_t id, boost::asio::io_context& service,
                      const oxhelper::DeadlineTimerFactory& timers = {});
  ConnectionContainer(const ConnectionContainer&) = delete;
  ConnectionContainer& operator=(const ConnectionContainer&) = delete;
  virtual ~ConnectionContainer();

  // Cancels the timer, sets the connection's read chunk size and appends it.
  void AddConnection(const std::shared_ptr<IConnection>& connection, std::uint32_t readChunkSize);
  // Removes the first occurrence of the connection and keeps its byte totals
  // (resetting its counters); true when the container is empty afterwards.
  bool RemoveConnection(const std::shared_ptr<IConnection>& connection);
  // Stops every connection (outside the mutex), then cancels the timer.
  void StopAllConnections();
  // Cancels the timer and lets go of the connections without stopping them.
  void Clear();
  std::vector<std::shared_ptr<IConnection>> GetConnections() const;
  std::shared_ptr<IConnection> GetFirstConnection() const;
  std::size_t GetConnectionCount() const;
  bool HasConnections() const;
  void SetReadChunkSizeAll(std::uint32_t bytes);
  // The totals of the removed connections plus those of the current ones,
  // whose rates are brought up to date (at most once a second each).
  ConnectionStatistics GetStatistics();
  // The handler runs once the duration has passed, or with operation_aborted
  // when AddConnection, StopAllConnections or Clear cancelled the wait.
  void ArmTimer(const boost::posix_time::time_duration& duration, oxhelper::IDeadlineTimer::WaitHandler handler);

  std::uint64_t GetID() const { return m_id; }

 private:
  const std::uint64_t m_id;
  mutable std::mutex m_mutex;
  std::list<std::shared_ptr<IConnection>> m_connections;
  // Guards the timer: the carrier's strand and other threads both use it.
  std::mutex m_timerMutex;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;
  std::mutex m_removedMutex;
  std::uint64_t m_removedBytesReceived = 0;
  std::uint64_t m_removedBytesSent = 0;
};

}  // namespace oxasiolib
