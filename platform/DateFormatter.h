#pragma once
// The platform's date formatter: formats an absolute time (seconds since
// 2001-01-01 00:00:00 UTC) for a locale, either with date and time styles or
// with a fixed pattern (which wins over the styles). Patterns use the usual
// letters: y M d E a h H m s S z Z, text in single quotes ('' is a quote).
#include "platform/Locale.h"
#include "platform/PlatformString.h"
#include "platform/TimeZone.h"

#include <string>

namespace oxplatform {

enum class DateFormatterStyle { None = 0, Short = 1, Medium = 2, Long = 3, Full = 4 };

class DateFormatter {
 public:
  // The default time zone is the system time zone.
  DateFormatter(LocaleRef locale, DateFormatterStyle dateStyle, DateFormatterStyle timeStyle);

  void SetFormat(const std::string& pattern);
  void SetTimeZone(const TimeZone& zone) { m_zone = zone; }
  const TimeZone& GetTimeZone() const { return m_zone; }
  // The pattern in use: the set format, else the one of the styles and locale.
  std::string EffectivePattern() const;

  std::string FormatUtf8(double absoluteTime) const;
  PlatformStringRef StringFromAbsoluteTime(double absoluteTime) const;

  // Formats with an explicit pattern, locale and zone.
  static std::string FormatPattern(const std::string& pattern, double absoluteTime, const Locale& locale,
                                   const TimeZone& zone);

 private:
  LocaleRef m_locale;
  DateFormatterStyle m_dateStyle;
  DateFormatterStyle m_timeStyle;
  std::string m_format;
  bool m_hasFormat = false;
  TimeZone m_zone;
};

}  // namespace oxplatform
