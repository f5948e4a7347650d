#include "network/keepalive/IKeepAliveClient.h"

#include <mutex>
#include <utility>

namespace oxnetwork {
namespace {

std::mutex g_keepAliveClientMutex;
std::shared_ptr<IKeepAliveClient> g_keepAliveClient;

}  // namespace

void SetKeepAliveClient(std::shared_ptr<IKeepAliveClient> client) {
  std::shared_ptr<IKeepAliveClient> previous;
  {
    std::lock_guard lock(g_keepAliveClientMutex);
    previous = std::exchange(g_keepAliveClient, std::move(client));
  }
  // The previous client (possibly the last reference) goes outside the lock.
}

std::shared_ptr<IKeepAliveClient> GetKeepAliveClient() {
  std::lock_guard lock(g_keepAliveClientMutex);
  return g_keepAliveClient;
}

std::shared_ptr<oxasiolib::KeepAliveSession> GetKeepAliveClientSession() {
  std::shared_ptr<IKeepAliveClient> client = GetKeepAliveClient();
  return client ? client->GetKeepAliveSession() : nullptr;
}

}  // namespace oxnetwork
