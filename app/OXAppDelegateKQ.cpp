/*
 * Runs the app's launch, its link handling and its termination, and holds the one instant-support
 * request that can be open at a time. A link goes through HandleUrl, which checks and parses it,
 * to StartInstantSupport, which shows the screen and either sends the request at once or stores it
 * for loginStateChanged. Two fields carry the state: m_serviceSessionController is set while a
 * request is open, m_preConnectParams while that request still waits for the login. Launch fills
 * in the view model and the session manager that the link path reads; before that, null checks
 * stand in for them.
 */
#include "app/OXAppDelegateKQ.h"

#include <map>
#include <utility>

#include "app/AppSessionManager.h"
#include "app/AppViewModelKQ.h"
#include "app/OXAppDelegate.h"
#include "app/OXPreConnectServiceQueueParamStorage.h"
#include "app/UpdateApp.h"
#include "app/sessions/ISessionManager.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "core/settings/UserSettingsInstance.h"
#include "gui/channel/InterProcessGUI.h"
#include "gui/dialogs/CMessageBoxImpl.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "gui/session/RequestProviderForInstantSupport.h"
#include "network/session/CConnectParam.h"
#include "platform/MainQueue.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "ui/screens/KQServiceSessionViewController.h"
#include "ui/widgets/StringFormatters.h"

