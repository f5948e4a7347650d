// Reads a preferences file as the preferences service does. What the reader
// accepts, the writer writes (unless the written form outgrows the size limit),
// and a second parse of the written file equals the first: it writes to the
// same text and holds the same keys.
#include "fuzz/FuzzSupport.h"
#include "platform/Preferences.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace oxfuzz::preferences_plist_fuzz {

namespace {
const bool kQuiet = oxfuzz::QuietLogging();
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using oxplatform::PreferencesDomain;
  oxplatform::PlistPtr first = oxplatform::ParsePreferencesPlist(data, size);
  if (!first) return 0;
  if (plist_get_node_type(first.get()) != PLIST_DICT) std::abort();
  // The reader's rules on content are the writer's.
  if (!oxplatform::PreferencesValueProblem(first.get(), PreferencesDomain::kMaxDepth).empty()) std::abort();

  std::string error;
  const std::string written = oxplatform::SerializePreferencesPlist(first.get(), &error);
  if (written.empty()) {
    // Only the size limit may stop the writer.
    if (error.rfind("the file would be ", 0) != 0) std::abort();
    return 0;
  }
  if (written.size() > PreferencesDomain::kMaxFileSize) std::abort();

  oxplatform::PlistPtr second = oxplatform::ParsePreferencesPlist(written.data(), written.size());
  if (!second) std::abort();
  if (plist_dict_get_size(second.get()) != plist_dict_get_size(first.get())) std::abort();
  if (oxplatform::SerializePreferencesPlist(second.get()) != written) std::abort();
  return 0;
}

}  // namespace oxfuzz::preferences_plist_fuzz
