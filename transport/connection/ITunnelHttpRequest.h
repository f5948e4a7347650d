#pragma once
// One request of the HTTP tunnel's client end, as the tunnel connection uses
// it (ITunnelHttpClient makes it). The callbacks are the request's own
// functions: they run on the HTTP client's side, and the connection moves
// their work onto its strand; the data callback is given a copy of each
// piece, which it may keep.

#include "http/HttpHeaders.h"
#include "http/RequestReadResponse.h"

#include <boost/asio/buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxasiolib {

class ITunnelHttpRequest {
 public:
  struct Callbacks {
    // One piece of the response body, copied.
    std::function<void(std::size_t length, std::shared_ptr<std::uint8_t[]> bytes)> data;
    // The response's header block is complete.
    std::function<void()> header;
    // The request ended (bytes downloaded, bytes uploaded).
    std::function<void(std::uint64_t downloaded, std::uint64_t uploaded)> finished;
  };
  using Read = std::function<oxhttp::RequestReadResponse(boost::asio::mutable_buffer buffer)>;
  using Rewind = std::function<bool()>;

  // The final state that means the transfer completed.
  static constexpr int kFinished = 4;

  virtual ~ITunnelHttpRequest() = default;

  virtual void Get(const std::string& url, const Callbacks& callbacks, const oxhttp::HttpHeaders& headers) = 0;
  virtual void Post(const std::string& url, const Callbacks& callbacks, std::vector<std::uint8_t> body,
                    const oxhttp::HttpHeaders& headers) = 0;
  // A body of `length` bytes pulled through `read` ("Content-Length" carries the length).
  virtual void PostStreaming(const std::string& url, const Callbacks& callbacks, std::uint64_t length, Read read,
                             Rewind rewind, const oxhttp::HttpHeaders& headers) = 0;
  virtual void Cancel() = 0;
  // The request's state (kFinished once it completed).
  virtual int GetTransferResult() const = 0;
  virtual int GetResponseCode() const = 0;
  virtual std::vector<std::string> GetResponseHeader(std::string_view name) const = 0;
};

}  // namespace oxasiolib
