#pragma once
// The feature keys the device's monitors measure under (their names are the
// provided-feature tables' MM_ and MP_ names): the monitoring group's keys,
// and the process list's, where 0 stands for the whole list and the MP_ keys
// name the fields of each process entry.
#include <cstdint>

namespace oxremotesupport {

enum MonitoringFeatureKey : std::int32_t {
  MM_CPUUSAGE = 1001,
  MM_CPUFREQ = 1002,
  MM_BATTERYLOAD = 2001,
  MM_BATTERYSTATE = 2002,
  MM_RAMUSAGE = 3001,
  MM_WLANENABLED = 4001,
  MM_WLANIP = 4002,
  MM_WLANSSID = 4003,
  MM_WLANMACADRESS = 4004,
  MM_INTERNALCAPACITYUSED = 5001,
};

// The whole process list, as the running-processes module subscribes it.
inline constexpr std::int32_t kProcessListFeature = 0;

enum ProcessesFeatureKey : std::int32_t {
  MP_PID = 1,
  MP_NAME = 2,
  MP_TYPE = 6,
  MP_STARTTIME = 7,
};

}  // namespace oxremotesupport
