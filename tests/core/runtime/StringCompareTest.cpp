/*
 * Checks a locale-aware wide string comparator in its three uses: as a yes/no predicate chosen by
 * a mode number, as the ordering for std::sort, and as a case-blind three-way comparison with
 * matching sort keys. The tests set the locale identifier before they build a comparator, because
 * the expected orders are those of that language.
 */
#include "core/runtime/StringCompare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Locale.h"
#include "tests/support/LogCapture.h"

namespace oxtest::string_compare_test {

using oxhelper::StringCompare;

TEST(StringCompareTest, EachModeAnswersItsOwnQuestion) {
  oxplatform::SetCurrentLocaleIdentifier("en_US");
  struct Case {
    std::int32_t mode;
    bool before, equal, after;  // a<b, a==b, a>b
  };
  // Mode 1 means less and 2 means greater, while 4 is true for a smaller and for an equal pair, so
  // it acts as "not greater". Mode 3 is false throughout: modes are separate values, not bits to
  // combine.
  const std::vector<Case> cases = {{1, true, false, false}, {2, false, false, true}, {4, true, true, false},
                                   {0, false, false, false}, {3, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    const StringCompare compare(c.mode);
    // By code points 'a' (0x61) comes after 'B' (0x42), so only a language-aware comparison puts
    // apple first.
    EXPECT_EQ(compare(L"apple", L"Banana"), c.before);
    EXPECT_EQ(compare(L"same", L"same"), c.equal);
    EXPECT_EQ(compare(L"zebra", L"\u00c4rger"), c.after);
  }
  oxplatform::SetCurrentLocaleIdentifier("");
}

TEST(StringCompareTest, NamesSortAsTheLanguageDoesAndTheLocaleIsLoggedOnce) {
  oxplatform::SetCurrentLocaleIdentifier("de_DE");
  LogCapture log;
  const StringCompare first(1);
  const StringCompare second(1);
  std::vector<std::wstring> names = {L"Zoe", L"\u00c4rger", L"adam", L"Bernd"};
  // std::sort needs a strict order that is false for equal items, which mode 1 gives and mode 4
  // would not.
  std::sort(names.begin(), names.end(), first);
  // Case and umlauts sort with their letter, not after "Z" as code points would.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"adam", L"\u00c4rger", L"Bernd", L"Zoe"}));
  std::size_t logged = 0;
  for (const auto& [level, text] : log.Lines()) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (text.rfind(L"StringCompare locale: ", 0) == 0) {
      ++logged;
      EXPECT_EQ(level, 100);
    }
  }
  // Earlier tests in this process may have logged it already: never twice.
  EXPECT_LE(logged, 1u);
  EXPECT_EQ(first.LocaleName(), "de_DE");
  oxplatform::SetCurrentLocaleIdentifier("");
}

}  // namespace oxtest::string_compare_test

namespace oxtest::string_compare_test {

TEST(StringCompareTest, IgnoringCaseLettersOfEitherCaseAreEqualButAccentsCount) {
  oxplatform::SetCurrentLocaleIdentifier("en_US");
  const StringCompare compare(1);
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int order;
  };
  const std::vector<Case> cases = {
      {L"a.txt", L"A.txt", 0},  {L"A.txt", L"b.txt", -1}, {L"b.txt", L"A.txt", 1},
      {L"\u00e4", L"a", 1},     {L"\u00c4", L"\u00e4", 0}, {L"Zebra", L"apple", 1},
      {L"file 10", L"File 1", 1}, {L"", L"a", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " / " << c.b);
    EXPECT_EQ(compare.CollateIgnoringCase(c.a, c.b), c.order);
    // The keys order as the comparison does.
    const std::string ka = compare.SortKeyIgnoringCase(c.a);
    const std::string kb = compare.SortKeyIgnoringCase(c.b);
    // Plain byte order of the keys must give the same sign, so "a.txt" and "A.txt" need identical
    // keys.
    EXPECT_EQ(ka < kb ? -1 : ka > kb ? 1 : 0, c.order);
  }
  oxplatform::SetCurrentLocaleIdentifier("");
}

}  // namespace oxtest::string_compare_test
