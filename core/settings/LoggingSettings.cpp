/*
 * Changes of five logging keys are carried from a settings object to a target, by default the
 * process-wide logger. The current target sits behind one mutex and is created on first request.
 * Each connected handler holds its own share of the target passed in, so replacing the
 * process-wide target later does not redirect existing connections.
 */
#include "core/settings/LoggingSettings.h"

#include <boost/format.hpp>

#include <mutex>
#include <utility>

#include "core/runtime/CLogging.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ObservableProperty.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"

namespace oxhelper {
namespace {

// A function-local static is built on first use, so the mutex exists even for a caller that runs
// during static initialisation.
std::mutex& TargetMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ILoggingSettingsTarget>& Target() {
  static std::shared_ptr<ILoggingSettingsTarget> target;
  return target;
}

}  // namespace

// The oxhelper:: qualifier is needed: the bare name would find this member and call it without
// end.
void LoggingSettingsTarget::SetLoggerState(int state) { oxhelper::SetLoggerState(state); }

void LoggingSettingsTarget::SetLogLevel(int level) { oxhelper::SetLogLevel(level); }

void LoggingSettingsTarget::SetLogDirectory(const std::wstring& directory) {
  CLogging::Instance().SetLogDirectory(directory);
}

void LoggingSettingsTarget::SetSuspended(bool suspended) { CLogging::Instance().SetSuspended(suspended); }

void LoggingSettingsTarget::SetMaxFileSize(std::uint32_t bytes) { CLogging::Instance().SetMaxFileSize(bytes); }

std::shared_ptr<ILoggingSettingsTarget> GetLoggingSettingsTarget() {
  std::lock_guard lock(TargetMutex());
  // Creation happens under the lock, so simultaneous first callers share one default target. After
  // a null was set, the next call creates a new default.
  if (!Target()) Target() = std::make_shared<LoggingSettingsTarget>();
  return Target();
}

void SetLoggingSettingsTarget(std::shared_ptr<ILoggingSettingsTarget> target) {
  std::lock_guard lock(TargetMutex());
  Target() = std::move(target);
}

std::vector<boost::signals2::connection> ConnectLoggingSettingsHandlers(
    ISettings& settings, std::shared_ptr<ILoggingSettingsTarget> target) {
  std::vector<boost::signals2::connection> connections;
  if (!target) return connections;
  // The handlers keep this raw pointer, so none may run after the settings object is destroyed.
  ISettings* self = &settings;

  connections.push_back(settings.ConnectBoolChanged(
      GlobalSettingsKeys::Logging,
      [self, target](const std::wstring& name, bool) { target->SetLoggerState(self->GetBool(name) ? 1 : 0); },
      ConnectOnly));

  connections.push_back(settings.ConnectIntChanged(
      GlobalSettingsKeys::Log_Level,
      [self, target](const std::wstring& name, int) { target->SetLogLevel(self->GetInt(name)); }, ConnectOnly));

  connections.push_back(settings.ConnectStringChanged(
      GlobalSettingsKeys::Log_Directory,
      [self, target](const std::wstring& name, const std::wstring&) {
        target->SetLogDirectory(self->GetString(name));
      },
      ConnectOnly));

  connections.push_back(settings.ConnectBoolChanged(
      GlobalSettingsKeys::Logging_Is_Paused,
      [self, target](const std::wstring& name, bool) { target->SetSuspended(self->GetBool(name)); }, ConnectOnly));

  connections.push_back(settings.ConnectIntChanged(
      GlobalSettingsKeys::MaxLogFileSize,
      [self, target](const std::wstring& name, int) {
        const std::int32_t megabytes = self->GetInt(name);
        // 4095 megabytes are 4293918720 bytes and still fit; 4096 would be exactly 2 to the power
        // 32 and wrap to 0. Zero is accepted and passed on as 0 bytes.
        if (megabytes < 0 || megabytes > kMaxLogFileSizeMegabytesLimit) {
          // The level is tested first so that the message is not formatted when it would not be
          // wanted.
          if (GetLogLevel() <= 200) {
            LogFormatted(boost::wformat(L"Settings::ConnectLoggingSettings(): MaxLogFileSize %1% out of range, ignored") %
                             megabytes,
                         200);
          }
          return;
        }
        // The product is unsigned; signed 32-bit arithmetic would overflow from 2048 megabytes on.
        target->SetMaxFileSize(static_cast<std::uint32_t>(megabytes) * 1048576u);
      },
      ConnectOnly));

  return connections;
}

}  // namespace oxhelper
