/*
 * Keeps the table that maps session IDs to weak references of session records, creates those
 * records and runs the accept servers for direct LAN connections. Creation reserves an ID, builds
 * and initializes the record without the table lock, then puts it in the table; lookups and bulk
 * operations turn the weak references into strong ones. Two mutexes divide the shared state:
 * m_tableMutex guards the table, m_acceptMutex the accept-server registry, the listen address and
 * the two server slots. Calls into sessions and the registry are made after these locks are
 * released.
 */
#include "network/session/OXSessionInformationManager.h"

#include "core/runtime/CException.h"
#include "core/runtime/Logging.h"
#include "core/settings/OwnWendrakeID.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "network/session/CTerminalServer.h"
#include "network/session/ISessionControl.h"
#include "network/session/OSSessionControl.h"
#include "network/session/OXSessionInformation.h"

#include <boost/format.hpp>

#include <exception>
#include <utility>

namespace oxnetwork {
namespace {

// Lower numbers are finer levels: with a log level of 200, a 300 line is written and a 100 line is
// not.
bool ManagerLogs(int level) { return oxhelper::GetLogLevel() <= level; }

// Draws from 1 upwards because 0 means "no ID requested" in ReserveSessionID. The process-wide
// pool is shared, hence its mutex.
std::uint32_t DrawSessionIDCandidate() {
  std::lock_guard lock(oxhelper::ProcessRandomPoolMutex());
  return oxhelper::GetProcessRandomPool().GenerateWord32(1, 0xFFFFFFFFu);
}

}  // namespace

OXSessionInformationManager::OXSessionInformationManager(Options options)
    : m_terminalServer(options.terminalServer ? *options.terminalServer : CTerminalServer::GetInstance()),
      m_initializers(options.initializers ? std::move(options.initializers) : SessionInitializerFactory([] {
        return std::unique_ptr<OXSessionInfoInitializer>(std::make_unique<OXSessionInfoInitializeriOS>());
      })),
      m_acceptServers(std::move(options.acceptServers)) {}

OXSessionInformationManager::~OXSessionInformationManager() = default;

// The OS session control is made in a second step, once a shared pointer owns the manager, so
// weak_from_this already works by then. Later reads of m_osSessionControl take no lock and rely on
// it being set here before the manager is handed out.
std::shared_ptr<OXSessionInformationManager> OXSessionInformationManager::Create(Options options) {
  std::shared_ptr<OXSessionInformationManager> manager(new OXSessionInformationManager(std::move(options)));
  manager->CreateOSSessionControl();
  return manager;
}

std::shared_ptr<OXSessionInformationManager> OXSessionInformationManager::GetInstance() {
  static const std::shared_ptr<OXSessionInformationManager> instance = [] {
    std::shared_ptr<OXSessionInformationManager> manager = Create(Options());
    // The manager is passed in because calling GetInstance from inside this initializer would
    // re-enter the initialization of the static.
    SetLanAcceptServers(manager);
    return manager;
  }();
  return instance;
}

void OXSessionInformationManager::CreateOSSessionControl() {
  m_osSessionControl = std::make_shared<OSSessionControl>(*this, m_terminalServer);
}

std::shared_ptr<OSSessionControl> OXSessionInformationManager::GetOSSessionControl() const {
  return m_osSessionControl;
}

// The requested ID is only a wish: if it is 0 or already in the table, random ones are drawn until
// one is free, so callers must use the returned value. An entry whose record has gone still
// occupies its ID. The random pool's mutex is taken while m_tableMutex is held, so the two must
// not be locked in the opposite order.
std::uint32_t OXSessionInformationManager::ReserveSessionID(std::uint32_t requestedId,
                                                            const std::shared_ptr<OXSessionInformation>& record) {
  // Choosing and reserving happen in one hold of the lock, so that two
  // creations at once never share an ID.
  std::lock_guard lock(m_tableMutex);
  std::uint32_t id = requestedId;
  while (id == 0 || m_table.count(id) != 0) id = DrawSessionIDCandidate();
  m_table[id] = record;
  return id;
}

std::shared_ptr<OXSessionInformation> OXSessionInformationManager::CreateSessionInformation(
    std::uint32_t requestedId, std::uint8_t creationFlag, bool noParticipantManager) {
  // The null record leaves an expired weak reference as a placeholder, which blocks the ID while
  // GetSessions and the meeting lookup pass over it.
  const std::uint32_t id = ReserveSessionID(requestedId, nullptr);
  std::shared_ptr<OXSessionInformation> record = OXSessionInformation::Create();
  record->sessionId = id;
  record->creationFlag = creationFlag;
  record->ownDeviceId = oxhelper::GetOwnWendrakeID();
  // Set before the members are created, so that they can already reach this manager through the
  // record.
  record->manager = weak_from_this();
  const std::unique_ptr<OXSessionInfoInitializer> initializer = m_initializers();
  initializer->CreateMembers(*record, noParticipantManager);
  initializer->InitializeMembers(*record);
  {
    std::lock_guard lock(m_tableMutex);
    m_table[id] = record;
  }
  // The table keeps only a weak reference, so the record lives no longer than the caller, or
  // someone it hands the pointer to, holds it.
  return record;
}

// The flag tells whether the ID is in the table, not whether a record is available. A reserved ID
// still being built, or one whose record has gone, gives a null pointer with true, so test the
// pointer before using it.
std::pair<std::shared_ptr<OXSessionInformation>, bool> OXSessionInformationManager::FindSessionByOXSessionID(
    std::uint32_t sessionId) {
  {
    std::lock_guard lock(m_tableMutex);
    const auto entry = m_table.find(sessionId);
    if (entry != m_table.end()) return {entry->second.lock(), true};
  }
  if (ManagerLogs(300)) {
    oxhelper::LogFormatted(
        boost::wformat(L"OXSessionInformationManager::FindSessionByOXSessionID(): sessionID=%1% not found") % sessionId,
        300);
  }
  return {nullptr, false};
}

// Scans the table in ascending session ID, so the lowest ID wins if several records carry the
// number. Unlike the lookup by session ID, true here guarantees a record.
std::pair<std::shared_ptr<OXSessionInformation>, bool> OXSessionInformationManager::FindSessionByOXMeetingID(
    std::int32_t meetingNumber) {
  std::shared_ptr<OXSessionInformation> found;
  {
    std::lock_guard lock(m_tableMutex);
    for (const auto& [id, weak] : m_table) {
      std::shared_ptr<OXSessionInformation> record = weak.lock();
      if (record && record->meetingIdentifier.GetNumber() == meetingNumber) {
        found = std::move(record);
        break;
      }
    }
  }
  if (found) return {std::move(found), true};
  if (ManagerLogs(300)) {
    oxhelper::LogFormatted(
        boost::wformat(L"OXSessionInformationManager::FindSessionByOXMeetingID(): meetingId=%1% not found") %
            meetingNumber,
        300);
  }
  return {nullptr, false};
}

// Passing -1 selects every live record. As -1 is also a record's initial osSessionId, records
// without an OS session cannot be asked for separately.
std::vector<std::shared_ptr<OXSessionInformation>> OXSessionInformationManager::GetSessions(std::int32_t osSession) {
  std::vector<std::shared_ptr<OXSessionInformation>> sessions;
  std::lock_guard lock(m_tableMutex);
  for (const auto& [id, weak] : m_table) {
    std::shared_ptr<OXSessionInformation> record = weak.lock();
    if (record && (osSession == -1 || record->osSessionId == osSession)) sessions.push_back(std::move(record));
  }
  return sessions;
}

void OXSessionInformationManager::EndAllSessions(std::int32_t reason) {
  // Works on a snapshot of strong references: the records stay alive during the loop, and
  // EndSession runs without the table lock, so it may call back into the manager.
  for (const std::shared_ptr<OXSessionInformation>& session : GetSessions(-1)) {
    if (session->sessionControl) session->sessionControl->EndSession(reason);
  }
}

std::int32_t OXSessionInformationManager::CountRunningSessions() {
  std::int32_t count = 0;
  for (const std::shared_ptr<OXSessionInformation>& session : GetSessions(-1)) {
    if (session->IsRunning()) ++count;
  }
  return count;
}

// The OS session is released only while its desktop is alive, whereas AllSessionsEnded depends on
// the sessions of all OS sessions. The ending session must already have stopped running, or it is
// still counted and AllSessionsEnded is not called.
void OXSessionInformationManager::SessionEnded(std::int32_t osSession) {
  const std::shared_ptr<OSSessionControl> control = GetOSSessionControl();
  if (!control) return;
  if (m_terminalServer.IsDesktopAlive(osSession)) control->ReleaseOSSession(osSession, 0);
  if (CountRunningSessions() == 0) control->AllSessionsEnded();
}

// Ends no session: records held elsewhere live on, but can no longer be found through the table.
void OXSessionInformationManager::CloseAll() {
  StopAllAcceptServers();
  ClearSessionTable();
}

void OXSessionInformationManager::StopAllAcceptServers() {
  if (const std::shared_ptr<IAcceptServerRegistry> registry = AcceptServers()) registry->StopAllAcceptServers();
}

void OXSessionInformationManager::ClearSessionTable() {
  // Declared before the lock so that it is destroyed after it: the old entries are freed once the
  // mutex is released.
  std::map<std::uint32_t, std::weak_ptr<OXSessionInformation>> released;
  std::lock_guard lock(m_tableMutex);
  released.swap(m_table);
}

void OXSessionInformationManager::ReleaseAcceptServers() {
  if (const std::shared_ptr<IAcceptServerRegistry> registry = AcceptServers()) registry->ClearAcceptServers();
}

void OXSessionInformationManager::SetAcceptServerRegistry(std::shared_ptr<IAcceptServerRegistry> registry) {
  std::lock_guard lock(m_acceptMutex);
  m_acceptServers = std::move(registry);
}

// Returns a strong copy, so a registry replaced meanwhile stays alive until its user is done.
std::shared_ptr<IAcceptServerRegistry> OXSessionInformationManager::AcceptServers() const {
  std::lock_guard lock(m_acceptMutex);
  return m_acceptServers;
}

std::size_t OXSessionInformationManager::GetTableSize() const {
  std::lock_guard lock(m_tableMutex);
  return m_table.size();
}

void OXSessionInformationManager::StartLanAcceptServer(const boost::asio::ip::address& address, const wchar_t* family,
                                                       std::weak_ptr<ILanAcceptServer>& slot) {
  {
    std::lock_guard lock(m_acceptMutex);
    // A live server in the slot makes the call a no-op, so repeated starts are harmless.
    if (!slot.expired()) return;
  }
  const std::wstring prefix = std::wstring(L"OXSessionInformationManager::CreateLanAcceptServer: ") + family;
  try {
    const std::shared_ptr<IAcceptServerRegistry> registry = AcceptServers();
    if (!registry) throw oxhelper::CException("no accept server for direct connections on this device");
    std::shared_ptr<ILanAcceptServer> server = registry->CreateAcceptServer(address, kLanPort);
    {
      std::lock_guard lock(m_acceptMutex);
      // The slot is weak: the server lasts only if the registry or another owner keeps it after
      // this function returns.
      slot = server;
    }
    if (ManagerLogs(100)) oxhelper::LogText(prefix + L" LAN accept server started", 100);
  } catch (const std::exception& error) {
    oxhelper::LogException(prefix + L" LAN accept server could not be started", error);
  }
}

// Only stores the address: it takes effect at the next CreateLanAcceptServer, and not while that
// family's server is still alive.
void OXSessionInformationManager::SetLanListenAddress(std::optional<boost::asio::ip::address> address) {
  std::lock_guard lock(m_acceptMutex);
  m_lanListenAddress = std::move(address);
}

void OXSessionInformationManager::CreateLanAcceptServer() {
  std::optional<boost::asio::ip::address> only;
  {
    std::lock_guard lock(m_acceptMutex);
    // Copied out because StartLanAcceptServer locks m_acceptMutex itself.
    only = m_lanListenAddress;
  }
  if (only) {
    if (only->is_v6()) {
      StartLanAcceptServer(*only, L"IPv6", m_ipv6Server);
    } else {
      StartLanAcceptServer(*only, L"IPv4", m_ipv4Server);
    }
    return;
  }
  StartLanAcceptServer(boost::asio::ip::address_v6::any(), L"IPv6", m_ipv6Server);
  StartLanAcceptServer(boost::asio::ip::address_v4::any(), L"IPv4", m_ipv4Server);
}

void OXSessionInformationManager::StopLanAcceptServers() {
  std::shared_ptr<ILanAcceptServer> servers[2];
  {
    std::lock_guard lock(m_acceptMutex);
    // Strong references keep the servers alive until they are stopped; an expired slot gives null
    // and is skipped below.
    servers[0] = m_ipv6Server.lock();
    servers[1] = m_ipv4Server.lock();
  }
  const std::shared_ptr<IAcceptServerRegistry> registry = AcceptServers();
  if (!registry) return;
  for (const std::shared_ptr<ILanAcceptServer>& server : servers) {
    if (server) registry->StopAcceptServer(server);
  }
}

}  // namespace oxnetwork
