/*
 * Listens on one TCP address and port and hands accepted sockets to connection objects made
 * beforehand. Start opens the listener, CreateNextConnection makes the object whose socket the
 * next accept fills, and HandleAccept checks the peer against the connect limit and the cap,
 * passes the connection to its own strand and goes round again. Failures and overload lead to a
 * timer that repeats the accept or opens the listener anew. Accept and timer handlers go through
 * m_strand; m_mutex guards the acceptor, the pending connection and the stop flag, m_dosMutex the
 * connect counts.
 */
#include "transport/connection/CAcceptServer.h"

#include "core/runtime/BasicIOService.h"
#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "transport/connection/CAsioStatistics.h"
#include "transport/connection/CTcpConnectionBase.h"
#include "transport/connection/IConnection.h"
#include "transport/session/RemoteSessionManager.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/address_v6.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

namespace oxasiolib {
namespace {

namespace K = AsioSettingsKeys;

// The port class of ports the server has no class for: no gauge, no cap.
constexpr int kAcceptServerOtherPortClass = 8;

std::mutex& AcceptServerListMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::shared_ptr<CAcceptServer>>& AcceptServerList() {
  static std::vector<std::shared_ptr<CAcceptServer>> list;
  return list;
}

std::wstring AcceptServerErrorText(const boost::system::error_code& error) {
  return oxhelper::StringToWString(error.message());
}

std::wstring AcceptServerAddressText(const boost::asio::ip::address& address) {
  return oxhelper::StringToWString(address.to_string());
}

void AcceptServerLog(int level, const boost::wformat& format) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// Errors after which the next accept may well work at once.
bool IsTransientAcceptError(const boost::system::error_code& error) {
  // These concern one connection attempt or an interrupted call, so HandleAccept repeats the
  // accept at once, without a pause. An error that persists must not be added here: the accept
  // would spin.
  return error == boost::asio::error::connection_aborted || error == boost::asio::error::interrupted ||
         error == boost::system::error_code(EPROTO, boost::system::system_category()) ||
         error == boost::asio::error::would_block ||
         error == boost::asio::error::try_again;
}

}  // namespace

struct CAcceptServer::PortEntry {
  int portClass;
  int protocol;
  const wchar_t* maxKey;  // null: no cap
  const wchar_t* limitKey;
};

// ---- DoS table ----

boost::asio::ip::address CAcceptServer::DoSTable::CountedAs(const boost::asio::ip::address& address) {
  // One host often has a whole IPv6 /64 at its disposal, so only the first 8 of the 16 bytes count
  // and peers that share them share an entry. An IPv4-mapped peer has to become plain IPv4 before
  // that cut: the first 8 bytes of such addresses are all 0, and they would fall into one entry.
  if (!address.is_v6()) return address;
  const boost::asio::ip::address_v6 v6 = address.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6);
  boost::asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes);
}

// Returns the number of connects counted for the peer, this one included. Later connects do not
// extend the window: with 60000 ms and a first connect at 5000 the entry expires at 65000, however
// many follow. The expiry is not looked at here; RemoveExpired ends the count.
std::uint32_t CAcceptServer::DoSTable::CountConnect(const boost::asio::ip::address& peer, std::uint64_t nowMs,
                                                    std::uint64_t windowMs) {
  const boost::asio::ip::address address = CountedAs(peer);
  auto& byAddress = m_entries.get<ByAddress>();
  auto it = byAddress.find(address);
  if (it == byAddress.end()) {
    if (m_capacity == 0) return 1;
    auto& byExpiry = m_entries.get<ByExpiry>();
    // A full table gives up the entry that would expire soonest, so that peer starts again at 1 if
    // it comes back. The number given up is kept for the log line of the next cleanup.
    while (m_entries.size() >= m_capacity) {
      byExpiry.erase(byExpiry.begin());
      ++m_evicted;
    }
    it = byAddress.insert(Entry{address, nowMs + windowMs, 0}).first;
  }
  std::uint32_t count = 0;
  byAddress.modify(it, [&count](Entry& entry) {
    // Stops at the largest value, since a wrap to 0 would bring a refused peer back under the
    // limit.
    if (entry.count != UINT32_MAX) ++entry.count;
    count = entry.count;
  });
  return count;
}

