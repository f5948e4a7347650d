#pragma once
// One request of an HTTP client behind its HttpRequest handles. Each attempt
// runs on a new CurlEasy attached to the client's multi handle; the request
// collects the response's header fields, hands the body to the caller's
// function piece by piece, feeds a streamed request body from the caller's
// read function, and reports the end of every attempt through the caller's
// `finished`, which may ask for another attempt under the retry rule.
//
// Threads: every internal operation runs on the client's strand; the handle's
// operations post onto it (never run inline) and return at once. The caller's
// functions run on the strand, with no lock of the client or the request
// held. The state and the response code are atomic, the response fields
// guarded by a lock of their own, so that they can be read from any thread.
//
// The owner of the last shared reference, on any thread, only posts the
// request's deletion onto the strand, which first cancels an unfinished
// request. The client holds requests weakly; a request holds its client
// until it has ended for good.

#include "core/runtime/DeadlineTimer.h"
#include "http/CurlEasyHandlersInterface.h"
#include "http/HttpHeaders.h"
#include "http/HttpRequestImplParameters.h"
#include "http/HttpRequestParameters.h"
#include "http/HttpRequestState.h"
#include "http/ICurlEasyInfo.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace oxhttp {

class CurlEasy;
class HttpClientImpl;

class HttpRequestImpl final : public CurlEasyHandlersInterface {
 public:
  using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

  // A response header block may hold at most so many fields and so many
  // bytes of names and values; the count restarts at each status line.
  static constexpr std::size_t kMaxResponseFields = 256;
  static constexpr std::size_t kMaxResponseFieldBytes = 64 * 1024;

  // Made by the client (HttpClientImpl::CreateRequest), on the caller's
  // thread; owned through a shared pointer whose deleter posts Delete onto
  // the strand. The retry timer comes from `timers` (the seam's default when
  // empty).
  static std::shared_ptr<HttpRequestImpl> Create(std::shared_ptr<HttpClientImpl> client,
                                                 std::shared_ptr<Strand> strand,
                                                 std::optional<HttpRequestParameters> override,
                                                 const oxhelper::DeadlineTimerFactory& timers);
  ~HttpRequestImpl() override;
  HttpRequestImpl(const HttpRequestImpl&) = delete;
  HttpRequestImpl& operator=(const HttpRequestImpl&) = delete;

  // Any thread. Posts Enqueue with the start record built on the caller's
  // thread; every outcome, a refused start included, comes through `finished`.
  void Start(std::unique_ptr<HttpRequestImplParameters> start);
  // Any thread: posts the end of the request as Cancelled.
  void Cancel();
  HttpRequestState GetState() const { return state_.load(); }
  // The status of the last complete header block of the current attempt; 0
  // before it, and 0 again while the request waits for another attempt.
  std::int32_t GetResponseCode() const { return responseCode_.load(); }
  // The values of every response field of that name (any letter case) so far.
  std::vector<std::string> GetResponseHeader(std::string_view name) const;

  // On the strand, called by the client: the request may run now.
  void InternalStart();
  // On the strand: the single place where an attempt or the request ends;
  // nothing once the state is terminal.
  void InternalFinish(HttpRequestState newState, const std::wstring& message);
  // On the strand: continues an upload that the read function paused.
  void ResumeRequestBody();
  bool HasTransfer() const { return easy_ != nullptr; }

  // The transfer's callbacks, on the strand.
  void CurlFinished(std::int32_t code) override;
  void CurlWriteCallback(const char* data, std::size_t length) override;
  std::size_t CurlHeaderCallback(const char* data, std::size_t length) override;
  std::size_t CurlReadCallback(char* buffer, std::size_t size) override;
  bool CurlRewindCallback() override;

  // For tests and the fuzz target, on the strand of a request in Running:
  // the attempt's results come from `attempt` from now on, and the transfer
  // that InternalStart set up is abandoned (no callback of it comes).
  void UseAttemptForTesting(std::unique_ptr<ICurlEasyInfo> attempt);

 private:
  HttpRequestImpl(std::shared_ptr<HttpClientImpl> client, std::shared_ptr<Strand> strand,
                  std::optional<HttpRequestParameters> override, const oxhelper::DeadlineTimerFactory& timers);

  void Enqueue(std::unique_ptr<HttpRequestImplParameters> start);
  void DeliverHeaders();
  // The response fields, the block's counts and the flags of an attempt, cleared.
  void ResetResponse();
  void OnRetryTimer(std::uint64_t generation);
  // Run by the deleter's posted handler before the object goes.
  void Delete();

  std::weak_ptr<HttpRequestImpl> weakSelf_;
  std::unique_ptr<HttpRequestImplParameters> start_;
  std::atomic<std::int32_t> responseCode_{0};
  std::atomic<HttpRequestState> state_{HttpRequestState::Inactive};
  mutable std::mutex headerMutex_;
  HttpHeaders responseHeaders_;
  // The fields of the current header block and their bytes (strand only).
  std::size_t blockFields_ = 0;
  std::size_t blockFieldBytes_ = 0;
  bool headersComplete_ = false;
  bool headersDelivered_ = false;
  // The running attempt: its results are read through `attempt_`; `easy_` is
  // the same object when it is a transfer (none for a test's stand-in). Shared
  // so that a call into the transfer keeps it while the attempt ends inside.
  std::shared_ptr<ICurlEasyInfo> attempt_;
  CurlEasy* easy_ = nullptr;
  std::shared_ptr<Strand> strand_;
  std::shared_ptr<HttpClientImpl> client_;
  const std::optional<HttpRequestParameters> override_;
  std::unique_ptr<oxhelper::IDeadlineTimer> retryTimer_;
  // Tells the pending retry wait from an earlier one.
  std::uint64_t retryGeneration_ = 0;
  // The request's creation on the monotonic clock (milliseconds): its age
  // decides on further attempts, whatever the wall clock does.
  const std::uint64_t createdAtMs_;
};

}  // namespace oxhttp
