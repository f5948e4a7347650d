/*
 * Sorts incoming control commands: settings changes are settled here against the GUI's user
 * settings, the others go on to the base dispatcher. When the settings' check asks for an answer,
 * the current value is read back and passed to the send function given at construction.
 */
#include "gui/channel/IpcControlCommandDispatcher.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "ipc/ControlCommandType.h"

namespace oxgui {
namespace {

// The network side.
constexpr std::uint32_t kControlDispatcherServiceType = 1;

}  // namespace

IpcControlCommandDispatcher::IpcControlCommandDispatcher(SendFunction send) : m_send(std::move(send)) {}

bool IpcControlCommandDispatcher::DispatchCommandInternal(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command) return false;
  if (command->GetCommandType() != oxhelper::Control_SettingValue) {
    return oxinterprocessbase::IpcCommandDispatcher::DispatchCommandInternal(command);
  }
  ReceivedSetting(*command);
  return true;
}

void IpcControlCommandDispatcher::ReceivedSetting(const oxhelper::BCommand& command) {
  // The GUI's own copy of the user settings, never the machine settings.
  const std::shared_ptr<oxshared::UserSettings> settings =
      std::dynamic_pointer_cast<oxshared::UserSettings>(UserSettingsInstance.Get());
  // The value is read only after this check, so the answer carries what the settings hold once the
  // command has been weighed.
  if (!settings || !settings->ReceivedSettingCheck(command)) return;
  const std::wstring name = command.GetParamString(oxshared::UserSettings::kParamName).second;
  const std::shared_ptr<oxhelper::BCommand> answer =
      oxshared::UserSettings::BuildSettingsChangeCommand(name, settings->GetValue(name), nullptr);
  // Calling an empty std::function throws, so a dispatcher built without a sender stays silent
  // instead.
  if (m_send) m_send(*answer, kControlDispatcherServiceType);
}

}  // namespace oxgui
