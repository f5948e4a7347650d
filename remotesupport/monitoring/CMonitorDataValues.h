#pragma once
// The leaf values of the monitors: an ordered sequence of elements of one
// kind, fixed at construction. The type code is the kind's first code for
// none or one element and the next code for two or more (IMonitorData.h).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "remotesupport/monitoring/IMonitorData.h"

namespace oxremotesupport {

template <typename Element, std::int32_t kSingleType>
class CMonitorDataValues : public IMonitorData {
 public:
  explicit CMonitorDataValues(Element value) { m_values.push_back(std::move(value)); }
  explicit CMonitorDataValues(std::vector<Element> values) : m_values(std::move(values)) {}

  std::int32_t GetType() const override { return m_values.size() < 2 ? kSingleType : kSingleType + 1; }
  const std::vector<Element>& GetValues() const { return m_values; }

 private:
  std::vector<Element> m_values;
};

using CMonitorDataString = CMonitorDataValues<std::wstring, 1>;
using CMonitorDataBool = CMonitorDataValues<bool, 3>;
using CMonitorDataInt = CMonitorDataValues<std::int32_t, 5>;
using CMonitorDataLong = CMonitorDataValues<std::int64_t, 7>;
using CMonitorDataFloat = CMonitorDataValues<float, 9>;
// 64-bit floats (11, 12) have no class of their own: no monitor of this
// device makes them; the JSON writer renders CMonitorDataValues<double, 11>.

}  // namespace oxremotesupport
