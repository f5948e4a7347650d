// Bytes as the kernel's routing table and as its ARP cache, through the
// firewall consideration's two readers.
// Properties: nothing throws; the MAC addresses that come back are the
// readable hardware addresses of the lines whose address is one of the
// gateways, in their order.
#include "fuzz/FuzzSupport.h"
#include "network/udp/UdpFirewallConsiderationAndroid.h"

#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/StringConversion.h"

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
    // The hardware addresses of the gateway lines, read independently: the
    // fields of a line are what lies between runs of spaces and tabs, every
    // other byte (a carriage return too) belongs to its field.
    std::vector<oxhelper::MACaddress::Bytes> expected;
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
      std::vector<std::string> fields;
      std::string field;
      for (const char c : line + ' ') {
        if (c == ' ' || c == '\t') {
          if (!field.empty()) fields.push_back(field);
          field.clear();
        } else {
          field += c;
        }
      }
      if (fields.size() < 4 || gateways.count(fields[0]) == 0) continue;
      try {
        expected.push_back(oxhelper::MACaddress(oxhelper::StringToWString(fields[3])).GetBytes());
      } catch (const std::exception&) {
      }
    }
    // Exactly those, in the order of their lines.
    if (macs.size() != expected.size()) std::abort();
    for (std::size_t i = 0; i < macs.size(); ++i) {
      if (macs[i].GetBytes() != expected[i]) std::abort();
    }
  } catch (...) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::firewall_consideration_fuzz
