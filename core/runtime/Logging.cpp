// The logging facade: free functions over the process-wide CLogging.
#include "core/runtime/Logging.h"

#include "core/runtime/CLogging.h"
#include "core/runtime/StringConversion.h"

#include <boost/format.hpp>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace oxhelper {

int GetLogLevel() { return CLogging::Instance().GetLogLevel(); }

void LogText(const std::wstring& text, int level) {
  CLogging& logger = CLogging::Instance();
  // A filtered line costs the level test only (not even an empty time text).
  if (level < logger.GetLogLevel()) return;
  logger.Write(level, text, false, std::wstring(), false, 0);
}

// The text is built before LogText tests the level, so a filtered line still pays for the
// formatting unless the caller tests first.
void LogFormatted(const boost::wformat& format, int level) { LogText(format.str(), level); }

void LogException(const std::wstring& context, const std::exception& e) {
  LogText(context + L" exception: " + StringToWString(e.what()), 300);
}

void LogExceptionFormatted(const boost::wformat& format, const std::exception& e) { LogException(format.str(), e); }

// With context "Open", message "File not found" and value 2 the line reads "Open errorcode: File
// not found(2)", at level 300.
void LogErrorCode(const std::wstring& context, const boost::system::error_code& ec) {
  LogText(context + L" errorcode: " + StringToWString(ec.message()) + L"(" + std::to_wstring(ec.value()) + L")", 300);
}

void LogErrorCodeFormatted(const boost::wformat& format, const boost::system::error_code& ec) {
  LogErrorCode(format.str(), ec);
}

// The mask has a fixed length, so it does not give away the length of the secret: "7" and
// "12345678" both become "***".
std::wstring MaskedForLog(std::wstring_view secret) {
  if (secret.empty() || secret == L"0") return std::wstring(secret);
  return L"***";
}

// The format is turned into text on each call, also when the logger then holds the line back.
void LogRateLimited(int level, const void* key, const boost::wformat& format) {
  CLogging::Instance().LogRateLimited(level, key, format.str());
}

void LogRateLimitedText(int level, const void* key, const std::wstring& text) {
  CLogging::Instance().LogRateLimited(level, key, text);
}

void SetLoggerState(int state) { CLogging::Instance().SetLoggerState(state); }

void SetLogLevel(int level) { CLogging::Instance().SetLogLevel(level); }

std::wstring GetLogDirectory() { return CLogging::Instance().GetLogDirectory(); }

std::wstring GetLogFilePath() { return CLogging::Instance().GetLogFilePath(); }

void SetLogLineObserver(LogLineObserver observer) { CLogging::Instance().SetLineObserver(std::move(observer)); }

}  // namespace oxhelper

namespace {

// Formats in two passes, one to measure and one to write, so the text has no fixed length limit. A
// null format gives an empty text.
std::string FormatArguments(const char* format, va_list arguments) {
  if (format == nullptr) return std::string();
  va_list copy;
  // vsnprintf uses up the list it is given, so the measuring pass works on a copy and leaves the
  // original for the second pass.
  va_copy(copy, arguments);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A negative size is a formatting error, and zero an empty result; both give an empty text.
  if (size <= 0) return std::string();
  // The extra char holds the terminating null: "%d files" with 12 measures 8, the buffer has 9,
  // and the returned string takes 8.
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  return std::string(buffer.data(), static_cast<size_t>(size));
}

// The level is tested here first to spare a filtered line the conversion to wide characters;
// LogText tests it again.
void LogAt(int level, const std::string& text) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(oxhelper::StringToWString(text), level);
}

}  // namespace

void OXLogging::logWithFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatArguments(format, arguments);
  va_end(arguments);
  LogAt(100, text);
}

void OXLogging::logWarningWithFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatArguments(format, arguments);
  va_end(arguments);
  LogAt(200, text);
}

void OXLogging::logErrorWithFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = FormatArguments(format, arguments);
  va_end(arguments);
  LogAt(300, text);
}

// The caller's arguments are still evaluated, although nothing is formatted.
void OXLogging::logDebugWithFormat(const char* format, ...) {}

oxplatform::PlatformStringRef OXLogging::logDirectory() {
  return oxplatform::PlatformString::StringWithUtf8(oxhelper::WStringToString(oxhelper::GetLogDirectory()));
}