void CAcceptServer::DoSTable::RemoveExpired(std::uint64_t nowMs) {
  auto& byExpiry = m_entries.get<ByExpiry>();
  byExpiry.erase(byExpiry.begin(), byExpiry.upper_bound(nowMs));
}

std::size_t CAcceptServer::DoSTable::TakeEvicted() { return std::exchange(m_evicted, 0); }

// ---- the process-wide list ----

std::optional<CAcceptServer::PortEntry> CAcceptServer::LookUpPort(std::uint16_t port) {
  switch (port) {
    case 80: return PortEntry{IConnection::PortClass_80, IConnection::Http, K::MaxConnectionsHttp,
                              K::DoSPreventionConnectLimitHttp};
    case 443: return PortEntry{IConnection::PortClass_443, IConnection::Port443, K::MaxConnections443,
                               K::DoSPreventionConnectLimit};
    case 843: return PortEntry{IConnection::PortClass_843, IConnection::FlashPolicy, K::MaxConnectionsFlash,
                               K::DoSPreventionConnectLimit};
    // No entry at all, unlike the default below: CreateAcceptServer refuses this port with an
    // exception before a server exists.
    case 5936: return std::nullopt;
    case 5937: return PortEntry{IConnection::PortClass_5937, IConnection::RouterMaster, K::MaxConnectionsRouterMaster,
                                K::DoSPreventionConnectLimit};
    case 5938: return PortEntry{IConnection::PortClass_5938, IConnection::Tcp, K::MaxConnectionsTcp,
                                K::DoSPreventionConnectLimit};
    case 8080: return PortEntry{IConnection::PortClass_8080, IConnection::HttpMetrics, K::MaxConnectionsHttp,
                                K::DoSPreventionConnectLimit};
    default: return PortEntry{kAcceptServerOtherPortClass, IConnection::Unknown, nullptr,
                              K::DoSPreventionConnectLimit};
  }
}

// Returns a listening server or throws: a socket error such as a port in use is logged and becomes
// a CException, other exceptions pass through unchanged. The server is already listed while it
// starts, so StopAllAcceptServers can reach it then.
std::shared_ptr<CAcceptServer> CAcceptServer::CreateAcceptServer(const boost::asio::ip::address& address,
                                                                 std::uint16_t port,
                                                                 const ConnectCallbacks& callbacks,
                                                                 const oxhelper::DeadlineTimerFactory& timers) {
  const std::optional<PortEntry> entry = LookUpPort(port);
  if (!entry) throw oxhelper::CException("SSL deactivated");
  std::shared_ptr<CAcceptServer> server(
      new CAcceptServer(address, port, entry->protocol, entry->portClass, callbacks, timers));
  try {
    // Before Start, so that the first connection meets the configured limits, and not in the
    // constructor, because weak_from_this needs an owning shared_ptr.
    server->ConnectSettings(entry->maxKey, entry->limitKey);
    {
      std::lock_guard lock(AcceptServerListMutex());
      AcceptServerList().push_back(server);
    }
    try {
      server->Start();
    } catch (...) {
      // A server that never listened is no member of the list.
      server->Stop();
      std::lock_guard lock(AcceptServerListMutex());
      std::erase(AcceptServerList(), server);
      throw;
    }
    server->ArmCleanup();
  } catch (const boost::system::system_error& error) {
    AcceptServerLog(400, boost::wformat(L"CAcceptServer::CreateAcceptServer(): %1%:%2%, Caught "
                                        L"boost::system::system_error exception: %3%") %
                             AcceptServerAddressText(address) % port % AcceptServerErrorText(error.code()));
    throw oxhelper::CException("Accept server could not be started: " + error.code().message());
  }
  return server;
}

