#pragma once
// An in-memory settings domain: an ordered map from name to value under a
// recursive mutex. The property handler's "Default Domain" is one; the
// persistent domain of the settings framework builds on it.

#include <map>
#include <mutex>
#include <string>

#include "core/runtime/ISettingsDomain.h"

namespace oxhelper {

class SettingsDomainBase : public virtual ISettingsDomain {
 public:
  SettingsDomainBase(std::int32_t type, std::string name, std::int32_t priority, const SettingsDomainUuid& uuid);
  ~SettingsDomainBase() override;

  void SetValue(const std::wstring& name, const SettingsValue& value) override;
  SettingsValue GetValue(const std::wstring& name) const override;
  std::string GetName() const override;
  std::int32_t GetType() const override;
  std::int32_t GetPriority() const override;
  SettingsDomainUuid GetUUID() const override;
  bool IsEmpty() const override;
  // "UUID:\t\t", "Name:\t\t", "Priority:\t" and "Type:\t\t" lines; with verbosity
  // 1 also "\t\t\t<name>: <value text>" for every entry that passes the filter.
  std::wstring Dump(int verbosity, const NameFilter& filter) const override;
  void ForEach(const ValueVisitor& visitor, bool lock) const override;

 protected:
  std::recursive_mutex& Mutex() const { return m_mutex; }

 private:
  std::map<std::wstring, SettingsValue> m_values;
  mutable std::recursive_mutex m_mutex;
  std::string m_name;
  SettingsDomainUuid m_uuid;
  std::int32_t m_type;
  std::int32_t m_priority;
};

}  // namespace oxhelper
