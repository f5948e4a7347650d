#pragma once
// Where text crosses between the core's wide strings and the platform's
// string objects. The holder owns at most one platform reference. Wide text
// is UTF-32 (one Unicode scalar value per element); every wide-to-platform
// direction stops at the first NUL, UTF-8 keeps its NUL bytes. A platform
// string owns its units, so the no-copy form copies too; it differs from the
// copying form only by giving null on failure. Callable from any thread.
#include "platform/PlatformString.h"

#include <memory>
#include <string>
#include <string_view>

namespace oxhelper {

// Owns at most one reference to a platform object; adopts what it is given.
// Assignment takes the new reference first and then drops the old one, so
// self-assignment is safe.
template <class T>
class BasicCFRefHolder {
 public:
  BasicCFRefHolder() = default;
  explicit BasicCFRefHolder(std::shared_ptr<const T> reference) : m_reference(std::move(reference)) {}
  BasicCFRefHolder(const BasicCFRefHolder&) = default;
  BasicCFRefHolder& operator=(const BasicCFRefHolder& other) {
    std::shared_ptr<const T> retained = other.m_reference;
    m_reference = std::move(retained);
    return *this;
  }
  ~BasicCFRefHolder() = default;

  const T* Get() const { return m_reference.get(); }
  const std::shared_ptr<const T>& Reference() const { return m_reference; }

 private:
  std::shared_ptr<const T> m_reference;
};

using CFRefHolder = BasicCFRefHolder<oxplatform::PlatformString>;

// Platform string to wide text over UTF-32LE; a null string gives the empty
// text; characters that cannot be encoded (unpaired surrogates) become '?'.
std::wstring CFStringToWString(const oxplatform::PlatformString* text);
inline std::wstring CFStringToWString(const oxplatform::PlatformStringRef& text) {
  return CFStringToWString(text.get());
}

// A new platform string of the characters before the first NUL; the holder
// holds null when a value is no Unicode scalar value.
CFRefHolder CreateCFStringFromWString(std::wstring_view text);

// The platform string as wide text without loss: null and the empty string
// give the empty text, and so does a string with an unpaired surrogate.
std::wstring WStringFrom(const oxplatform::PlatformString* text);
inline std::wstring WStringFrom(const oxplatform::PlatformStringRef& text) { return WStringFrom(text.get()); }

// Wide text to a platform string over the characters before the first NUL;
// the empty string (never null) when a value is no Unicode scalar value.
oxplatform::PlatformStringRef StringWithWString(std::wstring_view text);
// The same, but null when a value is no Unicode scalar value.
oxplatform::PlatformStringRef StringWithWStringNoCopy(std::wstring_view text);
// UTF-8 bytes (all of them, NUL bytes included) to a platform string; the
// empty string (never null) when they are not valid UTF-8.
oxplatform::PlatformStringRef StringWithStdString(std::string_view text);

// The platform string in its canonical precomposed form (Unicode NFC), then
// as WStringFrom: file names come decomposed from file systems, the core
// compares them precomposed.
std::wstring WStringFromDecomposed(const oxplatform::PlatformString* text);
inline std::wstring WStringFromDecomposed(const oxplatform::PlatformStringRef& text) {
  return WStringFromDecomposed(text.get());
}
// Wide text in its NFC form: through StringWithWString and WStringFromDecomposed.
std::wstring PrecomposeWString(std::wstring_view text);

}  // namespace oxhelper