namespace oxapplication {

namespace {

constexpr char kScheme[] = "oxsqcustomer1://";
// Begins with kScheme, so a link that contains this text contains the scheme too; HandleUrl has to
// test for this longer one first.
constexpr char kInstantSupport[] = "oxsqcustomer1://instantsupport";
constexpr char kServiceSessionNib[] = "KQServiceSession";
namespace ck = oxclientbase::ClientSettingsKeys;
// The notification types alert and sound.
constexpr unsigned kNotificationTypes = 6;

std::wstring Localized(const char* id) { return oxhelper::LoadLocalizedString(std::string_view(id)); }

// The query's parameters: parts split at "&", each at "="; the second piece
// under the first, later parts winning; a part without "=" is skipped.
std::map<std::string, std::string> QueryParameters(const std::string& url) {
  std::map<std::string, std::string> parameters;
  const std::size_t query = url.find('?');
  if (query == std::string::npos) return parameters;
  std::size_t begin = query + 1;
  // The bound includes url.size(), so a trailing "&" gives one last empty part, which is skipped
  // for lack of "=". The loop ends because the last part sets end to url.size() and begin then
  // moves one past it.
  while (begin <= url.size()) {
    std::size_t end = url.find('&', begin);
    if (end == std::string::npos) end = url.size();
    const std::string part = url.substr(begin, end - begin);
    const std::size_t equals = part.find('=');
    if (equals != std::string::npos) {
      // A second "=" ends the value: "sid=12=3" stores "12" under "sid", while "sid=" stores an
      // empty string.
      const std::size_t further = part.find('=', equals + 1);
      parameters[part.substr(0, equals)] =
          part.substr(equals + 1, further == std::string::npos ? std::string::npos : further - equals - 1);
    }
    begin = end + 1;
  }
  return parameters;
}

}  // namespace

// The base is initialised before m_options, so options.timers is read before options is moved
// from.
OXAppDelegateKQ::OXAppDelegateKQ(Options options)
    : OXAppDelegateBase(options.timers), m_options(std::move(options)) {}

OXAppDelegateKQ::~OXAppDelegateKQ() = default;

bool OXAppDelegateKQ::applicationDidFinishLaunching(oxplatform::Application& application) {
  OXAppDelegateBase::applicationDidFinishLaunching(application);
  auto model = std::make_shared<AppViewModelKQ>(m_options.adjust, m_options.wiring);
  setAppViewModel(model);
  // Set before applicationStarted() so that the end of the startup finds its receiver. The weak
  // pointer keeps the callback from holding the delegate alive, and a call after its end does
  // nothing.
  model->setApplicationStateDelegate([weak = std::weak_ptr<OXAppDelegateBase>(shared_from_this())] {
    if (const auto self = std::static_pointer_cast<OXAppDelegateKQ>(weak.lock())) self->applicationFinishedStartup();
  });
  model->applicationStarted();
  m_SettingsChangeNotifierPtr = oxshared::SettingsChangeNotifier::GetInstance();
  // Read after applicationStarted(), which makes the application object; without one the manager
  // stays null and sessionActive() gives false.
  m_sessionManager = model->oxapplication() ? model->oxapplication()->GetSessionManager() : nullptr;
  application.registerUserNotificationSettings(kNotificationTypes);
  oxgui::IServiceSessionScreenOwner::Install(std::static_pointer_cast<OXAppDelegateKQ>(shared_from_this()));
  return true;
}

void OXAppDelegateKQ::applicationFinishedStartup() {
  if (m_options.startupFinished) m_options.startupFinished();
}

void OXAppDelegateKQ::applicationWillTerminate(oxplatform::Application& application) {
  if (willTerminate()) return;
  OXAppDelegateBase::applicationWillTerminate(application);
  // Clears the slot only while it still holds this delegate, so an owner installed later stays in
  // place.
  if (oxgui::IServiceSessionScreenOwner::GetInstance().get() == this) oxgui::IServiceSessionScreenOwner::Install({});
  StopWaitingForLogin();
  m_RequestProviderPtr.reset();
  m_sessionManager.reset();
  m_SettingsChangeNotifierPtr.reset();
  application.cancelAllLocalNotifications();
}

bool OXAppDelegateKQ::sessionActive() { return m_sessionManager && m_sessionManager->HasAnySession(); }

bool OXAppDelegateKQ::applicationOpenURL(oxplatform::Application&, const std::string& url, const std::string&) {
  return HandleUrl(url);
}

bool OXAppDelegateKQ::HandleUrl(const std::string& url) {
  // The result tells whether the URL was dealt with, not whether a request began: an older link
  // that only brings up the update box and a foreign URL both give true.
  if (url.find(kInstantSupport) == std::string::npos) {
    if (url.find(kScheme) != std::string::npos) ShowUpdateBox();
    return true;
  }
  if (sessionActive()) return false;
  // The field stays set until closeKQServiceSessionViewController(), so a second link is accepted
  // without its sid being read and the open request stays as it is.
  if (m_serviceSessionController) return true;  // a request is already on screen
  const std::map<std::string, std::string> parameters = QueryParameters(url);
  const auto sid = parameters.find("sid");
  if (sid == parameters.end()) {
    oxhelper::LogText(L"parameter sid missing", 300);
    return false;
  }
  const oxhelper::GenericSessionIdentifier session(L's', std::wstring(), oxhelper::StringToWString(sid->second));
  if (!session.IsValid()) {
    oxhelper::LogText(L"invalid parameter sid", 300);
    return false;
  }
  return StartInstantSupport(oxhelper::SupportSessionIdentifier(session.GetNumber()));
}

bool OXAppDelegateKQ::StartInstantSupport(const oxhelper::SupportSessionIdentifier& session) {
  // Either may be null when no application runs. The screen and the provider are then still made,
  // but nothing is pushed and the provider gets a null endpoint.
  const std::shared_ptr<OXApplicationKQ> application = appViewModel() ? appViewModel()->oxapplication() : nullptr;
  const std::shared_ptr<oxplatform::NavigationController> navigation =
      application ? application->Wiring().Delegate().rootNavigationController() : nullptr;

  auto screen = std::make_shared<oxgui::KQServiceSessionViewController>(
      oxgui::StringFormatters::extendStringWithDeviceIdentifier(kServiceSessionNib));
  screen->setIdentifier(session);
  screen->setSessionManager(m_sessionManager);
  screen->navigationItem()->setHidesBackButton(true);
  // Set even when there is no navigation controller to push on, since HandleUrl takes this field
  // as the sign of an open request.
  m_serviceSessionController = screen;
  if (navigation) navigation->pushViewController(screen, false);

  // Made before the login check because both paths need it: the request below uses it at once,
  // loginStateChanged() later.
  m_RequestProviderPtr = oxgui::RequestProviderForInstantSupport::Create(application ? application->GetEndpoint()
                                                                                     : nullptr);
  const std::shared_ptr<oxhelper::ISettings> settings = UserSettingsInstance.Get();
  if (settings && settings->GetBool(ck::Is_Logged_In)) {
    m_RequestProviderPtr->RequestInstantSupport(session, {});
    return true;
  }
  m_preConnectParams = std::make_shared<OXPreConnectServiceQueueParamStorage>();
  m_preConnectParams->setSessionIdentifier(session);
  if (settings) {
    // The change comes on the thread that made it; the delegate looks at the
    // settings on the main thread.
    const std::weak_ptr<OXAppDelegateBase> weak = weak_from_this();
    // Assigning to the scoped connection drops an earlier observer, so at most one is connected.
    // The weak pointer is locked only on the main queue, where the delegate may already be gone.
    m_loginObserver = settings->ConnectValueChanged(
        ck::Is_Logged_In,
        [weak](const std::wstring&, const auto&) {
          oxplatform::PostToMainQueue([weak] {
            if (const auto self = std::static_pointer_cast<OXAppDelegateKQ>(weak.lock())) self->loginStateChanged();
          });
        },
        0);
  }
  return true;
}

void OXAppDelegateKQ::loginStateChanged() {
  // A change posted to the main queue before the wait ended can still arrive here; the empty
  // storage turns it away, so the request is not made twice.
  if (!m_preConnectParams) return;
  const std::shared_ptr<oxhelper::ISettings> settings = UserSettingsInstance.Get();
  // Returning here keeps the stored session and the observer, so a later change of the login tries
  // again.
  if (!settings || !settings->GetBool(ck::NetworkAvail) || !settings->GetBool(ck::Is_Logged_In)) return;
  const std::shared_ptr<oxshared::CConnectParam> parameters = m_preConnectParams->getConnectionParams(
      std::dynamic_pointer_cast<oxshared::IConnectParamOwner>(m_sessionManager));
  if (parameters && m_RequestProviderPtr) {
    m_RequestProviderPtr->RequestInstantSupport(
        oxhelper::SupportSessionIdentifier(parameters->GetSessionIdentifier().GetNumber()), {});
  }
  // Ends the wait even when no parameters came back, so later login changes do nothing for this
  // link.
  StopWaitingForLogin();
}

// Can be called when nothing is waiting, as termination and closing do: resetting an empty pointer
// and disconnecting an empty connection have no effect.
void OXAppDelegateKQ::StopWaitingForLogin() {
  m_preConnectParams.reset();
  m_loginObserver.disconnect();
}

void OXAppDelegateKQ::closeKQServiceSessionViewController() {
  // The release goes through the provider, so it has to come before the reset that drops it.
  if (m_RequestProviderPtr) m_RequestProviderPtr->ReleaseInstantSupport({});
  m_RequestProviderPtr.reset();
  StopWaitingForLogin();
  const std::shared_ptr<OXApplicationKQ> application = appViewModel() ? appViewModel()->oxapplication() : nullptr;
  if (application) {
    if (const auto navigation = application->Wiring().Delegate().rootNavigationController())
      navigation->popToRootViewControllerAnimated(false);
  }
  // From here on HandleUrl accepts a new instant-support link again.
  m_serviceSessionController.reset();
}

void OXAppDelegateKQ::ShowUpdateBox() {
  const std::shared_ptr<oxshared::IMessageBox> box = oxgui::CMessageBoxImpl::Create();
  box->SetCaption(Localized("IDS_ERROR_CAPTION"));
  box->SetText(Localized("IDS_CONNECT_TO_OLD_OXBRINDLE_CAPTION"));
  box->SetButton(1, Localized("IDS_CANCEL"), nullptr);
  box->SetButton(0, Localized("IDS_UPDATE"), [] { UpdateApp::OpenStore(); });
  box->Show();
  // The handler is installed while OXApplication creates its GUI objects and removed in its
  // Shutdown; outside that span there may be none, and the box is then only shown and the lack
  // logged.
  if (const auto handler = oxgui::COXMessageBoxHandlerGUI::GetInstance()) {
    handler->AddMessageBox(box);
  } else {
    oxhelper::LogText(L"MessageBoxGuiHandler not initialized!", 200);
  }
}

}  // namespace oxapplication
