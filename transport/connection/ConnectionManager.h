#pragma once
// The process-wide set of live connections, by connection id. The connection
// factories add every connection they make; a connection leaves when it
// closes. While in the set a connection cannot be destroyed, even when no
// carrier holds it any longer. The set keeps gauge 9 ("Connection ListSize")
// of the published network counters.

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
};

}  // namespace oxasiolib
