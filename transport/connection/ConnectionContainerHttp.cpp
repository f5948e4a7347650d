/*
 * Searches a copy of the container's connections, in the order they were added, for the first HTTP
 * one whose GET is waiting.
 */
#include "transport/connection/ConnectionContainerHttp.h"

#include "transport/connection/IConnection.h"
#include "transport/connection/IHttpGetConnection.h"

namespace oxasiolib {

std::shared_ptr<IHttpGetConnection> ConnectionContainerHttp::FindWaitingGetConnection() const {
  for (const std::shared_ptr<IConnection>& connection : GetConnections()) {
    if (!connection || connection->GetType() != IConnection::Type_Http) continue;
    // The type alone is not enough: an HTTP connection that does not implement the GET interface
    // casts to null and is passed over.
    auto waiting = std::dynamic_pointer_cast<IHttpGetConnection>(connection);
    if (waiting && waiting->IsGETRequestWaitingForData()) return waiting;
  }
  return {};
}

}  // namespace oxasiolib
