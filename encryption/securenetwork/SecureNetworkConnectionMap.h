#pragma once
// The connections of one secure network. A connection is entered first under
// the device ID it was made for; once established, under the IDs its handshake
// allows the peer to send as; once closed, under none. The map hands out the
// connection to send on (never one the peer opened), finds a connection by
// peer and own connection ID, resets connections unused for five minutes, and
// relays what every connection receives. A sender may have at most
// kMaxHalfOpenPerSender connections of the accepting side in their handshake
// (each ClientHello costs the device a signature): a further one is refused.
//
// Two mutexes: the main one over the two indexes and the stopped flag, the
// usage one over the usage index; where both are held the main one is taken
// first. Connections are connected, reset and closed only after the mutexes
// are released; under the main mutex the map only asks connections for their
// state, role and IDs, and makes a new one through the factory (a fresh
// connection that nobody else knows yet). Every callback a connection gets
// holds the map weakly.

#include "encryption/securenetwork/ISecureNetworkConnectionMap.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/signals2/signal.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace oxhelper {
class IRecurringTimer;
}

namespace oxencrypt {

class IRandomSource;

class SecureNetworkConnectionMap : public ISecureNetworkConnectionMap,
                                   public std::enable_shared_from_this<SecureNetworkConnectionMap> {
 public:
  // Milliseconds of a monotonic clock.
  using TickSource = std::function<std::uint64_t()>;
  // A recurring timer that calls the handler every interval, started at once.
  using RecurringTimerFactory = std::function<std::shared_ptr<oxhelper::IRecurringTimer>(
      std::function<void()> handler, const boost::posix_time::time_duration& interval)>;

  // A connection unused for longer than this is reset by the cleanup.
  static constexpr std::uint64_t kIdleTimeoutMs = 300000;
  static constexpr long kCleanupIntervalSeconds = 10;
  // Accepting connections of one sender that are not yet established.
  static constexpr std::size_t kMaxHalfOpenPerSender = 4;

  // Empty arguments take the defaults: the tick count of the runtime, its
  // recurring timers, and a random source for the first connection ID.
  explicit SecureNetworkConnectionMap(std::shared_ptr<ISecureNetworkConnectionFactory> factory, TickSource ticks = {},
                                      RecurringTimerFactory timers = {}, std::shared_ptr<IRandomSource> random = {});
  // Stops the cleanup timer.
  ~SecureNetworkConnectionMap() override;

  boost::signals2::connection RegisterReceiver(ReceiveCallback callback) override;
  SecureNetworkConnectionPtr GetConnection(std::uint32_t remoteID,
                                           const std::shared_ptr<ISecureNetwork>& secureNetwork) override;
  SecureNetworkConnectionPtr CreateIncomingConnection(std::uint32_t remoteID) override;
  SecureNetworkConnectionPtr FindConnection(std::uint32_t remoteID, std::uint32_t connectionID) override;
  void CloseAllConnections() override;
  void CloseConnectionsTo(std::uint32_t remoteID) override;
  std::vector<SecureNetworkConnectionPtr> GetAllConnections() override;
  void Stop() override;

  // Starts the cleanup: RemoveIdleConnections every 10 seconds. The map must
  // be owned by a shared pointer.
  void StartCleanup();
  // Resets every connection unused for longer than kIdleTimeoutMs (nothing
  // while the tick count itself is below it).
  void RemoveIdleConnections();

 private:
  struct Usage {
    SecureNetworkConnectionPtr connection;
    std::uint64_t lastUse;
  };
  struct ByConnection {};
  struct ByTime {};
  using UsageIndex = boost::multi_index_container<
      Usage,
      boost::multi_index::indexed_by<
          boost::multi_index::ordered_unique<
              boost::multi_index::tag<ByConnection>,
              boost::multi_index::member<Usage, SecureNetworkConnectionPtr, &Usage::connection>>,
          boost::multi_index::ordered_non_unique<boost::multi_index::tag<ByTime>,
                                                 boost::multi_index::member<Usage, std::uint64_t, &Usage::lastUse>>>>;

  // With the main mutex held; empty when the factory made none.
  SecureNetworkConnectionPtr CreateConnection(std::uint32_t remoteID, ISecureNetworkConnection::Role role);
  // With the main mutex held: accepting connections of the ID still in their handshake.
  std::size_t CountHalfOpenLocked(std::uint32_t remoteID) const;
  // With the main mutex held.
  void AddConnection(std::uint32_t remoteID, const SecureNetworkConnectionPtr& connection);
  void TouchConnection(const SecureNetworkConnectionPtr& connection);
  void TouchConnectionLocked(const SecureNetworkConnectionPtr& connection);
  // The state-change callback of every connection.
  void UpdateConnection(const SecureNetworkConnectionPtr& connection);
  void OnConnectionData(const ReceiveCallbackData& data);

  std::mutex m_mainMutex;
  std::mutex m_usageMutex;
  std::uint32_t m_nextConnectionID;
  std::map<std::uint32_t, std::vector<SecureNetworkConnectionPtr>> m_connectionsByID;
  std::map<SecureNetworkConnectionPtr, std::set<std::uint32_t>> m_idsByConnection;
  UsageIndex m_usage;
  bool m_stopped = false;
  std::shared_ptr<oxhelper::IRecurringTimer> m_cleanupTimer;
  const std::shared_ptr<ISecureNetworkConnectionFactory> m_factory;
  const TickSource m_ticks;
  const RecurringTimerFactory m_timers;
  boost::signals2::signal<void(const ReceiveCallbackData&)> m_dataSignal;
};

}  // namespace oxencrypt
