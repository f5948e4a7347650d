/*
 * Runs a self-renewing accept loop: Create opens the socket and starts the first accept, and
 * HandleAccept hands a finished connection over and calls AcceptNext again, or arms a timer whose
 * RetryAccept does so. The completion handlers hold a shared pointer to the server, so the loop
 * keeps it alive until Close breaks it. One mutex covers the accepting state and a second the
 * connector list, and the two are never held together. The accepted-connection callback and
 * StartRead run with neither held.
 */
#include "ipc/CAcceptServerTemplate.h"

#include <boost/asio/error.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "ipc/CTcpProcessConnector.h"

namespace oxhelper {

namespace {

// Lets callers skip building a message that would be dropped: with the log level at 200, a 100
// message is skipped and a 200 one is written.
bool AcceptLogs(int level) { return GetLogLevel() <= level; }

void ThrowIf(const boost::system::error_code& error, const char* step) {
  if (error) throw boost::system::system_error(error, step);
}

}  // namespace

std::shared_ptr<CAcceptServerTemplate> CAcceptServerTemplate::Create(std::uint16_t port,
                                                                     const CProcessConnector::EventFunction& eventFunction,
                                                                     const boost::asio::ip::address& address,
                                                                     AcceptedCallback accepted,
                                                                     boost::asio::io_context* service,
                                                                     const DeadlineTimerFactory& timers) {
  if (!eventFunction) {
    LogText(L"AcceptServer: event function empty", 400);
    std::abort();
  }
  // The object must be owned by a shared_ptr before AcceptNext runs, because that calls
  // shared_from_this. This is why accepting starts here and not in the constructor.
  std::shared_ptr<CAcceptServerTemplate> server(new CAcceptServerTemplate(
      eventFunction, std::move(accepted), service ? *service : GetIOService(), timers));
  server->Listen(boost::asio::ip::tcp::endpoint(address, port));
  server->AcceptNext();
  return server;
}

// The returned function keeps the raw service pointer, so a service passed here must outlive the
// factory and the servers it makes. Servers made this way have no accepted-connection callback.
oxnetwork::ChannelAcceptServerFactory CAcceptServerTemplate::Factory(boost::asio::io_context* service,
                                                                    DeadlineTimerFactory timers) {
  return [service, timers = std::move(timers)](std::uint16_t port, const CProcessConnector::EventFunction& eventFunction,
                                               const boost::asio::ip::address& address)
             -> std::shared_ptr<oxnetwork::IChannelAcceptServer> {
    return Create(port, eventFunction, address, {}, service, timers);
  };
}

CAcceptServerTemplate::CAcceptServerTemplate(CProcessConnector::EventFunction eventFunction, AcceptedCallback accepted,
                                             boost::asio::io_context& service, const DeadlineTimerFactory& timers)
    : m_service(service),
      m_eventFunction(std::move(eventFunction)),
      m_acceptor(service),
      m_accepted(std::move(accepted)),
      m_retryTimer(MakeDeadlineTimer(service, timers)) {}

// A waiting accept holds the server, so none is outstanding here. The socket can still be open
// when Listen threw at a later step, for example at bind after open succeeded.
CAcceptServerTemplate::~CAcceptServerTemplate() {
  boost::system::error_code ignored;
  if (m_acceptor.is_open()) m_acceptor.close(ignored);
}

void CAcceptServerTemplate::Listen(const boost::asio::ip::tcp::endpoint& endpoint) {
  std::lock_guard lock(m_acceptMutex);
  boost::system::error_code error;
  // No address reuse: a port that another listener holds must fail here.
  m_acceptor.open(endpoint.protocol(), error);
  ThrowIf(error, "open");
  m_acceptor.bind(endpoint, error);
  ThrowIf(error, "bind");
  m_acceptor.listen(kBacklog, error);
  ThrowIf(error, "listen");
  // Read back from the socket, since a requested port 0 becomes a real number only once bound.
  m_port = m_acceptor.local_endpoint(error).port();
}

void CAcceptServerTemplate::AcceptNext() {
  std::shared_ptr<CTcpProcessConnector> pending = CTcpProcessConnector::Create(m_eventFunction, m_service);
  std::lock_guard lock(m_acceptMutex);
  if (m_closed) return;
  // The accept writes into this connector's socket, which must stay valid until the completion
  // runs; m_pending is what keeps it alive until then.
  m_pending = pending;
  m_acceptor.async_accept(pending->GetSocket(), [self = shared_from_this()](const boost::system::error_code& error) {
    self->HandleAccept(error);
  });
}

void CAcceptServerTemplate::HandleAccept(const boost::system::error_code& error) {
  std::shared_ptr<CTcpProcessConnector> accepted;
  AcceptedCallback callback;
  bool closed = false;
  {
    // Everything needed is taken out under the lock in one step, so the rest works on local copies
    // and the callback may itself call Close without a deadlock.
    std::lock_guard lock(m_acceptMutex);
    accepted = std::move(m_pending);
    callback = m_accepted;
    closed = m_closed;
  }
  // Close cancels the outstanding accept with this error. Returning without a new accept ends the
  // loop and lets go of the handler's hold on the server.
  if (error == boost::asio::error::operation_aborted) {
    if (AcceptLogs(100)) LogText(L"CAcceptServer::HandleAccept: socket closed", 100);
    return;
  }
  if (error) {
    if (AcceptLogs(200)) LogFormatted(boost::wformat(L"CAcceptServer::HandleAccept failed, e=%1%") % error.value(), 200);
    if (closed) return;
    std::lock_guard lock(m_acceptMutex);
    // Checked again because Close may have run since the copy was taken. Close sets the flag and
    // cancels the timer under this same mutex, so a wait is either not started or started early
    // enough to be cancelled.
    if (m_closed) return;
    m_retryTimer->AsyncWait(boost::posix_time::milliseconds(kAcceptRetryMilliseconds),
                            [self = shared_from_this()](const boost::system::error_code& waited) {
                              self->RetryAccept(waited);
                            });
    return;
  }
  if (closed || !accepted) {
    // Accepted in the moment of Close: the connection is not taken.
    if (accepted) {
      boost::system::error_code ignored;
      accepted->GetSocket().close(ignored);
    }
    return;
  }
  if (callback) callback(accepted);
  // Drops this copy of the callback, and whatever it captured, before reading starts.
  callback = nullptr;
  accepted->StartRead();
  {
    std::lock_guard lock(m_listMutex);
    m_connectors.push_back(accepted);
  }
  if (AcceptLogs(100)) {
    // The peer may be gone already: its address is then unknown, and accepting goes on.
    boost::system::error_code ignored;
    const boost::asio::ip::tcp::endpoint peer = accepted->GetSocket().remote_endpoint(ignored);
    const std::wstring from =
        ignored ? std::wstring(L"unknown") : StringToWString(peer.address().to_string() + ":" + std::to_string(peer.port()));
    LogFormatted(boost::wformat(L"CAcceptServer::HandleAccept: new connection from %1%") % from, 100);
  }
  // Reached only after a successful accept. If Close ran in the meantime, AcceptNext sees the flag
  // and returns, dropping the connector it has just made.
  AcceptNext();
}

void CAcceptServerTemplate::RetryAccept(const boost::system::error_code& error) {
  // An error means the wait did not run out normally, as when it is cancelled, so accepting does
  // not resume.
  if (error) return;
  AcceptNext();
}

std::vector<CAcceptServerTemplate::ConnectorPtr> CAcceptServerTemplate::GetConnectors() const {
  std::lock_guard lock(m_listMutex);
  return m_connectors;
}

void CAcceptServerTemplate::RemoveConnector(const ConnectorPtr& connector) {
  ConnectorPtr removed;
  std::lock_guard lock(m_listMutex);
  const auto it = std::find(m_connectors.begin(), m_connectors.end(), connector);
  // A connector that is not in the list, or was removed before, is ignored.
  if (it == m_connectors.end()) return;
  removed = std::move(*it);
  m_connectors.erase(it);
  // `removed` goes after the mutex is released (declared before the lock).
}

void CAcceptServerTemplate::Close() {
  AcceptedCallback callback;
  {
    std::lock_guard lock(m_acceptMutex);
    m_closed = true;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    callback = std::move(m_accepted);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly; a later
    // HandleAccept then copies an empty callback and skips the call.
    m_accepted = nullptr;
    if (m_retryTimer) m_retryTimer->Cancel();
  }
  // The callback is released here, outside the mutex.
}

}  // namespace oxhelper
