#pragma once
// What the logger needs of the settings object and of the machine identifier.
// The settings live in a library above the runtime; the settings side adapts
// its settings object to these interfaces (LoggerSettingsAdapter).

#include "core/runtime/SettingsValue.h"

#include <cstdint>
#include <string>

namespace oxhelper {

class ILoggerSettings {
 public:
  virtual ~ILoggerSettings() = default;
  // The current value of a key; undefined when the key is unknown.
  virtual SettingsValue GetValue(const std::wstring& key) const = 0;
  // The value the settings domains give the key (what it falls back to),
  // distinct from its current value; undefined when the key is unknown.
  virtual SettingsValue GetDomainValue(const std::wstring& key) const = 0;
  // Sets the key through the settings object, so that its change handlers run
  // (the handler of "Log_Level" calls the logger's SetLogLevel).
  virtual void SetValue(const std::wstring& key, const SettingsValue& value) = 0;
  // The device's own numeric ID (0 while the network side has none).
  virtual std::uint32_t GetOwnId() const = 0;
};

class ILoggerMachineIdentifier {
 public:
  virtual ~ILoggerMachineIdentifier() = default;
  virtual std::wstring GetCurrentMID() const = 0;
  virtual std::int32_t GetVersion() const = 0;
};

}  // namespace oxhelper
