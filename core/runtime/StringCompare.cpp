/*
 * Orders wide strings by the rules of a locale, with or without regard to case, and builds byte
 * keys for the caseless order. The constructor looks up the facets once: the standard collate
 * facet serves Collate, and the Boost collator, when the locale has one, serves the caseless
 * methods, which otherwise fall back to lowercased text. The call operator turns Collate's result
 * into a yes or no according to the mode.
 */
#include "core/runtime/StringCompare.h"

#include <boost/locale/generator.hpp>
#include <boost/locale/localization_backend.hpp>

#include <atomic>
#include <cstdint>
#include <locale>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/Locale.h"

namespace oxhelper {
namespace {

std::string CurrentLocaleName() {
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  std::string name = locale ? locale->Identifier() : std::string();
  // CollatingLocale appends the encoding to this name, so an empty one must not get through.
  if (name.empty() || name == "en_US_POSIX") name = "en_US";
  return name;
}

std::locale CollatingLocale(const std::string& name) {
  boost::locale::localization_backend_manager manager = boost::locale::localization_backend_manager::global();
  manager.select("icu");
  return boost::locale::generator(manager)(name + ".UTF-8");
}

}  // namespace

// The facet pointers are taken from m_locale, the member copy, because a facet lives only as long
// as some locale holds it.
StringCompare::StringCompare(const std::locale& locale, std::int32_t mode)
    : m_locale(locale), m_collate(&std::use_facet<std::collate<wchar_t>>(m_locale)), m_mode(mode),
      m_name(locale.name()) {
  if (std::has_facet<boost::locale::collator<wchar_t>>(m_locale)) {
    m_levels = &std::use_facet<boost::locale::collator<wchar_t>>(m_locale);
  }
}

StringCompare::StringCompare(std::int32_t mode) : StringCompare(CollatingLocale(CurrentLocaleName()), mode) {
  m_name = CurrentLocaleName();
  static std::atomic<bool> logged{false};
  // The flag is set before the level is checked: if the first object is built while the level is
  // above 100, the name is not logged later either.
  if (!logged.exchange(true) && GetLogLevel() <= 100) {
    LogText(L"StringCompare locale: " + StringToWString(m_name), 100);
  }
}

int StringCompare::Collate(const std::wstring& a, const std::wstring& b) const {
  const int result = m_collate->compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
  // Reduced to exactly -1, 0 or 1, since the call operator tests for those values.
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

namespace {

std::wstring LowerCased(const std::wstring& text, const std::locale& locale) {
  std::wstring lower = text;
  for (wchar_t& c : lower) c = std::tolower(c, locale);
  return lower;
}

}  // namespace

int StringCompare::CollateIgnoringCase(const std::wstring& a, const std::wstring& b) const {
  int result = 0;
  if (m_levels) {
    // The secondary level ignores case but still tells accents apart.
    result = m_levels->compare(boost::locale::collator_base::secondary, a, b);
  } else {
    const std::wstring la = LowerCased(a, m_locale);
    const std::wstring lb = LowerCased(b, m_locale);
    // Without the collator the order is that of the character codes, not of the locale.
    result = la.compare(lb);
  }
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

// Keys follow the same two paths as CollateIgnoringCase, so comparing two keys bytewise matches
// it. Keys of objects with different locales must not be mixed.
std::string StringCompare::SortKeyIgnoringCase(const std::wstring& text) const {
  std::string key;
  if (m_levels) {
    const std::wstring transformed = m_levels->transform(boost::locale::collator_base::secondary, text);
    // The key's units hold bytes; kept in order as bytes.
    key.reserve(transformed.size());
    for (const wchar_t unit : transformed) key.push_back(static_cast<char>(static_cast<unsigned char>(unit)));
    return key;
  }
  // Each code point as four big-endian bytes: byte order is code point order.
  for (const wchar_t c : LowerCased(text, m_locale)) {
    // For example "A" is lowercased to U+0061 and gives the bytes 00 00 00 61.
    const auto cp = static_cast<std::uint32_t>(c);
    key.push_back(static_cast<char>(cp >> 24));
    key.push_back(static_cast<char>((cp >> 16) & 0xFF));
    key.push_back(static_cast<char>((cp >> 8) & 0xFF));
    key.push_back(static_cast<char>(cp & 0xFF));
  }
  return key;
}

bool StringCompare::operator()(const std::wstring& a, const std::wstring& b) const {
  const int order = Collate(a, b);
  switch (m_mode) {
    case kBefore:
      return order == -1;
    case kAfter:
      return order == 1;
    case kNotAfter:
      // True for equal texts as well, so this mode is no strict ordering as std::sort or std::map
      // require.
      return order != 1;
    default:
      return false;
  }
}

}  // namespace oxhelper
