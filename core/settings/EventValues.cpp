/*
 * Stores event values in a map from parameter id to a shared, typed value object, and reads them
 * back by kind. Setters wrap the payload in the class of its kind; the typed getters all go
 * through Read, which hands out the payload only when the stored kind matches.
 */
#include "core/settings/EventValues.h"

namespace oxshared {

// This virtual destructor is what makes the class polymorphic, which the dynamic_cast in Read
// requires.
IEventValue::~IEventValue() = default;

bool CEventProperties::SetBool(std::int32_t id, bool value) {
  // A new object replaces the old one instead of changing it, so a pointer obtained earlier from
  // GetValue keeps its former payload.
  m_values[id] = std::make_shared<CEventValueBool>(value);
  return true;
}

bool CEventProperties::SetInt(std::int32_t id, std::int32_t value) {
  m_values[id] = std::make_shared<CEventValueInt>(value);
  return true;
}

bool CEventProperties::SetInt64(std::int32_t id, std::int64_t value) {
  m_values[id] = std::make_shared<CEventValueInt64>(value);
  return true;
}

bool CEventProperties::SetString(std::int32_t id, const std::wstring& value) {
  m_values[id] = std::make_shared<CEventValueString>(value);
  return true;
}

bool CEventProperties::SetUInt(std::int32_t id, std::uint32_t value) {
  m_values[id] = std::make_shared<CEventValueUInt>(value);
  return true;
}

bool CEventProperties::SetValue(std::int32_t id, std::shared_ptr<IEventValue> value) {
  if (value) {
    // Null pointers are never stored, so HasValue being true means there is an object behind the
    // id.
    m_values[id] = std::move(value);
  } else {
    m_values.erase(id);
  }
  return true;
}

bool CEventProperties::HasValue(std::int32_t id) const { return m_values.count(id) != 0; }

std::shared_ptr<IEventValue> CEventProperties::GetValue(std::int32_t id) const {
  auto it = m_values.find(id);
  return it == m_values.end() ? nullptr : it->second;
}

template <typename ValueClass>
typename ValueClass::ValueType CEventProperties::Read(std::int32_t id) const {
  auto it = m_values.find(id);
  // Kinds are not converted: after SetInt(id, 5), GetInt64(id) returns 0. A zero result can
  // therefore also mean a missing id or another kind; HasValue or GetValue tells these apart.
  if (it == m_values.end() || !it->second || it->second->GetKind() != ValueClass::kKind) return {};
  // The kind is set only by the value class of that kind; the cast is checked all the same.
  const auto* value = dynamic_cast<const ValueClass*>(it->second.get());
  return value ? value->GetValue() : typename ValueClass::ValueType{};
}

bool CEventProperties::GetBool(std::int32_t id) const { return Read<CEventValueBool>(id); }
std::int32_t CEventProperties::GetInt(std::int32_t id) const { return Read<CEventValueInt>(id); }
std::int64_t CEventProperties::GetInt64(std::int32_t id) const { return Read<CEventValueInt64>(id); }
float CEventProperties::GetFloat(std::int32_t id) const { return Read<CEventValueFloat>(id); }
std::wstring CEventProperties::GetString(std::int32_t id) const { return Read<CEventValueString>(id); }
oxhelper::ByteArrayTuple CEventProperties::GetByteArray(std::int32_t id) const {
  return Read<CEventValueByteArray>(id);
}
std::uint32_t CEventProperties::GetUInt(std::int32_t id) const { return Read<CEventValueUInt>(id); }

}  // namespace oxshared
