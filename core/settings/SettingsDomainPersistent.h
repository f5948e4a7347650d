#pragma once
// The persistent layer of a settings object: it holds the values that were set
// or loaded and alone talks to the storage. Its rules decide which changes are
// written, which are removed from the storage (a value set back to its default)
// and which stored values are read back at load, by the property's flag word,
// its type code, the settings kind and the product edition.
//
// Locks: the values map (base class) and the changed-by map each have their own
// recursive mutex; neither is held while the storage is called.

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/runtime/ISettingsDomainPersistent.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsDomainBase.h"
#include "core/runtime/SettingsValue.h"

namespace oxhelper {

class StorageInterface;

// A value whose alternative does not match its property's type code. Not a
// CException on purpose: the storage errors are caught and logged, this one
// reaches the caller of the change.
class SettingsValueTypeError : public std::invalid_argument {
 public:
  SettingsValueTypeError(const std::wstring& name, std::uint32_t typeCode);
};

class SettingsDomainPersistent : public SettingsDomainBase, public ISettingsDomainPersistent {
 public:
  // Name "Persistent Domain", type Persistent, priority 0, the all-zero UUID.
  explicit SettingsDomainPersistent(const PropertyFlags& kind);
  ~SettingsDomainPersistent() override;

  // The base dump followed by one "\t\t\t<name>: ChangedByUser|ChangedByLogic"
  // line per changed-by entry that passes the filter, whatever the verbosity.
  std::wstring Dump(int verbosity, const NameFilter& filter) const override;

  void SetPropInternal(const std::wstring& name, const PropertyFlags& propertyFlags, const SettingsValue& newValue,
                       const SettingsValue& current, const SettingsValue& defaultValue, bool skip,
                       int defaultDomainCount, const PropertyFlags& kind,
                       const std::shared_ptr<StorageInterface>& storage, PropertyChangedBy changedBy) override;
  bool LoadFromStorage(const std::shared_ptr<StorageInterface>& storage, const PropertyFlags& filter,
                       const std::shared_ptr<PropertyHandler>& handler) override;
  void SetStorage(const std::shared_ptr<StorageInterface>& storage) override;
  std::shared_ptr<StorageInterface> GetStorage() const override;
  PropertyFlags GetKind() const override;
  PropertyChangedBy GetChangedBy(const std::wstring& name) const override;
  void SetChangedBy(const std::wstring& name, PropertyChangedBy changedBy) override;

  // The load rule for one property: whether a load with this filter and kind
  // reads it from the storage in the current edition.
  static bool IsLoadedFromStorage(const PropertyFlags& propertyFlags, const PropertyFlags& filter,
                                  const PropertyFlags& kind);
  // Whether a type code names a storage form (the table of type codes).
  static bool IsStorableTypeCode(std::uint32_t typeCode);

 private:
  // Writes the value with the operation of the type code; throws
  // SettingsValueTypeError for a value of another alternative.
  static void WriteValue(StorageInterface& storage, const std::wstring& name, const PropertyFlags& propertyFlags,
                         const SettingsValue& value);
  // The stored value converted to the property's alternative; undefined when
  // the storage holds none (or one of another kind).
  static SettingsValue ReadValue(StorageInterface& storage, const std::wstring& name,
                                 const PropertyFlags& propertyFlags);
  PropertyFlags KindSnapshot() const;

  std::map<std::wstring, PropertyChangedBy> m_changedBy;
  mutable std::recursive_mutex m_changedByMutex;
  PropertyFlags m_kind;
  std::shared_ptr<StorageInterface> m_storage;
  mutable std::mutex m_storageMutex;  // guards m_storage and m_kind
};

// Registers the factory through which every property handler gets its
// SettingsDomainPersistent (replacing any other factory). The settings object
// calls it before it creates its handler.
void RegisterSettingsDomainPersistentFactory();

}  // namespace oxhelper
