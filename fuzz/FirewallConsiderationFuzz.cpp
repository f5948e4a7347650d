// Bytes as the kernel's routing table and as its ARP cache, through the
// firewall consideration's two readers.
// Properties: nothing throws; every MAC address that comes back is the
// hardware address of a line whose address is one of the gateways.
#include "fuzz/FuzzSupport.h"
#include "network/udp/UdpFirewallConsiderationAndroid.h"

#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace oxfuzz::firewall_consideration_fuzz {

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  using oxnetwork::UdpFirewallConsiderationAndroid;
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    std::istringstream routes(text);
    std::set<std::string> gateways = UdpFirewallConsiderationAndroid::ReadDefaultGateways(routes);
    gateways.insert("192.168.1.1");
    std::istringstream cache(text);
    const auto macs = UdpFirewallConsiderationAndroid::ReadGatewayMacAddresses(cache, gateways);
    // The hardware addresses of the gateway lines, read independently.
    std::set<oxhelper::MACaddress::Bytes> allowed;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      // Fields split at tabs and spaces only, as the reader splits them.
      for (char& c : line) {
        if (c != ' ' && c != '\t' && std::isspace(static_cast<unsigned char>(c))) c = '\x01';
      }
      std::istringstream fields(line);
      std::string address, type, flags, mac;
      if (!(fields >> address >> type >> flags >> mac) || gateways.count(address) == 0) continue;
      try {
        allowed.insert(oxhelper::MACaddress(oxhelper::StringToWString(mac)).GetBytes());
      } catch (const std::exception&) {
      }
    }
    for (const auto& mac : macs) {
      if (allowed.count(mac.GetBytes()) == 0) std::abort();
    }
  } catch (...) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::firewall_consideration_fuzz
