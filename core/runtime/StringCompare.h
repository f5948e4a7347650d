#pragma once
// Compares two texts as the user's language sorts them (to order names). The
// mode says which answer counts as true: 1 a sorts before b, 2 a sorts after
// b, 4 a does not sort after b; any other mode answers false.

#include <boost/locale/collator.hpp>

#include <cstdint>
#include <locale>
#include <string>

namespace oxhelper {

class StringCompare {
 public:
  static constexpr std::int32_t kBefore = 1;
  static constexpr std::int32_t kAfter = 2;
  static constexpr std::int32_t kNotAfter = 4;

  StringCompare(const std::locale& locale, std::int32_t mode);
  // The platform's current locale; the first such comparer of the process
  // logs "StringCompare locale: <name>" (100).
  explicit StringCompare(std::int32_t mode);

  bool operator()(const std::wstring& a, const std::wstring& b) const;
  // -1, 0 or 1.
  int Collate(const std::wstring& a, const std::wstring& b) const;
  // -1, 0 or 1, letter case left aside ("a.txt" equals "A.txt"; accents
  // still count). Without the language's collation (a locale made elsewhere)
  // the texts are compared lower-cased, code point by code point.
  int CollateIgnoringCase(const std::wstring& a, const std::wstring& b) const;
  // A key whose byte order is CollateIgnoringCase's order (to sort many
  // names: one key per name instead of a collation per comparison).
  std::string SortKeyIgnoringCase(const std::wstring& text) const;
  const std::string& LocaleName() const { return m_name; }

 private:
  std::locale m_locale;
  const std::collate<wchar_t>* m_collate;
  // The language's collation at its levels; null without one.
  const boost::locale::collator<wchar_t>* m_levels = nullptr;
  std::int32_t m_mode;
  std::string m_name;
};

}  // namespace oxhelper
