/*
 * Pairs each client connector with a new server end and tracks those ends until they are stopped
 * or removed. m_mutex guards only the list. Linking, stopping and the release of the list's
 * references happen outside it, so a connector's own code does not run under this lock.
 */
#include "ipc/CIntraProcessConnectorServer.h"

#include <algorithm>
#include <utility>

#include "core/runtime/BasicIOService.h"

namespace oxhelper {

CIntraProcessConnectorServer::CIntraProcessConnectorServer(CProcessConnector::EventFunction eventFunction)
    : CIntraProcessConnectorServer(std::move(eventFunction), GetIOService()) {}

CIntraProcessConnectorServer::CIntraProcessConnectorServer(CProcessConnector::EventFunction eventFunction,
                                                           boost::asio::io_context& service)
    : m_eventFunction(std::move(eventFunction)), m_service(service) {}

std::shared_ptr<CIntraProcessConnector> CIntraProcessConnectorServer::Connect(
    const std::shared_ptr<CIntraProcessConnector>& client) {
  if (!client) return nullptr;
  std::shared_ptr<CIntraProcessConnector> server = CIntraProcessConnector::Create(m_eventFunction, m_service);
  // Both directions are linked before the end enters the list, so StopAll and GetConnectors do not
  // meet a half-linked end.
  server->SetPeer(client);
  client->SetPeer(server);
  std::lock_guard lock(m_mutex);
  m_connectors.push_back(server);
  return server;
}

void CIntraProcessConnectorServer::StopAll() {
  std::vector<std::shared_ptr<CProcessConnector>> connectors;
  {
    std::lock_guard lock(m_mutex);
    connectors.swap(m_connectors);
  }
  // An end connected while this loop runs goes into the emptied member list and is not stopped by
  // this call.
  while (!connectors.empty()) {
    connectors.back()->Stop();
    connectors.pop_back();
  }
}

void CIntraProcessConnectorServer::Remove(const std::shared_ptr<CProcessConnector>& connector) {
  std::vector<std::shared_ptr<CProcessConnector>> removed;
  {
    std::lock_guard lock(m_mutex);
    // The stable partition keeps the remaining ends in creation order: removing B from A, B, C
    // gives A, C with B at the tail, which is then moved out.
    auto it = std::stable_partition(m_connectors.begin(), m_connectors.end(),
                                    [&](const auto& entry) { return entry != connector; });
    removed.assign(std::make_move_iterator(it), std::make_move_iterator(m_connectors.end()));
    m_connectors.erase(it, m_connectors.end());
  }
  // A removed connector may be destroyed here, after the mutex is released.
}

std::vector<std::shared_ptr<CProcessConnector>> CIntraProcessConnectorServer::GetConnectors() const {
  std::lock_guard lock(m_mutex);
  return m_connectors;
}

}  // namespace oxhelper
