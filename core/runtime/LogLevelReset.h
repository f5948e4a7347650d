#pragma once
// The temporary verbose level: a log level chosen below the configured one
// (the domain value of "Log_Level") falls back to it 168 hours after it was
// first applied. The start lives in the setting "LogLevelVerboseStarted" as a
// local time text "yyyy/MM/dd HH:mm:ss.SSS"; the current time comes from the
// platform clock (tests set a manual one).

#include "core/runtime/ILoggerSettings.h"

#include <boost/date_time/posix_time/ptime.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace oxhelper {

class LogLevelReset {
 public:
  using LogFunction = std::function<void(std::int32_t level, const std::wstring& text)>;
  using LevelQuery = std::function<std::int32_t()>;

  static constexpr std::int64_t kVerboseHours = 168;

  // log writes a line through the owning logger, currentLevel is its minimum level.
  LogLevelReset(LogFunction log, LevelQuery currentLevel);

  // Records, keeps, resets or clears the verbose start for a level being
  // applied. Nothing happens without settings or while a check runs (the
  // check's own change of "Log_Level" comes back through the logger). Returns
  // the level the logger must apply instead when the level was reset.
  std::optional<std::int32_t> Check(ILoggerSettings* settings, std::int32_t level);

  enum class StartStatus { Ok, NotANumber, OutOfRange };
  struct ParsedStart {
    StartStatus status = StartStatus::NotANumber;
    boost::posix_time::ptime time;  // valid only with Ok
  };
  // Reads "yyyy/MM/dd HH:mm:ss.SSS" (the fraction may be missing). Never throws.
  static ParsedStart ParseVerboseStart(const std::wstring& text);

 private:
  std::optional<std::int32_t> ResetLogLevel(ILoggerSettings& settings, std::int32_t domainLevel);
  void ClearVerboseStart(ILoggerSettings& settings, std::int32_t domainLevel);

  std::mutex mutex_;  // only ever try-locked
  LogFunction log_;
  LevelQuery currentLevel_;
};

}  // namespace oxhelper
