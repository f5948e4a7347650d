#include "http/HttpRequestImpl.h"

#include "core/runtime/StringConversion.h"
#include "core/runtime/TimeUtils.h"
#include "http/CurlEasy.h"
#include "http/HttpClientImpl.h"
#include "http/HttpLogLine.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace oxhttp {
namespace {

// White space of the classic locale; bytes from 0x80 are none.
bool IsClassicSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsClassicSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsClassicSpace(text.back())) text.remove_suffix(1);
  return text;
}

// A header line as a log line shows it: without its line end.
std::wstring LineText(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return oxhelper::StringToWString(line);
}

// A retry delay the caller's parameters give; one that is no length of time
// (not-a-date-time, negative) is the record's default, so that every retry
// has its pause.
boost::posix_time::time_duration RetryDelay(const boost::posix_time::time_duration& delay,
                                            const boost::posix_time::time_duration& fallback) {
  if (delay.is_not_a_date_time() || delay.is_negative()) return fallback;
  return delay;
}

}  // namespace

std::shared_ptr<HttpRequestImpl> HttpRequestImpl::Create(std::shared_ptr<HttpClientImpl> client,
                                                         std::shared_ptr<Strand> strand,
                                                         std::optional<HttpRequestParameters> override,
                                                         const oxhelper::DeadlineTimerFactory& timers) {
  std::unique_ptr<HttpRequestImpl> object(
      new HttpRequestImpl(std::move(client), strand, std::move(override), timers));
  std::shared_ptr<HttpRequestImpl> shared(object.release(), [strand](HttpRequestImpl* last) {
    // The handler owns the object: run on the strand it cancels an unfinished
    // request and deletes it there; destroyed unrun (the service is going
    // away) it deletes it then.
    std::unique_ptr<HttpRequestImpl> owner(last);
    boost::asio::post(*strand, [owner = std::move(owner)]() mutable {
      owner->Delete();
      owner.reset();
    });
  });
  shared->weakSelf_ = shared;
  return shared;
}

HttpRequestImpl::HttpRequestImpl(std::shared_ptr<HttpClientImpl> client, std::shared_ptr<Strand> strand,
                                 std::optional<HttpRequestParameters> override,
                                 const oxhelper::DeadlineTimerFactory& timers)
    : strand_(std::move(strand)),
      client_(std::move(client)),
      override_(std::move(override)),
      retryTimer_(oxhelper::MakeDeadlineTimer(strand_->get_inner_executor().context(), timers)),
      createdAtMs_(oxhelper::GetTickCountMs()) {}

HttpRequestImpl::~HttpRequestImpl() {
  if (easy_ != nullptr) easy_->DetachHandlers();
}

void HttpRequestImpl::Start(std::unique_ptr<HttpRequestImplParameters> start) {
  boost::asio::post(*strand_, [self = weakSelf_.lock(), start = std::move(start)]() mutable {
    self->Enqueue(std::move(start));
  });
}

void HttpRequestImpl::Cancel() {
  boost::asio::post(*strand_,
                    [self = weakSelf_.lock()]() { self->InternalFinish(HttpRequestState::Cancelled, std::wstring()); });
}

std::vector<std::string> HttpRequestImpl::GetResponseHeader(std::string_view name) const {
  std::lock_guard lock(headerMutex_);
  return responseHeaders_.values(name);
}

void HttpRequestImpl::Enqueue(std::unique_ptr<HttpRequestImplParameters> start) {
  const HttpRequestState state = state_.load();
  if (state != HttpRequestState::Inactive || !client_) {
    logline::At(logline::kError, [&] {
      return boost::wformat(
                 L"HttpRequestImpl::Enqueue: request was already cancelled (or started more than once), status = %1%") %
             HttpRequestStateName(state);
    });
    // Only the refused start hears of it; the request is not touched.
    if (start->finished) {
      bool retry = false;
      start->finished(0, 0, false, retry, std::wstring());
    }
    return;
  }
  start_ = std::move(start);
  state_.store(HttpRequestState::Enqueued);
  client_->EnqueueRequest(weakSelf_);
}

