#include "core/runtime/StringCompare.h"

#include <boost/locale/generator.hpp>
#include <boost/locale/localization_backend.hpp>

#include <atomic>

#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "platform/Locale.h"

namespace oxhelper {
namespace {

std::string CurrentLocaleName() {
  const oxplatform::LocaleRef locale = oxplatform::CopyCurrentLocale();
  std::string name = locale ? locale->Identifier() : std::string();
  if (name.empty() || name == "en_US_POSIX") name = "en_US";
  return name;
}

std::locale CollatingLocale(const std::string& name) {
  boost::locale::localization_backend_manager manager = boost::locale::localization_backend_manager::global();
  manager.select("icu");
  return boost::locale::generator(manager)(name + ".UTF-8");
}

}  // namespace

StringCompare::StringCompare(const std::locale& locale, std::int32_t mode)
    : m_locale(locale), m_collate(&std::use_facet<std::collate<wchar_t>>(m_locale)), m_mode(mode),
      m_name(locale.name()) {}

StringCompare::StringCompare(std::int32_t mode) : StringCompare(CollatingLocale(CurrentLocaleName()), mode) {
  m_name = CurrentLocaleName();
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true) && GetLogLevel() <= 100) {
    LogText(L"StringCompare locale: " + StringToWString(m_name), 100);
  }
}

int StringCompare::Collate(const std::wstring& a, const std::wstring& b) const {
  const int result = m_collate->compare(a.data(), a.data() + a.size(), b.data(), b.data() + b.size());
  return result < 0 ? -1 : result > 0 ? 1 : 0;
}

bool StringCompare::operator()(const std::wstring& a, const std::wstring& b) const {
  const int order = Collate(a, b);
  switch (m_mode) {
    case kBefore:
      return order == -1;
    case kAfter:
      return order == 1;
    case kNotAfter:
      return order != 1;
    default:
      return false;
  }
}

}  // namespace oxhelper
