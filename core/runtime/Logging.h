#pragma once
// The logging facade: free functions over the one process-wide logger.
// Callers test GetLogLevel() against their level before they build a costly text.

#include <boost/format.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace oxhelper {

int GetLogLevel();
void LogText(const std::wstring& text, int level);
void LogFormatted(const boost::wformat& format, int level);
void LogException(const std::wstring& context, const std::exception& e);
void LogExceptionFormatted(const boost::wformat& format, const std::exception& e);
void LogErrorCode(const std::wstring& context, const boost::system::error_code& ec);
void LogErrorCodeFormatted(const boost::wformat& format, const boost::system::error_code& ec);
// The key identifies the calling place: pass the address of a static object of the caller.
void LogRateLimited(int level, const void* key, const boost::wformat& format);
void LogRateLimitedText(int level, const void* key, const std::wstring& text);
void SetLoggerState(int state);
void SetLogLevel(int level);
std::wstring GetLogDirectory();
std::wstring GetLogFilePath();

// Observer of every line that passes the level test, as (level, text). Used by
// tests to read what was logged; at most one observer at a time, empty removes it.
using LogLineObserver = std::function<void(int level, const std::wstring& text)>;
void SetLogLineObserver(LogLineObserver observer);

}  // namespace oxhelper
