/*
 * Checks that the native locale falls back to the classic one with a warning when the environment
 * names an unusable locale, and that an accepted one causes no message. The locale is chosen
 * through LC_ALL, which takes precedence over the other locale variables.
 */
#include "core/runtime/NativeLocale.h"

#include "core/runtime/Logging.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace oxtest::native_locale_test {

namespace {

// Sets an environment variable for the test and puts the old value back.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : m_name(name) {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(name)) m_old = old;
    setenv(name, value, 1);
  }
  ~ScopedEnvironment() {
    if (m_old) {
      setenv(m_name, m_old->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  // Just the pointer is kept, so the name must outlive this object; the tests pass literals.
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(NativeLocale, ARefusedNativeLocaleFallsBackToTheClassicOneWithAWarning) {
  oxhelper::SetLogLevel(50);
  ScopedEnvironment refused("LC_ALL", "xx_NOWHERE.NOT-A-CHARSET");
  LogCapture log;
  EXPECT_EQ(oxhelper::getNativeLocale(), std::locale::classic());
  EXPECT_TRUE(
      log.Contains(L"getNativeLocale: No native locale found, falling back to classic locale.", 200));
}

TEST(NativeLocale, AnAcceptedNativeLocaleIsTakenQuietly) {
  oxhelper::SetLogLevel(50);
  ScopedEnvironment accepted("LC_ALL", "C");
  LogCapture log;
  oxhelper::getNativeLocale();
  EXPECT_FALSE(log.Contains(L"getNativeLocale"));
}

}  // namespace

}  // namespace oxtest::native_locale_test
