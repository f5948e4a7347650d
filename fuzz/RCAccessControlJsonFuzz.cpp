// Reads arbitrary text as an access-control policy. The first byte chooses the
// profile the reader starts from; the rest is the text (UTF-8, decoded
// leniently). The reader must not throw, and must leave the profile alone when
// it answers false for a profile that is not custom. Reading the same text a
// second time changes nothing.
#include "authentication/records/RCAccessControlFromJson.h"
#include "FuzzSupport.h"
#include "core/runtime/StringConversion.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace oxfuzz::rc_access_control_json_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  if (size == 0) return 0;

  using oxclientbase::RCAccessControl;
  const std::int32_t startType = data[0] % 12;  // 0..10 and 11 outside the table
  const std::wstring text =
      oxhelper::StringToWString(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

  RCAccessControl profile(startType);
  const RCAccessControl before = profile;
  bool result = false;
  try {
    result = oxclientbase::RCAccessControlFromJson(text, profile);
  } catch (...) {
    std::abort();
  }
  const std::int32_t type = profile.GetAccessControlType();
  if (!result && startType != RCAccessControl::Custom && !(profile == before)) std::abort();
  if (result && type != 0 && type != 1 && type != 2 && type != 3 && type != 10) std::abort();
  // A custom profile takes only accepted item values (its preset is all 2).
  if (type == RCAccessControl::Custom) {
    for (std::int32_t what : {0, 1, 2, 3, 4, 5, 6, 8, 9, 11, 12}) {
      const std::int32_t v = profile.getAccess(what);
      if (v < 0 || v > 2) std::abort();
    }
  }
  // Reading is idempotent: the same text once more changes nothing.
  const RCAccessControl once = profile;
  if (oxclientbase::RCAccessControlFromJson(text, profile) != result || !(profile == once)) std::abort();
  return 0;
}

}  // namespace oxfuzz::rc_access_control_json_fuzz
