#pragma once
// The connection container of an HTTP-tunnel carrier: besides what every
// container does, it finds the server connection that holds a GET waiting
// for data, so that a write to the carrier can wake it.

#include "transport/connection/ConnectionContainer.h"

#include <cstdint>
#include <memory>

namespace oxasiolib {

class IHttpGetConnection;

class ConnectionContainerHttp : public ConnectionContainer {
 public:
  using ConnectionContainer::ConnectionContainer;

  // The first server tunnel connection (type 2) whose GET waits for data, or
  // an empty pointer. The connections are asked outside the container's mutex.
  std::shared_ptr<IHttpGetConnection> FindWaitingGetConnection() const;
};

}  // namespace oxasiolib
