/*
 * Schedules a client's requests by moving weak references to them between four places: created,
 * queued, running and waiting for a retry. EnqueueRequest and RetryRequest both end in
 * StartOrQueue, which starts a request or queues it when the limit is reached; RequestDone frees
 * the slot and starts the oldest queued request still alive. These steps use the last three places
 * without a lock, so they must run on the strand. The created requests and the parameters are also
 * reached from other threads and have a mutex each.
 */
#include "http/HttpClientImpl.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "http/CurlMultiShared.h"
#include "http/HttpLogLine.h"
#include "http/HttpRequestImpl.h"
#include "http/HttpRequestState.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxhttp {
namespace {

// Weak pointers have no equality operator. Comparing owners also works once the request has
// expired, when lock() could no longer tell two references apart.
bool SameRequest(const HttpClientImpl::RequestRef& left, const HttpClientImpl::RequestRef& right) {
  return !left.owner_before(right) && !right.owner_before(left);
}

}  // namespace

std::shared_ptr<HttpClientImpl> HttpClientImpl::Create(boost::asio::io_context& io,
                                                       const HttpClientParameters& parameters,
                                                       const oxhelper::DeadlineTimerFactory& timers) {
  std::unique_ptr<HttpClientImpl> object(new HttpClientImpl(io, parameters, timers));
  // The deleter needs its own reference to the strand, because the client that holds the other one
  // is destroyed inside a handler running on it.
  std::shared_ptr<Strand> strand = object->strand_;
  std::shared_ptr<HttpClientImpl> shared(object.release(), [strand](HttpClientImpl* last) {
    // Run on the strand, the handler cancels what is left and deletes the
    // client there; destroyed unrun (the service is going away) it deletes it then.
    std::unique_ptr<HttpClientImpl> owner(last);
    boost::asio::post(*strand, [owner = std::move(owner)]() mutable {
      owner->InternalCancelAllRequests();
      owner.reset();
    });
  });
  // Weak, since a shared pointer to itself would keep the client alive for ever.
  shared->weakSelf_ = shared;
  return shared;
}

HttpClientImpl::HttpClientImpl(boost::asio::io_context& io, const HttpClientParameters& parameters,
                               const oxhelper::DeadlineTimerFactory& timers)
    : strand_(std::make_shared<Strand>(boost::asio::make_strand(io))), parameters_(parameters), timers_(timers) {}

HttpClientImpl::~HttpClientImpl() = default;

std::shared_ptr<HttpRequestImpl> HttpClientImpl::CreateRequest(std::optional<HttpRequestParameters> parameters) {
  std::shared_ptr<HttpRequestImpl> request =
      HttpRequestImpl::Create(weakSelf_.lock(), strand_, std::move(parameters), timers_);
  std::lock_guard lock(setMutex_);
  idle_.insert(request);
  return request;
}

HttpClientParameters HttpClientImpl::GetParameters() const {
  std::lock_guard lock(parameterMutex_);
  return parameters_;
}

void HttpClientImpl::SetProxy(std::optional<oxhelper::ProxyOptions> proxy) {
  std::lock_guard lock(parameterMutex_);
  parameters_.proxy = std::move(proxy);
}

void HttpClientImpl::CancelAllRequests() {
  // The captured pointer keeps the client alive until the handler has run, even if the caller
  // drops its handle right after this call.
  boost::asio::post(*strand_, [self = weakSelf_.lock()]() { self->InternalCancelAllRequests(); });
}

void HttpClientImpl::ResumeRequestBodies() {
  boost::asio::post(*strand_, [self = weakSelf_.lock()]() {
    // A copy: an upload resumed may end its request (and start the next) inside.
    const std::vector<RequestRef> running(self->running_.begin(), self->running_.end());
    for (const RequestRef& ref : running) {
      if (std::shared_ptr<HttpRequestImpl> request = ref.lock()) {
        if (request->HasTransfer()) request->ResumeRequestBody();
      }
    }
  });
}

// The lock ends before StartOrQueue, which may call observers and start the request; either could
// come back to CreateRequest, which takes the same mutex.
void HttpClientImpl::EnqueueRequest(const RequestRef& request) {
  {
    std::lock_guard lock(setMutex_);
    idle_.erase(request);
  }
  StartOrQueue(request);
}

