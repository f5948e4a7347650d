#pragma once
// The product's application delegate. Its launch makes the view model (and
// with it the application object, whose Init launches the screens and whose
// network start follows on the next pass of the main queue), keeps the
// settings' change notifier and the application's session manager, and
// registers the notification types alert and sound.
//
// It also takes the product's links: "oxsqcustomer1://instantsupport?sid=…"
// asks the device to join an instant-support session; an older link of the
// product's scheme gets a box that offers the update; any other URL is not
// the product's and is let through.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "app/OXAppDelegateBase.h"

namespace oxhelper {
class GenericSessionIdentifier;
}
namespace oxshared {
class SettingsChangeNotifier;
}
namespace oxsessionmanagement {
class ISessionManager;
}

namespace oxapplication {

class OXAppDelegateKQ : public OXAppDelegateBase {
 public:
  // Starts the instant-support request of a session (the service screen and
  // the request); true when it did. Empty: instant support is not available
  // here.
  using InstantSupportStarter = std::function<bool(const oxhelper::GenericSessionIdentifier& session)>;

  struct Options {
    OXApplication::NetworkSettingsAdjustment adjust;
    DeviceWiring::Parameters wiring;
    oxhelper::DeadlineTimerFactory timers;
    InstantSupportStarter instantSupport;
    // Told once the start is done (after the network start).
    std::function<void()> startupFinished;
  };

  explicit OXAppDelegateKQ(Options options = {});
  ~OXAppDelegateKQ() override;

  bool applicationDidFinishLaunching(oxplatform::Application& application) override;
  void applicationWillTerminate(oxplatform::Application& application) override;
  bool applicationOpenURL(oxplatform::Application& application, const std::string& url,
                          const std::string& sourceApplication) override;
  bool sessionActive() override;
  void applicationFinishedStartup();

  // The product's handling of a URL text (also with no application running):
  // true when it was taken or is none of the product's, false when it named
  // an instant-support session that could not be started.
  bool HandleUrl(const std::string& url);

  const std::shared_ptr<oxsessionmanagement::ISessionManager>& sessionManager() const { return m_sessionManager; }
  void setSessionManager(std::shared_ptr<oxsessionmanagement::ISessionManager> manager) {
    m_sessionManager = std::move(manager);
  }

 private:
  void ShowUpdateBox();

  Options m_options;
  std::shared_ptr<oxshared::SettingsChangeNotifier> m_SettingsChangeNotifierPtr;
  std::shared_ptr<oxsessionmanagement::ISessionManager> m_sessionManager;
};

}  // namespace oxapplication
