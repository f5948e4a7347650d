/*
 * Keeps the registered secure network in a process-wide slot; a caller's pointer stays valid after
 * a later registration replaces the object.
 */
#include "network/keepalive/IKeepAliveSecureNetwork.h"

#include "transport/keepalive/ProcessWideSlot.h"

#include <utility>

namespace oxnetwork {

void SetKeepAliveSecureNetwork(std::shared_ptr<IKeepAliveSecureNetwork> secureNetwork) {
  oxasiolib::ProcessWideSlot<IKeepAliveSecureNetwork>::Set(std::move(secureNetwork));
}

std::shared_ptr<IKeepAliveSecureNetwork> GetKeepAliveSecureNetwork() {
  return oxasiolib::ProcessWideSlot<IKeepAliveSecureNetwork>::Get();
}

}  // namespace oxnetwork
