#pragma once
// Lowers the number of UDP punches where the local network calls for fewer:
// once when a known gateway is found, and once more when the account logs out
// within a minute after the start (a gateway that drops the login under many
// punches). The platform answers which addresses are the default gateways and
// which hardware addresses they have.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/signals2/connection.hpp>

#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/ISettings.h"
#include "network/startup/NetworkStartup.h"
#include "transport/udp/UdpFirewallConsideration.h"

namespace oxnetwork {

class UdpFirewallConsiderationBase : public oxasiolib::UdpFirewallConsideration {
 public:
  using OnlineStateQuery = std::function<EOnlineState()>;

  // How long after the start a logout still counts.
  static constexpr long kLoginWatchSeconds = 60;

  // The settings hold "UDPMaxPunches" and "Is_Logged_In"; without them the
  // consideration does nothing. An empty query asks the network side.
  UdpFirewallConsiderationBase(boost::asio::io_context& io, std::shared_ptr<oxhelper::ISettings> settings,
                               OnlineStateQuery onlineState = {}, const oxhelper::DeadlineTimerFactory& timers = {});
  ~UdpFirewallConsiderationBase() override;

  // Checks the gateways and watches the login for a minute; does nothing while
  // started.
  void Start() override;
  // Ends the watch.
  void Stop() override;
  // Lowers "UDPMaxPunches" to 3 unless it is below 4 already.
  void DecreaseMaxUdpPunches();

  virtual std::set<std::string> GetDefaultGateways() = 0;
  virtual std::vector<oxhelper::MACaddress> GetGatewayMacAddresses(const std::set<std::string>& gateways) = 0;

 private:
  void CheckGateways();
  void OnLoginChanged(bool previous);
  void OnWatchExpired(std::uint64_t generation);
  // Clears the started flag and hands back the login connection to drop.
  boost::signals2::connection EndWatch();

  std::shared_ptr<oxhelper::ISettings> m_settings;
  OnlineStateQuery m_onlineState;
  std::unique_ptr<oxhelper::IDeadlineTimer> m_timer;

  std::mutex m_mutex;  // guards the fields below; nothing is called under it
  bool m_started = false;
  bool m_loggedInAtStart = false;
  std::uint64_t m_generation = 0;  // tells a stale expiry from the current watch
  boost::signals2::scoped_connection m_login;
};

}  // namespace oxnetwork
