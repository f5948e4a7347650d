// Text crossing between the core and the platform: the same bytes read as
// UTF-32LE values, UTF-16 units and UTF-8 go through every conversion. Scalar
// values round-trip, the precomposed form is its own precomposed form, line
// ends convert keeping every LF and giving each its CR, and the object format
// reads no argument past its list.
#include "core/runtime/CFRefHolder.h"
#include "core/runtime/NSArrayVector.h"
#include "core/runtime/NSStringNewlines.h"
#include "core/runtime/NSStringTranslation.h"
#include "fuzz/FuzzSupport.h"
#include "platform/CharacterSet.h"
#include "platform/PlatformString.h"
#include "platform/StringFormat.h"
#include "platform/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace oxfuzz::text_conversion_fuzz {

namespace {
void Fail(int line) {
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
#define Check(condition) ((condition) ? (void)0 : Fail(__LINE__))

using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;

std::wstring UpToNul(const std::wstring& text) { return text.substr(0, text.find(L'\0')); }

bool AllScalar(const std::wstring& text) {
  for (wchar_t c : text) {
    if (!oxplatform::IsScalarValue(static_cast<uint32_t>(c))) return false;
  }
  return true;
}

// The platform-string checks every reading shares.
void CheckPlatformString(const PlatformStringRef& text) {
  using namespace oxhelper;
  const std::wstring lossless = WStringFrom(text);
  const std::wstring lossy = CFStringToWString(text);
  Check(lossy.size() <= text->Length());
  if (text->DataUsingUtf32LE()) {
    Check(lossless == lossy);
    // Back to the platform: the same units up to the first NUL.
    const std::u16string& units = text->Utf16();
    Check(StringWithWString(lossless)->Utf16() == units.substr(0, units.find(u'\0')));
    Check(WStringFrom(StringWithWString(lossless)) == UpToNul(lossless));
  } else {
    Check(lossless.empty());
  }

  // Precomposition is idempotent.
  const std::wstring precomposed = WStringFromDecomposed(text);
  Check(AllScalar(precomposed));
  Check(PrecomposeWString(precomposed) == UpToNul(precomposed));

  // Line ends.
  const PlatformStringRef lf = StringByReplacingWindowsNewlinesWithUnixNewlines(text);
  // Only carriage returns go: every LF stays.
  const std::u16string& lfUnits = lf->Utf16();
  Check(std::count(lfUnits.begin(), lfUnits.end(), u'\n') ==
        std::count(text->Utf16().begin(), text->Utf16().end(), u'\n'));
  Check(lfUnits.size() <= text->Length());
  const PlatformStringRef crlf = StringByReplacingUnixNewlinesWithWindowsNewLines(text);
  const std::u16string& crlfUnits = crlf->Utf16();
  for (size_t i = 0; i < crlfUnits.size(); ++i) {
    if (crlfUnits[i] == u'\n') Check(i > 0 && crlfUnits[i - 1] == u'\r');
  }
  Check(StringByAppendingNullCharacter(text)->Length() == text->Length() + 1);

  // Placeholders and the object format over the text as a translation.
  const PlatformStringRef converted = StringByReplacingWFormatPlaceholders(text);
  const PlatformStringRef formatted =
      oxplatform::StringWithFormat(converted, {PlatformString::Make(u"first"), nullptr});
  Check(formatted != nullptr);

  const auto nonDigits = oxplatform::CharacterSet::characterSetWithCharactersInString(u"1234567890")->invertedSet();
  const PlatformStringRef digits = oxplatform::StringByRemovingCharactersInSet(*text, *nonDigits);
  Check(!oxplatform::RangeOfCharacterFromSet(*digits, *nonDigits));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  using namespace oxhelper;
  if (size > 4096) return 0;

  // UTF-32LE: any 32-bit values as wide text.
  std::wstring wide(size / 4, L'\0');
  for (size_t i = 0; i < wide.size(); ++i) {
    wide[i] = static_cast<wchar_t>(data[4 * i] | (data[4 * i + 1] << 8) | (data[4 * i + 2] << 16) |
                                   (uint32_t(data[4 * i + 3]) << 24));
  }
  const std::wstring cut = UpToNul(wide);
  const PlatformStringRef fromWide = StringWithWString(wide);
  const PlatformStringRef noCopy = StringWithWStringNoCopy(wide);
  Check((noCopy != nullptr) == AllScalar(cut));
  Check((CreateCFStringFromWString(wide).Get() != nullptr) == AllScalar(cut));
  if (noCopy) {
    Check(*noCopy == *fromWide);
    Check(WStringFrom(noCopy) == cut);  // scalar values round-trip
    Check(CFStringToWString(noCopy) == cut);
  } else {
    Check(fromWide->Length() == 0);
  }
  CheckPlatformString(fromWide);
  const std::vector<std::wstring> strings = StringVector(ArrayWithStringVector({wide}));
  Check(strings.size() == 1 && strings[0] == (noCopy ? cut : std::wstring()));

  // UTF-16 units, paired or not.
  std::u16string units(size / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  CheckPlatformString(PlatformString::Make(units));

  // UTF-8: valid bytes keep every byte, NULs included.
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const PlatformStringRef fromUtf8 = StringWithStdString(bytes);
  if (PlatformString::CreateWithUtf8(bytes)) {
    Check(fromUtf8->ToUtf8() == bytes);
  } else {
    Check(fromUtf8->Length() == 0);
  }
  CheckPlatformString(fromUtf8);
  return 0;
}

}  // namespace oxfuzz::text_conversion_fuzz

#undef Check