void HttpRequestImpl::InternalStart() {
  state_.store(HttpRequestState::Running);
  const HttpClientParameters parameters = client_->GetParameters();
  // A new transfer for every attempt; the previous one goes first.
  if (easy_ != nullptr) easy_->DetachHandlers();
  easy_ = nullptr;
  attempt_.reset();
  auto easy = std::make_shared<CurlEasy>(this, client_->GetMulti());
  easy_ = easy.get();
  attempt_ = std::move(easy);
  const HttpRequestParameters& requestParameters = override_ ? *override_ : parameters.request;
  if (!easy_->Setup(parameters, requestParameters, start_->description)) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"HttpRequestImpl::InternalStart: CurlEasy::Setup failed: %1%") %
             logline::Text(easy_->GetErrorText());
    });
    InternalFinish(HttpRequestState::HardFailed, std::wstring());
  }
}

void HttpRequestImpl::CurlFinished(std::int32_t code) {
  if (code != CURLE_OK) {
    const std::wstring message = logline::Text(easy_ != nullptr ? easy_->GetErrorText() : "");
    logline::At(logline::kError, [&] {
      return boost::wformat(L"HttpRequestImpl::CurlFinished(): curl request failed: %1% (%2%), %3%") %
             logline::Text(curl_easy_strerror(static_cast<CURLcode>(code))) % code % message;
    });
    InternalFinish(HttpRequestState::Failed, message);
  } else {
    InternalFinish(HttpRequestState::Finished, std::wstring());
  }
}

void HttpRequestImpl::CurlWriteCallback(const char* data, std::size_t length) {
  DeliverHeaders();
  if (start_ && start_->bodyChunk) start_->bodyChunk(reinterpret_cast<const std::uint8_t*>(data), length);
}

void HttpRequestImpl::DeliverHeaders() {
  if (headersDelivered_ || !headersComplete_) return;
  headersDelivered_ = true;
  if (start_ && start_->headersReceived) start_->headersReceived();
}

std::size_t HttpRequestImpl::CurlHeaderCallback(const char* data, std::size_t length) {
  if (data == nullptr || length == 0) return 0;
  const std::string_view line(data, length);
  if (line.front() == '\r' || line.front() == '\n') {
    // The end of a header block: its status is the transfer's response code.
    const std::optional<std::int32_t> code = attempt_ ? attempt_->GetResponseCode() : std::nullopt;
    if (!code) return 0;
    headersComplete_ = true;
    responseCode_.store(*code);
    return length;
  }
  // Lines after the delivered block (trailers) are dropped.
  if (headersDelivered_) return length;
  if (IsClassicSpace(line.front())) {
    logline::At(logline::kError, [&] {
      return boost::wformat(L"HttpRequestImpl::CurlHeaderCallback(): header folding not supported in header line: '%s'") %
             LineText(line);
    });
    return 0;
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ':') {
      std::string_view name = line.substr(0, i);
      std::string_view value = Trimmed(line.substr(i + 1));
      // A server (or anything on the way) may send fields without end: the
      // block is refused past its bounds instead of growing.
      if (blockFields_ + 1 > kMaxResponseFields ||
          blockFieldBytes_ + name.size() + value.size() > kMaxResponseFieldBytes) {
        logline::At(logline::kError, L"HttpRequestImpl::CurlHeaderCallback(): response header block too large");
        return 0;
      }
      ++blockFields_;
      blockFieldBytes_ += name.size() + value.size();
      std::lock_guard lock(headerMutex_);
      responseHeaders_.add(std::string(name), std::string(value));
      return length;
    }
    if (IsClassicSpace(line[i])) {
      // A status line: only the fields of the final response remain (after
      // an interim 100 or a followed redirect).
      {
        std::lock_guard lock(headerMutex_);
        responseHeaders_.clear();
      }
      headersComplete_ = false;
      blockFields_ = 0;
      blockFieldBytes_ = 0;
      return length;
    }
  }
  logline::At(logline::kError, [&] {
    return boost::wformat(L"HttpRequestImpl::CurlHeaderCallback(): invalid header line: '%s'") % LineText(line);
  });
  return 0;
}

std::size_t HttpRequestImpl::CurlReadCallback(char* buffer, std::size_t size) {
  if (!start_ || !start_->read) return CURL_READFUNC_ABORT;
  return start_->read(boost::asio::buffer(buffer, size)).ToCurlReadCode();
}

bool HttpRequestImpl::CurlRewindCallback() {
  if (!start_ || !start_->rewind) {
    logline::At(logline::kError, L"HttpRequestImpl::CurlRewindCallback(): can't rewind without rewind callback");
    return false;
  }
  if (start_->rewind()) return true;
  logline::At(logline::kError, L"HttpRequestImpl::CurlRewindCallback(): rewind failed");
  return false;
}

