#pragma once
// Whatever delivers received data of the secure channel: connections, the
// connection map, the multiplexer and the receive filters.

#include "encryption/securenetwork/ReceiveCallbackData.h"

#include <boost/signals2/connection.hpp>

#include <functional>

namespace oxencrypt {

class ISecureNetworkReceiver {
 public:
  using ReceiveCallback = std::function<void(const ReceiveCallbackData&)>;

  virtual ~ISecureNetworkReceiver() = default;
  // The callback gets every delivery until the returned connection is
  // disconnected (or the receiver is gone).
  virtual boost::signals2::connection RegisterReceiver(ReceiveCallback callback) = 0;
};

}  // namespace oxencrypt
