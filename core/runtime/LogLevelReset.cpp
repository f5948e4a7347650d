/*
 * Decides, when a log level is applied, whether a level below the domain level may stay or must
 * fall back. Check sends such a level to ResetLogLevel, which records a start or measures the time
 * since it, and sends any other level to ClearVerboseStart, which drops a start no longer needed.
 * The start lives in the settings, not in this object. ParseVerboseStart reads both the recorded
 * start and the current time text, so the two are subtracted in the same form.
 */
#include "core/runtime/LogLevelReset.h"

#include "core/runtime/TimeUtils.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <utility>
#include <vector>

namespace oxhelper {
namespace {

constexpr wchar_t kLogLevelKey[] = L"Log_Level";
constexpr wchar_t kVerboseStartedKey[] = L"LogLevelVerboseStarted";

// A value of another type, such as a level stored as text, counts as missing and is not converted.
std::optional<std::int32_t> AsInt(const SettingsValue& value) {
  if (const auto* number = std::get_if<std::int32_t>(&value)) return *number;
  return std::nullopt;
}

// A value that is not text becomes the empty string, which ParseVerboseStart reports as
// NotANumber, so a start of the wrong type ends in a reset.
std::wstring AsText(const SettingsValue& value) {
  if (const auto* text = std::get_if<std::wstring>(&value)) return *text;
  return std::wstring();
}

// Splits text at each separator; every field must be 1 to 9 decimal digits.
std::optional<std::vector<std::int32_t>> Numbers(const std::wstring& text, wchar_t separator, size_t count) {
  std::vector<std::int32_t> numbers;
  size_t begin = 0;
  while (true) {
    const size_t end = text.find(separator, begin);
    const std::wstring field = text.substr(begin, end == std::wstring::npos ? std::wstring::npos : end - begin);
    // Nine digits give at most 999999999, which fits an int32, so the multiplication below cannot
    // overflow. The empty test refuses doubled, leading and trailing separators.
    if (field.empty() || field.size() > 9) return std::nullopt;
    std::int32_t value = 0;
    for (wchar_t c : field) {
      if (c < L'0' || c > L'9') return std::nullopt;
      value = value * 10 + (c - L'0');
    }
    numbers.push_back(value);
    if (numbers.size() > count) return std::nullopt;
    if (end == std::wstring::npos) break;
    begin = end + 1;
  }
  if (numbers.size() != count) return std::nullopt;
  return numbers;
}

}  // namespace

LogLevelReset::LogLevelReset(LogFunction log, LevelQuery currentLevel)
    : log_(std::move(log)), currentLevel_(std::move(currentLevel)) {}

LogLevelReset::ParsedStart LogLevelReset::ParseVerboseStart(const std::wstring& text) {
  ParsedStart result;
  const size_t space = text.find(L' ');
  if (space == std::wstring::npos) return result;
  const auto date = Numbers(text.substr(0, space), L'/', 3);
  std::wstring clock = text.substr(space + 1);
  std::int32_t millis = 0;
  // The fraction is cut off before the clock is split at the colons, because Numbers refuses a dot
  // inside a field. It counts as whole milliseconds: ".045" gives 45.
  if (const size_t dot = clock.find(L'.'); dot != std::wstring::npos) {
    const auto fraction = Numbers(clock.substr(dot + 1), L'.', 1);
    if (!fraction) return result;
    millis = (*fraction)[0];
    clock.resize(dot);
  }
  const auto time = Numbers(clock, L':', 3);
  if (!date || !time) return result;

  // The shape is right from here on, so each early return below reports OutOfRange: "2024/02/30
  // 10:00:00" ends here, while "2024-02-30 10:00:00" has already returned NotANumber.
  result.status = StartStatus::OutOfRange;
  const std::int32_t year = (*date)[0], month = (*date)[1], day = (*date)[2];
  const std::int32_t hours = (*time)[0], minutes = (*time)[1], seconds = (*time)[2];
  // Year and month are checked before the month's length is asked for, and the day before the date
  // is built, because the Boost types throw on values outside their ranges.
  if (year < 1400 || year > 9999 || month < 1 || month > 12 || day < 1) return result;
  if (day > boost::gregorian::gregorian_calendar::end_of_month_day(static_cast<unsigned short>(year),
                                                                    static_cast<unsigned short>(month)))
    return result;
  if (hours > 23 || minutes > 59 || seconds > 59 || millis > 999) return result;
  result.time = boost::posix_time::ptime(
      boost::gregorian::date(static_cast<unsigned short>(year), static_cast<unsigned short>(month),
                             static_cast<unsigned short>(day)),
      boost::posix_time::time_duration(hours, minutes, seconds) + boost::posix_time::milliseconds(millis));
  result.status = StartStatus::Ok;
  return result;
}

std::optional<std::int32_t> LogLevelReset::Check(ILoggerSettings* settings, std::int32_t level) {
  if (settings == nullptr) return std::nullopt;
  std::unique_lock guard(mutex_, std::try_to_lock);
  if (!guard.owns_lock()) return std::nullopt;
  const auto domainLevel = AsInt(settings->GetDomainValue(kLogLevelKey));
  if (!domainLevel) return std::nullopt;
  // With a domain level of 200, level 100 takes the reset path and level 200 the clearing one.
  if (level < *domainLevel) return ResetLogLevel(*settings, *domainLevel);
  ClearVerboseStart(*settings, *domainLevel);
  return std::nullopt;
}

std::optional<std::int32_t> LogLevelReset::ResetLogLevel(ILoggerSettings& settings, std::int32_t domainLevel) {
  const SettingsValue noStart = settings.GetDomainValue(kVerboseStartedKey);
  const SettingsValue recorded = settings.GetValue(kVerboseStartedKey);
  // A value equal to the domain's own means that no start is recorded: the period begins now and
  // the level stays.
  if (SettingsValueEquals(recorded, noStart)) {
    settings.SetValue(kVerboseStartedKey, GetCurrentTimeString(false));
    return std::nullopt;
  }

  const std::wstring recordedText = AsText(recorded);
  const ParsedStart start = ParseVerboseStart(recordedText);
  std::int64_t hours = 0;
  if (start.status == StartStatus::Ok) {
    const ParsedStart now = ParseVerboseStart(GetCurrentTimeString(false));
    if (now.status != StartStatus::Ok) return std::nullopt;
    const std::int64_t elapsedSeconds = (now.time - start.time).total_seconds();
    if (elapsedSeconds < 0) {
      // A start in the future (the clock was set back since): the week starts
      // now instead of lasting until that date.
      settings.SetValue(kVerboseStartedKey, GetCurrentTimeString(false));
      return std::nullopt;
    }
    // The limit is 168 * 3600 = 604800 seconds; at 604799 the level still stays. The hours are
    // whole ones, for the log line only.
    if (elapsedSeconds < kVerboseHours * 3600) return std::nullopt;
    hours = elapsedSeconds / 3600;
  } else if (currentLevel_() <= 300) {
    const wchar_t* prefix = start.status == StartStatus::NotANumber ? L"LogLevelReset::Initialize(1): Unknown OldDate "
                                                                    : L"LogLevelReset::Initialize(2): Unknown OldDate ";
    log_(300, prefix + (L"\"" + recordedText + L"\""));
  }

  if (currentLevel_() <= 100) {
    const auto current = AsInt(settings.GetValue(kLogLevelKey));
    log_(100, (boost::wformat(L"LogLevelReset::ResetLogLevel(): Resetting log level from %1% to %2% after %3% hours") %
               (current ? std::to_wstring(*current) : std::wstring()) % domainLevel % hours)
                  .str());
  }
  // Writing the domain's value back is what marks the start as absent for the next comparison
  // above.
  settings.SetValue(kVerboseStartedKey, noStart);
  settings.SetValue(kLogLevelKey, domainLevel);
  return domainLevel;
}

void LogLevelReset::ClearVerboseStart(ILoggerSettings& settings, std::int32_t domainLevel) {
  const auto current = AsInt(settings.GetValue(kLogLevelKey));
  // The stored level decides here, not the applied one: with a domain level of 200 and a stored
  // level of 100, the start is kept even if 300 is being applied.
  if (!current || *current < domainLevel) return;
  const SettingsValue noStart = settings.GetDomainValue(kVerboseStartedKey);
  if (!SettingsValueEquals(settings.GetValue(kVerboseStartedKey), noStart)) settings.SetValue(kVerboseStartedKey, noStart);
}

}  // namespace oxhelper
