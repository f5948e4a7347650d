/*
 * Holds settings in a sorted map and answers lookups, visits and text dumps from it. Name, type,
 * priority and UUID are set in the constructor and not written afterwards, so they are read
 * without the lock; the map is read and written under the recursive mutex, except where ForEach is
 * told not to lock.
 */
#include "core/runtime/SettingsDomainBase.h"

#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <sstream>

#include "core/runtime/StringConversion.h"

namespace oxhelper {

SettingsDomainBase::SettingsDomainBase(std::int32_t type, std::string name, std::int32_t priority,
                                       const SettingsDomainUuid& uuid)
    : m_name(std::move(name)), m_uuid(uuid), m_type(type), m_priority(priority) {}

SettingsDomainBase::~SettingsDomainBase() = default;

void SettingsDomainBase::SetValue(const std::wstring& name, const SettingsValue& value) {
  std::lock_guard lock(m_mutex);
  // Replaces an existing entry. An undefined value is stored like any other, so the domain then no
  // longer counts as empty.
  m_values[name] = value;
}

SettingsValue SettingsDomainBase::GetValue(const std::wstring& name) const {
  std::lock_guard lock(m_mutex);
  auto it = m_values.find(name);
  // A missing name and a stored undefined value look the same to the caller.
  return it == m_values.end() ? SettingsValue{} : it->second;
}

std::string SettingsDomainBase::GetName() const { return m_name; }
std::int32_t SettingsDomainBase::GetType() const { return m_type; }
std::int32_t SettingsDomainBase::GetPriority() const { return m_priority; }
SettingsDomainUuid SettingsDomainBase::GetUUID() const { return m_uuid; }

bool SettingsDomainBase::IsEmpty() const {
  std::lock_guard lock(m_mutex);
  return m_values.empty();
}

std::wstring SettingsDomainBase::Dump(int verbosity, const NameFilter& filter) const {
  boost::uuids::uuid uuid;
  std::copy(m_uuid.begin(), m_uuid.end(), uuid.begin());
  std::wostringstream out;
  out << L"UUID:\t\t" << boost::uuids::to_wstring(uuid) << L"\n";
  out << L"Name:\t\t" << StringToWString(m_name) << L"\n";
  out << L"Priority:\t" << m_priority << L"\n";
  switch (m_type) {
    case SettingsDomainDefaults: out << L"Type:\t\tDefaults\n"; break;
    case SettingsDomainPersistentType: out << L"Type:\t\tPersistent\n"; break;
    case SettingsDomainEnforced: out << L"Type:\t\tEnforced\n"; break;
    default: out << L"Type:\t\t"; break;
  }
  if (verbosity == 1) {
    // The filter runs with the mutex held; as the mutex is recursive, it may call GetValue on this
    // domain from the same thread.
    std::lock_guard lock(m_mutex);
    for (const auto& [name, value] : m_values) {
      if (filter && !filter(name)) continue;
      out << L"\t\t\t" << name << L": " << SettingsValueDumpText(value) << L"\n";
    }
  }
  return out.str();
}

// With lock false the caller must keep other threads from changing the map during the walk, for
// example by already holding the mutex.
void SettingsDomainBase::ForEach(const ValueVisitor& visitor, bool lock) const {
  if (lock) {
    std::lock_guard guard(m_mutex);
    for (const auto& [name, value] : m_values) visitor(name, value);
  } else {
    for (const auto& [name, value] : m_values) visitor(name, value);
  }
}

}  // namespace oxhelper
