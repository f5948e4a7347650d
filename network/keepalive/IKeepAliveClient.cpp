/*
 * Keeps the process-wide keep-alive client in a slot and looks up its session on demand.
 */
#include "network/keepalive/IKeepAliveClient.h"

#include "transport/keepalive/ProcessWideSlot.h"

#include <utility>

namespace oxnetwork {

void SetKeepAliveClient(std::shared_ptr<IKeepAliveClient> client) {
  oxasiolib::ProcessWideSlot<IKeepAliveClient>::Set(std::move(client));
}

std::shared_ptr<IKeepAliveClient> GetKeepAliveClient() { return oxasiolib::ProcessWideSlot<IKeepAliveClient>::Get(); }

std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveClientSession() {
  // The local pointer keeps the client alive through the call, even if another thread removes the
  // registration meanwhile.
  std::shared_ptr<IKeepAliveClient> client = GetKeepAliveClient();
  return client ? client->GetKeepAliveSession() : nullptr;
}

}  // namespace oxnetwork
