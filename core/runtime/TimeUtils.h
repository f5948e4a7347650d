#pragma once
// Time texts and clocks of the core: log time stamps, the time-zone text of the
// start banner, dates in the device's locale, fixed-format times, conversions
// between posix times and the platform's absolute time, and the monotonic
// millisecond clock. All time comes from oxplatform::GetClock(), which tests
// replace with a manual clock.
#include "platform/PlatformString.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace oxclientbase {
class IOXBaseClock;
}

namespace oxhelper {

// Styles of the platform's date formatter.
enum DateStyle { kDateStyleNone = 0, kDateStyleShort = 1, kDateStyleMedium = 2, kDateStyleLong = 3, kDateStyleFull = 4 };

// The current local time as "yyyy/MM/dd HH:mm:ss.SSS", or "MM/dd HH:mm:ss.SSS"
// when shortFormat is set.
std::wstring GetCurrentTimeString(bool shortFormat = false);

// " (CEST)", or with the name "Central European Summer Time (CEST)".
std::wstring GetTimeZoneString(bool withName);

// Seconds since 2001-01-01 00:00:00, the fraction dropped toward zero. Special
// values give a value that is not finite (and format as the empty text).
double PTimeToCFDate(const boost::posix_time::ptime& time);

// Formats with the date and time styles of the current locale, or with the
// pattern when one is given. The pattern may be null.
std::wstring FormatPTime(const boost::posix_time::ptime& time, const oxplatform::PlatformString* format,
                         bool useSystemTimeZone, int dateStyle, int timeStyle);

// With a format: medium styles and that format; without: both styles as given
// (0 means medium).
std::wstring FormatDateTime(const boost::posix_time::ptime& time, int style,
                            const std::optional<std::wstring>& format, bool useSystemTimeZone);

namespace TimeUtils {

// Formats with boost.date_time format flags (for example "%d-%m-%Y %H:%M:%S").
// Without alreadyLocal the time is first taken from UTC to local time; a failed
// conversion is logged and writes nothing for the time.
std::wstring Time2String(const boost::posix_time::ptime& time, const std::wstring& format, bool alreadyLocal);

// Whole seconds since 1970-01-01 00:00:00, the fraction dropped toward zero.
int64_t PTimeToUnixTime(const boost::posix_time::ptime& time);

}  // namespace TimeUtils

// Monotonic milliseconds since boot; never goes back.
uint64_t GetTickCountMs();

// The universal time that statistics records are stamped with: the clock's
// time when the clock knows it, else the device's UTC (microseconds) from
// GetSystemUtcClock(). Only not_a_date_time (or no clock) falls back: an
// infinity that a clock answers is returned as it is.
boost::posix_time::ptime GetCurrentUniversalTime(const std::shared_ptr<oxclientbase::IOXBaseClock>& clock);

}  // namespace oxhelper
