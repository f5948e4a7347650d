#pragma once
// The persistent layer of a settings object: the one domain that talks to the
// storage. Its implementation lives with the settings framework; the property
// handler sees only this interface and obtains its instance from the factory
// that the settings library registers (PropertyHandler::SetPersistentDomainFactory).

#include <cstdint>
#include <memory>
#include <string>

#include "core/runtime/ISettingsDomain.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"

namespace oxhelper {

class PropertyHandler;
class StorageInterface;  // defined by the settings framework

class ISettingsDomainPersistent : public virtual ISettingsDomain {
 public:
  ~ISettingsDomainPersistent() override = default;

  // Decides whether and how a change is stored, and takes the new value into
  // this domain. current is the effective value before the change, defaultValue
  // the first value of the ordinary domains and defaultDomainCount the number of
  // ordinary domains that hold the name; skip is the memory-only flag of the change.
  virtual void SetPropInternal(const std::wstring& name, const PropertyFlags& propertyFlags,
                               const SettingsValue& newValue, const SettingsValue& current,
                               const SettingsValue& defaultValue, bool skip, int defaultDomainCount,
                               const PropertyFlags& kind, const std::shared_ptr<StorageInterface>& storage,
                               PropertyChangedBy changedBy) = 0;
  // Reads the stored values of the handler's properties; false without a storage.
  virtual bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& filter,
                               const std::shared_ptr<PropertyHandler>& handler) = 0;
  virtual void SetStorage(const std::shared_ptr<StorageInterface>& storage) = 0;
  virtual std::shared_ptr<StorageInterface> GetStorage() const = 0;
  // The settings kind: {1, 0} machine settings, {2, 0} user settings.
  virtual PropertyFlags GetKind() const = 0;
  virtual PropertyChangedBy GetChangedBy(const std::wstring& name) const = 0;
  virtual void SetChangedBy(const std::wstring& name, PropertyChangedBy changedBy) = 0;

  PropertyFlags GetFlags() const { return GetKind(); }
};

}  // namespace oxhelper
