/*
 * Supplies the platform's share of start and stop: the main thread's dispatcher, the user-defaults
 * facade and the two objects that Init adds. The edition's chat rule is applied twice, to the user
 * settings in InitSettingsFacade and to the network side's settings in AdjustNetworkSettings,
 * because the two sides hold separate settings.
 */
#include "app/OXApplicationiOS.h"

#include <cstdint>
#include <utility>

#include "core/runtime/Edition.h"
#include "core/runtime/MainThreadDispatcher.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/OXUserDefaults.h"
#include "core/settings/OXNotificationCenter.h"
#include "core/settings/UserSettingsInstance.h"
#include "gui/channel/InterProcessGUI.h"
#include "gui/services/MainWindowGuiCommandHandler.h"

namespace oxapplication {

namespace {

// Editions 21 and 27 offer no chat to this machine.
bool WithoutChatToThisMachine() {
  const std::uint32_t edition = oxhelper::GetEdition();
  return edition == 21 || edition == 27;
}

}  // namespace

OXApplicationiOS::OXApplicationiOS(NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring)
    : OXApplication(std::move(adjust), std::move(wiring)) {}

OXApplicationiOS::~OXApplicationiOS() = default;

bool OXApplicationiOS::Init() {
  const bool result = InitApplication();
  // Without an endpoint the handler is left out, but the notification centre below is made
  // whatever the result, so NotificationCenter() is set after a failed Init too.
  if (const auto endpoint = GetEndpoint()) m_mainWindowHandler = oxgui::MainWindowGuiCommandHandler::Create(endpoint);
  m_notificationCenter = std::make_unique<oxgui::OXNotificationCenter>();
  return result;
}

void OXApplicationiOS::ReleaseGuiObjects() {
  // Reverse order of Init; resetting an empty pointer does nothing, so a handler that was not made
  // needs no check.
  m_notificationCenter.reset();
  m_mainWindowHandler.reset();
}

std::shared_ptr<oxclientbase::IDispatcher> OXApplicationiOS::CreateMainThreadDispatcher() {
  return oxshared::MainThreadDispatcher::GetInstance();
}

void OXApplicationiOS::InitSettingsFacade() {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = UserSettingsInstance.Get();
  const std::shared_ptr<OXUserDefaults> facade = OXUserDefaults::oxUserDefaults();
  facade->addSettingsResolver(OXUserDefaultsResolver::userDefaultsResolverWithSettings(settings));
  facade->registerSettingsObservers();
  // With no user settings there is nothing to clear.
  if (settings && WithoutChatToThisMachine()) {
    settings->SetProperty(oxclientbase::ClientSettingsKeys::ChatToThisMachine, SettingsValue(false), false, oxhelper::ChangedByUser);
  }
}

void OXApplicationiOS::AdjustNetworkSettings(oxhelper::ISettings& machineSettings) {
  // Other editions leave the stored value as it is; it is not switched on here.
  if (!WithoutChatToThisMachine()) return;
  machineSettings.SetProperty(oxclientbase::ClientSettingsKeys::ChatToThisMachine, SettingsValue(false), false,
                              oxhelper::ChangedByUser);
}

}  // namespace oxapplication
