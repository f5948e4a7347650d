#pragma once
// What answers one request of the local profile web server (HttpServer). The
// server makes one handler per request whose head is complete, through the
// factory it was given, and calls respondToClientRequest on the main queue;
// the handler sends its answer, if any, through the connection
// (HttpConnection::SendResponse). The server closes the connection once the
// handler has returned and the last send's completion has run; at once when
// it sent nothing.

#include <functional>
#include <memory>

#include "remotesupport/configuration/HttpRequestReader.h"

namespace oxremotesupport {

class HttpConnection;

class IHttpResponseHandler {
 public:
  virtual ~IHttpResponseHandler() = default;
  virtual void respondToClientRequest() = 0;
};

// Makes the handler of a request on a connection; null answers nothing.
using HttpResponseHandlerFactory = std::function<std::unique_ptr<IHttpResponseHandler>(
    const HttpRequestReader::Request& request, const std::shared_ptr<HttpConnection>& connection)>;

}  // namespace oxremotesupport
