/*
 * Finds out whether the server can be reached by pinging it over the TCP port, then 443, then 80,
 * the last two through the configured proxies. RunPortTests starts the first ping the settings
 * permit; each result goes through HandleTcpPingResult or HandleHttpPingResult to HandleResult,
 * which either starts the next test or settles the outcome and answers the handler. The flags
 * m_reachable and m_internetConnected are shared under m_mutex, and a successful ping may store
 * its protocol in the settings for later runs. The object must be owned by a shared_ptr, because
 * pending pings hold it through shared_from_this.
 */
#include "network/connectivity/CNetWatchdog.h"

#include <cstdlib>
#include <utility>

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "network/startup/NetworkStartup.h"
#include "transport/session/CProcessCommandHandlerPing.h"

namespace oxnetwork {

namespace {

namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = MachineSettingsKeys;

// Each value is a bit in AllowedConnectionProtocols and also a rank: a test runs only when the
// stored ConnectionProtocol is not above its own value. With 4 stored, TCP and 443 may run but
// port 80 may not; with 8 stored, only TCP is left.
constexpr std::int32_t kWatchdogProtocolTcp = 8;
constexpr std::int32_t kWatchdogProtocol443 = 4;
constexpr std::int32_t kWatchdogProtocolFastHttp = 2;
constexpr std::int32_t kWatchdogProtocolHttp = 1;
constexpr std::int32_t kWatchdogProxyTypeDirect = 0;
constexpr std::int32_t kWatchdogProxyTypeManual = 2;

// The one flood guard of the proxy-search failure line.
const char g_netWatchdogProxySearchFloodGuard = 0;

void PingThroughSimplePinger(const std::string& host, std::uint16_t port,
                             const std::optional<oxhelper::ProxyOptions>& proxy,
                             NetWatchdogCollaborators::PingResult result) {
  std::shared_ptr<oxasiolib::IRemoteSession> session;
  oxasiolib::CProcessCommandHandlerPing::Ping(session, host, port, proxy, 0, port != CNetWatchdog::kPort80,
                                              std::move(result));
}

const wchar_t* WatchdogConnectedPrefix(bool connected) { return connected ? L"" : L"dis"; }

}  // namespace

// Fills each collaborator that the caller left empty with the real implementation, so the other
// methods call them unchecked. m_settings is read from the moved-in collaborators, so
// m_collaborators has to be declared before it.
CNetWatchdog::CNetWatchdog(NetWatchdogCollaborators collaborators)
    : m_collaborators(std::move(collaborators)), m_settings(m_collaborators.settings) {
  if (!m_collaborators.ping) m_collaborators.ping = PingThroughSimplePinger;
  if (!m_collaborators.proxyConfiguration) m_collaborators.proxyConfiguration = GetCurrentProxyConfiguration;
  if (!m_collaborators.startKeepAlive) m_collaborators.startKeepAlive = [] { oxnetwork::StartKeepAlive(); };
  if (!m_collaborators.stopKeepAlive) m_collaborators.stopKeepAlive = [] { oxnetwork::StopKeepAlive(); };
  if (!m_collaborators.endAllSessions) m_collaborators.endAllSessions = EndAllSessionsOfNetwork;
  if (!m_collaborators.terminate) m_collaborators.terminate = [] { std::abort(); };
  if (!m_settings) m_settings = GetGlobalMachineSettings();
}

CNetWatchdog::~CNetWatchdog() = default;

void CNetWatchdog::OnCheckFinished() {}

oxhelper::ISettings& CNetWatchdog::Settings() const { return *m_settings; }

std::shared_ptr<CProxyConfiguration> CNetWatchdog::ProxyConfiguration() const {
  return m_collaborators.proxyConfiguration();
}

bool CNetWatchdog::IsReachable() const {
  std::lock_guard lock(m_mutex);
  return m_reachable;
}

bool CNetWatchdog::IsInternetConnected() const {
  std::lock_guard lock(m_mutex);
  return m_internetConnected;
}

// Host and custom-server switch are read for each ping, so a changed setting takes effect with the
// next test.
void CNetWatchdog::Ping(std::uint16_t port, const std::optional<oxhelper::ProxyOptions>& proxy,
                        NetWatchdogCollaborators::PingResult result) {
  const std::wstring host =
      Settings().GetBool(GK::Uses_CustomServer) ? Settings().GetString(GK::Gatewayname) : kBuiltInPingHost;
  m_collaborators.ping(oxhelper::WString2Utf8(host, true), port, proxy, std::move(result));
}

void CNetWatchdog::RunPortTests(Handler handler) {
  const std::int32_t protocol = Settings().GetInt(MK::ConnectionProtocol);
  const std::int32_t allowed = Settings().GetInt(MK::AllowedConnectionProtocols);
  if (protocol <= kWatchdogProtocolTcp && (allowed & kWatchdogProtocolTcp) != 0) {
    std::shared_ptr<CNetWatchdog> self = shared_from_this();
    // The captured `self` keeps the watchdog alive until the ping answers.
    Ping(kPortTcp, std::nullopt, [self, handler](bool success) { self->HandleTcpPingResult(success, handler); });
    return;
  }
  if (CheckOutgoingPort80Or443(kPort443, handler)) return;
  if (CheckOutgoingPort80Or443(kPort80, handler)) return;
  // No test could start: the handler is answered within this call, and m_reachable keeps its
  // earlier value.
  handler(false, std::nullopt);
}

// True means that a ping is under way and its result will lead to the handler; on false the
// handler has not been called, and the caller must try another test or answer it.
bool CNetWatchdog::CheckOutgoingPort80Or443(std::uint16_t port, const Handler& handler) {
  const std::int32_t protocol = Settings().GetInt(MK::ConnectionProtocol);
  const std::int32_t allowed = Settings().GetInt(MK::AllowedConnectionProtocols);
  // Port 80 serves both HTTP protocols: either bit allows it, and the rank is checked against the
  // higher one, 2. With 1 stored and 5 allowed, both 443 and 80 may run.
  const bool mayRun =
      port == kPort80
          ? protocol <= kWatchdogProtocolFastHttp && (allowed & (kWatchdogProtocolHttp | kWatchdogProtocolFastHttp)) != 0
          : protocol <= kWatchdogProtocol443 && (allowed & kWatchdogProtocol443) != 0;
  if (!mayRun) return false;
  const std::shared_ptr<CProxyConfiguration> configuration = ProxyConfiguration();
  if (!configuration) {
    oxhelper::LogText(L"CNetWatchdog::CheckOutgoingPort80Or443: Oxbrindle is offline", 400);
    return false;
  }
  const oxclientbase::ProxyInfo entry = configuration->GetCurrentProxy();
  // An entry of type none ends the attempts on this port. The configuration is moved on before
  // returning, because a port 80 search that follows reads the current entry again.
  if (entry.type == oxclientbase::ProxyInfo::kTypeNone) {
    configuration->SelectNextProxy();
    oxhelper::LogRateLimited(300, &g_netWatchdogProxySearchFloodGuard,
                             boost::wformat(L"NetWatchdog: Port %1% proxy search failed! No working setting found.") %
                                 port);
    return false;
  }
  if (oxhelper::GetLogLevel() <= 70) {
    oxhelper::LogFormatted(boost::wformat(L"NetWatchdog: Start Port %1% Ping now with proxy type=%2%, IP='%3%:%4%', "
                                          L"user='%5%'") %
                               port % entry.type % entry.host % entry.port % entry.user.value_or(L""),
                           70);
  }
  std::shared_ptr<CNetWatchdog> self = shared_from_this();
  // `entry` is captured by value, so the result is booked to the proxy that was pinged, even if
  // another one has been selected meanwhile.
  Ping(port, ToProxyOptions(entry), [self, port, entry, handler](bool success) {
    self->HandleHttpPingResult(success, port, entry, handler);
  });
  return true;
}

void CNetWatchdog::HandleTcpPingResult(bool success, const Handler& handler) {
  if (success) {
    Settings().SetProperty(MK::ConnectionProtocol, SettingsValue(kWatchdogProtocolTcp), false, oxhelper::ChangedByLogic);
  }
  // The false for continueWithNext has no effect here: after the TCP port, StartNextTest goes on
  // to 443 and 80 regardless.
  HandleResult(kPortTcp, success, false, handler, std::nullopt);
}

void CNetWatchdog::HandleHttpPingResult(bool success, std::uint16_t port, const oxclientbase::ProxyInfo& entry,
                                        const Handler& handler) {
  const std::shared_ptr<CProxyConfiguration> configuration = ProxyConfiguration();
  if (!configuration) {
    // Gone offline while the test ran: nothing more is tried, the handler
    // still gets its one answer.
    oxhelper::LogText(L"CNetWatchdog::HandleHttpPingResult: Oxbrindle is offline", 400);
    // After port 443 this still asks for a port 80 test, which gives up by itself while there is
    // no proxy configuration.
    HandleResult(port, false, false, handler, ToProxyOptions(entry));
    return;
  }
  bool continueWithNext = true;
  if (success) {
    oxhelper::LogFormatted(
        boost::wformat(L"NetWatchdog: Port %1% proxy connection type=%2%, ip='%3%:%4%', user='%5%' succeeded") % port %
            entry.type % entry.host % entry.port % entry.user.value_or(L""),
        100);
    configuration->UpdateWorkingProxy(entry);
    if (port == kPort443) {
      Settings().SetProperty(MK::ConnectionProtocol, SettingsValue(kWatchdogProtocol443), false,
                             oxhelper::ChangedByLogic);
    } else if ((Settings().GetInt(MK::AllowedConnectionProtocols) & kWatchdogProtocolFastHttp) == 0) {
      Settings().SetProperty(MK::ConnectionProtocol, SettingsValue(kWatchdogProtocolHttp), false,
                             oxhelper::ChangedByLogic);
    }
  } else {
    const std::int32_t proxyType = Settings().GetInt(GK::Proxy_Type);
    // With a forced manual proxy the selection is not moved on: a failed 443 goes straight to port
    // 80 with the same entry, and a failed 80 ends the run.
    if ((proxyType == kWatchdogProxyTypeDirect || proxyType == kWatchdogProxyTypeManual) &&
        Settings().GetBool(CK::ForceManualProxy)) {
      continueWithNext = false;
    } else {
      configuration->SelectNextProxy();
    }
  }
  HandleResult(port, success, continueWithNext, handler, ToProxyOptions(entry));
}

// Picks what follows a failed ping. Port 443 is repeated with one proxy after another until no
// test can start, then port 80 is worked through the same way; false means that nothing is left to
// try.
bool CNetWatchdog::StartNextTest(std::uint16_t port, bool continueWithNext, const Handler& handler) {
  switch (port) {
    case kPortTcp:
      return CheckOutgoingPort80Or443(kPort443, handler) || CheckOutgoingPort80Or443(kPort80, handler);
    case kPort443:
      if (continueWithNext && CheckOutgoingPort80Or443(kPort443, handler)) return true;
      return CheckOutgoingPort80Or443(kPort80, handler);
    default:
      return continueWithNext && CheckOutgoingPort80Or443(kPort80, handler);
  }
}

void CNetWatchdog::HandleResult(std::uint16_t port, bool success, bool continueWithNext, const Handler& handler,
                                const std::optional<oxhelper::ProxyOptions>& proxy) {
  if (port != kPort80 && port != kPort443 && port != kPortTcp) {
    oxhelper::LogFormatted(boost::wformat(L"CNetWatchdog::HandleResult: unexpected port %1%, terminating program") %
                               port,
                           400);
    m_collaborators.terminate();
    // Reached when a supplied terminate returns; the handler gets no answer then.
    return;
  }
  if (success) {
    bool first = false;
    {
      std::lock_guard lock(m_mutex);
      // Only the change from unreachable to reachable is announced; later successes pass silently.
      first = !m_reachable;
      m_reachable = true;
    }
    if (first) {
      oxhelper::LogFormatted(boost::wformat(L"NetWatchdog: Ping successful! Port: %1%") % port, 100);
      // Called after the block above has released m_mutex, since SetInternetConnected locks it
      // itself.
      SetInternetConnected(true);
    }
  } else {
    // While another test can start, the failure of one port changes no state; only the last
    // failure of a run clears m_reachable.
    if (StartNextTest(port, continueWithNext, handler)) return;
    bool lost = false;
    {
      std::lock_guard lock(m_mutex);
      lost = m_reachable;
      m_reachable = false;
    }
    if (lost) {
      oxhelper::LogText(L"NetWatchdog: Ping failed first time!", 100);
      SetInternetConnected(false);
    }
  }
  OnCheckFinished();
  // Port 80 worked although 443 is allowed as well, so 443 is tried once more through the same
  // proxy. Its success only raises the stored protocol to 4; the handler waits for this ping but
  // is told true either way.
  if (port == kPort80 && success &&
      (Settings().GetInt(MK::AllowedConnectionProtocols) & kWatchdogProtocol443) != 0) {
    std::shared_ptr<CNetWatchdog> self = shared_from_this();
    Ping(kPort443, proxy, [self, handler, proxy](bool secondSuccess) {
      if (secondSuccess) {
        self->Settings().SetProperty(MK::ConnectionProtocol, SettingsValue(kWatchdogProtocol443), false,
                                     oxhelper::ChangedByLogic);
      }
      handler(true, proxy);
    });
    return;
  }
  // Reads the flag again instead of passing `success`, so a disconnect that came in between is
  // reported as not reachable.
  handler(IsReachable(), proxy);
}

void CNetWatchdog::OnStandby(bool wokeUp) {
  oxhelper::LogFormatted(boost::wformat(L"NetWatchdog: OnStandby %1%") % (wokeUp ? L"woke up" : L"going to sleep"),
                         100);
  if (wokeUp) {
    // Waking starts no port test; m_reachable, cleared when going to sleep, stays false until a
    // ping succeeds.
    StartKeepAlive();
  } else {
    OnDisconnected(true);
  }
}

// Going to sleep ends the sessions but leaves the Internet and LAN states as they are; a real
// disconnect does the reverse.
void CNetWatchdog::OnDisconnected(bool standby) {
  oxhelper::LogText(L"NetWatchdog: Completely disconnected. Going offline.", 100);
  if (standby) m_collaborators.endAllSessions(kStandbyEndReason);
  StopKeepAlive();
  if (!standby) {
    SetInternetConnected(false);
    SetLanConnected(false);
  }
  // Locked only here, because SetInternetConnected above takes the same mutex.
  std::lock_guard lock(m_mutex);
  m_reachable = false;
}

void CNetWatchdog::SetLanConnected(bool connected) {
  // The setting is written only when it differs, while the log line appears on each call.
  if (Settings().GetBool(CK::NetworkAvail) != connected) {
    Settings().SetProperty(CK::NetworkAvail, SettingsValue(connected), false, oxhelper::ChangedByLogic);
  }
  oxhelper::LogFormatted(boost::wformat(L"NetWatchdog: LAN is now %1%connected") % WatchdogConnectedPrefix(connected),
                         100);
}

void CNetWatchdog::SetInternetConnected(bool connected) {
  {
    std::lock_guard lock(m_mutex);
    // A repeated state returns before the log line, so only real changes are logged, and that
    // after the lock is released.
    if (m_internetConnected == connected) return;
    m_internetConnected = connected;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"NetWatchdog: Internet is now %1%connected") % WatchdogConnectedPrefix(connected), 100);
}

void CNetWatchdog::StartKeepAlive() { m_collaborators.startKeepAlive(); }

void CNetWatchdog::StopKeepAlive() { m_collaborators.stopKeepAlive(); }

}  // namespace oxnetwork
