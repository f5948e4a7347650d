/*
 * Checks the conversions between wide strings and platform strings, and the sharing of a string
 * between CFRefHolder copies. The cases centre on input that has no exact counterpart: embedded
 * NULs, lone surrogates and values above U+10FFFF. For these the conversions differ in whether
 * they give an empty string, a null reference or a replacement character, so each table row or
 * check pins down one such choice.
 */
#include "core/runtime/CFRefHolder.h"

#include <gtest/gtest.h>

#include <string>

namespace oxtest::cf_ref_holder_test {

using namespace oxhelper;
using oxplatform::PlatformString;

// Makes a null reference visible as "(nil)", so that a comparison can tell it from an empty
// string.
std::u16string Units(const oxplatform::PlatformStringRef& text) { return text ? text->Utf16() : u"(nil)"; }

TEST(CFRefHolderTest, WideTextToPlatformStringsStopsAtNulAndRefusesWhatIsNoScalarValue) {
  struct Case {
    std::wstring wide;
    std::u16string copied;   // StringWithWString: never nil
    std::u16string noCopy;   // StringWithWStringNoCopy and CreateCFStringFromWString: nil on failure
  };
  // The explicit length 4 keeps the NUL and the c in the input; built from the literal alone, the
  // string would already end at "ab". 0x110000 is the first value past the Unicode range.
  const Case cases[] = {
      {std::wstring(L"ab\0c", 4), u"ab", u"ab"},
      {std::wstring(1, wchar_t(0xD800)), u"", u"(nil)"},
      {std::wstring(1, wchar_t(0x110000)), u"", u"(nil)"},
      {L"x\U0001F600", u"x\U0001F600", u"x\U0001F600"},
      {L"", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Units(StringWithWString(c.wide)), c.copied);
    EXPECT_EQ(Units(StringWithWStringNoCopy(c.wide)), c.noCopy);
    const CFRefHolder holder = CreateCFStringFromWString(c.wide);
    EXPECT_EQ(holder.Get() ? holder.Get()->Utf16() : u"(nil)", c.noCopy);
  }
}

TEST(CFRefHolderTest, PlatformStringConversions) {
  EXPECT_EQ(CFStringToWString(nullptr), L"");
  EXPECT_EQ(WStringFrom(nullptr), L"");
  // The same lone surrogate separates the two directions of strictness: CFStringToWString puts a
  // question mark in its place, WStringFrom gives up the whole text.
  const auto lone = oxplatform::PlatformString::Make(std::u16string{u'a', 0xD800, u'b'});
  EXPECT_EQ(CFStringToWString(lone), L"a?b");
  EXPECT_EQ(WStringFrom(lone), L"");
  EXPECT_EQ(WStringFrom(StringWithStdString("")), L"");

  const std::wstring wide{L'x', 0xE9, 0x1F600};
  const CFRefHolder holder = CreateCFStringFromWString(wide);
  ASSERT_NE(holder.Get(), nullptr);
  EXPECT_EQ(holder.Get()->Length(), 4u);  // the emoji takes two UTF-16 units
  EXPECT_EQ(CFStringToWString(holder.Get()), wide);
  EXPECT_EQ(WStringFrom(holder.Get()), wide);
  EXPECT_EQ(CFStringToWString(CreateCFStringFromWString(std::wstring(L"ab\0cd", 5)).Get()), L"ab");
  EXPECT_EQ(CreateCFStringFromWString(std::wstring{L'a', static_cast<wchar_t>(0xDC00)}).Get(), nullptr);
  EXPECT_EQ(StringWithWString(std::wstring{static_cast<wchar_t>(0x110000)})->Length(), 0u);
  EXPECT_EQ(StringWithStdString(std::string("a\0b", 3))->Length(), 3u);
  EXPECT_EQ(StringWithStdString("\xFF")->Length(), 0u);
  // Five UTF-16 units go in, the last two being the surrogate pair of the emoji, and four wide
  // characters come out.
  EXPECT_EQ(WStringFrom(oxplatform::PlatformString::Make(std::u16string(u"a\0b\U0001F600", 5))),
            std::wstring(L"a\0b\U0001F600", 4));  // NUL kept

  CFRefHolder copy;
  // Copies share one string: holder and copy make a use count of 2, and the self-assignment must
  // neither release the string nor add to the count.
  copy = holder;
  copy = copy;
  EXPECT_EQ(copy.Get(), holder.Get());
  EXPECT_EQ(holder.Reference().use_count(), 2);
}

TEST(CFRefHolderTest, DecomposedTextComesOutPrecomposed) {
  struct Case {
    std::u16string decomposed;
    std::wstring precomposed;
  };
  const Case cases[] = {
      {u"e\u0301", L"\u00e9"},
      {u"Cafe\u0301 \u00c5", L"Caf\u00e9 \u00c5"},
      {u"\u1100\u1161\u11a8", L"\uac01"},           // a Hangul syllable from its jamo
      {u"a\u0323\u0302", L"\u1ead"},                // two marks in canonical order
      {u"\u2126", L"\u03a9"},                       // a singleton goes to its canonical form
      {u"plain.txt", L"plain.txt"},
      {std::u16string(u"\u00e9") + char16_t(0xD800), L""},  // what the platform cannot convert
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WStringFromDecomposed(PlatformString::Make(c.decomposed)), c.precomposed);
  }
  // The input is e, the combining accent, NUL and x; conversion ends at the NUL, and the first two
  // characters become one.
  EXPECT_EQ(PrecomposeWString(std::wstring(L"e\u0301\0x", 4)), L"\u00e9");
  EXPECT_EQ(PrecomposeWString(std::wstring(1, wchar_t(0xDFFF))), L"");
}

}  // namespace oxtest::cf_ref_holder_test
