// URL escaping is the only use of the transfer library in the core: it lives
// in a unit of its own (compiled alone, see the top CMake list) so that a
// program that never escapes a URL does not load the library at start.
#include "core/runtime/PlatformHelpers.h"

#include "core/runtime/StringConversion.h"

#include <curl/curl.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>

namespace oxhelper {

namespace {

// The one escaping handle of the process, created on first use; empty when the
// library gives none. Released at exit.
std::shared_ptr<CURL> EscapingHandle() {
  static std::once_flag once;
  static std::shared_ptr<CURL> handle;
  std::call_once(once, [] {
    CURL* raw = curl_easy_init();
    if (raw != nullptr) handle.reset(raw, [](CURL* h) { curl_easy_cleanup(h); });
  });
  return handle;
}

}  // namespace

std::wstring UrlEscape(const std::wstring& text) {
  const std::string utf8 = WString2Utf8(text, false);
  const auto handle = EscapingHandle();
  if (!handle) return std::wstring();
  if (utf8.empty()) return std::wstring();
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return std::wstring();
  char* escaped = curl_easy_escape(handle.get(), utf8.data(), static_cast<int>(utf8.size()));
  if (escaped == nullptr) return std::wstring();
  std::string result(escaped);
  curl_free(escaped);
  return Utf82WString(result, false);
}

}  // namespace oxhelper
