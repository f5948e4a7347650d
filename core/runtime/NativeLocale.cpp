/*
 * Gives the environment's locale, and turns the std::runtime_error of a refused locale name into
 * the classic locale, so callers need no handler.
 */
#include "core/runtime/NativeLocale.h"

#include "core/runtime/Logging.h"

#include <stdexcept>

namespace oxhelper {

std::locale getNativeLocale() {
  try {
    return std::locale("");
  } catch (const std::runtime_error&) {
    if (GetLogLevel() <= 200) {
      LogText(L"getNativeLocale: No native locale found, falling back to classic locale.", 200);
    }
    return std::locale::classic();
  }
}

}  // namespace oxhelper
