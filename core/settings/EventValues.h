#pragma once
// Typed values of events and the event-property map that carries them. A raiser
// builds one map, fills it under numbered parameter ids (EventTypes.h) and fires
// it; every receiver of that firing gets the same map and treats it as read-only.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "core/runtime/ByteArrayTuple.h"

namespace oxshared {

// The kinds of event values.
enum EventValueKind : std::int32_t {
  EventValueKindBool = 1,
  EventValueKindInt = 2,
  EventValueKindInt64 = 3,
  EventValueKindFloat = 4,      // reserved: read, never produced here
  EventValueKindString = 5,
  EventValueKindByteArray = 6,  // reserved: read, never produced here
  EventValueKindUInt = 8,
};

class IEventValue {
 public:
  virtual ~IEventValue();
  std::int32_t GetKind() const { return m_kind; }

 protected:
  explicit IEventValue(std::int32_t kind) : m_kind(kind) {}

 private:
  std::int32_t m_kind;
};

template <EventValueKind Kind, typename T>
class CEventValue : public IEventValue {
 public:
  using ValueType = T;
  static constexpr EventValueKind kKind = Kind;
  explicit CEventValue(T value) : IEventValue(Kind), m_value(std::move(value)) {}
  const T& GetValue() const { return m_value; }

 private:
  T m_value;
};

using CEventValueBool = CEventValue<EventValueKindBool, bool>;
using CEventValueInt = CEventValue<EventValueKindInt, std::int32_t>;
using CEventValueInt64 = CEventValue<EventValueKindInt64, std::int64_t>;
using CEventValueFloat = CEventValue<EventValueKindFloat, float>;
using CEventValueString = CEventValue<EventValueKindString, std::wstring>;
using CEventValueByteArray = CEventValue<EventValueKindByteArray, oxhelper::ByteArrayTuple>;
using CEventValueUInt = CEventValue<EventValueKindUInt, std::uint32_t>;

class CEventProperties {
 public:
  // Each setter stores a new value of its kind under the id, replacing whatever
  // was there (of any kind), and returns true.
  bool SetBool(std::int32_t id, bool value);
  bool SetInt(std::int32_t id, std::int32_t value);
  bool SetInt64(std::int32_t id, std::int64_t value);
  bool SetString(std::int32_t id, const std::wstring& value);
  bool SetUInt(std::int32_t id, std::uint32_t value);
  // Stores a value of any class (an empty pointer removes the id).
  bool SetValue(std::int32_t id, std::shared_ptr<IEventValue> value);

  bool HasValue(std::int32_t id) const;
  // The stored value, or an empty pointer when the id is absent.
  std::shared_ptr<IEventValue> GetValue(std::int32_t id) const;

  // The payload when the value under the id has the reader's kind; otherwise
  // (another kind, or no value) the kind's zero value.
  bool GetBool(std::int32_t id) const;
  std::int32_t GetInt(std::int32_t id) const;
  std::int64_t GetInt64(std::int32_t id) const;
  float GetFloat(std::int32_t id) const;
  std::wstring GetString(std::int32_t id) const;
  oxhelper::ByteArrayTuple GetByteArray(std::int32_t id) const;
  std::uint32_t GetUInt(std::int32_t id) const;

  const std::map<std::int32_t, std::shared_ptr<IEventValue>>& GetValues() const { return m_values; }
  bool IsEmpty() const { return m_values.empty(); }

 private:
  template <typename ValueClass>
  typename ValueClass::ValueType Read(std::int32_t id) const;

  std::map<std::int32_t, std::shared_ptr<IEventValue>> m_values;
};

}  // namespace oxshared
