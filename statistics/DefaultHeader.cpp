/*
 * Builds the function that produces a fresh header for each report. The choice between the plain
 * and the debug header is made when that function is built, while the time and, in debug mode, the
 * settings values are read anew on every call.
 */
#include "statistics/DefaultHeader.h"

#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "statistics/GenericStatisticsWriter.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include <cstdio>
#include <utility>

namespace oxclientbase {

namespace {

oxhelper::StatisticsHeader BasicDefaultHeader(char processCode, const std::shared_ptr<IOXBaseClock>& clock) {
  oxhelper::StatisticsHeader header{{"P", std::string(1, processCode)}};
  // A null clock leaves "T" out, and so does a special time such as not_a_date_time, which has no
  // calendar fields for FormatTime to print.
  if (clock) {
    const boost::posix_time::ptime now = clock->GetRouterTime();
    if (!now.is_special()) header.emplace("T", DefaultHeader::FormatTime(now));
  }
  return header;
}

}  // namespace

std::string DefaultHeader::FormatTime(const boost::posix_time::ptime& time) {
  const boost::gregorian::date date = time.date();
  const boost::posix_time::time_duration of = time.time_of_day();
  char text[40];
  int length = std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d", static_cast<int>(date.year()),
                             static_cast<int>(date.month()), static_cast<int>(date.day()),
                             static_cast<int>(of.hours()), static_cast<int>(of.minutes()),
                             static_cast<int>(of.seconds()));
  // Keeps only the part below a second: 03:04:05.000007 is 11045000007 microseconds, the remainder
  // is 7 and the text gains ".000007".
  const long long micros = of.total_microseconds() % 1000000;
  if (micros != 0) length += std::snprintf(text + length, sizeof text - length, ".%06lld", micros);
  return std::string(text, static_cast<std::size_t>(length));
}

oxhelper::StatisticsEvent::HeaderProvider DefaultHeader::Get(char processCode,
                                                             const std::weak_ptr<oxhelper::ISettings>& settings,
                                                             const std::shared_ptr<IOXBaseClock>& clock) {
  bool debug = false;
  if (const std::shared_ptr<oxhelper::ISettings> strong = settings.lock()) {
    debug = !strong->GetString(ClientSettingsKeys::ClientStatisticsDebug).empty() &&
            strong->GetBool(oxhelper::GlobalSettingsKeys::UseTestMasterKeys);
  }
  if (!debug) return [processCode, clock] { return BasicDefaultHeader(processCode, clock); };
  // The settings are captured weakly, so the provider does not keep them alive; the clock is
  // captured as a shared pointer and lives at least as long as the provider.
  return [processCode, clock, settings] {
    oxhelper::StatisticsHeader header = BasicDefaultHeader(processCode, clock);
    if (const std::shared_ptr<oxhelper::ISettings> strong = settings.lock()) {
      header["__DEBUG"] = oxhelper::WString2Utf8(strong->GetString(ClientSettingsKeys::ClientStatisticsDebug), false);
      header["__WENDRAKEID"] = std::to_string(GenericStatisticsWriter::GetClientIdOf(*strong));
    }
    // These two need no settings and are added even after the settings are gone.
    header["__OS"] = "IOS";
    header["__M"] = oxhelper::WString2Utf8(oxhelper::GetVersionString(), false);
    return header;
  };
}

}  // namespace oxclientbase