void CAcceptServer::StopAcceptServer(const std::shared_ptr<CAcceptServer>& server) {
  if (!server) return;
  server->Stop();
  std::lock_guard lock(AcceptServerListMutex());
  std::erase(AcceptServerList(), server);
}

void CAcceptServer::StopAllAcceptServers() {
  std::vector<std::shared_ptr<CAcceptServer>> servers;
  {
    // Works on a copy, so that Stop runs without the list lock. The stopped servers stay in the
    // list until StopAcceptServer or ClearAcceptServers takes them out.
    std::lock_guard lock(AcceptServerListMutex());
    servers = AcceptServerList();
  }
  for (const std::shared_ptr<CAcceptServer>& server : servers) server->Stop();
}

void CAcceptServer::ClearAcceptServers() {
  std::vector<std::shared_ptr<CAcceptServer>> released;
  std::lock_guard lock(AcceptServerListMutex());
  released.swap(AcceptServerList());
}

std::size_t CAcceptServer::GetAcceptServerCount() {
  std::lock_guard lock(AcceptServerListMutex());
  return AcceptServerList().size();
}

// ---- the server ----

CAcceptServer::CAcceptServer(const boost::asio::ip::address& address, std::uint16_t port, int protocol,
                             int portClass, const ConnectCallbacks& callbacks,
                             const oxhelper::DeadlineTimerFactory& timers)
    : m_address(address),
      m_port(port),
      m_protocol(protocol),
      m_portClass(portClass),
      m_callbacks(callbacks),
      m_io(oxhelper::GetIOService()),
      m_strand(boost::asio::make_strand(m_io)),
      m_timers(oxhelper::OrDefault(timers)),
      m_acceptor(m_io),
      m_reopenTimer(m_timers(m_io)),
      m_cleanupTimer(m_timers(m_io)) {}

CAcceptServer::~CAcceptServer() {
  m_settingConnections.clear();
  Stop();
}

void CAcceptServer::ConnectSettings(const wchar_t* maxKey, const wchar_t* limitKey) {
  const std::shared_ptr<oxnetwork::MachineSettings> settings = oxnetwork::GetGlobalMachineSettings();
  if (!settings) {
    // No settings published: the transport defaults, without a cap.
    m_connectLimit = m_protocol == IConnection::Http ? 10000 : 1000;
    return;
  }
  const std::weak_ptr<CAcceptServer> weak = weak_from_this();
  const std::weak_ptr<oxnetwork::MachineSettings> weakSettings = settings;
  // Each change stores the new value; the handlers hold server and settings weakly.
  const auto followInt = [&](const wchar_t* key, std::atomic<int> CAcceptServer::*field) {
    // The handler is connected before the first read: a change in between is covered by that read,
    // a later one by the handler. The handler reads the setting again instead of using the value
    // passed to it, so it stores what is in force when it runs.
    const std::wstring name = key;
    m_settingConnections.emplace_back(settings->ConnectIntChanged(
        name,
        [weak, weakSettings, name, field](const std::wstring&, int) {
          const std::shared_ptr<CAcceptServer> server = weak.lock();
          const std::shared_ptr<oxnetwork::MachineSettings> current = weakSettings.lock();
          if (server && current) (server.get()->*field) = current->GetInt(name);
        },
        0));
    (this->*field) = settings->GetInt(name);
  };
  if (maxKey) followInt(maxKey, &CAcceptServer::m_maxConnections);
  const std::wstring nagle = K::DisableNagle;
  m_settingConnections.emplace_back(settings->ConnectBoolChanged(
      nagle,
      [weak, weakSettings, nagle](const std::wstring&, bool) {
        const std::shared_ptr<CAcceptServer> server = weak.lock();
        const std::shared_ptr<oxnetwork::MachineSettings> current = weakSettings.lock();
        if (server && current) server->m_disableNagle = current->GetBool(nagle);
      },
      0));
  m_disableNagle = settings->GetBool(nagle);
  followInt(K::DoSPreventionTimeInterval, &CAcceptServer::m_dosIntervalSeconds);
  followInt(limitKey, &CAcceptServer::m_connectLimit);
}

