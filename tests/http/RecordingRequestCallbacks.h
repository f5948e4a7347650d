#pragma once
// The caller's side of an HTTP request for tests of HttpRequest and
// HttpClient: callbacks that record, in order, what the request tells
// ("headers", "body", "finished"), with each end's counts, retry offer and
// message and the request's state, response code and a chosen field as seen
// from inside `finished`; they ask for another attempt as the test says, and
// run a test's step inside `finished`. Waits end at the event they wait for
// (a bound only guards against a hang).

#include "http/HttpRequest.h"
#include "http/HttpRequestCallbacks.h"
#include "http/HttpRequestState.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace oxtest {

class RecordingRequestCallbacks {
 public:
  struct End {
    std::uint64_t downloaded = 0;
    std::uint64_t uploaded = 0;
    bool mayRetry = false;
    std::wstring message;
    // As the request showed them inside `finished` (when the test named it).
    std::optional<oxhttp::HttpRequestState> state;
    std::optional<std::int32_t> responseCode;
    std::vector<std::string> field;
  };

  RecordingRequestCallbacks() : shared_(std::make_shared<Shared>()) {}

  // The request whose state, code and field `finished` records. The handle
  // is kept until Forget (it keeps the request alive).
  void Observe(const oxhttp::HttpRequest& request, std::string field = {}) {
    std::lock_guard lock(shared_->mutex);
    shared_->request = request;
    shared_->field = std::move(field);
  }
  void Forget() {
    oxhttp::HttpRequest dropped;
    std::lock_guard lock(shared_->mutex);
    std::swap(dropped, shared_->request);
  }
  // The answer `finished` gives to the retry question, attempt by attempt
  // (false once the list is spent).
  void AnswerRetry(std::vector<bool> answers) {
    std::lock_guard lock(shared_->mutex);
    shared_->retryAnswers = std::move(answers);
  }
  // Runs once, inside the next `finished`, after the end was recorded.
  void OnFinished(std::function<void()> step) {
    std::lock_guard lock(shared_->mutex);
    shared_->onFinished = std::move(step);
  }

  oxhttp::HttpRequest::Callbacks Callbacks() const {
    oxhttp::HttpRequest::Callbacks callbacks;
    const std::shared_ptr<Shared> shared = shared_;
    callbacks.bodyChunk = [shared](const std::uint8_t* data, std::size_t length) {
      shared->Update([&] {
        shared->events.push_back("body");
        shared->body.append(reinterpret_cast<const char*>(data), length);
      });
    };
    callbacks.headersReceived = [shared] { shared->Update([&] { shared->events.push_back("headers"); }); };
    callbacks.finished = [shared](std::uint64_t downloaded, std::uint64_t uploaded, bool mayRetry, bool& retry,
                                  const std::wstring& message) {
      End end{downloaded, uploaded, mayRetry, message, std::nullopt, std::nullopt, {}};
      oxhttp::HttpRequest request;
      std::string field;
      std::function<void()> step;
      {
        std::lock_guard lock(shared->mutex);
        request = shared->request;
        field = shared->field;
        step = std::exchange(shared->onFinished, nullptr);
        const std::size_t attempt = shared->ends.size();
        retry = attempt < shared->retryAnswers.size() && shared->retryAnswers[attempt];
      }
      if (request) {
        end.state = request.GetState();
        end.responseCode = request.GetResponseCode();
        if (!field.empty()) end.field = request.GetResponseHeader(field);
      }
      shared->Update([&] {
        shared->events.push_back("finished");
        shared->ends.push_back(end);
      });
      if (step) step();
      shared->Update([&] { shared->events.push_back("returned"); });
    };
    return callbacks;
  }

  // Waits until `finished` has returned `count` times.
  bool WaitForEnds(std::size_t count, std::chrono::seconds bound = std::chrono::seconds(60)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, bound, [&] {
      std::size_t returned = 0;
      for (const std::string& event : shared_->events) returned += event == "returned" ? 1 : 0;
      return returned >= count;
    });
  }
  bool WaitForEvent(const std::string& event, std::chrono::seconds bound = std::chrono::seconds(60)) const {
    std::unique_lock lock(shared_->mutex);
    return shared_->changed.wait_for(lock, bound, [&] {
      for (const std::string& seen : shared_->events) {
        if (seen == event) return true;
      }
      return false;
    });
  }

  std::vector<End> Ends() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ends;
  }
  std::vector<std::string> Events() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->events;
  }
  std::string Body() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->body;
  }

 private:
  // Shared with the functions, which the request may keep after the recorder went.
  struct Shared {
    template <class Change>
    void Update(Change change) {
      {
        std::lock_guard lock(mutex);
        change();
      }
      changed.notify_all();
    }

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    std::vector<End> ends;
    std::string body;
    oxhttp::HttpRequest request;
    std::string field;
    std::vector<bool> retryAnswers;
    std::function<void()> onFinished;
  };

  std::shared_ptr<Shared> shared_;
};

}  // namespace oxtest
