// Reads a preferences file as the preferences service does; an accepted
// dictionary is written out again and read back, as a synchronise would.
#include "platform/Preferences.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  oxplatform::PlistPtr dictionary = oxplatform::ParsePreferencesPlist(data, size);
  if (!dictionary) return 0;
  if (plist_get_node_type(dictionary.get()) != PLIST_DICT) std::abort();
  const std::string text = oxplatform::SerializePreferencesPlist(dictionary.get());
  if (!text.empty()) oxplatform::ParsePreferencesPlist(text.data(), text.size());
  return 0;
}
