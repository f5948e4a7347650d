#pragma once
// A handle of an HTTP client; copies share the client. The client runs its
// requests on a strand of its own on the given I/O service, over one multi
// handle of the transfer library that they share (connections, DNS answers
// and TLS sessions are reused), at most maxRunningRequests at once (0: no
// limit); the others wait first in, first out.
//
// Every operation may be called from any thread; those that act on requests
// post onto the strand and return at once. The change signal is emitted on
// the strand, synchronously, each time a request has to wait for a running
// slot and each time one leaves the queue for one.
//
// The caller cancels its requests and drops their handles before the client;
// when the last handle and the last request holding it are gone, the client
// cancels what is left and goes, on its strand.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ProxyOptions.h"
#include "http/HttpClientChange.h"
#include "http/HttpClientParameters.h"
#include "http/HttpRequest.h"

#include <boost/asio/io_context.hpp>
#include <boost/signals2/connection.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace oxhttp {

class HttpClientImpl;

class HttpClient {
 public:
  using Parameters = HttpClientParameters;
  using Change = HttpClientChange;

  // A client with a copy of the parameters. The requests' retry waits use the
  // timers of `timers` (the timer seam's default when empty).
  static HttpClient Create(boost::asio::io_context& io, const Parameters& parameters = Parameters(),
                           const oxhelper::DeadlineTimerFactory& timers = {});

  // No client: every operation but the test for one throws std::logic_error.
  HttpClient() = default;

  explicit operator bool() const { return impl_ != nullptr; }

  // A new request, Inactive until one of its starts; `parameters` replace the
  // client's request parameters for it.
  HttpRequest CreateRequest(std::optional<HttpRequest::Parameters> parameters = std::nullopt);
  // A copy of the client's parameters.
  Parameters GetParameters() const;
  // Attempts that start afterwards go through this proxy (none: straight to
  // the server); a running attempt keeps its way.
  void SetProxy(std::optional<oxhelper::ProxyOptions> proxy);
  // Cancels every request of the client that has not ended.
  void CancelAllRequests();
  // Uploads whose read function answered Pause continue (it is called again).
  void ResumeRequestBodies();
  // The observer hears of every change until the connection is closed.
  boost::signals2::connection ConnectChanged(std::function<void(Change)> observer);

 private:
  explicit HttpClient(std::shared_ptr<HttpClientImpl> impl) : impl_(std::move(impl)) {}
  HttpClientImpl& Impl() const;

  std::shared_ptr<HttpClientImpl> impl_;
};

}  // namespace oxhttp
