#pragma once
// The bridge between the logging keys of a settings object and the logger:
// "Logging" switches the logger on (state 1) or off (state 0), "Log_Level" sets
// the level, "Log_Directory" hands the directory over, "Logging_Is_Paused"
// suspends file writing, "MaxLogFileSize" (megabytes) sets the maximum file
// size in bytes. Each handler reads the current value through the getter when
// it runs.

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace oxhelper {

class ISettings;

// What the logging handlers drive.
class ILoggingSettingsTarget {
 public:
  virtual ~ILoggingSettingsTarget() = default;
  virtual void SetLoggerState(int state) = 0;
  virtual void SetLogLevel(int level) = 0;
  virtual void SetLogDirectory(const std::wstring& directory) = 0;
  virtual void SetSuspended(bool suspended) = 0;
  virtual void SetMaxFileSize(std::uint32_t bytes) = 0;
};

// The process-wide logger as a target. (The logger keeps a directory handed
// over as its setting; the file stays in the library's "Logs" folder.)
class LoggingSettingsTarget : public ILoggingSettingsTarget {
 public:
  void SetLoggerState(int state) override;
  void SetLogLevel(int level) override;
  void SetLogDirectory(const std::wstring& directory) override;
  void SetSuspended(bool suspended) override;
  void SetMaxFileSize(std::uint32_t bytes) override;
};

// The target that ConnectLoggingSettings uses: a LoggingSettingsTarget unless
// one was set (tests set a recorder; null restores the default).
std::shared_ptr<ILoggingSettingsTarget> GetLoggingSettingsTarget();
void SetLoggingSettingsTarget(std::shared_ptr<ILoggingSettingsTarget> target);

// The largest "MaxLogFileSize" (megabytes) whose byte count fits 32 bits;
// larger and negative values are refused with a log line instead of wrapping.
inline constexpr std::int32_t kMaxLogFileSizeMegabytesLimit = 4095;

// Connects the five handlers (without an immediate trigger) to the settings
// object's logging keys and returns their connections.
std::vector<boost::signals2::connection> ConnectLoggingSettingsHandlers(
    ISettings& settings, std::shared_ptr<ILoggingSettingsTarget> target);

}  // namespace oxhelper