void HttpClientImpl::StartOrQueue(const RequestRef& request) {
  std::int32_t limit = 0;
  {
    std::lock_guard lock(parameterMutex_);
    limit = parameters_.maxRunningRequests;
  }
  // A limit of 0 or less never queues. With a limit of 2 and two requests running, a third goes to
  // the back of the queue.
  if (limit > 0 && running_.size() >= static_cast<std::size_t>(limit)) {
    queue_.push_back(request);
    changed_(HttpClientChange::RequestQueued);
    return;
  }
  // Takes the slot before starting, so that a request ending inside InternalStart is already found
  // in running_ by RequestDone.
  running_.insert(request);
  if (std::shared_ptr<HttpRequestImpl> started = request.lock()) started->InternalStart();
}

// Removes the request from whichever place holds it. Only leaving running_ frees a slot: with a
// limit of 2, the erase leaves one running and the next live request from the queue makes it two
// again. Expired entries are passed over, each still signalling RequestDequeued, until one starts
// or the queue is empty.
void HttpClientImpl::RequestDone(const RequestRef& request) {
  if (running_.erase(request) != 0) {
    while (!queue_.empty()) {
      const RequestRef next = queue_.front();
      queue_.pop_front();
      changed_(HttpClientChange::RequestDequeued);
      if (std::shared_ptr<HttpRequestImpl> started = next.lock()) {
        running_.insert(next);
        started->InternalStart();
        return;
      }
      // Gone already: its pending deletion finds it here.
      std::lock_guard lock(setMutex_);
      idle_.insert(next);
    }
    return;
  }
  if (waiting_.erase(request) != 0) return;
  const auto end = std::remove_if(queue_.begin(), queue_.end(),
                                  [&](const RequestRef& queued) { return SameRequest(queued, request); });
  if (end != queue_.end()) {
    queue_.erase(end, queue_.end());
    return;
  }
  std::lock_guard lock(setMutex_);
  idle_.erase(request);
}

void HttpClientImpl::RequestWaitsForRetry(const RequestRef& request) {
  // Gives up the slot for the length of the retry wait, so a queued request can run meanwhile;
  // RetryRequest then has to compete for a slot again and may be queued behind others.
  RequestDone(request);
  waiting_.insert(request);
}

void HttpClientImpl::RetryRequest(const RequestRef& request) {
  waiting_.erase(request);
  StartOrQueue(request);
}

std::shared_ptr<CurlMultiShared> HttpClientImpl::GetMulti() {
  // Made on first use and then kept. After a failure multi_ stays empty, so the caller gets null
  // and the next call tries again.
  if (multi_) return multi_;
  try {
    // The library's timer only tells when to ask the library, which measures
    // its own time-outs: it runs on the steady clock, whatever clock a test
    // moves by hand.
    multi_ = CurlMultiShared::Create(strand_, oxhelper::AsioDeadlineTimerFactory());
  } catch (const std::exception& failure) {
    oxhelper::LogException(L"HttpClientImpl::GetMulti()", failure);
  }
  return multi_;
}

void HttpClientImpl::InternalCancelAllRequests() {
  RequestSet idle;
  {
    std::lock_guard lock(setMutex_);
    // Copied under the lock and cancelled without it, because a request that ends comes back to
    // RequestDone, which may take setMutex_ itself.
    idle = idle_;
  }
  if (!queue_.empty()) {
    logline::At(logline::kWarning, [&] {
      return boost::wformat(L"HttpClientImpl::InternalCancelAllRequests(): Discarding %1% queued requests!") %
             queue_.size();
    });
  }
  // Queued requests are left out, having been reported above: 3 created, 2 running and 1 waiting
  // for a retry give 6.
  const std::size_t pending = idle.size() + running_.size() + waiting_.size();
  if (pending != 0) {
    logline::At(logline::kWarning, [&] {
      return boost::wformat(L"HttpClientImpl::InternalCancelAllRequests(): Discarding %1% pending requests!") %
             pending;
    });
  }
  // Copies, since every end changes the sets; queued requests end before the
  // running ones, so that no running one's end starts a queued one.
  const auto cancel = [](const auto& requests) {
    for (const RequestRef& ref : requests) {
      if (std::shared_ptr<HttpRequestImpl> request = ref.lock()) {
        request->InternalFinish(HttpRequestState::Cancelled, std::wstring());
      }
    }
  };
  cancel(idle);
  cancel(RequestSet(waiting_));
  cancel(std::deque<RequestRef>(queue_));
  cancel(RequestSet(running_));
  {
    // Only what was seen: a request made meanwhile on another thread stays.
    std::lock_guard lock(setMutex_);
    for (const RequestRef& ref : idle) idle_.erase(ref);
  }
  // Expired references got no InternalFinish above, so their entries are dropped here.
  queue_.clear();
  running_.clear();
  waiting_.clear();
}

}  // namespace oxhttp
