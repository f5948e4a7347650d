/*
 * Registers the user settings from a key table, stores changes to them and tells other processes
 * by settings-change commands. SetProperty notes the flags and the old value, stores through
 * ClientSettings, then sends the resulting value unless the flags or an empty mask prevent it.
 * ReceivedSettingCheck goes the other way: it decodes such a command and applies a value that
 * differs. The channel is fetched at each use and may be null; settings are then still stored, but
 * nothing is sent.
 */
#include "core/settings/UserSettings.h"

#include <boost/format.hpp>

#include "core/commands/BCommand.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProductVersion.h"
#include "core/settings/DeviceDescription.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/SettingsStorageFactory.h"
#include "core/settings/StorageInterface.h"
#include "core/settings/UserSettingsChannel.h"
#include "core/settings/UserSettingsConverter.h"
#include "core/settings/UserSettingsKeyTable.h"
#include "core/settings/UserSettingsKeys.h"

namespace oxshared {
namespace {

// Flag-word bits that decide where a change goes.
constexpr std::uint32_t kMachineKind = 0x1;
constexpr std::uint32_t kNotChangeableByOthers = 0x4;
// Sends a change to the network side alone and keeps the setting out of SendAllUserSettings.
constexpr std::uint32_t kSynchronized = 0x8;
constexpr std::uint32_t kLocalOnly = 0x10;
// The process type whose writes of machine-wide synchronised keys are refused.
constexpr std::uint32_t kRestrictedProcessType = 8;
constexpr std::uint32_t kNetworkSideMask = 1;

UserSettings::ConverterList MakeConverters() {
  return {std::make_shared<UserSettingsConverter>()};
}

}  // namespace

UserSettings::UserSettings() : ClientSettings(oxhelper::kUserSettingsKind, MakeConverters(), 0) {
  // Row order matters: a row with copyDefaultFrom reads that setting's value right away, so the
  // source must already be registered, for instance by an earlier row.
  for (const UserSettingsKeyRow& row : BuildUserSettingsKeyTable(IsIPadDevice())) {
    const SettingsValue defaultValue =
        row.copyDefaultFrom != nullptr ? SettingsValue(GetBool(row.copyDefaultFrom)) : row.defaultValue;
    AddProperty(row.name, defaultValue, row.flagWord, row.typeCode);
    if (std::wstring_view(row.name) == UserSettingsKeys::ClientTabs) {
      // Kept for the life of the object: the signal dies with it.
      ConnectBoolChanged(
          UserSettingsKeys::ClientTabs,
          [this](const std::wstring& name, bool value) { OnClientTabsChanged(name, value); }, 0);
    }
  }
}

UserSettings::~UserSettings() = default;

std::shared_ptr<oxhelper::BCommand> UserSettings::BuildSettingsChangeCommand(const std::wstring& name,
                                                                             const SettingsValue& value,
                                                                             const SettingsValue* previous) {
  auto command = std::make_shared<oxhelper::BCommand>(kSettingsChangeCommandType);
  command->SetCommandClass(kSettingsChangeCommandClass);
  command->AddParamString(kParamName, name);
  command->AddParamAny(kParamValue, value, kParamValueDescriptor);
  // Present only for a real change; SendAllUserSettings passes null because it reports values
  // without a change.
  if (previous != nullptr) command->AddParamAny(kParamPreviousValue, *previous, kParamPreviousValueDescriptor);
  return command;
}

void UserSettings::SetProperty(const std::wstring& name, const SettingsValue& value, bool memoryOnly,
                               oxhelper::PropertyChangedBy changedBy) {
  // Flags and old value are read before storing, as the old value could not be had afterwards.
  const std::uint32_t flagWord = static_cast<std::uint32_t>(GetPropertyFlags(name));
  const SettingsValue previous = GetValue(name);
  const std::shared_ptr<IUserSettingsChannel> channel = GetUserSettingsChannel();

  // All conditions must hold: flag word 0x9 is refused in process type 8, while 0x8 alone is
  // stored. Without a channel the process type is unknown and the value is stored.
  if (channel && (flagWord & kMachineKind) && (flagWord & kSynchronized) &&
      channel->GetOwnProcessType() == kRestrictedProcessType) {
    if (oxhelper::GetLogLevel() <= 400)
      oxhelper::LogText(L"UserSettings: Cannot write property changes to plist file", 400);
  } else {
    ClientSettings::SetProperty(name, value, memoryOnly, changedBy);
  }

  // Read back instead of using the argument, so the command carries the value actually held, also
  // when the write above was skipped.
  const SettingsValue current = GetValue(name);
  if (!channel) return;
  const std::uint32_t mask =
      (flagWord & kSynchronized) ? kNetworkSideMask : channel->GetBroadcastProcessMask(1);
  // For example, 0x8 goes out with mask 1, 0x18 is not sent at all, and 0 uses the broadcast mask
  // if that is not zero.
  if ((flagWord & (kNotChangeableByOthers | kLocalOnly)) || mask == 0) return;
  channel->SendCommand(BuildSettingsChangeCommand(name, current, &previous), mask);
}

// Returns 1 only if the storage opened and loaded; a missing or closed storage and a failed load
// all give 0.
int UserSettings::Initialize() {
  int result = 0;
  const std::shared_ptr<oxhelper::StorageInterface> storage = oxhelper::CreateSystemWideStorageInterface(1, 1, L"");
  if (storage && storage->IsOpen()) result = LoadFromStorage(storage, oxhelper::PropertyFlags(0, 0)) ? 1 : 0;
  // Set after loading, so a version found in the storage is replaced by the running one.
  SetProperty(oxhelper::GlobalSettingsKeys::Version, oxhelper::GetVersionString(), false, oxhelper::ChangedByUser);
  return result;
}

// The outputs count only when this returns true; name may be filled on failure too.
bool UserSettings::ReadSettingsChangeCommand(const oxhelper::BCommand& command, std::wstring& name,
                                             SettingsValue& value) {
  name = command.GetParamString(kParamName).second;
  if (name.empty()) return false;
  try {
    value = command.GetParamAny(kParamValue, kParamValueDescriptor).second;
  } catch (const oxhelper::CException& e) {
    // A value that cannot be decoded is logged and rejected here, so the exception does not reach
    // the receiver of the command.
    if (oxhelper::GetLogLevel() <= 300) oxhelper::LogException(L"UserSettings::ReceivedSettingCheck(): " + name, e);
    return false;
  }
  if (oxhelper::IsDefined(value)) return true;
  if (oxhelper::GetLogLevel() <= 300) {
    oxhelper::LogFormatted(boost::wformat(L"UserSettings::ReceivedSettingCheck(): no value for %1%") % name, 300);
  }
  return false;
}

bool UserSettings::ReceivedSettingCheck(const oxhelper::BCommand& command) {
  std::wstring name;
  SettingsValue received;
  if (!ReadSettingsChangeCommand(command, name, received)) return false;
  // An equal value is not set again, which spares a needless change. The result is false on every
  // path and does not tell whether the value was applied.
  if (!oxhelper::SettingsValueEquals(GetValue(name), received)) ReceivedSetProperty(name, received);
  return false;
}

void UserSettings::SendAllUserSettings() {
  const std::shared_ptr<IUserSettingsChannel> channel = GetUserSettingsChannel();
  if (!channel) return;
  VisitProperties(
      [&](const std::wstring& name, const oxhelper::PropertyFlags& flags, const SettingsValue& value) {
        // Passes over properties with type code 0 and those with any of the bits 0x4, 0x8 or 0x10.
        if (flags.typeCode == 0 || (flags.flags & (kNotChangeableByOthers | kSynchronized | kLocalOnly))) return;
        channel->SendCommand(BuildSettingsChangeCommand(name, value, nullptr), channel->GetBroadcastProcessMask(1));
      },
      true);
}

void UserSettings::OnClientTabsChanged(const std::wstring&, bool) {
  // Takes the value held now instead of the one passed to the callback.
  const bool tabs = GetBool(UserSettingsKeys::ClientTabs);
  if (const std::shared_ptr<IUserSettingsChannel> channel = GetUserSettingsChannel())
    channel->SendGeneralStatistic(kClientTabsStatisticId, tabs ? 1 : 0);
}

}  // namespace oxshared
