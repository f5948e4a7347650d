#pragma once
// Small conversions of the screens: the core's points in time as platform
// dates and date texts, and names extended for the device (nibs for the
// tablet, images for the 4-inch phone).

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <string>

#include "platform/DateFormatter.h"
#include "platform/PlatformString.h"

namespace oxgui {

class StringFormatters {
 public:
  // The whole seconds since 1970-01-01 (microseconds dropped); 0 for a time
  // that is not a date.
  static double PTimeToSystemTime(const boost::posix_time::ptime& time);
  // That date in the current locale with the two styles.
  static oxplatform::PlatformStringRef PTimeToDateString(const boost::posix_time::ptime& time,
                                                         oxplatform::DateFormatterStyle dateStyle,
                                                         oxplatform::DateFormatterStyle timeStyle);
  // "_iPad" appended on a tablet.
  static std::string extendStringWithDeviceIdentifier(const std::string& text);
  // On the 4-inch phone "-568h" before the first "." ("a.b.png" gives
  // "a-568h.b.png"); elsewhere, or without a ".", the name as it is.
  static std::string extendStringForImageResWithDeviceIdentifier(const std::string& name);
};

}  // namespace oxgui
