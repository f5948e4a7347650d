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
// An instant-support link shows the service-session screen (pushed on the
// root navigation controller) and registers the session code through a
// request provider: at once when logged in, else on the first change of
// "Is_Logged_In" that finds both "Is_Logged_In" and "NetworkAvail" true.
// The delegate owns the screen from launch to termination (the GUI side
// reaches it through IServiceSessionScreenOwner's slot) and closes it, with
// the provider's release, when asked.
//
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include <boost/signals2/connection.hpp>

#include "app/OXAppDelegateBase.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "gui/session/IServiceSessionScreenOwner.h"

namespace oxshared {
class SettingsChangeNotifier;
}
namespace oxsessionmanagement {
class ISessionManager;
}
namespace oxgui {
class KQServiceSessionViewController;
class RequestProviderForInstantSupport;
}  // namespace oxgui

namespace oxapplication {

class OXPreConnectServiceQueueParamStorage;

class OXAppDelegateKQ : public OXAppDelegateBase, public oxgui::IServiceSessionScreenOwner {
 public:
  struct Options {
    OXApplication::NetworkSettingsAdjustment adjust;
    DeviceWiring::Parameters wiring;
    oxhelper::DeadlineTimerFactory timers;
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
  // The login changed: a request waiting for it is made once both
  // "Is_Logged_In" and "NetworkAvail" are true.
  void loginStateChanged();
  // Releases the request (no callback), drops the provider, pops the root
  // navigation controller to its root and forgets the screen.
  void closeKQServiceSessionViewController() override;

  // The product's handling of a URL text (also with no application running):
  // true when it was taken or is none of the product's, false when it named
  // an instant-support session that could not be started.
  bool HandleUrl(const std::string& url);

  const std::shared_ptr<oxgui::KQServiceSessionViewController>& serviceSessionController() const {
    return m_serviceSessionController;
  }
  const std::shared_ptr<OXPreConnectServiceQueueParamStorage>& preConnectParams() const { return m_preConnectParams; }
  const std::shared_ptr<oxgui::RequestProviderForInstantSupport>& requestProvider() const {
    return m_RequestProviderPtr;
  }

  const std::shared_ptr<oxsessionmanagement::ISessionManager>& sessionManager() const { return m_sessionManager; }
  void setSessionManager(std::shared_ptr<oxsessionmanagement::ISessionManager> manager) {
    m_sessionManager = std::move(manager);
  }

 private:
  void ShowUpdateBox();
  // C.8-C.11 for a valid session code.
  bool StartInstantSupport(const oxhelper::SupportSessionIdentifier& session);
  void StopWaitingForLogin();

  Options m_options;
  std::shared_ptr<oxgui::RequestProviderForInstantSupport> m_RequestProviderPtr;
  std::shared_ptr<OXPreConnectServiceQueueParamStorage> m_preConnectParams;
  std::shared_ptr<oxgui::KQServiceSessionViewController> m_serviceSessionController;
  boost::signals2::scoped_connection m_loginObserver;
  std::shared_ptr<oxshared::SettingsChangeNotifier> m_SettingsChangeNotifierPtr;
  std::shared_ptr<oxsessionmanagement::ISessionManager> m_sessionManager;
};

}  // namespace oxapplication
