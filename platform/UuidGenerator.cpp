/*
 * Makes random UUIDs with Boost and formats their bytes as text. Each thread has its own
 * generator, so CreateUuid needs no lock.
 */
#include "platform/UuidGenerator.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>

#include <algorithm>

namespace oxplatform {

UuidBytes CreateUuid() {
  thread_local boost::uuids::random_generator generator;
  const boost::uuids::uuid uuid = generator();
  UuidBytes bytes{};
  std::copy(uuid.begin(), uuid.end(), bytes.begin());
  return bytes;
}

std::string UuidCreateString(const UuidBytes& uuid) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, bringing 32 digits to 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kDigits[uuid[i] >> 4]);
    text.push_back(kDigits[uuid[i] & 0x0F]);
  }
  return text;
}

}  // namespace oxplatform