void HttpRequestImpl::ResumeRequestBody() {
  if (easy_ == nullptr) return;
  // The upload may end inside (and the attempt with it): the transfer stays
  // until the call has returned.
  const std::shared_ptr<ICurlEasyInfo> keep = attempt_;
  easy_->ResumeRequestBody();
}

void HttpRequestImpl::ResetResponse() {
  {
    std::lock_guard lock(headerMutex_);
    responseHeaders_.clear();
  }
  blockFields_ = 0;
  blockFieldBytes_ = 0;
  headersComplete_ = false;
  headersDelivered_ = false;
  responseCode_.store(0);
}

void HttpRequestImpl::InternalFinish(HttpRequestState newState, const std::wstring& message) {
  if (IsTerminalState(state_.load())) return;
  // No later callback of the transfer reaches this request.
  if (easy_ != nullptr) easy_->DetachHandlers();
  state_.store(newState);
  if (!start_) {
    // Never started: bookkeeping only, nobody to tell.
    if (client_) client_->RequestDone(weakSelf_);
    client_.reset();
    return;
  }
  std::uint64_t downloaded = 0;
  std::uint64_t uploaded = 0;
  if (attempt_) {
    if (start_->finished) {
      downloaded = attempt_->GetDownloadSize().value_or(0);
      uploaded = attempt_->GetUploadSize().value_or(0);
    }
    easy_ = nullptr;
    attempt_.reset();
  }
  if (newState == HttpRequestState::Finished) DeliverHeaders();
  retryTimer_->Cancel();
  ++retryGeneration_;

  const HttpRequestParameters parameters = override_ ? *override_ : client_->GetParameters().request;
  bool mayRetry = false;
  bool slow = false;
  if (newState == HttpRequestState::Finished || newState == HttpRequestState::Failed) {
    // The age on the monotonic clock: a wall clock set back or forward
    // neither prolongs nor ends the retries.
    const auto age =
        boost::posix_time::milliseconds(static_cast<std::int64_t>(oxhelper::GetTickCountMs() - createdAtMs_));
    mayRetry = !parameters.retryWindow.is_not_a_date_time() && age < parameters.retryWindow;
    slow = !(age < parameters.fastRetryPeriod);
  }
  bool retry = false;
  if (start_->finished) start_->finished(downloaded, uploaded, mayRetry, retry, message);

  if (retry && mayRetry) {
    ResetResponse();
    state_.store(HttpRequestState::WaitForRetry);
    client_->RequestWaitsForRetry(weakSelf_);
    const HttpRequestParameters defaults;
    const boost::posix_time::time_duration delay = slow ? RetryDelay(parameters.slowRetryDelay, defaults.slowRetryDelay)
                                                        : RetryDelay(parameters.retryDelay, defaults.retryDelay);
    // The pending wait keeps the request alive until it fires or is cancelled.
    const std::uint64_t generation = retryGeneration_;
    oxhelper::AsyncWaitOn(*retryTimer_, delay, *strand_,
                          [self = weakSelf_.lock(), generation](const boost::system::error_code& error) {
                            if (!self || error == boost::asio::error::operation_aborted) return;
                            self->OnRetryTimer(generation);
                          });
    return;
  }
  client_->RequestDone(weakSelf_);
  client_.reset();
  // The caller's functions and what they hold go now.
  start_.reset();
}

void HttpRequestImpl::OnRetryTimer(std::uint64_t generation) {
  // A wait cancelled after it had expired still completes without error.
  if (generation != retryGeneration_ || state_.load() != HttpRequestState::WaitForRetry || !client_) return;
  client_->RetryRequest(weakSelf_);
}

void HttpRequestImpl::Delete() {
  const HttpRequestState state = state_.load();
  if (state != HttpRequestState::Inactive) {
    if (!IsTerminalState(state)) {
      logline::At(logline::kError, L"HttpRequestImpl::Delete: request wasn't finished yet, cancelling");
      InternalFinish(HttpRequestState::Cancelled, std::wstring());
    }
  } else if (client_) {
    client_->RequestDone(weakSelf_);
  }
}

void HttpRequestImpl::UseAttemptForTesting(std::unique_ptr<ICurlEasyInfo> attempt) {
  if (easy_ != nullptr) easy_->DetachHandlers();
  easy_ = nullptr;
  attempt_ = std::move(attempt);
}

}  // namespace oxhttp
