#pragma once
// The answer of a streamed body's read function
// (HttpRequest::RequestReadResponse): so many bytes were written to the front
// of the buffer, or the upload pauses until the client resumes request
// bodies, or the body is complete, or the transfer is to be aborted.

#include <cstddef>
#include <variant>

namespace oxhttp {

class RequestReadResponse {
 public:
  struct Pause {};
  struct EndOfBody {};
  struct Abort {};
  // The alternatives in this order: index 0 count, 1 Pause, 2 EndOfBody, 3 Abort.
  using Value = std::variant<std::size_t, Pause, EndOfBody, Abort>;

  // Implicit, so that a read function returns a count or an alternative.
  RequestReadResponse(std::size_t count) : value_(count) {}
  RequestReadResponse(Pause pause) : value_(pause) {}
  RequestReadResponse(EndOfBody end) : value_(end) {}
  RequestReadResponse(Abort abort) : value_(abort) {}

  const Value& value() const { return value_; }
  std::size_t index() const { return value_.index(); }
  // What the transfer library's read callback returns for it: the count,
  // CURL_READFUNC_PAUSE, 0, or CURL_READFUNC_ABORT.
  std::size_t ToCurlReadCode() const;

 private:
  Value value_;
};

}  // namespace oxhttp
