#pragma once
// One layer of property values of a settings object (defaults, persistent
// values, enforced values). The property handler asks its layers in order; the
// first that holds a value for a name wins.

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "core/runtime/SettingsValue.h"

namespace oxhelper {

using SettingsDomainUuid = std::array<std::uint8_t, 16>;

enum SettingsDomainType : std::int32_t {
  SettingsDomainDefaults = 0,
  SettingsDomainPersistentType = 1,
  SettingsDomainEnforced = 2,
};

class ISettingsDomain {
 public:
  // Empty filter: every name passes.
  using NameFilter = std::function<bool(const std::wstring& name)>;
  using ValueVisitor = std::function<void(const std::wstring& name, const SettingsValue& value)>;

  virtual ~ISettingsDomain() = default;

  // Inserts or replaces the value of a name.
  virtual void SetValue(const std::wstring& name, const SettingsValue& value) = 0;
  // A copy of the value of a name; EVariantUndefined when the domain does not hold it.
  virtual SettingsValue GetValue(const std::wstring& name) const = 0;
  virtual std::string GetName() const = 0;
  virtual std::int32_t GetType() const = 0;
  virtual std::int32_t GetPriority() const = 0;
  virtual SettingsDomainUuid GetUUID() const = 0;
  virtual bool IsEmpty() const = 0;
  // A readable description; with verbosity 1 also every value whose name passes the filter.
  virtual std::wstring Dump(int verbosity, const NameFilter& filter) const = 0;
  // Calls the visitor for every stored name in name order; the domain's lock is
  // held for the whole walk only when lock is true.
  virtual void ForEach(const ValueVisitor& visitor, bool lock) const = 0;

  void VisitValues(const ValueVisitor& visitor, bool lock) const { ForEach(visitor, lock); }
};

}  // namespace oxhelper
