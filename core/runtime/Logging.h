#pragma once
// The logging facade: free functions over the one process-wide logger.
// Callers test GetLogLevel() against their level before they build a costly text.

#include "core/runtime/OXSingleton.h"
#include "platform/PlatformString.h"

// The format's declaration only: a caller that builds a format includes
// <boost/format.hpp> itself (most callers of the facade build none).
#include <boost/format/format_fwd.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace oxhelper {

int GetLogLevel();
void LogText(const std::wstring& text, int level);
void LogFormatted(const boost::wformat& format, int level);
void LogException(const std::wstring& context, const std::exception& e);
void LogExceptionFormatted(const boost::wformat& format, const std::exception& e);
void LogErrorCode(const std::wstring& context, const boost::system::error_code& ec);
void LogErrorCodeFormatted(const boost::wformat& format, const boost::system::error_code& ec);
// The key identifies the calling place: pass the address of a static object of the caller.
// A secret (the device's IC, a password, a key) as a log line shows it: the
// empty text and "0" (none set) as they are, anything else as "***".
std::wstring MaskedForLog(std::wstring_view secret);

void LogRateLimited(int level, const void* key, const boost::wformat& format);
void LogRateLimitedText(int level, const void* key, const std::wstring& text);
void SetLoggerState(int state);
void SetLogLevel(int level);
std::wstring GetLogDirectory();
std::wstring GetLogFilePath();

// Observer of every line that the logger writes to its file, as (level, text).
// Used by tests to read what was logged; at most one observer at a time, empty
// removes it.
using LogLineObserver = std::function<void(int level, const std::wstring& text)>;
void SetLogLineObserver(LogLineObserver observer);

}  // namespace oxhelper

// Logging for the user-interface side, into the same log file. The format is
// a printf format and is always evaluated; only the write depends on the level.
class OXLogging : public OXSingleton {
 public:
  static std::shared_ptr<OXLogging> sharedInstance() { return OXSingleton::sharedInstance<OXLogging>(); }

  // Level 100.
  void logWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Level 200.
  void logWarningWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Level 300.
  void logErrorWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Writes nothing, at any level.
  void logDebugWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The log directory.
  oxplatform::PlatformStringRef logDirectory();
};
