/*
 * Turns clock readings and posix times into texts and numbers. Log time stamps use two formatters
 * that are set up once and shared; FormatDateTime goes through FormatPTime, which builds a
 * formatter for each call and feeds it the seconds from PTimeToCFDate. Time2String uses Boost's
 * own formatting instead, and so does not depend on the device's locale.
 */
#include "core/runtime/TimeUtils.h"

#include "core/runtime/CEvent.h"
#include "core/runtime/CFRefHolder.h"
#include "core/runtime/IOXBaseClock.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/Clock.h"
#include "platform/DateFormatter.h"

#include <boost/date_time/c_local_time_adjustor.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>

#include <cmath>
#include <limits>
#include <locale>
#include <memory>
#include <mutex>
#include <sstream>

namespace oxhelper {

namespace {

struct LogFormatters {
  std::unique_ptr<oxplatform::DateFormatter> longFormatter;
  std::unique_ptr<oxplatform::DateFormatter> shortFormatter;
};

// Both formatters are built in one call_once, so no thread sees one without its pattern. The
// locale is taken at that moment and kept for later time stamps.
const LogFormatters& Formatters() {
  // Never destroyed: a thread that logs while the process exits still formats
  // its time stamp.
  static std::once_flag once;
  static LogFormatters& formatters = *new LogFormatters;
  std::call_once(once, [] {
    const auto locale = oxplatform::CopyCurrentLocale();
    formatters.longFormatter = std::make_unique<oxplatform::DateFormatter>(
        locale, oxplatform::DateFormatterStyle::None, oxplatform::DateFormatterStyle::None);
    formatters.longFormatter->SetFormat("yyyy/MM/dd HH:mm:ss.SSS");
    formatters.shortFormatter = std::make_unique<oxplatform::DateFormatter>(
        locale, oxplatform::DateFormatterStyle::None, oxplatform::DateFormatterStyle::None);
    formatters.shortFormatter->SetFormat("MM/dd HH:mm:ss.SSS");
  });
  return formatters;
}

const boost::posix_time::ptime& ReferenceDate() {
  static const boost::posix_time::ptime reference(boost::gregorian::date(2001, 1, 1));
  return reference;
}

const boost::posix_time::ptime& UnixEpoch() {
  static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return epoch;
}

// Keeps the cast within the enumeration: 0 to 4 pass, while a value such as 7 or -1 becomes None.
oxplatform::DateFormatterStyle ToStyle(int style) {
  return style >= 0 && style <= 4 ? static_cast<oxplatform::DateFormatterStyle>(style)
                                  : oxplatform::DateFormatterStyle::None;
}

}  // namespace

std::wstring GetCurrentTimeString(bool shortFormat) {
  const LogFormatters& formatters = Formatters();
  const double now = oxplatform::AbsoluteTimeGetCurrent();
  // Threads share these formatters without a lock, so they are used here through a const reference
  // and must not be changed after their setup.
  const auto& formatter = shortFormat ? *formatters.shortFormatter : *formatters.longFormatter;
  return CFStringToWString(formatter.StringFromAbsoluteTime(now));
}

std::wstring GetTimeZoneString(bool withName) {
  const oxplatform::TimeZone zone = oxplatform::TimeZone::System();
  const auto locale = oxplatform::GetSystemLocale();
  // One instant serves both the daylight-saving test and the abbreviation, so the name and the
  // abbreviation cannot fall on different sides of a clock change.
  const double now = oxplatform::AbsoluteTimeGetCurrent();
  const auto style = zone.IsDaylightSavingTime(now) ? oxplatform::TimeZoneNameStyle::DaylightSaving
                                                    : oxplatform::TimeZoneNameStyle::Standard;
  const std::string abbreviation = zone.Abbreviation(now);
  std::string text;
  if (withName) {
    text = zone.LocalizedName(style, *locale) + " (" + abbreviation + ")";
  } else {
    text = " (" + abbreviation + ")";
  }
  return WStringFrom(oxplatform::PlatformString::StringWithUtf8(text));
}

double PTimeToCFDate(const boost::posix_time::ptime& time) {
  // Special values are sorted out first because the subtraction below has a meaningful count of
  // microseconds just for ordinary times.
  if (time.is_not_a_date_time()) return std::numeric_limits<double>::quiet_NaN();
  if (time.is_pos_infinity()) return std::numeric_limits<double>::infinity();
  if (time.is_neg_infinity()) return -std::numeric_limits<double>::infinity();
  const int64_t micros = (time - ReferenceDate()).total_microseconds();
  // The division is done on integers before the conversion to double: 1.75 s after the reference
  // date gives 1, and 1.5 s before it gives -1.
  return static_cast<double>(micros / 1'000'000);
}

std::wstring FormatPTime(const boost::posix_time::ptime& time, const oxplatform::PlatformString* format,
                         bool useSystemTimeZone, int dateStyle, int timeStyle) {
  oxplatform::DateFormatter formatter(oxplatform::CopyCurrentLocale(), ToStyle(dateStyle), ToStyle(timeStyle));
  // Set after the styles, so that the pattern replaces the layout they chose.
  if (format) formatter.SetFormat(format->ToUtf8());
  // Otherwise the formatter keeps the zone it was created with.
  if (useSystemTimeZone) formatter.SetTimeZone(oxplatform::TimeZone::System());
  return CFStringToWString(formatter.StringFromAbsoluteTime(PTimeToCFDate(time)));
}

std::wstring FormatDateTime(const boost::posix_time::ptime& time, int style,
                            const std::optional<std::wstring>& format, bool useSystemTimeZone) {
  if (format) {
    // The holder has to outlive the call below, which receives just a pointer to the pattern.
    const CFRefHolder pattern = CreateCFStringFromWString(*format);
    return FormatPTime(time, pattern.Get(), useSystemTimeZone, kDateStyleMedium, kDateStyleMedium);
  }
  // Style 0 cannot mean "no date and no time" here; a caller who wants that must use FormatPTime.
  const int effective = style == 0 ? kDateStyleMedium : style;
  return FormatPTime(time, nullptr, useSystemTimeZone, effective, effective);
}

namespace TimeUtils {

std::wstring Time2String(const boost::posix_time::ptime& time, const std::wstring& format, bool alreadyLocal) {
  auto* facet = new boost::posix_time::wtime_facet(format.c_str());
  std::wostringstream stream;
  // The locale takes ownership of the facet and deletes it with its last copy, so there is no
  // delete here.
  stream.imbue(std::locale(std::locale::classic(), facet));
  // Special values have no local counterpart and are written as they are.
  if (alreadyLocal || time.is_special()) {
    stream << time;
  } else {
    try {
      stream << boost::date_time::c_local_adjustor<boost::posix_time::ptime>::utc_to_local(time);
    } catch (const std::exception& e) {
      if (GetLogLevel() <= 300) LogException(L"TimeUtils::Time2String: cannot convert time", e);
    }
  }
  return stream.str();
}

// Expects an ordinary time, since special values are not sorted out here as in PTimeToCFDate. A
// moment 1.5 s before the epoch gives -1.
int64_t PTimeToUnixTime(const boost::posix_time::ptime& time) {
  return (time - UnixEpoch()).total_microseconds() / 1'000'000;
}

}  // namespace TimeUtils

uint64_t GetTickCountMs() {
  const uint64_t ticks = oxplatform::AbsoluteTicks();
  const oxplatform::Timebase timebase = oxplatform::GetTimebase();
  // Dividing first keeps the product small enough not to overflow on long uptimes, at the cost of
  // fewer than denom ticks. With numer 125 and denom 3, 24,000,000 ticks give 8,000,000 * 125 =
  // 1,000,000,000 ns, or 1000 ms.
  return ticks / timebase.denom * timebase.numer / 1'000'000ULL;
}

boost::posix_time::ptime GetCurrentUniversalTime(const std::shared_ptr<oxclientbase::IOXBaseClock>& clock) {
  boost::posix_time::ptime time =
      clock ? clock->GetRouterTime() : boost::posix_time::ptime(boost::posix_time::not_a_date_time);
  if (time.is_not_a_date_time()) time = GetSystemUtcClock()->Now();
  return time;
}

}  // namespace oxhelper
