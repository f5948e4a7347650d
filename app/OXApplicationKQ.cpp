/*
 * Hangs the product's parts on the application's fixed sequence by wrapping the base class's
 * steps. Init lets the base build the common objects first, then puts the GUI states on the
 * endpoint and launches the screens last; ReleaseGuiObjects goes the opposite way. The backend
 * root is reached through the model locator's static functions, so this object keeps no handle to
 * it.
 */
#include "app/OXApplicationKQ.h"

#include <utility>

#include "app/ModelLocator.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/IDispatcher.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "gui/channel/InterProcessGUI.h"
#include "gui/state/CGUIStateManager.h"
#include "gui/state/CIDLabelContent.h"
#include "gui/state/CTrayIconState.h"

namespace oxapplication {

OXApplicationKQ::OXApplicationKQ(NetworkSettingsAdjustment adjust, DeviceWiring::Parameters wiring)
    : OXApplicationiOS(std::move(adjust), std::move(wiring)) {}

OXApplicationKQ::~OXApplicationKQ() = default;

bool OXApplicationKQ::Init() {
  const bool result = OXApplicationiOS::Init();
  // After a failed base Init there may be no endpoint; m_guiStateManager then stays empty, which
  // ReleaseGuiObjects allows for.
  if (const auto endpoint = GetEndpoint()) {
    m_guiStateManager = oxgui::CGUIStateManager::Create(endpoint);
    m_guiStateManager->AddState(std::make_shared<oxgui::CIDLabelContent>());
    m_guiStateManager->AddState(std::make_shared<oxgui::CTrayIconState>());
    m_guiStateManager->InitializeStates();
  }
  if (result) LaunchGuiSide();
  return result;
}

void OXApplicationKQ::ReleaseGuiObjects() {
  // The states shut down while their manager is still held and before the base lets its handlers
  // go.
  if (m_guiStateManager) m_guiStateManager->ShutdownStates();
  m_guiStateManager.reset();
  OXApplicationiOS::ReleaseGuiObjects();
}

void OXApplicationKQ::CreateBackendRoot(const std::shared_ptr<oxclientbase::IDispatcher>& dispatcher) {
  // The endpoint is made before the GUI objects: the root's handlers register with it.
  oxmodellocator::ModelLocator::CreateBackendRoot(dispatcher, UserSettingsInstance.Get(), oxhelper::GetIOService(),
                                                  GetEndpoint());
}

void OXApplicationKQ::ShutdownBackendRoot() { oxmodellocator::ModelLocator::ShutdownBackendRoot(); }

}  // namespace oxapplication
