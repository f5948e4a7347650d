#pragma once
// What the SRP password helper reads and writes of the settings object, the
// platform type and the product edition. The settings object adapts itself to
// this interface and registers one process-wide instance for the callers that
// do not pass one.

#include "core/runtime/CByteArrayWrapper.h"

#include <memory>
#include <string>

namespace oxclientbase {

class ISRPPasswordSettings {
 public:
  virtual ~ISRPPasswordSettings() = default;
  // Empty when unset.
  virtual std::wstring GetText(const std::wstring& key) const = 0;
  virtual oxhelper::CByteArrayWrapper GetBytes(const std::wstring& key) const = 0;
  virtual void SetText(const std::wstring& key, const std::wstring& value) = 0;
  // The constant platform type of the build (4).
  virtual int GetPlatformType() const = 0;
  virtual bool IsEditionIn2_3() const = 0;
  virtual bool IsEditionIn3_11_12_24() const = 0;
};

// The process-wide settings used by the one-argument operations; empty until registered.
void RegisterSRPPasswordSettings(std::shared_ptr<ISRPPasswordSettings> settings);
std::shared_ptr<ISRPPasswordSettings> GetSRPPasswordSettings();

}  // namespace oxclientbase
