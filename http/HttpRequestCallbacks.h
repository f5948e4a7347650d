#pragma once
// The three functions a caller gives with every start of a request
// (HttpRequest::Callbacks); each may be empty.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace oxhttp {

struct HttpRequestCallbacks {
  // One piece of the response body, in arrival order; the bytes are valid
  // during the call only.
  using BodyChunk = std::function<void(const std::uint8_t* data, std::size_t length)>;
  // The response's header block is complete (at most once per attempt).
  using HeadersReceived = std::function<void()>;
  // The end of one attempt. `retry` enters false; setting it asks for another
  // attempt, which is made only when `mayRetry` is true and only when it is
  // set during the call. `message` is empty except for a failed transfer.
  using Finished = std::function<void(std::uint64_t downloaded, std::uint64_t uploaded, bool mayRetry, bool& retry,
                                      const std::wstring& message)>;

  BodyChunk bodyChunk;
  HeadersReceived headersReceived;
  Finished finished;
};

}  // namespace oxhttp
