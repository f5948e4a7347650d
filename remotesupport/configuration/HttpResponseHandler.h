#pragma once
// The answer to one request of the local install web server (HttpServer).
// Only a request whose Host field names the server ("localhost" or the
// loopback address it was reached at, with its port) is answered, so that a
// web page that rebinds its own name to the loopback address gets nothing;
// and only a path under the profile store's token, "/TOKEN/NAME" (the query
// split off first; the method takes no part), names a page:
//   "installConfigs"  the install page (bundle resource "installConfigs.html",
//                     "text/html"); it sets the install-page flag when it
//                     is handed to the connection (the browser may ask for
//                     "done" as soon as it has the page, before the write's
//                     completion runs), which a write that fails undoes
//   "install"         the next queued profile (MobileConfigManager,
//                     "application/x-apple-aspen-config"), taken out of
//                     the store's offer when its answer starts (a second
//                     request gets the next one); once written whole it
//                     leaves the store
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

#include <boost/asio/ip/tcp.hpp>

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

  // The page a request target names under the token: "install" for
  // "/TOKEN/install?x=1" and for "http://host/TOKEN/install"; empty for any
  // other path (one level deeper, another token, none), and for every path
  // when the token is empty.
  static std::string PageUnderToken(const std::string& target, const std::string& token);
  // Whether a Host field names the server reached at `server`: "localhost"
  // or its address, with its port, letter case aside.
  static bool HostNamesServer(const std::string& host, const boost::asio::ip::tcp::endpoint& server);

  // The install page was served and its return page not yet (main queue).
  static bool InstallPageServed();

 private:
  // Sends the body; `written` runs on the main queue once it was written
  // whole, `failed` (when given) once it was not.
  void Send(const char* contentType, std::string body, std::function<void()> written,
            std::function<void()> failed = {});

  const std::string requestURL_;
  const std::string host_;
  const std::shared_ptr<HttpConnection> fileHandle_;
  const SystemLogWriter systemLog_;
};

}  // namespace oxremotesupport
