#pragma once
// The HTTP client behind its HttpClient handles: the strand on which all its
// requests run, the multi handle they share (made when the first attempt
// starts), the parameters, and the bookkeeping that decides when a request
// may run: at most maxRunningRequests at once (0: no limit), the others
// waiting first in, first out.
//
// A request not yet finished is named in exactly one of four sets: `idle`
// (made, not started), `queue` (waiting for a running slot), `running`,
// `waiting` (for its retry timer). All references to requests are weak.
// Only `idle` is touched off the strand (CreateRequest, on the caller's
// thread), under the set lock; the parameters are guarded by a lock of their
// own; the two locks are never held together, and nothing is called under
// either. The change signal is emitted on the strand, synchronously.
//
// The owner of the last shared reference, on any thread, only posts the
// client's end onto the strand: it cancels what is left, then deletes it.

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/ProxyOptions.h"
#include "http/HttpClientChange.h"
#include "http/HttpClientParameters.h"
#include "http/HttpRequestParameters.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/signals2/signal.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

namespace oxhttp {

class CurlMultiShared;
class HttpRequestImpl;

class HttpClientImpl {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;
  using RequestRef = std::weak_ptr<HttpRequestImpl>;
  using ChangeSignal = boost::signals2::signal<void(HttpClientChange)>;

  // A new strand of `io`; the requests' retry timers come from `timers` (the
  // seam's default when empty).
  static std::shared_ptr<HttpClientImpl> Create(boost::asio::io_context& io, const HttpClientParameters& parameters,
                                                const oxhelper::DeadlineTimerFactory& timers = {});
  ~HttpClientImpl();
  HttpClientImpl(const HttpClientImpl&) = delete;
  HttpClientImpl& operator=(const HttpClientImpl&) = delete;

  // Any thread. A request in `idle`, Inactive until one of its starts.
  std::shared_ptr<HttpRequestImpl> CreateRequest(std::optional<HttpRequestParameters> parameters);
  HttpClientParameters GetParameters() const;
  // Attempts that start afterwards go through this proxy (none: straight).
  void SetProxy(std::optional<oxhelper::ProxyOptions> proxy);
  // Post onto the strand.
  void CancelAllRequests();
  void ResumeRequestBodies();
  ChangeSignal& Changed() { return changed_; }

  // For the requests, on the strand; each names the request weakly.
  void EnqueueRequest(const RequestRef& request);
  void RequestDone(const RequestRef& request);
  void RequestWaitsForRetry(const RequestRef& request);
  void RetryRequest(const RequestRef& request);
  // The shared multi handle, made on first use; none when the library's
  // handles cannot be made (written to the log).
  std::shared_ptr<CurlMultiShared> GetMulti();

 private:
  using RequestSet = std::set<RequestRef, std::owner_less<RequestRef>>;

  HttpClientImpl(boost::asio::io_context& io, const HttpClientParameters& parameters,
                 const oxhelper::DeadlineTimerFactory& timers);

  void StartOrQueue(const RequestRef& request);
  void InternalCancelAllRequests();

  std::weak_ptr<HttpClientImpl> weakSelf_;
  mutable std::mutex setMutex_;
  RequestSet idle_;
  std::deque<RequestRef> queue_;
  RequestSet running_;
  RequestSet waiting_;
  std::shared_ptr<Strand> strand_;
  std::shared_ptr<CurlMultiShared> multi_;
  mutable std::mutex parameterMutex_;
  HttpClientParameters parameters_;
  ChangeSignal changed_;
  const oxhelper::DeadlineTimerFactory timers_;
};

}  // namespace oxhttp
