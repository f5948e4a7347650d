/*
 * Turns a measurement into JSON in two steps: the type code selects the value class to try, and
 * the number of elements decides between a bare element and an array. The record builder puts that
 * value beside a timestamp in local time, the type code and the feature key. An absent rendering
 * is passed along as an empty optional, which keeps it distinct from a rendered null.
 */
#include "remotesupport/monitoring/MonitorDataJson.h"

#include <time.h>

#include <cmath>
#include <optional>
#include <vector>

#include "core/runtime/StringConversion.h"
#include "platform/Clock.h"
#include "remotesupport/monitoring/CMonitorDataValues.h"

namespace oxremotesupport {

namespace {

Json::Value Element(const std::wstring& text) {
  if (text.empty()) return Json::Value(Json::nullValue);
  return Json::Value(oxhelper::WString2Utf8(text, false));
}
Json::Value Element(bool value) { return Json::Value(value); }
Json::Value Element(std::int32_t value) { return Json::Value(static_cast<Json::Int>(value)); }
Json::Value Element(std::int64_t value) { return Json::Value(static_cast<Json::Int64>(value)); }
Json::Value Element(double value) {
  if (!std::isfinite(value)) return Json::Value(Json::nullValue);
  return Json::Value(value);
}
// Goes through the double overload for its finite check; 0.1f therefore renders as roughly
// 0.100000001, not 0.1.
Json::Value Element(float value) { return Element(static_cast<double>(value)); }

// The rendering of a value of the class; none when it renders nothing.
template <typename Values>
std::optional<Json::Value> RenderValues(const IMonitorData& data, bool emptyRendersNull) {
  // The type code alone is not relied on: an object that reports a code but is not of the matching
  // class renders nothing.
  const auto* values = dynamic_cast<const Values*>(&data);
  if (!values) return std::nullopt;
  const auto& elements = values->GetValues();
  if (elements.empty()) {
    if (emptyRendersNull) return Json::Value(Json::nullValue);
    return std::nullopt;
  }
  // The shape follows the element count, not the type code: {5} gives 5, while {5, 7} gives [5,7].
  if (elements.size() == 1) return Element(elements.front());
  Json::Value array(Json::arrayValue);
  for (const auto& element : elements) array.append(Element(element));
  return array;
}

// Separates two empty outcomes of MonitorDataToJson: type -1 gives null, whereas type 5 without
// elements gives an object without members.
bool IsRenderedType(std::int32_t type) { return type >= 1 && type <= 12; }

std::optional<Json::Value> Render(const IMonitorData& data) {
  switch (data.GetType()) {
    case 1:
    case 2:
      return RenderValues<CMonitorDataString>(data, true);
    case 3:
    case 4:
      return RenderValues<CMonitorDataBool>(data, false);
    case 5:
    case 6:
      return RenderValues<CMonitorDataInt>(data, false);
    case 7:
    case 8:
      return RenderValues<CMonitorDataLong>(data, false);
    case 9:
    case 10:
      return RenderValues<CMonitorDataFloat>(data, false);
    case 11:
    case 12:
      return RenderValues<CMonitorDataValues<double, 11>>(data, false);
    default:
      return std::nullopt;
  }
}

// Now as the device's local date and time, in milliseconds since
// 1970-01-01 00:00:00 of that same reckoning (truncated toward zero).
std::int64_t LocalWallClockMilliseconds() {
  const std::int64_t micros = oxplatform::GetClock()->WallTimeMicroseconds();
  std::int64_t seconds = micros / 1'000'000;
  // Division truncates toward zero, so times before 1970 need a step down to the whole second
  // below: -1 microsecond gives 0 with remainder -1, and so second -1.
  if (micros % 1'000'000 < 0) --seconds;
  const time_t whole = static_cast<time_t>(seconds);
  tm local{};
  // The offset is in seconds east of UTC and includes daylight saving time at that moment; if the
  // conversion fails, 0 leaves the time in UTC.
  const std::int64_t offset = localtime_r(&whole, &local) ? static_cast<std::int64_t>(local.tm_gmtoff) : 0;
  // With 1,500,000 microseconds and an offset of 3,600 seconds this is (1,500,000 + 3,600,000,000)
  // / 1000 = 3,601,500.
  return (micros + offset * 1'000'000) / 1000;
}

}  // namespace

Json::Value MonitorDataToJson(const std::string& key, const std::shared_ptr<IMonitorData>& data) {
  if (!data || !IsRenderedType(data->GetType())) return Json::Value(Json::nullValue);
  Json::Value result(Json::objectValue);
  if (auto rendered = Render(*data)) result[key] = std::move(*rendered);
  return result;
}

void AddMonitorDataToJson(const std::string& key, const std::shared_ptr<IMonitorData>& data, Json::Value& target) {
  if (!data) return;
  if (auto rendered = Render(*data)) target[key] = std::move(*rendered);
}

Json::Value BuildMonitorRecord(std::int32_t feature, const std::shared_ptr<IMonitorData>& data) {
  // May be null, for missing data or a type outside 1 to 12; assigning the first member below
  // turns it into an object, so the record then has its other three members and no "value".
  Json::Value record = MonitorDataToJson("value", data);
  record["timestamp"] = static_cast<Json::Int64>(LocalWallClockMilliseconds());
  // The cast to unsigned makes -1, used for missing data and nested maps, appear in the record as
  // 4294967295.
  record["type"] = static_cast<Json::UInt>(data ? data->GetType() : -1);
  record["monitor"] = static_cast<Json::Int>(feature);
  return record;
}

}  // namespace oxremotesupport
