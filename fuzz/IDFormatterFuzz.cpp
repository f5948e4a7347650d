// The input formatters of ID, code and count fields, fed an original text, a
// selection and an edit as a text field would: the caret stays within the
// result, an ID holds only digits, separators and its base letter, and
// formatting an ID again changes nothing.
#include "core/runtime/StringConversion.h"
#include "fuzz/FuzzSupport.h"
#include "ui/support/OXDecimalNumberFormatter.h"
#include "ui/support/OXIDFormatter.h"
#include "ui/support/OXIDNameIPFormatter.h"
#include "ui/support/OXInstantSupportIdFormatter.h"
#include "ui/support/OXMeetingIDFormatter.h"
#include "ui/support/OXStringLengthFormatter.h"
#include "ui/support/OXTFAFormatter.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace oxfuzz::id_formatter_fuzz {

namespace {
// Turns the input bytes into one edit of a text field and gives the text before and after it to
// the formatter that the first byte selects. The four ID formatters share one set of checks, in
// which the validated ID serves as the reference for the replacement offered while typing. The
// number formatters are compared with a rule worked out here, and the length formatter is checked
// for the size of what it shows. A failed check prints its line and aborts, which the fuzzer
// reports as a crash.
void Fail(int line) {
  std::fprintf(stderr, "check failed at line %d\n", line);
  std::abort();
}
// A macro is needed so that __LINE__ names the line of the failing check. Unlike assert, it stays
// active when NDEBUG is defined.
#define Check(condition) ((condition) ? (void)0 : Fail(__LINE__))

using oxplatform::PartialStringCheck;
using oxplatform::PlatformString;
using oxplatform::PlatformStringRef;
using oxplatform::Range;

// Separator and base are used as sets of characters: each of their characters is accepted at any
// position, and the order is not checked. An empty text passes.
bool IsIDForm(const std::u16string& text, const oxgui::OXIDFormatterBase& formatter) {
  const std::u16string separator = formatter.separator();
  const std::u16string base = formatter.baseIDString();
  return std::all_of(text.begin(), text.end(), [&](char16_t c) {
    return (c >= u'0' && c <= u'9') || separator.find(c) != std::u16string::npos ||
           base.find(c) != std::u16string::npos;
  });
}

void CheckID(const oxgui::OXIDFormatterBase& formatter, bool takesNames, const PlatformStringRef& proposed,
             Range proposedSelection, const PlatformStringRef& original, Range originalSelection) {
  const PlatformStringRef id = formatter.validateID(proposed);
  Check(IsIDForm(id->Utf16(), formatter));
  // The dereferences compare the texts themselves, not the pointers to them.
  Check(*formatter.validateID(id) == *id);

  const PartialStringCheck check =
      formatter.isPartialStringValid(proposed, proposedSelection, original, originalSelection);
  if (check.answer == PartialStringCheck::Answer::Replace) {
    Check(check.string != nullptr);
    Check(*check.string == *id);
    Check(check.selection.location <= check.string->Length());
    // The location was checked first, so this subtraction cannot wrap. In a text of 11 units with
    // the caret at 9, at most 2 may be selected.
    Check(check.selection.length <= check.string->Length() - check.selection.location);
  } else {
    // Taken as typed: the empty text, or a name or address in the field that takes them.
    Check(check.answer == PartialStringCheck::Answer::Accept);
    Check(proposed->Length() == 0 || takesNames);
  }
  (void)formatter.countSeperatorInString(proposed, proposedSelection.location);
  (void)formatter.neededSeperatorsInString(proposed, proposedSelection.location);
}

}  // namespace

