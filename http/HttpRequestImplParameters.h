#pragma once
// The record one start of a request builds: the caller's three functions,
// the description, and for a streamed body the read and rewind functions.
// Destroying it destroys the functions and what they hold.

#include "http/HttpRequestCallbacks.h"
#include "http/HttpRequestDescription.h"
#include "http/RequestReadResponse.h"

#include <boost/asio/buffer.hpp>

#include <functional>
#include <utility>

namespace oxhttp {

struct HttpRequestImplParameters {
  // Fills the buffer's front with body bytes, or answers otherwise.
  using Read = std::function<RequestReadResponse(boost::asio::mutable_buffer buffer)>;
  // True when the body can be delivered again from its first byte.
  using Rewind = std::function<bool()>;

  HttpRequestImplParameters(const HttpRequestCallbacks& callbacks, HttpRequestDescription&& description, Read read = {},
                            Rewind rewind = {})
      : bodyChunk(callbacks.bodyChunk),
        headersReceived(callbacks.headersReceived),
        finished(callbacks.finished),
        description(std::move(description)),
        read(std::move(read)),
        rewind(std::move(rewind)) {}

  HttpRequestCallbacks::BodyChunk bodyChunk;
  HttpRequestCallbacks::HeadersReceived headersReceived;
  HttpRequestCallbacks::Finished finished;
  HttpRequestDescription description;
  Read read;
  Rewind rewind;
};

}  // namespace oxhttp
