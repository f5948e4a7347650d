#include "network/startup/COnlineNotificationDispatcher.h"

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include "core/runtime/CEvent.h"
#include "core/runtime/Edition.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/MachineSettings.h"
#include "network/keepalive/CSendCommandToMaster.h"
#include "network/routing/InstantSupportCommandHandler.h"

namespace oxnetwork {
namespace {

namespace CK = oxclientbase::ClientSettingsKeys;

// The online notification's parameters.
constexpr std::uint8_t kNotificationKindParam = 7;
constexpr std::uint8_t kNotificationSender = 3;
constexpr std::uint8_t kNotificationPartner = 6;
constexpr std::uint8_t kNotificationEditionFlag = 37;
// The token time: an undelimited date, "T", an undelimited time of day.
constexpr std::size_t kTokenDateDigits = 8;
constexpr std::size_t kTokenTimeDigits = 6;

void DispatcherLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

void SetInt(oxhelper::ISettings& settings, const wchar_t* key, std::int32_t value) {
  settings.SetProperty(key, SettingsValue(value), false, oxhelper::ChangedByLogic);
}

bool AllDigits(const std::string& text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i) {
    if (std::isdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

OnlineNotificationCollaborators Filled(OnlineNotificationCollaborators collaborators) {
  if (!collaborators.settings) {
    collaborators.settings = []() -> std::shared_ptr<oxhelper::ISettings> { return GetGlobalMachineSettings(); };
  }
  if (!collaborators.sendToMaster) {
    collaborators.sendToMaster = [](oxhelper::BCommand& command, std::uint32_t sender) {
      CSendCommandToMaster::SendBCommandToMaster(command, sender);
    };
  }
  if (!collaborators.registerInstantSupport) {
    collaborators.registerInstantSupport = [](std::int32_t code) {
      const std::shared_ptr<InstantSupportCommandHandler> handler = InstantSupportCommandHandler::Find();
      if (!handler) return false;
      handler->SendProviderRegistrationAfterRemoteReboot(code);
      return true;
    };
  }
  if (!collaborators.clock) collaborators.clock = oxhelper::GetSystemUtcClock();
  return collaborators;
}

}  // namespace

COnlineNotificationDispatcher& COnlineNotificationDispatcher::GetInstance() {
  static auto* const dispatcher = new COnlineNotificationDispatcher();
  return *dispatcher;
}

COnlineNotificationDispatcher::COnlineNotificationDispatcher(OnlineNotificationCollaborators collaborators)
    : m_collaborators(Filled(std::move(collaborators))) {}

COnlineNotificationDispatcher::~COnlineNotificationDispatcher() = default;

void COnlineNotificationDispatcher::SetFun_IsLoggedIn() {
  const std::shared_ptr<oxhelper::ISettings> settings = m_collaborators.settings();
  if (!settings) return;
  m_login = settings->ConnectBoolChanged(
      CK::Is_Logged_In, [this](const std::wstring&, bool) { LoginChanged(); }, 0);
}

void COnlineNotificationDispatcher::LoginChanged() {
  const std::shared_ptr<oxhelper::ISettings> settings = m_collaborators.settings();
  if (!settings) return;
  const std::int32_t ownSession = settings->GetInt(CK::Restore_Session_Own_TS_ID);
  if (!settings->GetBool(CK::Is_Logged_In)) return;
  if (ownSession != 0 && ownSession != settings->GetInt(oxhelper::GlobalSettingsKeys::ClientID)) return;
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogText(L"COnlineNotificationDispatcher::SetFun_IsLoggedIn() onlineNotification triggered by login", 70);
  }
  Send(false);
}

bool COnlineNotificationDispatcher::Send(bool wait) {
  if (wait) m_waitForLogin = true;
  {
    std::lock_guard lock(m_mutex);
    if (m_sending) {
      m_sendAgain = true;
      return false;
    }
    m_sending = true;
  }
  bool sent = false;
  for (;;) {
    if (const std::shared_ptr<oxhelper::ISettings> settings = m_collaborators.settings()) {
      sent = SendOnce(*settings) || sent;
    }
    std::lock_guard lock(m_mutex);
    if (!m_sendAgain) {
      m_sending = false;
      return sent;
    }
    m_sendAgain = false;
  }
}

bool COnlineNotificationDispatcher::SendOnce(oxhelper::ISettings& settings) {
  const std::int32_t clientId = settings.GetInt(oxhelper::GlobalSettingsKeys::ClientID);
  const std::int32_t ownSession = settings.GetInt(CK::Restore_Session_Own_TS_ID);
  const std::int32_t sender = ownSession != 0 ? ownSession : clientId;
  const std::int32_t doNotify = settings.GetInt(CK::Restore_Session_Do_Notify);
  const std::int32_t partner = settings.GetInt(CK::Restore_Session_Notify_ID);
  bool result = false;
  if (doNotify != 0 && partner != 0) {
    if (m_waitForLogin.load() && !settings.GetBool(CK::Is_Logged_In)) return false;
    if (clientId == 0 || sender == 0) return false;
    oxhelper::BCommand notification(kNotificationType, kNotificationClass, std::shared_ptr<const oxhelper::BCommand>());
    notification.SetEncryptionMode(0);
    notification.AddParamInt(kNotificationKindParam, kNotificationKind);
    notification.AddParamInt(kNotificationSender, sender);
    notification.AddParamInt(kNotificationPartner, partner);
    if (oxhelper::IsEditionIn2_3() || oxhelper::IsEditionIn4_12_27()) {
      notification.AddParamBool(kNotificationEditionFlag, true);
    }
    m_collaborators.sendToMaster(notification, static_cast<std::uint32_t>(sender));
    DispatcherLog(boost::wformat(L"COnlineNotificationDispatcher::Send() RestoreSession: OnlineNotification was sent to %1%") %
                      partner,
                  100);
    if (const std::int32_t code = settings.GetInt(CK::Restore_Session_InstantSupport_Id); code != 0) {
      DispatcherLog(boost::wformat(L"COnlineNotificationDispatcher::Send() Register InstantSupport-Id %1% for reconnect") %
                        code,
                    100);
      if (!m_collaborators.registerInstantSupport(code)) {
        DispatcherLog(boost::wformat(L"COnlineNotificationDispatcher::Send() Couldn't register InstantSupport-Id %1% for "
                                     L"reconnect, InstantSupportCommandHandler is NULL") %
                          code,
                      300);
      }
    }
    SetInt(settings, CK::Restore_Session_Do_Notify, 0);
    result = true;
  } else {
    if (partner == 0 || TokenValid(settings)) return false;
    SetInt(settings, CK::Restore_Session_Notify_ID, 0);
    SetInt(settings, CK::Restore_Session_Token, 0);
    settings.SetProperty(CK::Restore_Session_Token_Time, SettingsValue(std::wstring()), false, oxhelper::ChangedByLogic);
  }
  SetInt(settings, CK::Restore_Session_Own_TS_ID, 0);
  SetInt(settings, CK::Restore_Session_WinSession_Id, -1);
  SetInt(settings, CK::Restore_Session_InstantSupport_Id, 0);
  return result;
}

boost::posix_time::ptime COnlineNotificationDispatcher::ParseTokenTime(const std::wstring& text) {
  const std::string utf8 = oxhelper::WString2Utf8(text, false);
  try {
    const bool shaped = utf8.size() == kTokenDateDigits + 1 + kTokenTimeDigits && utf8[kTokenDateDigits] == 'T' &&
                        AllDigits(utf8, 0, kTokenDateDigits) && AllDigits(utf8, kTokenDateDigits + 1, kTokenTimeDigits);
    if (!shaped) throw std::invalid_argument("not an undelimited date and time");
    const boost::posix_time::ptime time = boost::posix_time::from_iso_string(utf8);
    if (time.is_special()) throw std::invalid_argument("no time");
    return time;
  } catch (const std::exception&) {
    DispatcherLog(boost::wformat(L"COnlineNotificationDispatcher::Send: Invalid token time: %1%") % text, 100);
    return boost::posix_time::ptime(boost::posix_time::min_date_time);
  }
}

bool COnlineNotificationDispatcher::TokenValid(oxhelper::ISettings& settings) const {
  const std::wstring text = settings.GetString(CK::Restore_Session_Token_Time);
  if (text.empty()) return false;
  const boost::posix_time::ptime token = ParseTokenTime(text);
  const boost::posix_time::ptime now = m_collaborators.clock->Now();
  const boost::posix_time::ptime nowSeconds(now.date(), boost::posix_time::seconds(now.time_of_day().total_seconds()));
  return !(token + boost::posix_time::seconds(kTokenLifetimeSeconds) < nowSeconds);
}

}  // namespace oxnetwork
