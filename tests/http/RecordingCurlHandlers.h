#pragma once
// The transfer's side of a request for tests of CurlEasy and CurlMultiShared:
// a handler that records what the transfer reports (finish codes, header
// lines, body bytes) and feeds a streamed request body that the test adds
// piece by piece (reading pauses while it has none, until more is added and
// the transfer resumed) or a generated one; and CurlTransfer, which runs one
// attempt on a loop's strand and collects its results.

#include "http/CurlEasy.h"
#include "http/CurlEasyHandlersInterface.h"
#include "http/CurlMultiShared.h"
#include "http/HttpClientParameters.h"
#include "http/HttpRequestDescription.h"
#include "http/HttpRequestParameters.h"
#include "tests/http/CurlTestLoop.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest {

class RecordingCurlHandlers : public oxhttp::CurlEasyHandlersInterface {
 public:
  // Body bytes beyond this many are counted, not kept.
  explicit RecordingCurlHandlers(std::size_t keepBody = 16 * 1024 * 1024) : keepBody_(keepBody) {}

  void CurlFinished(std::int32_t code) override {
    Update([&] { codes_.push_back(code); });
  }
  void CurlWriteCallback(const char* data, std::size_t length) override {
    Update([&] {
      received_ += length;
      if (body_.size() < keepBody_) body_.append(data, std::min(length, keepBody_ - body_.size()));
    });
  }
  std::size_t CurlHeaderCallback(const char* data, std::size_t length) override {
    Update([&] { headerLines_.emplace_back(data, length); });
    return length;
  }
  std::size_t CurlReadCallback(char* buffer, std::size_t size) override {
    std::lock_guard lock(mutex_);
    if (generated_ > 0 || generatedEnd_) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(size, generated_));
      std::memset(buffer, 'u', take);
      generated_ -= take;
      if (take == 0) generatedEnd_ = false;
      return take;
    }
    if (readOffset_ < upload_.size()) {
      const std::size_t take = std::min(size, upload_.size() - readOffset_);
      std::memcpy(buffer, upload_.data() + readOffset_, take);
      readOffset_ += take;
      return take;
    }
    if (uploadEnded_) return 0;
    ++pauses_;
    changed_.notify_all();
    return CURL_READFUNC_PAUSE;
  }
  bool CurlRewindCallback() override {
    std::lock_guard lock(mutex_);
    ++rewinds_;
    if (rewindAnswer_) readOffset_ = 0;
    return rewindAnswer_;
  }

  // The streamed body: more bytes, its end, the answer to a rewind.
  void AddBody(const std::string& bytes) {
    Update([&] { upload_ += bytes; });
  }
  void EndBody() {
    Update([&] { uploadEnded_ = true; });
  }
  void SetRewindAnswer(bool answer) {
    Update([&] { rewindAnswer_ = answer; });
  }
  // A streamed body of `length` bytes of 'u' instead.
  void SetGeneratedBody(std::uint64_t length) {
    Update([&] {
      generated_ = length;
      generatedEnd_ = true;
    });
  }

  // Waits until the transfer ended (a bound guards against a hang); the code.
  std::optional<std::int32_t> WaitFinished(std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return !codes_.empty(); })) return std::nullopt;
    return codes_.front();
  }
  bool WaitForPauses(int count, std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return pauses_ >= count; });
  }
  bool WaitForReceived(std::uint64_t bytes, std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return received_ >= bytes; });
  }

  std::vector<std::int32_t> FinishCodes() const {
    std::lock_guard lock(mutex_);
    return codes_;
  }
  std::string Body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }
  std::uint64_t Received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::string> HeaderLines() const {
    std::lock_guard lock(mutex_);
    return headerLines_;
  }
  int Rewinds() const {
    std::lock_guard lock(mutex_);
    return rewinds_;
  }

 private:
  template <class Change>
  void Update(Change change) {
    {
      std::lock_guard lock(mutex_);
      change();
    }
    changed_.notify_all();
  }

  const std::size_t keepBody_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::int32_t> codes_;
  std::string body_;
  std::uint64_t received_ = 0;
  std::vector<std::string> headerLines_;
  std::string upload_;
  std::size_t readOffset_ = 0;
  bool uploadEnded_ = false;
  bool rewindAnswer_ = true;
  int rewinds_ = 0;
  int pauses_ = 0;
  std::uint64_t generated_ = 0;
  bool generatedEnd_ = false;
};

// One attempt: a CurlEasy made, set up, read and destroyed on the loop's strand.
class CurlTransfer {
 public:
  struct Result {
    std::optional<std::int32_t> code;  // none: the transfer did not end in time
    std::optional<std::int32_t> responseCode;
    std::optional<std::uint64_t> downloaded;
    std::optional<std::uint64_t> uploaded;
    std::string errorText;
  };

  CurlTransfer(CurlTestLoop& loop, std::shared_ptr<oxhttp::CurlMultiShared> multi,
               std::size_t keepBody = 16 * 1024 * 1024)
      : loop_(loop), multi_(std::move(multi)), handlers_(keepBody) {}
  ~CurlTransfer() { Destroy(); }
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  // Makes the easy handle and sets it up; Setup's answer.
  bool Start(const oxhttp::HttpClientParameters& client, const oxhttp::HttpRequestParameters& request,
             oxhttp::HttpRequestDescription description) {
    description_ = std::make_unique<oxhttp::HttpRequestDescription>(std::move(description));
    return loop_.OnStrand([&] {
      easy_ = std::make_unique<oxhttp::CurlEasy>(&handlers_, multi_);
      return easy_->Setup(client, request, *description_);
    });
  }
  bool Start(const oxhttp::HttpClientParameters& client, oxhttp::HttpRequestDescription description) {
    return Start(client, client.request, std::move(description));
  }

  // Waits for the end and reads the attempt's results (the handle is kept).
  Result Wait() {
    Result result;
    result.code = handlers_.WaitFinished();
    loop_.OnStrand([&] {
      if (!easy_) return;
      result.responseCode = easy_->GetResponseCode();
      result.downloaded = easy_->GetDownloadSize();
      result.uploaded = easy_->GetUploadSize();
      result.errorText = easy_->GetErrorText();
    });
    return result;
  }

  // Continues a paused upload.
  void Resume() {
    loop_.OnStrand([&] {
      if (easy_) easy_->ResumeRequestBody();
    });
  }

  // Destroys the easy handle on the strand (its handle goes back to the pool).
  void Destroy() {
    if (!easy_) return;
    loop_.OnStrand([&] { easy_.reset(); });
  }

  RecordingCurlHandlers& Handlers() { return handlers_; }
  oxhttp::CurlEasy* Easy() { return easy_.get(); }

 private:
  CurlTestLoop& loop_;
  std::shared_ptr<oxhttp::CurlMultiShared> multi_;
  RecordingCurlHandlers handlers_;
  std::unique_ptr<oxhttp::HttpRequestDescription> description_;
  std::unique_ptr<oxhttp::CurlEasy> easy_;
};

}  // namespace oxtest
