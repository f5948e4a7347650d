#pragma once
// The hub's listener for local TCP connections of client processes: it binds
// one address and port (backlog 128, no address reuse) and accepts without
// end. Each accepted connection goes into a local TCP connector that carries
// the hub's event function, starts reading and joins the list of connectors;
// the hub removes a connector when it has handled the connection's loss.
//
// One accept is outstanding at a time; its completion holds the server, so
// the server lives until the completion of its last accept has run (Close
// cancels it). An accept that fails for any other reason than Close (a
// momentary lack of descriptors, say) is logged, and accepting resumes after
// 1 s on the timer seam, unless Close has run meanwhile.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/runtime/DeadlineTimer.h"
#include "ipc/CProcessConnector.h"
#include "ipc/HubCollaborators.h"

namespace oxhelper {

class CTcpProcessConnector;

class CAcceptServerTemplate final : public oxnetwork::IChannelAcceptServer,
                                    public std::enable_shared_from_this<CAcceptServerTemplate> {
 public:
  using ConnectorPtr = std::shared_ptr<CProcessConnector>;
  // Told of each accepted connector before it starts reading.
  using AcceptedCallback = std::function<void(const ConnectorPtr& connector)>;

  static constexpr int kBacklog = 128;
  static constexpr long kAcceptRetryMilliseconds = 1000;

  // Listens on the address and port (0: a port the system chooses) and
  // starts accepting. Throws boost::system::system_error naming the step
  // that failed ("open", "bind", "listen"). An empty event function is a
  // programming error: it is logged ("AcceptServer: event function empty",
  // 400) and ends the process. Null service and empty timers mean the shared
  // I/O service and the default timers.
  static std::shared_ptr<CAcceptServerTemplate> Create(std::uint16_t port,
                                                       const CProcessConnector::EventFunction& eventFunction,
                                                       const boost::asio::ip::address& address,
                                                       AcceptedCallback accepted = {},
                                                       boost::asio::io_context* service = nullptr,
                                                       const DeadlineTimerFactory& timers = {});
  // The hub's listener factory over Create.
  static oxnetwork::ChannelAcceptServerFactory Factory(boost::asio::io_context* service = nullptr,
                                                       DeadlineTimerFactory timers = {});

  ~CAcceptServerTemplate() override;
  CAcceptServerTemplate(const CAcceptServerTemplate&) = delete;
  CAcceptServerTemplate& operator=(const CAcceptServerTemplate&) = delete;

  // The completion of each accept.
  void HandleAccept(const boost::system::error_code& error);

  // oxnetwork::IChannelAcceptServer
  std::vector<ConnectorPtr> GetConnectors() const override;
  void RemoveConnector(const ConnectorPtr& connector) override;
  // Closes the listening socket and drops the accepted-connection callback;
  // the connectors accepted stay.
  void Close() override;

  // The port listened on.
  std::uint16_t GetPort() const { return m_port; }

 private:
  CAcceptServerTemplate(CProcessConnector::EventFunction eventFunction, AcceptedCallback accepted,
                        boost::asio::io_context& service, const DeadlineTimerFactory& timers);
  void Listen(const boost::asio::ip::tcp::endpoint& endpoint);
  // A new pending connector and the next accept into it.
  void AcceptNext();
  void RetryAccept(const boost::system::error_code& error);

  boost::asio::io_context& m_service;
  const CProcessConnector::EventFunction m_eventFunction;
  std::uint16_t m_port = 0;

  // Guards the acceptor, the pending connector, the callback and the retry timer.
  mutable std::mutex m_acceptMutex;
  boost::asio::ip::tcp::acceptor m_acceptor;
  std::shared_ptr<CTcpProcessConnector> m_pending;
  AcceptedCallback m_accepted;
  std::unique_ptr<IDeadlineTimer> m_retryTimer;
  bool m_closed = false;

  mutable std::mutex m_listMutex;
  std::vector<ConnectorPtr> m_connectors;
};

}  // namespace oxhelper
