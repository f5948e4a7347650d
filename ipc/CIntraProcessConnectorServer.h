#pragma once
// Hands out intra-process connections: for each client connector it creates
// the server's own end, links the two, and keeps its ends in creation order.
// Every end it creates gets the server's event function (the hub's handler of
// connector events).

#include <boost/asio/io_context.hpp>

#include <memory>
#include <mutex>
#include <vector>

#include "ipc/CIntraProcessConnector.h"

namespace oxhelper {

class CIntraProcessConnectorServer {
 public:
  // Server ends run on the shared I/O service.
  explicit CIntraProcessConnectorServer(CProcessConnector::EventFunction eventFunction);
  CIntraProcessConnectorServer(CProcessConnector::EventFunction eventFunction, boost::asio::io_context& service);
  CIntraProcessConnectorServer(const CIntraProcessConnectorServer&) = delete;
  CIntraProcessConnectorServer& operator=(const CIntraProcessConnectorServer&) = delete;

  // Creates the server's end for the client, links the two and appends the
  // server's end to the list. Returns that end; empty for an empty client.
  std::shared_ptr<CIntraProcessConnector> Connect(const std::shared_ptr<CIntraProcessConnector>& client);
  // Stops every connection, newest first, and empties the list. The list is
  // taken out under the mutex; the connectors are stopped after releasing it.
  void StopAll();
  // Removes every entry that is this connector.
  void Remove(const std::shared_ptr<CProcessConnector>& connector);
  std::vector<std::shared_ptr<CProcessConnector>> GetConnectors() const;

 private:
  CProcessConnector::EventFunction m_eventFunction;
  boost::asio::io_context& m_service;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<CProcessConnector>> m_connectors;
};

}  // namespace oxhelper