// Serves the first start and each re-open, so it begins by closing what an earlier run left.
// Socket errors are thrown: CreateAcceptServer gives up on them, HandleReopen tries again later.
// After Stop it does nothing.
void CAcceptServer::Start() {
  boost::system::error_code v6OnlyError;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    boost::system::error_code closeError;
    m_acceptor.close(closeError);
    const boost::asio::ip::tcp::endpoint endpoint(m_address, m_port);
    m_acceptor.open(endpoint.protocol());
    // Leaves the IPv4 side of the port free for a listener of its own. A failure does not end the
    // start; it is logged once the lock is released.
    if (m_address.is_v6()) m_acceptor.set_option(boost::asio::ip::v6_only(true), v6OnlyError);
    // Without address reuse Linux refuses the bind while any connection that
    // this listener accepted is open (or lingers): the re-open after an
    // overload would always fail. Here the option never lets a second
    // listener share the port.
    m_acceptor.set_option(boost::asio::ip::tcp::acceptor::reuse_address(true));
    try {
      m_acceptor.bind(endpoint);
      m_acceptor.listen(kBacklog);
    } catch (...) {
      m_acceptor.close(closeError);
      throw;
    }
  }
  if (v6OnlyError) {
    AcceptServerLog(300, boost::wformat(L"CAcceptServer::Start: set_option(v6_only) failed with error %1%") %
                             AcceptServerErrorText(v6OnlyError));
  }
  CreateNextConnection();
  StartAccept();
}

void CAcceptServer::CreateNextConnection() {
  // Made outside the lock: the connection's remote session calls the factories.
  std::shared_ptr<IConnection> made = CTcpConnectionBase::CreateConnectionIncoming(m_protocol, m_callbacks);
  auto connection = std::dynamic_pointer_cast<CTcpConnectionBase>(made);
  std::shared_ptr<CTcpConnectionBase> replaced;
  bool stopped = false;
  {
    std::lock_guard lock(m_mutex);
    // Stop may have run while the connection was being made, and would not see one stored now. A
    // pending connection left from before a re-open is replaced. Whichever is not kept is closed
    // after the lock.
    stopped = m_stopped;
    if (!stopped) replaced = std::exchange(m_pending, connection);
  }
  if (replaced && replaced != connection) replaced->Close(false);
  if (stopped && connection) connection->Close(false);
}

void CAcceptServer::StartAccept() {
  std::lock_guard lock(m_mutex);
  if (m_stopped || !m_pending || !m_acceptor.is_open()) return;
  std::shared_ptr<CTcpConnectionBase> connection = m_pending;
  // The handler holds the server strongly, so the server lives until the accept completes. m_peer
  // is one field for all accepts: the next accept may start only after
  // CheckOverloadAcceptConnection has copied the address from it.
  m_acceptor.async_accept(
      connection->GetSocket(), m_peer,
      boost::asio::bind_executor(m_strand, [self = shared_from_this(), connection](const boost::system::error_code& ec) {
        self->HandleAccept(ec, connection);
      }));
}

