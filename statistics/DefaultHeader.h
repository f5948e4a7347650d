#pragma once
// The default header of every report of this client: "P" the process code
// and "T" the router time as ISO 8601 basic text ("20240102T030405", with
// ".000007" when the microseconds are not 0; no "T" while the clock knows no
// time). With debug statistics on a test deployment ("ClientStatisticsDebug"
// not empty and "UseTestMasterKeys" set, decided once when the provider is
// made) it adds "__DEBUG" (that setting) and "__WENDRAKEID" (the client id)
// while the settings exist, "__OS" ("IOS") and "__M" (the product version).

#include "core/runtime/IOXBaseClock.h"
#include "statistics/StatisticsEvent.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <memory>
#include <string>

namespace oxhelper {
class ISettings;
}

namespace oxclientbase {

class DefaultHeader {
 public:
  static oxhelper::StatisticsEvent::HeaderProvider Get(char processCode,
                                                       const std::weak_ptr<oxhelper::ISettings>& settings,
                                                       const std::shared_ptr<IOXBaseClock>& clock);

  // The text of "T".
  static std::string FormatTime(const boost::posix_time::ptime& time);
};

}  // namespace oxclientbase
