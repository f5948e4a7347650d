#pragma once
// The network watchdog: is the device on a network at all, and which way out
// works. On request it tests the outgoing ports in a fixed order (TCP 5938
// directly, then 443 and then 80 through each proxy of the current proxy
// configuration in turn), records the best protocol that worked in
// "ConnectionProtocol" and reports the result with the proxy that was used.
// It also follows the loss and return of the network and the application's
// suspend and resume (through its subclasses), starting or stopping the
// keep-alive and ending all sessions before a suspend.
//
// Threads: ping results arrive on I/O threads, reachability on the watchdog's
// own thread, suspend and resume on the thread that posts them. One mutex
// guards the two flags; nothing is called out while it is held. Ping
// callbacks keep the watchdog alive (shared pointer); platform objects hold it
// weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/runtime/ProxyOptions.h"
#include "network/connectivity/ProxyInfo.h"

namespace oxhelper {
class ISettings;
}

namespace oxnetwork {

class CProxyConfiguration;

// What the watchdog calls; each member left empty takes the application's own.
struct NetWatchdogCollaborators {
  using PingResult = std::function<void(bool success)>;
  using Pinger = std::function<void(const std::string& host, std::uint16_t port,
                                    const std::optional<oxhelper::ProxyOptions>& proxy, PingResult result)>;

  // The machine settings (the process-wide ones when null).
  std::shared_ptr<oxhelper::ISettings> settings;
  // Connects to host and port (UTF-8) through the proxy and reports once; the
  // remote-session layer's simple pinger when empty (with a ping command on
  // every port but 80).
  Pinger ping;
  // The current proxy configuration (null while offline).
  std::function<std::shared_ptr<CProxyConfiguration>()> proxyConfiguration;
  // The keep-alive through the start-up's transition chain.
  std::function<void()> startKeepAlive;
  std::function<void()> stopKeepAlive;
  // Ends all sessions with a reason code.
  std::function<void(std::int32_t reason)> endAllSessions;
  // Ends the program after a programming error (std::abort when empty).
  std::function<void()> terminate;
};

class CNetWatchdog : public std::enable_shared_from_this<CNetWatchdog> {
 public:
  // (connected, the proxy through which the result was reached; empty for the
  // direct TCP test and when nothing could run).
  using Handler = std::function<void(bool connected, const std::optional<oxhelper::ProxyOptions>& proxy)>;

  // The host pinged unless a custom server is configured.
  static constexpr const wchar_t* kBuiltInPingHost = L"ping.oxbrindle.com";
  static constexpr std::uint16_t kPortTcp = 5938;
  static constexpr std::uint16_t kPort443 = 443;
  static constexpr std::uint16_t kPort80 = 80;
  // The end reason of sessions ended before a suspend.
  static constexpr std::int32_t kStandbyEndReason = 10;

  explicit CNetWatchdog(NetWatchdogCollaborators collaborators);
  virtual ~CNetWatchdog();
  CNetWatchdog(const CNetWatchdog&) = delete;
  CNetWatchdog& operator=(const CNetWatchdog&) = delete;

  // Runs the port tests; the handler is called exactly once: on an I/O thread
  // with the result, or at once on the caller's thread when no test could start.
  virtual void CheckConnectivity(Handler handler) = 0;
  // After every final test result; does nothing here.
  virtual void OnCheckFinished();

  void OnStandby(bool wokeUp);
  void OnDisconnected(bool standby);
  void SetLanConnected(bool connected);
  void SetInternetConnected(bool connected);

  bool IsReachable() const;
  bool IsInternetConnected() const;

 protected:
  // The port tests (CheckConnectivity of the platform classes).
  void RunPortTests(Handler handler);
  // Starts a test on port 80 or 443 when that port may run and a proxy entry
  // is left; false when none was started.
  bool CheckOutgoingPort80Or443(std::uint16_t port, const Handler& handler);
  void HandleTcpPingResult(bool success, const Handler& handler);
  void HandleHttpPingResult(bool success, std::uint16_t port, const oxclientbase::ProxyInfo& entry,
                            const Handler& handler);
  void HandleResult(std::uint16_t port, bool success, bool continueWithNext, const Handler& handler,
                    const std::optional<oxhelper::ProxyOptions>& proxy);
  void StartKeepAlive();

 private:
  void Ping(std::uint16_t port, const std::optional<oxhelper::ProxyOptions>& proxy,
            NetWatchdogCollaborators::PingResult result);
  oxhelper::ISettings& Settings() const;
  std::shared_ptr<CProxyConfiguration> ProxyConfiguration() const;
  // The next test after a failure; false when none started.
  bool StartNextTest(std::uint16_t port, bool continueWithNext, const Handler& handler);
  void StopKeepAlive();

  NetWatchdogCollaborators m_collaborators;
  std::shared_ptr<oxhelper::ISettings> m_settings;
  mutable std::mutex m_mutex;
  bool m_reachable = false;
  bool m_internetConnected = false;
};

}  // namespace oxnetwork
