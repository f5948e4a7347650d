#pragma once
// A handle of one HTTP request of a client (made by HttpClient::CreateRequest);
// copies share the request. A request is single-use: one start operation,
// then, after its final end, no other start is accepted.
//
// Every operation may be called from any thread. The start operations build
// what is sent on the calling thread and return at once; the request runs on
// its client's strand, where the caller's functions are called: `bodyChunk`
// for each piece of the response body, `headersReceived` once per attempt
// when the header block is complete (before the first body piece), and
// `finished` at the end of every attempt, a refused start included. From
// inside `finished` the state, the response code and the fields already
// show the attempt's end; a start or Cancel made there runs after it returns.
//
// When the last handle goes, an unfinished request is cancelled (its
// `finished` is told) and then destroyed, on the strand.

#include "http/HttpHeaders.h"
#include "http/HttpRequestCallbacks.h"
#include "http/HttpRequestImplParameters.h"
#include "http/HttpRequestParameters.h"
#include "http/HttpRequestState.h"
#include "http/RequestReadResponse.h"

#include <boost/asio/streambuf.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxhttp {

class HttpRequestImpl;

class HttpRequest {
 public:
  using Parameters = HttpRequestParameters;
  using Callbacks = HttpRequestCallbacks;
  using State = HttpRequestState;
  using RequestReadResponse = oxhttp::RequestReadResponse;
  // Fills the front of the buffer with body bytes: their count, or Pause
  // (until HttpClient::ResumeRequestBodies), EndOfBody or Abort.
  using Read = HttpRequestImplParameters::Read;
  // Restarts the body at its first byte (a redirect sends it again); false when it cannot.
  using Rewind = HttpRequestImplParameters::Rewind;

  // No request: every operation but the test for one throws std::logic_error.
  HttpRequest() = default;
  explicit HttpRequest(std::shared_ptr<HttpRequestImpl> impl) : impl_(std::move(impl)) {}

  explicit operator bool() const { return impl_ != nullptr; }

  void Get(const std::string& url, const Callbacks& callbacks, const HttpHeaders& headers = HttpHeaders());
  // The `length` bytes at `data` are copied (std::length_error beyond 4 GiB - 1).
  void Post(const std::string& url, const Callbacks& callbacks, const void* data, std::size_t length,
            const HttpHeaders& headers = HttpHeaders());
  // The vector's bytes, taken over without a copy.
  void Post(const std::string& url, const Callbacks& callbacks, std::vector<std::uint8_t>&& body,
            const HttpHeaders& headers = HttpHeaders());
  // The buffer's readable bytes as they are now, shared, not copied: they are
  // neither consumed nor changed while the request runs.
  void PostBuffer(const std::string& url, const Callbacks& callbacks, std::shared_ptr<boost::asio::streambuf> body,
                  const HttpHeaders& headers = HttpHeaders());
  // A body of `length` bytes pulled through `read`; the request carries
  // "Content-Length" with that length.
  void PostStream(const std::string& url, const Callbacks& callbacks, std::uint64_t length, Read read, Rewind rewind,
                  const HttpHeaders& headers = HttpHeaders());
  // Ends the request as Cancelled; nothing once it has ended.
  void Cancel();

  State GetState() const;
  // The status of the current attempt's last complete header block; 0 before
  // it, and while the request waits for another attempt.
  std::int32_t GetResponseCode() const;
  // The values of the named response field (any letter case), in arrival order.
  std::vector<std::string> GetResponseHeader(std::string_view name) const;

 private:
  HttpRequestImpl& Impl() const;

  std::shared_ptr<HttpRequestImpl> impl_;
};

}  // namespace oxhttp
