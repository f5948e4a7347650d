/*
 * Turns an absolute time into text by first settling on a pattern and then expanding it letter by
 * letter. EffectivePattern takes the set format or joins a date and a time pattern chosen by style
 * and language; FormatPattern shifts the time into the zone, splits it into calendar fields with
 * ToCivil and writes each run of letters. Names and style patterns exist in German and English,
 * and a language other than "de" gets the English ones.
 */
#include "platform/DateFormatter.h"

#include "platform/Clock.h"

#include <cmath>
#include <cstdio>

namespace oxplatform {

namespace {

struct Names {
  const char* months[12];
  const char* shortMonths[12];
  const char* weekdays[7];  // Sunday first
  const char* shortWeekdays[7];
  const char* am;
  const char* pm;
};

constexpr Names kEnglish = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
    {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    "AM",
    "PM"};

// The escapes are the UTF-8 bytes of the umlaut. A hex escape swallows each hex digit that follows
// it; the "r" is none, so the escape ends there.
constexpr Names kGerman = {
    {"Januar", "Februar", "M\xC3\xA4rz", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November",
     "Dezember"},
    {"Jan.", "Feb.", "M\xC3\xA4rz", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."},
    {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"},
    {"So.", "Mo.", "Di.", "Mi.", "Do.", "Fr.", "Sa."},
    "AM",
    "PM"};

bool IsGerman(const Locale& locale) { return locale.LanguageCode() == "de"; }
const Names& NamesFor(const Locale& locale) { return IsGerman(locale) ? kGerman : kEnglish; }

// An empty pattern (style None) tells EffectivePattern that this part is left out.
std::string DatePattern(DateFormatterStyle style, const Locale& locale) {
  const bool de = IsGerman(locale);
  switch (style) {
    case DateFormatterStyle::Short: return de ? "dd.MM.yy" : "M/d/yy";
    case DateFormatterStyle::Medium: return de ? "dd.MM.y" : "MMM d, y";
    case DateFormatterStyle::Long: return de ? "d. MMMM y" : "MMMM d, y";
    case DateFormatterStyle::Full: return de ? "EEEE, d. MMMM y" : "EEEE, MMMM d, y";
    default: return "";
  }
}

std::string TimePattern(DateFormatterStyle style, const Locale& locale) {
  const bool de = IsGerman(locale);
  switch (style) {
    case DateFormatterStyle::Short: return de ? "HH:mm" : "h:mm a";
    case DateFormatterStyle::Medium: return de ? "HH:mm:ss" : "h:mm:ss a";
    case DateFormatterStyle::Long: return de ? "HH:mm:ss z" : "h:mm:ss a z";
    case DateFormatterStyle::Full: return de ? "HH:mm:ss zzzz" : "h:mm:ss a zzzz";
    default: return "";
  }
}

struct Civil {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
  int weekday;  // 0 Sunday
  int hour, minute, second;
  int64_t micros;
};

Civil ToCivil(int64_t localMicros) {
  const int64_t perDay = 86'400'000'000LL;
  int64_t days = localMicros / perDay;
  int64_t rest = localMicros % perDay;
  // Division truncates toward zero, so times before 1970 are moved to the day below. For -1, rest
  // becomes 86399999999 and days -1: the last microsecond of 1969-12-31.
  if (rest < 0) {
    rest += perDay;
    --days;
  }
  Civil c{};
  c.micros = rest % 1'000'000;
  const int64_t secs = rest / 1'000'000;
  c.hour = static_cast<int>(secs / 3600);
  c.minute = static_cast<int>(secs / 60 % 60);
  c.second = static_cast<int>(secs % 60);
  // days % 7 lies in -6..6; adding 11 (7 + 4) keeps the sum positive and makes day 0 a 4,
  // Thursday. Day -1 gives 10 % 7 = 3, Wednesday.
  c.weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Days since 1970-01-01 to year, month, day (proleptic Gregorian).
  const int64_t z = days + 719468;
  // z counts from 0000-03-01, so a leap day is the last day of its counted year. An era is 400
  // years, or 146097 days; the shift by 146096 makes the division round down for negative z.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365, giving the year within the era, 0 to 399. For
  // 1970-01-01, z is 719468, era 4, doe 135080, yoe 369 and doy 306.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0. With doy 306, mp is 10, so the day is 306 - 306 + 1 = 1 and the
  // month 10 - 9 = 1. January and February belong to the next calendar year, hence 369 + 1600 + 1
  // = 1970.
  const int64_t mp = (5 * doy + 2) / 153;
  c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
  return c;
}

// The width counts digits without the sign and never shortens: -5 at width 3 gives "-005", 2016 at
// width 1 stays "2016".
std::string Padded(int64_t value, size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

std::string OffsetText(int32_t offset, bool colon) {
  const int32_t magnitude = offset < 0 ? -offset : offset;
  char text[16];
  // The sign is written apart so that hours and minutes come from the magnitude: -12600 gives
  // "-03:30" or "-0330".
  std::snprintf(text, sizeof text, colon ? "%c%02d:%02d" : "%c%02d%02d", offset < 0 ? '-' : '+', magnitude / 3600,
                magnitude / 60 % 60);
  return text;
}

}  // namespace

// A null locale is replaced by the system's, because the formatting methods dereference m_locale
// without a test.
DateFormatter::DateFormatter(LocaleRef locale, DateFormatterStyle dateStyle, DateFormatterStyle timeStyle)
    : m_locale(locale ? std::move(locale) : GetSystemLocale()),
      m_dateStyle(dateStyle),
      m_timeStyle(timeStyle),
      m_zone(TimeZone::System()) {}

void DateFormatter::SetFormat(const std::string& pattern) {
  m_format = pattern;
  // A flag of its own lets an empty pattern count as a set format, which then wins over the
  // styles.
  m_hasFormat = true;
}

std::string DateFormatter::EffectivePattern() const {
  if (m_hasFormat) return m_format;
  const std::string date = DatePattern(m_dateStyle, *m_locale);
  const std::string time = TimePattern(m_timeStyle, *m_locale);
  if (date.empty()) return time;
  if (time.empty()) return date;
  const bool longForm = m_dateStyle == DateFormatterStyle::Long || m_dateStyle == DateFormatterStyle::Full;
  // The joining word is quoted because its letters would otherwise be read as pattern letters: the
  // "a" of "at" would print AM or PM. Only the date style decides on this form.
  if (longForm) return date + (IsGerman(*m_locale) ? " 'um' " : " 'at' ") + time;
  return date + ", " + time;
}

std::string DateFormatter::FormatUtf8(double absoluteTime) const {
  return FormatPattern(EffectivePattern(), absoluteTime, *m_locale, m_zone);
}

PlatformStringRef DateFormatter::StringFromAbsoluteTime(double absoluteTime) const {
  return PlatformString::StringWithUtf8(FormatUtf8(absoluteTime));
}

std::string DateFormatter::FormatPattern(const std::string& pattern, double absoluteTime, const Locale& locale,
                                         const TimeZone& zone) {
  if (!std::isfinite(absoluteTime)) return std::string();
  const double micros = std::round(absoluteTime * 1e6);
  // The bound of 4.5e18 keeps the cast within int64_t and leaves room for the epoch shift and zone
  // offset added below. Times beyond it, like non-finite ones, give an empty text.
  if (std::fabs(micros) > 9.0e18 / 2) return std::string();
  const int32_t offset = zone.SecondsFromGmt(absoluteTime);
  const int64_t unixMicros = static_cast<int64_t>(micros) + kAbsoluteTimeIntervalSince1970 * 1'000'000LL;
  // The offset is added before the split, so all fields, the weekday included, are local to the
  // zone.
  const Civil c = ToCivil(unixMicros + int64_t(offset) * 1'000'000LL);
  const Names& names = NamesFor(locale);

  std::string out;
  for (size_t i = 0; i < pattern.size();) {
    const char ch = pattern[i];
    if (ch == '\'') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
        out.push_back('\'');
        i += 2;
        continue;
      }
      // Copies quoted text as it stands, with a doubled quote inside it giving one quote:
      // 'o''clock' gives o'clock. A quote that is never closed runs to the end of the pattern.
      ++i;
      while (i < pattern.size()) {
        if (pattern[i] == '\'') {
          if (i + 1 < pattern.size() && pattern[i + 1] == '\'') {
            out.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        out.push_back(pattern[i++]);
      }
      continue;
    }
    // Only ASCII letters are fields; other bytes, those of multi-byte UTF-8 characters among them,
    // pass through unchanged.
    if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'))) {
      out.push_back(ch);
      ++i;
      continue;
    }
    size_t count = 1;
    while (i + count < pattern.size() && pattern[i + count] == ch) ++count;
    // A run of one letter is one field and its length picks the form, so "yyyyMM" is a y of 4 and
    // an M of 2.
    i += count;
    switch (ch) {
      case 'y':
      case 'u':
        // Exactly two letters give the last two digits (2016 gives "16"); other counts give the
        // whole year, padded.
        out += count == 2 ? Padded(c.year % 100, 2) : Padded(c.year, count);
        break;
      case 'M':
      case 'L':
        if (count >= 4) {
          out += names.months[c.month - 1];
        } else if (count == 3) {
          out += names.shortMonths[c.month - 1];
        } else {
          out += Padded(c.month, count);
        }
        break;
      case 'd': out += Padded(c.day, count); break;
      case 'E':
        out += count >= 4 ? names.weekdays[c.weekday] : names.shortWeekdays[c.weekday];
        break;
      case 'a': out += c.hour < 12 ? names.am : names.pm; break;
      case 'H': out += Padded(c.hour, count); break;
      case 'k': out += Padded(c.hour == 0 ? 24 : c.hour, count); break;
      // Hours 0 and 12 both print as 12, and 13 prints as 1.
      case 'h': out += Padded(c.hour % 12 == 0 ? 12 : c.hour % 12, count); break;
      case 'K': out += Padded(c.hour % 12, count); break;
      case 'm': out += Padded(c.minute, count); break;
      case 's': out += Padded(c.second, count); break;
      case 'S': {
        // Fractional seconds, truncated to the number of letters.
        std::string digits = Padded(c.micros, 6);
        // With 45678 microseconds digits is "045678": three letters give "045", eight give
        // "04567800".
        if (count <= 6) {
          digits.resize(count);
        } else {
          digits.append(count - 6, '0');
        }
        out += digits;
        break;
      }
      case 'z':
        // Whether daylight saving applies is asked for the time being formatted, not for now.
        out += count >= 4 ? zone.LocalizedName(zone.IsDaylightSavingTime(absoluteTime)
                                                   ? TimeZoneNameStyle::DaylightSaving
                                                   : TimeZoneNameStyle::Standard,
                                               locale)
                          : zone.Abbreviation(absoluteTime);
        break;
      case 'Z': out += count >= 4 ? "GMT" + OffsetText(offset, true) : OffsetText(offset, false); break;
      // Letters without a meaning here are written out as they came.
      default: out.append(count, ch); break;
    }
  }
  return out;
}

}  // namespace oxplatform
