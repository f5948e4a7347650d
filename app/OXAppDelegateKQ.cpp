#include "app/OXAppDelegateKQ.h"

#include <map>
#include <utility>

#include "app/AppSessionManager.h"
#include "app/UpdateApp.h"
#include "app/sessions/ISessionManager.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/SettingsChangeNotifier.h"
#include "gui/dialogs/CMessageBoxImpl.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"

namespace oxapplication {

namespace {

constexpr char kScheme[] = "oxsqcustomer1://";
constexpr char kInstantSupport[] = "oxsqcustomer1://instantsupport";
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
  while (begin <= url.size()) {
    std::size_t end = url.find('&', begin);
    if (end == std::string::npos) end = url.size();
    const std::string part = url.substr(begin, end - begin);
    const std::size_t equals = part.find('=');
    if (equals != std::string::npos) {
      const std::size_t further = part.find('=', equals + 1);
      parameters[part.substr(0, equals)] =
          part.substr(equals + 1, further == std::string::npos ? std::string::npos : further - equals - 1);
    }
    begin = end + 1;
  }
  return parameters;
}

}  // namespace

OXAppDelegateKQ::OXAppDelegateKQ(Options options)
    : OXAppDelegateBase(options.timers), m_options(std::move(options)) {}

OXAppDelegateKQ::~OXAppDelegateKQ() = default;

bool OXAppDelegateKQ::applicationDidFinishLaunching(oxplatform::Application& application) {
  OXAppDelegateBase::applicationDidFinishLaunching(application);
  auto model = std::make_shared<AppViewModelKQ>(m_options.adjust, m_options.wiring);
  setAppViewModel(model);
  model->setApplicationStateDelegate([weak = std::weak_ptr<OXAppDelegateBase>(shared_from_this())] {
    if (const auto self = std::static_pointer_cast<OXAppDelegateKQ>(weak.lock())) self->applicationFinishedStartup();
  });
  model->applicationStarted();
  m_SettingsChangeNotifierPtr = oxshared::SettingsChangeNotifier::GetInstance();
  m_sessionManager = model->oxapplication() ? model->oxapplication()->GetSessionManager() : nullptr;
  application.registerUserNotificationSettings(kNotificationTypes);
  return true;
}

void OXAppDelegateKQ::applicationFinishedStartup() {
  if (m_options.startupFinished) m_options.startupFinished();
}

void OXAppDelegateKQ::applicationWillTerminate(oxplatform::Application& application) {
  if (willTerminate()) return;
  OXAppDelegateBase::applicationWillTerminate(application);
  m_sessionManager.reset();
  m_SettingsChangeNotifierPtr.reset();
  application.cancelAllLocalNotifications();
}

bool OXAppDelegateKQ::sessionActive() { return m_sessionManager && m_sessionManager->HasAnySession(); }

bool OXAppDelegateKQ::applicationOpenURL(oxplatform::Application&, const std::string& url, const std::string&) {
  return HandleUrl(url);
}

bool OXAppDelegateKQ::HandleUrl(const std::string& url) {
  if (url.find(kInstantSupport) == std::string::npos) {
    if (url.find(kScheme) != std::string::npos) ShowUpdateBox();
    return true;
  }
  if (sessionActive()) return false;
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
  if (!m_options.instantSupport) {
    oxhelper::LogText(L"OXAppDelegateKQ: instant support not available", 300);
    return false;
  }
  return m_options.instantSupport(session);
}

void OXAppDelegateKQ::ShowUpdateBox() {
  const std::shared_ptr<oxshared::IMessageBox> box = oxgui::CMessageBoxImpl::Create();
  box->SetCaption(Localized("IDS_ERROR_CAPTION"));
  box->SetText(Localized("IDS_CONNECT_TO_OLD_OXBRINDLE_CAPTION"));
  box->SetButton(1, Localized("IDS_CANCEL"), nullptr);
  box->SetButton(0, Localized("IDS_UPDATE"), [] { UpdateApp::OpenStore(); });
  box->Show();
  if (const auto handler = oxgui::COXMessageBoxHandlerGUI::GetInstance()) {
    handler->AddMessageBox(box);
  } else {
    oxhelper::LogText(L"MessageBoxGuiHandler not initialized!", 200);
  }
}

}  // namespace oxapplication
