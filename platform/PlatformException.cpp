/*
 * Keeps one process-wide warning reporter behind a mutex and hands it each warning line, or writes
 * the line to standard error while none is set.
 */
#include "platform/PlatformException.h"

#include <cstdio>
#include <mutex>

namespace oxplatform {
namespace {
std::mutex g_warningMutex;
PlatformWarningReporter g_warningReporter;
}  // namespace

void SetPlatformWarningReporter(PlatformWarningReporter reporter) {
  std::lock_guard lock(g_warningMutex);
  g_warningReporter = std::move(reporter);
}

void ReportPlatformWarning(const std::string& text) {
  PlatformWarningReporter reporter;
  {
    std::lock_guard lock(g_warningMutex);
    // Copied so the call runs unlocked; a reporter may then replace itself without deadlock.
    reporter = g_warningReporter;
  }
  if (reporter) {
    reporter(text);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

}  // namespace oxplatform