// Input: the formatter (1 byte), the original selection (2 bytes), the edit
// range (2 bytes), the original text's length in bytes (1 byte), then the
// original text and the typed text (UTF-8, malformed sequences dropped).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size < 6 || size > 2048) return 0;
  const size_t rest = size - 6;
  // The stated length is cut to what is there: in an input of 10 bytes, a value of 200 gives the
  // original text 4 bytes and leaves the typed text empty.
  const size_t originalBytes = std::min<size_t>(data[5], rest);
  const auto text = [&](size_t from, size_t count) {
    return oxhelper::WStringToUtf16(oxhelper::StringToWString(
        std::string_view(reinterpret_cast<const char*>(data + 6 + from), count)));
  };
  const std::u16string original = text(0, originalBytes);
  const std::u16string typed = text(originalBytes, rest - originalBytes);

  // The location is limited before the length, so the subtraction stays in range. For a limit of
  // 5, location 9 and length 3 become {5, 0}, and location 3 and length 9 become {3, 2}.
  const auto within = [](size_t location, size_t length, size_t limit) {
    location = std::min(location, limit);
    return Range{location, std::min(length, limit - location)};
  };
  // Limits are in UTF-16 units of the decoded text, which can be fewer than its bytes in the
  // input.
  const Range originalSelection = within(data[1], data[2], original.size());
  const Range edit = within(data[3], data[4], original.size());
  std::u16string proposedUnits = original;
  // Replacing units {2, 3} of "123456" with "9" gives "1296", and the caret then stands at 3, just
  // behind the typed text. A location past the end would make replace throw, which the limiting
  // above rules out.
  proposedUnits.replace(edit.location, edit.length, typed);
  const PlatformStringRef proposed = PlatformString::Make(proposedUnits);
  const PlatformStringRef before = PlatformString::Make(original);
  const Range proposedSelection{edit.location + typed.size(), 0};

  switch (data[0] % 7) {
    case 0: CheckID(oxgui::OXIDFormatter(), false, proposed, proposedSelection, before, originalSelection); break;
    case 1:
      CheckID(oxgui::OXIDNameIPFormatter(), true, proposed, proposedSelection, before, originalSelection);
      break;
    case 2:
      CheckID(oxgui::OXMeetingIDFormatter(), false, proposed, proposedSelection, before, originalSelection);
      break;
    case 3:
      CheckID(oxgui::OXInstantSupportIdFormatter(), false, proposed, proposedSelection, before, originalSelection);
      break;
    case 4:
    case 5: {
      // Both number formatters are used through the base class, so one rule covers them and only
      // maxLength may differ.
      std::unique_ptr<oxgui::OXDecimalNumberFormatter> formatter;
      if (data[0] % 7 == 4) {
        formatter = std::make_unique<oxgui::OXTFAFormatter>();
      } else {
        formatter = std::make_unique<oxgui::OXDecimalNumberFormatter>();
      }
      const PartialStringCheck check =
          formatter->isPartialStringValid(proposed, proposedSelection, before, originalSelection);
      const bool digitsOnly = std::all_of(proposedUnits.begin(), proposedUnits.end(),
                                          [](char16_t c) { return c >= u'0' && c <= u'9'; });
      const bool fits = proposedUnits.size() <= formatter->maxLength();
      // The check works in both directions: "12a" must be refused, and digits within the maximum
      // length must not be. An empty text counts as digits only.
      Check((check.answer == PartialStringCheck::Answer::Refuse) == !(digitsOnly && fits));
      break;
    }
    default: {
      const oxgui::OXStringLengthFormatter formatter;
      const PlatformStringRef shown = formatter.stringForObjectValue(oxplatform::Object(proposed->ToUtf8()));
      // The overflow label may itself be longer than the maximum length, so the larger of the two
      // is the bound.
      Check(shown && shown->Length() <= std::max<size_t>(formatter.maxLength(), formatter.overflowLabel()->Length()));
      oxplatform::Object value;
      // Reading a value back has to succeed for any proposed text, even with no place given for an
      // error.
      Check(formatter.getObjectValue(value, proposed, nullptr));
      break;
    }
  }
  return 0;
}

}  // namespace oxfuzz::id_formatter_fuzz

#undef Check
