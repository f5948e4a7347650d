// Reads a keychain item file; an accepted item must write out to the same bytes.
#include "fuzz/FuzzSupport.h"
#include "platform/Keychain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace oxfuzz::keychain_item_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto item = oxplatform::Keychain::ParseItem(data, size);
  if (!item) return 0;
  const std::string bytes = oxplatform::Keychain::SerializeItem(*item);
  if (bytes.size() != size || std::memcmp(bytes.data(), data, size) != 0) std::abort();
  return 0;
}

}  // namespace oxfuzz::keychain_item_fuzz