// Each way out starts the next accept, arms the re-open timer, or follows a cancelled accept or a
// stop. A new path that does none of these would leave the port silent.
void CAcceptServer::HandleAccept(const boost::system::error_code& error,
                                 const std::shared_ptr<CTcpConnectionBase>& connection) {
  const std::wstring address = AcceptServerAddressText(m_address);
  if (error == boost::asio::error::operation_aborted) {
    AcceptServerLog(100, boost::wformat(L"CAcceptServer[%1%:%2%]::HandleAccept(): Accept canceled") % address %
                             m_port);
    return;
  }
  if (error) {
    if (IsTransientAcceptError(error)) {
      AcceptServerLog(200, boost::wformat(L"CAcceptServer[%1%:%2%]::HandleAccept(): %3%. Continue accept") %
                               address % m_port % AcceptServerErrorText(error));
      StartAccept();
      return;
    }
    // When descriptors or memory run out, the listener stays open, clients keep queuing in its
    // backlog and only the accept is repeated after the pause. For other errors the socket is
    // closed and opened anew.
    const bool resource = error == boost::asio::error::no_descriptors ||
                          error == boost::system::error_code(ENFILE, boost::system::system_category()) ||
                          error == boost::asio::error::no_buffer_space || error == boost::asio::error::no_memory;
    // The pending connection's socket is still unused: the same accept is tried again later.
    const boost::posix_time::time_duration pause = NoteFailure(error, resource ? L"accept" : L"accept failed");
    ArmReopen(pause, !resource);
    return;
  }
  bool stopped = false;
  {
    std::lock_guard lock(m_mutex);
    stopped = m_stopped;
    // The accepted connection is no longer the pending one.
    if (m_pending == connection) m_pending.reset();
  }
  if (stopped) {
    // Stop came between the accept and this completion.
    connection->Close(false);
    return;
  }
  // An accepted connection ends a run of failures: the next failure starts with the short pause
  // and is logged again. A successful re-open alone resets neither.
  m_retrySeconds = kFirstRetrySeconds;
  m_loggedFailure.reset();
  if (const std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics()) {
    statistics->AddToCounter(AsioCounter::IncomingConnects, 1);
  }
  // On false the check has already closed the connection and arranged what follows, so an accept
  // started here would be a second one.
  if (!CheckOverloadAcceptConnection(connection)) return;
  if (m_disableNagle.load()) {
    boost::system::error_code nagleError;
    connection->GetSocket().set_option(boost::asio::ip::tcp::no_delay(true), nagleError);
    if (nagleError) {
      AcceptServerLog(400, boost::wformat(L"CAcceptServer::HandleAccept(): set_option error: %1%") %
                               AcceptServerErrorText(nagleError));
    }
  }
  boost::asio::dispatch(connection->GetStrand(), [connection]() { connection->HandleAcceptInternal(); });
  CreateNextConnection();
  StartAccept();
}

// Tests connects per peer first, then open connections of the port class. With a connect limit of
// 1000 the first 999 counted connects pass and the 1000th is refused. True leaves the connection
// to the caller; on false it is closed.
bool CAcceptServer::CheckOverloadAcceptConnection(const std::shared_ptr<CTcpConnectionBase>& connection) {
  const boost::asio::ip::address peer = m_peer.address();
  const int interval = m_dosIntervalSeconds.load();
  const std::uint64_t windowMs = interval > 0 ? static_cast<std::uint64_t>(interval) * 1000u : 0u;
  std::uint32_t count = 0;
  {
    std::lock_guard lock(m_dosMutex);
    count = m_dosTable.CountConnect(peer, m_timers.NowMs(), windowMs);
  }
  const int limitSetting = m_connectLimit.load();
  // A negative setting turns into a huge number, -1 into 4294967295, and in effect switches the
  // limit off.
  const auto limit = static_cast<std::uint32_t>(limitSetting);
  if (count < limit) {
    const int maximum = m_maxConnections.load();
    if (maximum == 0 || OpenConnections() < maximum) return true;
    AcceptServerLog(400, boost::wformat(L"CAcceptServer::HandleAccept(): Too many open connections, %1%") %
                             IConnection::ProtocolToString(m_protocol));
    // Over the cap, a port other than Http closes its listener for a second, so that new clients
    // are refused by the system instead of being accepted and dropped. No new pending connection
    // is made here, since Start does that on the re-open.
    if (m_protocol != IConnection::Http) {
      connection->Close(false);
      CloseForReopen(boost::posix_time::seconds(1));
      return false;
    }
    // An Http port keeps listening: a peer that already has an Http session still gets in, others
    // reach the rejection below.
    if (RemoteSessionManager::HasRemoteSessionFromAddress(peer, IConnection::Type_Http)) {
      AcceptServerLog(100, boost::wformat(L"CAcceptServer::HandleAccept(): Accepted new Http-Connection during "
                                          L"overload from %1% because session is already running.") %
                               AcceptServerAddressText(peer));
      return true;
    }
  } else {
    // A limit of 0 refuses everything: only the first refusal in the window is logged.
    const bool logged = limit == 0 ? count == 1 : count % limit == 0;
    // With a limit of 1000, connects 1000, 2000 and 3000 are logged and those between are refused
    // without a line, which keeps a flood out of the log.
    if (logged) {
      AcceptServerLog(400, boost::wformat(L"CAcceptServer::CheckOverloadAcceptConnection(): Reject connection to "
                                          L"%1% because the ip made %2% connects in last %3% seconds (port=%4%).") %
                               AcceptServerAddressText(peer) % count % interval % m_port);
    }
  }
  RejectConnection(connection);
  return false;
}

