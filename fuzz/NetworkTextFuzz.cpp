// Texts from outside that the network utilities and version code read: version
// texts, MAC texts, host and port texts, address texts, system version texts and
// the master host configuration.
#include "core/runtime/CException.h"
#include "core/runtime/MasterHostTable.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/runtime/ProductVersion.h"
#include "core/runtime/StringConversion.h"
#include "fuzz/FuzzSupport.h"

#include <boost/system/system_error.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

namespace oxfuzz::network_text_fuzz {

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

void Exercise(const std::wstring& text) {
  using namespace oxhelper;
  OxVersion version(text);
  (void)version.IsValid();

  try {
    const MACaddress mac(text);
    Check(MACaddress(mac.ToString(1, true)) == mac);
    Check(MACaddress(mac.ToString(0, false)) == mac);
  } catch (const CException&) {
  }

  try {
    (void)NormalizeIPv6Address(text);
  } catch (const boost::system::system_error&) {
  }
  const auto port = ParsePortSuffix(text);
  (void)port;
  (void)IsPrivateAddress(text);
  const auto address = AddressFromString(text);
  (void)address;

  const std::wstring joined = MakeHostPortString(text, 5938);
  Check(ParsePortSuffix(joined) == std::optional<std::uint16_t>(5938));
  if (joined == L"[" + text + L"]:5938") {
    // An IPv6 host comes back from the joined text as written.
    Check(NormalizeIPv6Address(joined) == text);
  }
  (void)IsValidBaseMasterHostName(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  Exercise(oxhelper::StringToWString(bytes));

  // Wide texts with any 32-bit element, surrogates and NULs included.
  std::wstring raw;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    std::uint32_t unit = 0;
    for (int k = 0; k < 4; ++k) unit |= static_cast<std::uint32_t>(data[i + k]) << (8 * k);
    raw.push_back(static_cast<wchar_t>(unit));
  }
  Exercise(raw);

  (void)oxhelper::PackSystemVersion(bytes);
  try {
    (void)oxhelper::ParseMasterHostConfiguration(bytes, oxhelper::MasterHostNames());
  } catch (const oxhelper::CException&) {
  }
  return 0;
}

}  // namespace oxfuzz::network_text_fuzz
