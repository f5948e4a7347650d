#pragma once
// The settings of the person using the application: the session password,
// recent choices, display and remote-control options, access-control presets,
// account tokens, multimedia tuning, dialog choices and main-window state.
//
// Every key of the user key table (UserSettingsKeyTable.h) is registered with
// its default, flag word and type code on top of the global and client keys.
// Every change made through SetProperty is sent to the other client processes
// of the command channel (to the network side only for keys flagged 0x8) as a
// settings-change command; SendAllUserSettings sends every value at once when a
// per-session process joins. Initialize loads the stored values and records
// the running version.
//
// The GUI side keeps its object in UserSettingsInstance (UserSettingsInstance.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/settings/ClientSettings.h"
#include "encryption/crypto/SRPPasswordVerifier.h"

namespace oxhelper {
class BCommand;
}

namespace oxshared {

class UserSettings : public oxclientbase::ClientSettings {
 public:
  // Command class and type of the settings-change command, and its parameters.
  static constexpr std::uint8_t kSettingsChangeCommandClass = 1;
  static constexpr std::uint8_t kSettingsChangeCommandType = 3;
  static constexpr std::uint8_t kParamName = 1;
  static constexpr std::uint8_t kParamValue = 2;
  static constexpr std::uint8_t kParamPreviousValue = 4;
  static constexpr std::uint8_t kParamValueDescriptor = 5;
  static constexpr std::uint8_t kParamPreviousValueDescriptor = 6;
  // The general statistic that reports the ClientTabs choice.
  static constexpr std::int32_t kClientTabsStatisticId = 119;

  // Registers every user key; the device-dependent defaults come from the
  // device profile in effect.
  UserSettings();
  ~UserSettings() override;

  // The base set (refused in a process of type 8 for keys flagged 0x1 and
  // 0x8), then the settings-change command with the value in effect and the
  // value before, to the network side for keys flagged 0x8, else to the
  // connected client processes; nothing for keys flagged 0x4 or 0x10 or when
  // no process is to be told. The command is sent also when the value did
  // not change or the set was refused.
  void SetProperty(const std::wstring& name, const SettingsValue& value, bool memoryOnly,
                   oxhelper::PropertyChangedBy changedBy) override;

  // Loads the stored values (when the storage is available) and sets
  // "Version" to the running version. Returns 1 when values were loaded.
  virtual int Initialize();
  // A settings-change command (class 1, type 3) from the other side of the
  // channel: applies the received value when it differs from the one in
  // effect. True would mean that the own value is kept and the peer is to be
  // answered with it; here the answer is always false. A command without a
  // readable value changes nothing (logged).
  virtual bool ReceivedSettingCheck(const oxhelper::BCommand& command);

  // One settings-change command per property, in name order, to the connected
  // client processes; leaves out properties without a type code and those
  // flagged 0x4, 0x8 or 0x10.
  void SendAllUserSettings();

  // Reports the ClientTabs value as general statistic 119 (arguments unused).
  void OnClientTabsChanged(const std::wstring& name, bool value);

  // The verifier of the session password shown to the user; a predefined
  // password left for this operating-system session (or, on the console
  // session, any) is adopted first. Empty when there is none.
  static oxauthentication::SRPPasswordVerifier GetDynamicPassword();
  // The verifier of the customised variant's password; empty except in
  // edition 3.
  static oxauthentication::SRPPasswordVerifier GetCKQPassword();

  // The operating-system session queries of GetDynamicPassword; empty
  // functions restore the system's.
  using SessionIdQuery = std::function<std::int32_t()>;
  static void SetSessionIdQueries(SessionIdQuery currentSessionId, SessionIdQuery consoleSessionId);
  // The answers of the queries in effect.
  static std::int32_t QueryCurrentSessionId();
  static std::int32_t QueryConsoleSessionId();

  // The settings-change command (class 1, type 3): name, value and its
  // descriptor, and with `previous` the previous value and its descriptor.
  static std::shared_ptr<oxhelper::BCommand> BuildSettingsChangeCommand(const std::wstring& name,
                                                                        const SettingsValue& value,
                                                                        const SettingsValue* previous);

 protected:
  // The name and the typed value of a settings-change command; false, logged
  // at level 300, when the name is empty or the value unreadable.
  static bool ReadSettingsChangeCommand(const oxhelper::BCommand& command, std::wstring& name, SettingsValue& value);
};

}  // namespace oxshared