void CAcceptServer::RejectConnection(const std::shared_ptr<CTcpConnectionBase>& connection) {
  connection->Close(false);
  CreateNextConnection();
  StartAccept();
}

void CAcceptServer::CloseForReopen(const boost::posix_time::time_duration& delay) {
  AcceptServerLog(400, boost::wformat(L"Closing accept-socket for port %1% ") % m_port);
  boost::system::error_code closeError;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_acceptor.close(closeError);
  }
  AcceptServerLog(400, boost::wformat(L"Accept-socket closed for %1% port (Error: %2%)") % m_port %
                           closeError.value());
  ArmReopen(delay, true);
}

// The stop flag is tested under the lock that Stop holds while it cancels the timers, so no wait
// is armed after Stop. The handler holds the server weakly and does not keep a dropped one alive.
void CAcceptServer::ArmReopen(const boost::posix_time::time_duration& delay, bool reopenSocket) {
  std::lock_guard lock(m_mutex);
  if (m_stopped) return;
  if (reopenSocket) {
    boost::system::error_code closeError;
    m_acceptor.close(closeError);
  }
  oxhelper::AsyncWaitOn(*m_reopenTimer, delay, m_strand,
                        [weak = weak_from_this(), reopenSocket](const boost::system::error_code& ec) {
                          if (const std::shared_ptr<CAcceptServer> self = weak.lock()) {
                            self->HandleReopen(ec, reopenSocket);
                          }
                        });
}

void CAcceptServer::HandleReopen(const boost::system::error_code& error, bool reopenSocket) {
  if (error) return;
  if (!reopenSocket) {
    StartAccept();
    return;
  }
  try {
    Start();
  } catch (const boost::system::system_error& failure) {
    ArmReopen(NoteFailure(failure.code(), L"re-open"), true);
  } catch (const std::exception& failure) {
    AcceptServerLog(400, boost::wformat(L"CAcceptServer[%1%:%2%]::Start(): %3%") % AcceptServerAddressText(m_address) %
                             m_port % oxhelper::StringToWString(failure.what()));
  }
}

