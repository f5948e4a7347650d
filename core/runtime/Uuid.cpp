/*
 * Creates random UUIDs and converts them to and from text. The reading functions share one
 * template for narrow and wide text and report failure as the nil UUID, which a caller cannot tell
 * from a correctly spelled nil UUID.
 */
#include "core/runtime/Uuid.h"

#include <boost/uuid/nil_generator.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>

#include <exception>

namespace oxhelper {

boost::uuids::uuid GenerateUuid() {
  // A new Mersenne Twister generator for each UUID, seeded from the system's entropy.
  boost::uuids::random_generator_mt19937 generator;
  return generator();
}

std::wstring GenerateUuidString(int format) { return UuidToString(GenerateUuid(), format); }

std::wstring UuidToString(const boost::uuids::uuid& uuid, int format) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  const bool dashes = format != kUuidFormatDigitsOnly;
  std::wstring text;
  // The longest form: 32 digits, four dashes and two braces.
  text.reserve(38);
  if (format == kUuidFormatBraces) text.push_back(L'{');
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10, which groups the digits as 8-4-4-4-12.
    if (dashes && (i == 4 || i == 6 || i == 8 || i == 10)) text.push_back(L'-');
    text.push_back(kDigits[uuid.data[i] >> 4]);
    text.push_back(kDigits[uuid.data[i] & 0x0F]);
  }
  if (format == kUuidFormatBraces) text.push_back(L'}');
  return text;
}

namespace {
template <class Char>
boost::uuids::uuid Parse(std::basic_string_view<Char> text) {
  // Spares the parser an exception for a text that is simply absent.
  if (text.empty()) return boost::uuids::nil_uuid();
  try {
    boost::uuids::string_generator parser;
    return parser(text.begin(), text.end());
  } catch (const std::exception&) {
    return boost::uuids::nil_uuid();
  }
}
}  // namespace

boost::uuids::uuid StringToUuid(std::wstring_view text) { return Parse(text); }
boost::uuids::uuid StringToUuid(std::string_view text) { return Parse(text); }

}  // namespace oxhelper
