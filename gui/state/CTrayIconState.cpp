/*
 * Turns two settings and one manager state into a single tray value and stores it back as a
 * setting. Initialize subscribes to those inputs and then calls Notify; UpdateImpl reads them and
 * passes them through the pure function TrayStateFor.
 */
#include "gui/state/CTrayIconState.h"

#include "core/settings/ISettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "gui/state/CGUIStateManager.h"

namespace oxgui {
namespace {

namespace keys = oxshared::UserSettingsKeys;
constexpr std::int32_t kConnectingToMaster = 1;

}  // namespace

CTrayIconState::CTrayIconState(GUIStateEnvironment environment) : CGUIState(std::move(environment)) {}

void CTrayIconState::Initialize(CGUIStateManager& manager) {
  NotifyOnChangeOf(keys::CGSBuddyOnlineState);
  NotifyOnChangeOf(keys::CGSIDLabelContent);
  manager.RegisterObserver(kConnectingToMaster, weak_from_this());
  Notify();
}

std::int32_t CTrayIconState::TrayStateFor(std::int32_t label, std::int32_t buddy, bool connecting) {
  // Tested before `connecting`, so label 1, buddy 3 and connecting true give 3, while label 2 with
  // the same values gives 1.
  if (buddy != 0 && label == 1) return buddy;
  if (connecting) return 1;
  if (label == 1 || label == 2) return 0;
  return 2;
}

void CTrayIconState::UpdateImpl() {
  const auto& settings = Settings();
  if (!settings) return;
  m_label = settings->GetInt(keys::CGSIDLabelContent);
  m_buddy = settings->GetInt(keys::CGSBuddyOnlineState);
  m_connecting = GetState(kConnectingToMaster).active;
  settings->SetProperty(keys::CGSTrayState, SettingsValue(TrayStateFor(m_label, m_buddy, m_connecting)), false,
                        oxhelper::ChangedByUser);
}

}  // namespace oxgui
