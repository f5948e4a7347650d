#pragma once
// The settings class shared by every client process: the generic settings
// object plus the client key table (ClientSettingsKeys.h), the client policy
// converter (ClientSettingsConverter.h) and the range guard of the message-box
// time-out. The user settings (kind {2, 0}) and the transport and machine
// settings (kind {1, 0}) derive from it; each carries the whole client key
// table, and the kind bits of each property's flag word decide in which of the
// two a value is loaded and persisted.
//
// The object is complete when the constructor returns: every client property
// exists with its default and the hook is connected. It adds no state and no
// lock of its own.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/Settings.h"

namespace oxhelper {
class StorageInterface;
}

namespace oxclientbase {

class ClientSettings : public oxhelper::Settings {
 public:
  using ConverterList = oxhelper::Settings::ConverterList;

  // The message-box time-out (seconds) is kept inside this range.
  static constexpr std::int32_t kMinMsgBoxDefaultTimeout = 10;
  static constexpr std::int32_t kMaxMsgBoxDefaultTimeout = 300;
  // The command-channel port used when no valid one is configured.
  static constexpr std::uint16_t kDefaultIPCPortService = 5939;

  // kind: the persistent-domain kind, {1, 0} machine settings, {2, 0} user
  // settings. The converters of the finished object are, in order: the default
  // converter, the client converter, then additionalConverters. The reserved
  // word goes to the property handler unchanged.
  ClientSettings(const oxhelper::PropertyFlags& kind, const ConverterList& additionalConverters, int reserved);
  ~ClientSettings() override;

  // The set hook of MsgBoxDefaultTimeout: an int is clamped into 10..300 and
  // stored through commit; any other alternative is refused with a level-300
  // log line. Always false, so the proposed value itself is never stored.
  static bool ModifySetFun_MsgBoxDefaultTimeout(const std::wstring& name, const SettingsValue& value,
                                                const oxhelper::ISettings::CommitCallback& commit);

  // The local TCP port of the command channel: the value stored under
  // "IPC_Port_Service" in the settings storage when it is a valid port
  // (1..65535), else this object's value of the key, else 5939. A stored or
  // set value out of range is logged at level 300 and not used. The int is not
  // used. The first form reads a fresh settings storage.
  std::uint16_t GetIPCPortService(int unused) const;
  std::uint16_t GetIPCPortService(const std::shared_ptr<oxhelper::StorageInterface>& storage) const;
  // The two further queries of the command channel; both always false.
  bool GetSharedMemoryIPC(int unused) const;
  bool GetSharedMemoryIPCFallback(int unused) const;
};

// The OEM identifier setting of a settings object; empty without one.
std::wstring GetOEMIDSetting(const std::shared_ptr<oxhelper::ISettings>& settings);
// True exactly when the identifier is 6 or 36 characters long (nothing else is
// checked). Logs the identifier and its length at level 70.
bool IsValidOEMID(const std::wstring& oemId);
// IsValidOEMID(GetOEMIDSetting(settings)).
bool HasValidOEMID(const std::shared_ptr<oxhelper::ISettings>& settings);

}  // namespace oxclientbase
