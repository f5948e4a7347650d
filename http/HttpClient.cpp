/*
 * Forwards each operation of the client handle to the shared implementation, which does the
 * locking and the posting onto the strand. The calls pass through one accessor that rejects an
 * empty handle, so nothing is posted or changed without a client.
 */
#include "http/HttpClient.h"

#include "http/HttpClientImpl.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace oxhttp {

HttpClient HttpClient::Create(boost::asio::io_context& io, const Parameters& parameters,
                              const oxhelper::DeadlineTimerFactory& timers) {
  return HttpClient(HttpClientImpl::Create(io, parameters, timers));
}

HttpClientImpl& HttpClient::Impl() const {
  if (!impl_) throw std::logic_error("HttpClient: no client");
  return *impl_;
}

HttpRequest HttpClient::CreateRequest(std::optional<HttpRequest::Parameters> parameters) {
  return HttpRequest(Impl().CreateRequest(std::move(parameters)));
}

HttpClient::Parameters HttpClient::GetParameters() const { return Impl().GetParameters(); }

void HttpClient::SetProxy(std::optional<oxhelper::ProxyOptions> proxy) { Impl().SetProxy(std::move(proxy)); }

void HttpClient::CancelAllRequests() { Impl().CancelAllRequests(); }

void HttpClient::ResumeRequestBodies() { Impl().ResumeRequestBodies(); }

boost::signals2::connection HttpClient::ConnectChanged(std::function<void(Change)> observer) {
  // Dropping the returned connection does not disconnect the observer; what the observer captures
  // must stay valid until it is disconnected.
  return Impl().Changed().connect(std::move(observer));
}

}  // namespace oxhttp
