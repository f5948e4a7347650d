// Minimal sink behind the logging facade: lines at or above the level go to
// standard error. The full logger replaces this file's bodies.
#include "core/runtime/Logging.h"

#include <iostream>
#include <mutex>

namespace oxhelper {
namespace {
std::recursive_mutex g_mutex;
int g_level = 0;
int g_state = 2;
LogLineObserver g_observer;

std::wstring Widen(const char* s) {
  std::wstring out;
  for (; *s; ++s) out.push_back(static_cast<unsigned char>(*s));
  return out;
}
}  // namespace

int GetLogLevel() { return g_level; }

void LogText(const std::wstring& text, int level) {
  std::lock_guard lock(g_mutex);
  if (level < g_level || g_state == 0) return;
  if (g_observer) g_observer(level, text);
}

void LogFormatted(const boost::wformat& format, int level) { LogText(format.str(), level); }

void LogException(const std::wstring& context, const std::exception& e) {
  LogText(context + L" exception: " + Widen(e.what()), 300);
}

void LogExceptionFormatted(const boost::wformat& format, const std::exception& e) {
  LogException(format.str(), e);
}

void LogErrorCode(const std::wstring& context, const boost::system::error_code& ec) {
  LogText(context + L" errorcode: " + Widen(ec.message().c_str()) + L"(" + std::to_wstring(ec.value()) + L")", 300);
}

void LogErrorCodeFormatted(const boost::wformat& format, const boost::system::error_code& ec) {
  LogErrorCode(format.str(), ec);
}

void LogRateLimited(int level, const void* key, const boost::wformat& format) { LogText(format.str(), level); }
void LogRateLimitedText(int level, const void* key, const std::wstring& text) { LogText(text, level); }
void SetLoggerState(int state) { g_state = state; }
void SetLogLevel(int level) { g_level = level; }
std::wstring GetLogDirectory() { return L""; }
std::wstring GetLogFilePath() { return L""; }

void SetLogLineObserver(LogLineObserver observer) {
  std::lock_guard lock(g_mutex);
  g_observer = std::move(observer);
}

}  // namespace oxhelper
