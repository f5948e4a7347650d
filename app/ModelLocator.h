#pragma once
// The model locator's two process-wide services: the GUI backend's root and
// the URL opener. CreateBackendRoot makes this product's root (with a new
// strand of the I/O service; its command handlers register with the GUI
// side's endpoint given) and a URL opener over the platform, and installs
// both; ShutdownBackendRoot shuts the root down and lets both go.
//
// Threads: any; one mutex guards the two, never held while either is called
// or released.

#include <functional>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

namespace oxclientbase {
class IDispatcher;
}

namespace oxhelper {
class ISettings;
}

namespace oxinterprocessbase {
class IIpcCommandEndpoint;
}

namespace oxmodellocator {

class IBackendRoot;

class ModelLocator {
 public:
  // Opens a URL; false when it could not be opened.
  using UrlOpener = std::function<bool(const std::wstring& url)>;

  static std::shared_ptr<IBackendRoot> GetBackendRoot();
  static UrlOpener GetUrlOpener();

  static void CreateBackendRoot(std::shared_ptr<oxclientbase::IDispatcher> dispatcher,
                                std::shared_ptr<oxhelper::ISettings> userSettings, boost::asio::io_context& service,
                                const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint);
  static void ShutdownBackendRoot();
};

}  // namespace oxmodellocator
