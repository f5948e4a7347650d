#pragma once
// The process-wide set of live connections, by connection id. The connection
// factories add every connection they make; a connection leaves when it
// closes. While in the set a connection cannot be destroyed, even when no
// carrier holds it any longer. The set keeps gauge 9 ("Connection ListSize")
// of the published network counters.
//
// At the network side's stop CloseAllConnections gives the connections still
// stopping (a half-closed connection waits for its peer's end) a short time,
// then closes the rest at once: a peer that never ends its side must not hold
// the stop, nor the I/O service's workers behind it. Before that the
// application's stop waits, within its own bound, until the connections its
// sessions stopped have delivered what they were given (WaitUntilDelivered):
// a close drops what the host has not sent yet.

#include <chrono>
#include <cstddef>
#include <memory>

namespace oxasiolib {

class IConnection;

class ConnectionManager {
 public:
  ConnectionManager() = delete;

  // A connection whose id is present already is logged and not added.
  static void AddConnection(const std::shared_ptr<IConnection>& connection);
  // A connection whose id is not present is logged.
  static void RemoveConnection(const std::shared_ptr<IConnection>& connection);
  // Waits up to `grace` for the set to empty, then closes every connection
  // left at once (one line tells how many); the number so closed. Blocks its
  // caller: never on a thread the connections need.
  static std::size_t CloseAllConnections(std::chrono::milliseconds grace);
  // Waits until no connection of the set is delivering (IConnection::
  // IsDelivering), or the deadline; the number still delivering then. Blocks
  // its caller: never on a thread the connections need.
  static std::size_t WaitUntilDelivered(std::chrono::steady_clock::time_point deadline);
  // A connection's delivery ended (any thread): wakes the waiters.
  static void DeliveryEnded();
  static std::size_t GetConnectionCount();
};

}  // namespace oxasiolib
