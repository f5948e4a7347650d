/*
 * Asks ICU for the decimal separator of a locale's language and country and returns it as UTF-8.
 */
#include "core/runtime/DecimalSeparator.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace oxhelper {

std::string DecimalSeparator(const oxplatform::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale named(locale.LanguageCode().c_str(), locale.CountryCode().c_str());
  const icu::DecimalFormatSymbols symbols(named, status);
  // ICU reports a failure through status, not by an exception, so symbols is read only after this
  // check.
  if (U_FAILURE(status)) return ".";
  std::string separator;
  symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(separator);
  return separator.empty() ? std::string(".") : separator;
}

}  // namespace oxhelper
