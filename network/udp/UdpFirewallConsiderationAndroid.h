#pragma once
// The firewall consideration of this platform: the default gateways from the
// kernel's routing table, their hardware addresses from its ARP cache.

#include <istream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "network/udp/UdpFirewallConsiderationBase.h"

namespace oxnetwork {

// The kernel's two files; tests hand in their own.
struct UdpFirewallFilePaths {
  std::string route = "/proc/net/route";
  std::string arp = "/proc/net/arp";
};

class UdpFirewallConsiderationAndroid : public UdpFirewallConsiderationBase {
 public:
  using Paths = UdpFirewallFilePaths;

  UdpFirewallConsiderationAndroid(boost::asio::io_context& io, std::shared_ptr<oxhelper::ISettings> settings,
                                  Paths paths = {}, OnlineStateQuery onlineState = {},
                                  const oxhelper::DeadlineTimerFactory& timers = {});
  ~UdpFirewallConsiderationAndroid() override;

  // Each gateway once, in text order; an unreadable file gives none.
  std::set<std::string> GetDefaultGateways() override;
  // In the order of the cache's lines, duplicates kept.
  std::vector<oxhelper::MACaddress> GetGatewayMacAddresses(const std::set<std::string>& gateways) override;

  // The two readers over any stream: the first line is the column header,
  // bad lines are logged and skipped, nothing throws.
  static std::set<std::string> ReadDefaultGateways(std::istream& routes);
  static std::vector<oxhelper::MACaddress> ReadGatewayMacAddresses(std::istream& cache,
                                                                   const std::set<std::string>& gateways);

 private:
  Paths m_paths;
};

}  // namespace oxnetwork
