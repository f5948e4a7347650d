#pragma once
// The answer to one request of the local install web server (HttpServer),
// by the last component of the request's path (the query split off first;
// the method and the header fields take no part):
//   "installConfigs"  the install page (bundle resource "installConfigs.html",
//                     "text/html"); it sets the install-page flag when it
//                     is handed to the connection (the browser may ask for
//                     "done" as soon as it has the page, before the write's
//                     completion runs), which a write that fails undoes
//   "install"         the next queued profile (MobileConfigManager,
//                     "application/x-apple-aspen-config"); once written
//                     whole it leaves the store
//   "done"            while the flag is set: the return page (bundle
//                     resource "openKQApp.html", "text/html"); it clears
//                     the flag, which a write that fails sets again
// Anything else, an empty store, "done" without the flag and a page missing
// from the bundle get no answer (the server then closes the connection). A
// response not written whole (the browser went) writes "Client closed
// connection" to the system log and leaves the store and the flag as they
// were.
//
// Threads: made and asked on the main queue; the completions of its sends
// run there too, so the flag is touched only there.

#include <functional>
#include <memory>
#include <string>

#include "remotesupport/configuration/HttpConnection.h"
#include "remotesupport/configuration/HttpRequestReader.h"
#include "remotesupport/configuration/IHttpResponseHandler.h"

namespace oxremotesupport {

class HttpResponseHandler : public IHttpResponseHandler {
 public:
  // Writes a text to the platform's system log.
  using SystemLogWriter = std::function<void(const std::wstring& text)>;

  static constexpr const char* kPageType = "text/html";
  static constexpr const char* kProfileType = "application/x-apple-aspen-config";

  // The handler of one request on its connection; no writer: the platform's
  // system log.
  HttpResponseHandler(const HttpRequestReader::Request& request, std::shared_ptr<HttpConnection> connection,
                      SystemLogWriter systemLog = {});

  // The factory the web server is given.
  static HttpResponseHandlerFactory Factory(SystemLogWriter systemLog = {});

  void respondToClientRequest() override;

  // The last component of a request target's path: "install" for
  // "/a/install?x=1" and for "http://host/install".
  static std::string LastPathComponent(const std::string& target);

  // The install page was served and its return page not yet (main queue).
  static bool InstallPageServed();

 private:
  // Sends the body; `written` runs on the main queue once it was written
  // whole, `failed` (when given) once it was not.
  void Send(const char* contentType, std::string body, std::function<void()> written,
            std::function<void()> failed = {});

  const std::string requestURL_;
  const std::shared_ptr<HttpConnection> fileHandle_;
  const SystemLogWriter systemLog_;
};

}  // namespace oxremotesupport
