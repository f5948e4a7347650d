#pragma once
// The JSON form of monitoring values and the monitoring record, the one form
// in which a measurement leaves the device:
//
//   {"monitor": <feature key>, "timestamp": <local wall-clock ms>,
//    "type": <type code>, "value": <the value>}
//
// A value of none or one element renders as that element, one of two or
// more as an array. An empty value renders no member, except an empty text
// value, which renders null, as does an empty text element. Floats are
// widened to 64 bits; a float that is not finite (NaN, an infinity) renders
// null, since a JSON reader refuses what a writer would make of it. Nested
// values (type -1) and unknown types render nothing.
//
// Wide texts go to UTF-8 strictly: a text that cannot be converted renders
// as "" (the null test looks at the wide text).
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "remotesupport/monitoring/IMonitorData.h"

namespace oxremotesupport {

// A new object holding at most the member `key`; null (not an object) when
// the type code is none of 1 to 12.
Json::Value MonitorDataToJson(const std::string& key, const std::shared_ptr<IMonitorData>& data);

// Sets the member `key` of `target`; leaves `target` as it is when nothing
// renders.
void AddMonitorDataToJson(const std::string& key, const std::shared_ptr<IMonitorData>& data, Json::Value& target);

// The record of one measurement of `feature`. "timestamp" counts the
// milliseconds from 1970-01-01 00:00:00 to now, both read as the device's
// local date and time: the Unix time in milliseconds plus the local offset
// from UTC at this moment.
Json::Value BuildMonitorRecord(std::int32_t feature, const std::shared_ptr<IMonitorData>& data);

}  // namespace oxremotesupport
