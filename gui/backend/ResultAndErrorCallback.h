#pragma once
// An answer's two ends, carried together on the heap: the result function
// (the value) and the error function (an error record). Either may be empty;
// an empty one does nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace oxguibackend {

struct ErrorRecord {
  std::int32_t code = 0;
  std::wstring text;
  std::int32_t detail = 0;
};

template <class Result>
class ResultAndErrorCallback {
 public:
  using ResultFunction = std::function<void(Result)>;
  using ErrorFunction = std::function<void(const ErrorRecord&)>;

  ResultAndErrorCallback(ResultFunction result, ErrorFunction error)
      : m_result(std::move(result)), m_error(std::move(error)) {}
  virtual ~ResultAndErrorCallback() = default;
  ResultAndErrorCallback(const ResultAndErrorCallback&) = delete;
  ResultAndErrorCallback& operator=(const ResultAndErrorCallback&) = delete;

  virtual void OnResult(Result result) {
    if (m_result) m_result(result);
  }
  virtual void OnError(const ErrorRecord& error) {
    if (m_error) m_error(error);
  }

 private:
  ResultFunction m_result;
  ErrorFunction m_error;
};

}  // namespace oxguibackend
