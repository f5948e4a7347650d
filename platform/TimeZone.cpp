/*
 * Answers time zone questions from the C library's local time, or with fixed GMT answers when the
 * zone is not the system one. The name is found once, when the zone is made, while offsets and
 * abbreviations are looked up on each call and so follow a later change of TZ. Calls for a given
 * time go through SystemFactsAt; LocalizedName reads the library's zone globals instead, since it
 * has a style but no time.
 */
#include "platform/TimeZone.h"

#include "platform/Clock.h"
#include "platform/Locale.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <unistd.h>

namespace oxplatform {

namespace {

// Held around tzset and the reads that follow it, because tzset rewrites the process-wide tzname
// and timezone.
std::mutex g_tzMutex;

// The initial values are the answer when the time cannot be converted.
struct LocalFacts {
  int32_t offset = 0;
  bool daylight = false;
  std::string abbreviation = "GMT";
};

time_t ToUnix(double absoluteTime) {
  // floor rounds towards the past, also before 2001: -0.5 becomes -1, where a plain cast would
  // give 0.
  return static_cast<time_t>(std::floor(absoluteTime)) + kAbsoluteTimeIntervalSince1970;
}

LocalFacts SystemFactsAt(double absoluteTime) {
  LocalFacts facts;
  const time_t t = ToUnix(absoluteTime);
  std::tm local{};
  std::lock_guard lock(g_tzMutex);
  // localtime_r is not required to reread TZ, so this is done explicitly.
  tzset();
  if (localtime_r(&t, &local)) {
    facts.offset = static_cast<int32_t>(local.tm_gmtoff);
    facts.daylight = local.tm_isdst > 0;
    // tm_zone points into the library's storage, so the text is copied while the lock is held.
    if (local.tm_zone) facts.abbreviation = local.tm_zone;
  }
  return facts;
}

std::string SystemZoneName() {
  // A set, non-empty TZ wins over the system files; its optional leading colon is not part of the
  // name.
  if (const char* tz = std::getenv("TZ"); tz && *tz) return tz[0] == ':' ? tz + 1 : tz;
  char link[512];
  const ssize_t n = readlink("/etc/localtime", link, sizeof link - 1);
  if (n > 0) {
    // readlink writes no terminating NUL, so the string is built from the returned length.
    const std::string target(link, static_cast<size_t>(n));
    const auto at = target.find("zoneinfo/");
    // Skips the 9 characters of "zoneinfo/": "/usr/share/zoneinfo/Europe/Berlin" gives
    // "Europe/Berlin".
    if (at != std::string::npos) return target.substr(at + 9);
  }
  std::ifstream file("/etc/timezone");
  std::string line;
  if (file && std::getline(file, line) && !line.empty()) return line;
  return "GMT";
}

std::string GmtOffsetText(int32_t offset) {
  if (offset == 0) return "GMT";
  char text[32];
  // The sign is printed separately, so hours and minutes come from the magnitude: -12600 gives 3
  // and 30, hence "GMT-03:30".
  const int32_t magnitude = offset < 0 ? -offset : offset;
  std::snprintf(text, sizeof text, "GMT%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600, magnitude / 60 % 60);
  return text;
}

struct NamedAbbreviation {
  const char* abbreviation;
  const char* name;
};
constexpr NamedAbbreviation kNames[] = {
    {"UTC", "Coordinated Universal Time"},    {"GMT", "Greenwich Mean Time"},
    {"BST", "British Summer Time"},           {"CET", "Central European Standard Time"},
    {"CEST", "Central European Summer Time"}, {"EET", "Eastern European Standard Time"},
    {"EEST", "Eastern European Summer Time"}, {"WET", "Western European Standard Time"},
    {"WEST", "Western European Summer Time"}, {"EST", "Eastern Standard Time"},
    {"EDT", "Eastern Daylight Time"},         {"CST", "Central Standard Time"},
    {"CDT", "Central Daylight Time"},         {"MST", "Mountain Standard Time"},
    {"MDT", "Mountain Daylight Time"},        {"PST", "Pacific Standard Time"},
    {"PDT", "Pacific Daylight Time"},         {"JST", "Japan Standard Time"},
};

}  // namespace

TimeZone TimeZone::System() { return TimeZone(SystemZoneName(), true); }

TimeZone TimeZone::Gmt() { return TimeZone("GMT", false); }

int32_t TimeZone::SecondsFromGmt(double absoluteTime) const {
  return m_system ? SystemFactsAt(absoluteTime).offset : 0;
}

bool TimeZone::IsDaylightSavingTime(double absoluteTime) const {
  return m_system && SystemFactsAt(absoluteTime).daylight;
}

std::string TimeZone::Abbreviation(double absoluteTime) const {
  if (!m_system) return "GMT";
  const LocalFacts facts = SystemFactsAt(absoluteTime);
  // Zones without a letter abbreviation ("+03") are shown as GMT offsets.
  const char first = facts.abbreviation.empty() ? '+' : facts.abbreviation[0];
  if (first == '+' || first == '-') return GmtOffsetText(facts.offset);
  return facts.abbreviation;
}

std::string TimeZone::LocalizedName(TimeZoneNameStyle style, const Locale& /*locale*/) const {
  if (!m_system) return style == TimeZoneNameStyle::ShortStandard || style == TimeZoneNameStyle::ShortDaylightSaving
                            ? "GMT"
                            : "Greenwich Mean Time";
  const bool daylight = style == TimeZoneNameStyle::DaylightSaving || style == TimeZoneNameStyle::ShortDaylightSaving;
  std::string abbreviation;
  int32_t offset = 0;
  {
    std::lock_guard lock(g_tzMutex);
    tzset();
    // The library keeps the standard abbreviation at index 0 and the daylight one at index 1.
    abbreviation = tzname[daylight ? 1 : 0] ? tzname[daylight ? 1 : 0] : "";
    // timezone counts seconds west of UTC, so it is negated. For Berlin, -3600 becomes 3600, and
    // daylight time makes it 7200.
    offset = static_cast<int32_t>(-timezone) + (daylight ? 3600 : 0);
  }
  if (style == TimeZoneNameStyle::ShortStandard || style == TimeZoneNameStyle::ShortDaylightSaving) {
    // An empty abbreviation is treated like a numeric one and shown as an offset.
    const char first = abbreviation.empty() ? '+' : abbreviation[0];
    return first == '+' || first == '-' ? GmtOffsetText(offset) : abbreviation;
  }
  // The match is by exact abbreviation; anything not in the table falls through to the offset
  // text.
  for (const auto& entry : kNames) {
    if (abbreviation == entry.abbreviation) return entry.name;
  }
  return GmtOffsetText(offset);
}

}  // namespace oxplatform
