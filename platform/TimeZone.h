#pragma once
// Time zones of the platform: the system time zone (the C library's local
// time, so the TZ environment variable chooses it) and GMT.
#include <cstdint>
#include <string>

namespace oxplatform {

class Locale;

// Name styles of a time zone's localized name.
enum class TimeZoneNameStyle { Standard = 0, ShortStandard = 1, DaylightSaving = 2, ShortDaylightSaving = 3 };

class TimeZone {
 public:
  static TimeZone System();
  static TimeZone Gmt();

  // The zone's identifier, for example "Europe/Berlin".
  const std::string& Name() const { return m_name; }
  bool IsSystem() const { return m_system; }

  // Seconds east of UTC at the given absolute time (seconds since 2001).
  int32_t SecondsFromGmt(double absoluteTime) const;
  bool IsDaylightSavingTime(double absoluteTime) const;
  std::string Abbreviation(double absoluteTime) const;
  // For example "Central European Summer Time"; zones without a known name
  // give "GMT+hh:mm".
  std::string LocalizedName(TimeZoneNameStyle style, const Locale& locale) const;

 private:
  TimeZone(std::string name, bool system) : m_name(std::move(name)), m_system(system) {}
  std::string m_name;
  bool m_system = false;
};

}  // namespace oxplatform
