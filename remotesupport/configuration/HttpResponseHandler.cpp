/*
 * Decides what one parsed request to the local web server gets back, and sends it. A request
 * passes two gates in turn, the Host field against the connection's own local endpoint and then
 * the path against the store's token; the page name left after them selects the answer. The
 * install-page flag and the profile's place in the store's offer change before the outcome of the
 * write is known, so the sends carry callbacks that settle or undo that change later.
 */
#include "remotesupport/configuration/HttpResponseHandler.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

#include <boost/beast/http/field.hpp>
#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/PlatformHelpers.h"
#include "core/runtime/StringConversion.h"
#include "platform/Bundle.h"
#include "remotesupport/configuration/MobileConfigManager.h"

namespace oxremotesupport {

namespace {

// Set when the install page is sent, cleared when the return page is (and
// put back when that send fails): "done" is answered once per install page,
// also across sessions.
std::atomic<bool> g_installPageServed{false};

// A page of the main bundle; none when it is missing or cannot be read (a
// page that could not be read is not served as an empty one).
std::optional<std::string> BundlePage(const std::string& name) {
  const std::shared_ptr<oxplatform::Bundle> bundle = oxplatform::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  const std::filesystem::path path = bundle->pathForResource(name, "html");
  if (path.empty()) return std::nullopt;
  // Binary mode keeps the page byte for byte as it is in the bundle, without line-end translation.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return page;
}

}  // namespace

// Target and host are copied into strings, so the handler does not need the request object
// afterwards. A request without a Host field gives an empty host_, which HostNamesServer never
// matches.
HttpResponseHandler::HttpResponseHandler(const HttpRequestReader::Request& request,
                                         std::shared_ptr<HttpConnection> connection, SystemLogWriter systemLog)
    : requestURL_(request.target()),
      host_(request[boost::beast::http::field::host]),
      fileHandle_(std::move(connection)),
      systemLog_(systemLog ? std::move(systemLog)
                           : SystemLogWriter([](const std::wstring& text) { oxhelper::SystemLog(text); })) {}

HttpResponseHandlerFactory HttpResponseHandler::Factory(SystemLogWriter systemLog) {
  return [systemLog](const HttpRequestReader::Request& request,
                     const std::shared_ptr<HttpConnection>& connection) -> std::unique_ptr<IHttpResponseHandler> {
    return std::make_unique<HttpResponseHandler>(request, connection, systemLog);
  };
}

std::string HttpResponseHandler::PageUnderToken(const std::string& target, const std::string& token) {
  if (token.empty()) return {};
  std::string path = target.substr(0, target.find_first_of("?#"));
  // The absolute form ("http://host:port/path") names the host first.
  if (const std::size_t scheme = path.find("://");
      !path.empty() && path.front() != '/' && scheme != std::string::npos) {
    // The search starts behind the three characters of "://", or it would stop at the slashes of
    // the scheme itself. A target with no path after its host becomes empty and fails the prefix
    // test.
    const std::size_t start = path.find('/', scheme + 3);
    path = start == std::string::npos ? std::string() : path.substr(start);
  }
  const std::string prefix = "/" + token + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return {};
  std::string page = path.substr(prefix.size());
  return page.find('/') == std::string::npos ? page : std::string();
}

bool HttpResponseHandler::HostNamesServer(const std::string& host, const boost::asio::ip::tcp::endpoint& server) {
  // Port 0 cannot be the port of a reached server, so such an endpoint matches no host.
  if (server.port() == 0) return false;
  const std::string port = ":" + std::to_string(server.port());
  std::string lower;
  // Only ASCII letters are folded, whatever the locale. For a server at port 50123,
  // "LocalHost:50123" matches, while "localhost" without the port does not.
  for (const char c : host) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower == "localhost" + port || lower == server.address().to_string() + port;
}

bool HttpResponseHandler::InstallPageServed() { return g_installPageServed.load(); }

void HttpResponseHandler::respondToClientRequest() {
  if (!fileHandle_) return;
  if (!HostNamesServer(host_, fileHandle_->LocalEndpoint())) {
    if (oxhelper::GetLogLevel() <= 300) {
      oxhelper::LogFormatted(boost::wformat(L"HttpResponseHandler: a request for the host '%1%' is not answered") %
                                 oxhelper::StringToWString(host_.substr(0, 256)),
                             300);
    }
    return;
  }
  const std::shared_ptr<MobileConfigManager> store = MobileConfigManager::getInstance();
  const std::string component = PageUnderToken(requestURL_, store->Token());
  if (component == "installConfigs") {
    if (std::optional<std::string> page = BundlePage("installConfigs")) {
      // The earlier value is kept, not assumed to be false: when a second install page fails to go
      // out, the flag set by the first one has to stay set.
      const bool before = g_installPageServed.exchange(true);
      Send(kPageType, std::move(*page), [] {}, [before] { g_installPageServed.store(before); });
    }
  } else if (component == "install") {
    if (std::optional<MobileConfigManager::Entry> profile = store->TakeConfigData()) {
      // Removed from the store it was taken from, by its key; offered again when the write fails.
      const std::wstring key = profile->key;
      // The callbacks hold the store and a copy of the key, not the entry: its bytes are moved
      // away here and the entry ends with this block, while the write completes later.
      Send(kProfileType, std::move(profile->bytes), [store, key] { store->removeConfigData(key); },
           [store, key] { store->ReleaseConfigData(key); });
    }
  } else if (component == "done" && g_installPageServed.load()) {
    // The page is read before the flag is cleared, so a page that cannot be read leaves "done"
    // available.
    if (std::optional<std::string> page = BundlePage("openKQApp")) {
      g_installPageServed.store(false);
      Send(kPageType, std::move(*page), [] {}, [] { g_installPageServed.store(true); });
    }
  }
}

void HttpResponseHandler::Send(const char* contentType, std::string body, std::function<void()> written,
                               std::function<void()> failed) {
  // The completion captures what it needs by value and not the handler itself, so it does not
  // depend on the handler's lifetime. `written` is called without a check and must therefore hold
  // a function; `failed` may be empty.
  fileHandle_->SendResponse(
      contentType, std::move(body),
      [written = std::move(written), failed = std::move(failed), systemLog = systemLog_](bool sent) {
        if (sent) {
          written();
        } else {
          systemLog(L"Client closed connection");
          if (failed) failed();
        }
      });
}

}  // namespace oxremotesupport
