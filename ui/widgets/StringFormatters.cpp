/*
 * Turns Boost points in time into seconds and date text, and derives device-specific resource
 * names. The date text builds on the seconds, moved from the 1970 epoch to the platform's 2001
 * one. The name functions only edit the string and do not check that such a resource exists.
 */
#include "ui/widgets/StringFormatters.h"

#include "core/settings/DeviceDescription.h"
#include "platform/Locale.h"

namespace oxgui {
namespace {

// Seconds from 1970-01-01 to the platform's reference date 2001-01-01.
constexpr double kReferenceDateSince1970 = 978307200;

}  // namespace

// Special values (not-a-date-time, the infinities) are caught first, as their distance from the
// epoch is no usable count. The integer division cuts toward zero: 1.9 s gives 1, -1.9 s gives -1.
double StringFormatters::PTimeToSystemTime(const boost::posix_time::ptime& time) {
  if (time.is_special()) return 0;
  const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
  return static_cast<double>((time - epoch).total_microseconds() / 1000000);
}

oxplatform::PlatformStringRef StringFormatters::PTimeToDateString(const boost::posix_time::ptime& time,
                                                                  oxplatform::DateFormatterStyle dateStyle,
                                                                  oxplatform::DateFormatterStyle timeStyle) {
  const oxplatform::DateFormatter formatter(oxplatform::CopyCurrentLocale(), dateStyle, timeStyle);
  // 978307200 s becomes 0 for the formatter. A special time arrives as 0 and so is formatted as
  // the 1970 epoch, not as an empty text.
  return formatter.StringFromAbsoluteTime(PTimeToSystemTime(time) - kReferenceDateSince1970);
}

std::string StringFormatters::extendStringWithDeviceIdentifier(const std::string& text) {
  return UIDeviceDeviceType::isIPad() ? text + "_iPad" : text;
}

std::string StringFormatters::extendStringForImageResWithDeviceIdentifier(const std::string& name) {
  if (!UIDeviceDeviceType::isIPhone() || !UIDeviceDeviceType::isIPhone568h()) return name;
  const std::size_t dot = name.find('.');
  if (dot == std::string::npos) return name;
  return name.substr(0, dot) + "-568h" + name.substr(dot);
}

}  // namespace oxgui