boost::posix_time::time_duration CAcceptServer::NoteFailure(const boost::system::error_code& error,
                                                            const wchar_t* what) {
  // The same error is logged once until a connection is accepted or a different error comes, so a
  // long outage does not fill the log. The text in `what` selects message and level but takes no
  // part in the comparison.
  if (m_loggedFailure != error) {
    m_loggedFailure = error;
    const std::wstring address = AcceptServerAddressText(m_address);
    if (std::wstring(what) == L"accept") {
      AcceptServerLog(200, boost::wformat(L"CAcceptServer[%1%:%2%]::HandleAccept(): %3%. Continue accept") %
                               address % m_port % AcceptServerErrorText(error));
    } else if (std::wstring(what) == L"accept failed") {
      AcceptServerLog(400, boost::wformat(L"CAcceptServer[%1%:%2%]::HandleAccept(): Accept failed with Error: %3%") %
                               address % m_port % AcceptServerErrorText(error));
    } else {
      AcceptServerLog(400, boost::wformat(L"CAcceptServer[%1%:%2%]::Start(): re-open failed: %3%") % address %
                               m_port % AcceptServerErrorText(error));
    }
  }
  // The pause doubles up to the bound: a first of 1 and a longest of 10 would give 1, 2, 4, 8, 10,
  // 10. The fields have no lock, so call this from handlers on m_strand.
  const boost::posix_time::time_duration pause = boost::posix_time::seconds(m_retrySeconds);
  m_retrySeconds = std::min(m_retrySeconds * 2, kLongestRetrySeconds);
  return pause;
}

void CAcceptServer::ArmCleanup() {
  std::lock_guard lock(m_mutex);
  if (m_stopped) return;
  // The wait runs once; its handler arms the next one after the cleanup. The chain ends when Stop
  // cancels the wait or the server is gone.
  oxhelper::AsyncWaitOn(*m_cleanupTimer, boost::posix_time::seconds(kCleanupSeconds), m_strand,
                        [weak = weak_from_this()](const boost::system::error_code& ec) {
                          if (ec) return;
                          if (const std::shared_ptr<CAcceptServer> self = weak.lock()) {
                            self->CleanupDoSTable();
                            self->ArmCleanup();
                          }
                        });
}

void CAcceptServer::CleanupDoSTable() {
  std::size_t evicted = 0;
  {
    std::lock_guard lock(m_dosMutex);
    m_dosTable.RemoveExpired(m_timers.NowMs());
    evicted = m_dosTable.TakeEvicted();
  }
  if (evicted > 0) {
    AcceptServerLog(200, boost::wformat(L"CAcceptServer::CheckOverloadAcceptConnection(): DoS table full, %1% "
                                        L"entries evicted") %
                             evicted);
  }
}

std::int64_t CAcceptServer::OpenConnections() const {
  const std::optional<std::uint32_t> gauge = IConnection::GetPortClassGauge(m_portClass);
  const std::shared_ptr<CAsioStatistics> statistics = GetAsioStatistics();
  // Without a gauge or statistics the result is 0, which lies below any positive cap, so the cap
  // then refuses nobody.
  if (!gauge || !statistics) return 0;
  return statistics->GetGaugeValue(*gauge);
}

// Only the first call acts, so the destructor may repeat it. The flag is set under m_mutex because
// StartAccept, ArmReopen and ArmCleanup test it under that lock. Closing the acceptor cancels the
// outstanding accept, whose handler then lets go of the server. A stopped server cannot be started
// again.
void CAcceptServer::Stop() {
  std::shared_ptr<CTcpConnectionBase> pending;
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_stopped = true;
    m_cleanupTimer->Cancel();
    m_reopenTimer->Cancel();
    boost::system::error_code closeError;
    m_acceptor.close(closeError);
    pending = std::move(m_pending);
  }
  if (pending) pending->Close(false);
}

// Asks the socket instead of returning m_port: if that is 0, the system picks the port and this
// tells which. A result of 0 means no listener at the moment, as in the pause after an overload.
std::uint16_t CAcceptServer::GetListeningPort() const {
  std::lock_guard lock(m_mutex);
  if (!m_acceptor.is_open()) return 0;
  boost::system::error_code error;
  const boost::asio::ip::tcp::endpoint endpoint = m_acceptor.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

bool CAcceptServer::IsListening() const {
  std::lock_guard lock(m_mutex);
  return m_acceptor.is_open();
}

std::size_t CAcceptServer::GetDoSTableSize() const {
  std::lock_guard lock(m_dosMutex);
  return m_dosTable.Size();
}

}  // namespace oxasiolib
