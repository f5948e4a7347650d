/*
 * Keeps one record per operating-system session with its device ID, its connected processes, its
 * last event and its logoff and reboot deadlines. Processes enter through ProcessConnected and
 * leave through ProcessTerminated; status events go out to them through the hub, which a caller
 * can replace. Start records the own session, whose device ID the lookups then use to find the OS
 * session for a device. Record data is guarded by m_tableMutex, and calls to the hub are made
 * after that lock is released, so that the hub may call back into the table.
 */
#include "network/session/CTerminalServer.h"

#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ProcessQueries.h"
#include "core/settings/OwnWendrakeID.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/ConfigurationHubNetwork.h"
#include "network/keepalive/IKeepAliveTerminalServer.h"
#include "network/session/OSSessionControl.h"
#include "network/session/OXSessionInformationManager.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

namespace oxnetwork {
namespace {

using boost::posix_time::ptime;

constexpr std::uint8_t kTerminalControlClass = 1;
constexpr std::uint8_t kTerminalConfigurationType = 110;
constexpr std::int32_t kTerminalConfigurationLogoff = 8;
constexpr int kTerminalDesktopTries = 3;
// Indexed by attempt: the first failed lookup is followed by no delay, the second by 100 ms.
constexpr std::array<long, kTerminalDesktopTries> kTerminalDesktopWaitsMs = {0, 100, 200};
constexpr long kTerminalPendingMarginSeconds = 10;

// A lower configured level means more output: with level 100 set, messages of 100, 200 and 300 are
// written and those of 70 are not.
bool TerminalLogs(int level) { return oxhelper::GetLogLevel() <= level; }

void TerminalLog(const boost::wformat& format, int level) {
  if (TerminalLogs(level)) oxhelper::LogFormatted(format, level);
}

void TerminalLogText(const std::wstring& text, int level) {
  if (TerminalLogs(level)) oxhelper::LogText(text, level);
}

// The minimum date-time of a deadline that is not set.
ptime TerminalMinimumTime() { return ptime(boost::gregorian::date(1400, 1, 1)); }

// Fetches the process's hub anew for each call and keeps no pointer, so it can be made before the
// hub exists. Without a hub SendCommand returns false and the other calls do nothing.
class ProcessTerminalServerHub : public ITerminalServerHub {
 public:
  bool SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t processMask,
                   std::int32_t osSession) override {
    const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork();
    return hub && hub->SendCommand(command, processMask, osSession, true);
  }
  void ShowMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t osSession) override {
    if (const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork()) {
      hub->ShowMessageBox(text, caption, osSession, 0);
    }
  }
  void SetIgnoreNextAutoLock(bool flag) override {
    if (const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork()) hub->SetIgnoreNextAutoLock(flag);
  }
  void SetWendrakeIDforSession(std::uint32_t deviceId, std::int32_t osSession) override {
    if (const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork()) {
      hub->SetWendrakeIDforSession(deviceId, osSession, std::int32_t{0});
    }
  }
  void SetDisconnectExpected(std::int32_t osSession, std::uint32_t processType, bool expected) override {
    if (const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork()) {
      hub->SetDisconnectExpected(osSession, processType, expected);
    }
  }
  // The network side's configuration hub hands the command to its handler.
  void SendToConfigurationHub(const std::shared_ptr<oxhelper::BCommand>& command) override {
    const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork();
    // The cast fails for a configuration hub of another kind, and the command is then dropped,
    // just as when there is no hub.
    const auto configuration =
        hub ? std::dynamic_pointer_cast<oxconfiguration::ConfigurationHubNetwork>(hub->GetConfigurationHub()) : nullptr;
    if (configuration) configuration->SendToConfigurationHandler(command, {});
  }
};

// The keep-alive channel's view of the process's table.
class KeepAliveTerminalServer : public IKeepAliveTerminalServer {
 public:
  // Holds a plain reference, so the table has to outlive this object. GetInstance meets this with
  // a table that lives in a static.
  explicit KeepAliveTerminalServer(CTerminalServer& table) : m_table(table) {}
  std::int32_t GetSessionIDForTSUser(oxhelper::WendrakeID deviceId) override {
    return m_table.GetSessionIDForTSUser(deviceId);
  }

 private:
  CTerminalServer& m_table;
};

}  // namespace

std::shared_ptr<ITerminalServerHub> MakeProcessTerminalServerHub() {
  return std::make_shared<ProcessTerminalServerHub>();
}

// Each empty argument is replaced by the process-wide default, so tests can pass in just the parts
// they need. The default session control is looked up when it is used and not at construction,
// since the lambda runs only on a call of m_osSessionControl.
CTerminalServer::CTerminalServer(std::shared_ptr<ITerminalServerHub> hub, std::shared_ptr<oxhelper::IUtcClock> clock,
                                 OSSessionControlProvider osSessionControl)
    : m_hub(hub ? std::move(hub) : MakeProcessTerminalServerHub()),
      m_clock(clock ? std::move(clock) : oxhelper::GetSystemUtcClock()),
      m_osSessionControl(osSessionControl ? std::move(osSessionControl) : OSSessionControlProvider([] {
        return OXSessionInformationManager::GetInstance()->GetOSSessionControl();
      })) {}

CTerminalServer::~CTerminalServer() = default;

CTerminalServer& CTerminalServer::GetInstance() {
  static CTerminalServer instance;
  // The second static makes the registration happen exactly once, also with several threads, and
  // only after the table has been constructed.
  static const bool registered = [] {
    SetKeepAliveTerminalServer(std::make_shared<KeepAliveTerminalServer>(instance));
    return true;
  }();
  (void)registered;
  return instance;
}

// The array index is the Windows session-change code, so the order must not be altered: 7 gives
// WTS_SESSION_LOCK. Code 0 and codes outside 1 to 9 give an empty string. The returned reference
// stays valid because the names are static.
const std::wstring& CTerminalServer::EventName(std::int32_t event) {
  static const std::array<std::wstring, 10> names = {
      L"", L"WTS_CONSOLE_CONNECT", L"WTS_CONSOLE_DISCONNECT", L"WTS_REMOTE_CONNECT", L"WTS_REMOTE_DISCONNECT",
      L"WTS_SESSION_LOGON", L"WTS_SESSION_LOGOFF", L"WTS_SESSION_LOCK", L"WTS_SESSION_UNLOCK",
      L"WTS_SESSION_REMOTE_CONTROL"};
  static const std::wstring none;
  return event >= 0 && event < static_cast<std::int32_t>(names.size()) ? names[static_cast<std::size_t>(event)] : none;
}

// Also indexed by number, here the Windows connection state: 4 gives WTSDisconnected. Unlike for
// events, 0 is a real value.
const std::wstring& CTerminalServer::StateName(std::int32_t state) {
  static const std::array<std::wstring, 10> names = {L"WTSActive",       L"WTSConnected", L"WTSConnectQuery",
                                                      L"WTSShadow",       L"WTSDisconnected", L"WTSIdle",
                                                      L"WTSListen",       L"WTSReset",     L"WTSDown",
                                                      L"WTSInit"};
  static const std::wstring none;
  return state >= 0 && state < static_cast<std::int32_t>(names.size()) ? names[static_cast<std::size_t>(state)] : none;
}

// Accepts exactly one set bit up to kMaxProcessType, as the same number serves as key of a process
// entry and as mask for SendCommand. For 4, 4 & 3 is 0 and it passes; for 6, 6 & 5 is 4 and it is
// refused.
bool CTerminalServer::IsValidProcessType(std::uint32_t processType) {
  return processType != 0 && processType <= kMaxProcessType && (processType & (processType - 1)) == 0;
}

void CTerminalServer::SetHub(std::shared_ptr<ITerminalServerHub> hub) {
  std::lock_guard lock(m_collaboratorsMutex);
  m_hub = hub ? std::move(hub) : MakeProcessTerminalServerHub();
}

// Returns a shared pointer by value, so a caller can go on using its hub while SetHub installs
// another. The separate mutex lets this be called independently of the table lock.
std::shared_ptr<ITerminalServerHub> CTerminalServer::GetHub() const {
  std::lock_guard lock(m_collaboratorsMutex);
  return m_hub;
}

// Needs m_tableMutex held. New records get the minimum time for both deadlines, which means not
// set; an existing record is returned unchanged.
CTerminalServer::OSSessionRecord& CTerminalServer::FindOrAdd(std::int32_t osSession) {
  const auto [it, added] = m_table.try_emplace(osSession);
  if (added) {
    it->second.osSessionId = osSession;
    it->second.logoffDeadline = TerminalMinimumTime();
    it->second.rebootDeadline = TerminalMinimumTime();
  }
  return it->second;
}

std::int32_t CTerminalServer::Start() {
  // Takes m_tableMutex itself and may call the hub, so it has to run before the lock below.
  RefreshOwnSession();
  std::lock_guard lock(m_tableMutex);
  m_stopped = false;
  m_consoleSessionId = oxhelper::GetConsoleSessionId();
  return m_consoleSessionId;
}

// The table arms no timers on this platform; the stop flag is all there is.
void CTerminalServer::Stop() {
  std::lock_guard lock(m_tableMutex);
  m_stopped = true;
}

// Creates or updates the record of the session this process runs in. The hub is told only if the
// ID differs from the stored one, which makes repeated calls, such as those from
// StartDesktopInSession, silent.
void CTerminalServer::RefreshOwnSession() {
  const std::uint32_t ownId = oxhelper::GetOwnWendrakeID();
  const std::int32_t osSession = oxhelper::GetCurrentSessionId();
  bool changed = false;
  {
    std::lock_guard lock(m_tableMutex);
    OSSessionRecord& record = FindOrAdd(osSession);
    record.osSessionId = osSession;
    changed = record.deviceId != ownId;
    record.deviceId = ownId;
  }
  if (changed) {
    // Called with the table lock released, on the values captured above.
    if (const std::shared_ptr<ITerminalServerHub> hub = GetHub()) hub->SetWendrakeIDforSession(ownId, osSession);
  }
}

// Records the process as connected and then sends it the session's last status event. An invalid
// type is refused before the table is touched, so no record appears for it. A process that
// connects again replaces its earlier connection.
void CTerminalServer::ProcessConnected(const ConnectorPtr& connection, std::int32_t osSession,
                                       std::uint32_t processType, const ChannelClientDescription& description) {
  if (!IsValidProcessType(processType)) {
    TerminalLog(boost::wformat(L"CTerminalServer::ProcessConnected() invalid processtype %1%") % processType, 300);
    return;
  }
  {
    std::lock_guard lock(m_tableMutex);
    OSSessionRecord& record = FindOrAdd(osSession);
    ProcessEntry& entry = record.processes[processType];
    entry.state = kProcessConnected;
    // The connection is kept so that the process counts as alive until it terminates.
    entry.connection = connection;
    // Only the GUI's description is taken over; the other processes leave these fields of the
    // record alone.
    if (processType == kProcessGui) {
      record.version = description.version;
      record.productCode = description.productCode;
      record.language = description.language;
      // The widening cast has to come before the shift, as the upper half would be lost in 32
      // bits. With capabilities2 = 1 and capabilities1 = 2 the result is 0x100000002.
      record.capabilities = (static_cast<std::uint64_t>(description.capabilities2) << 32) | description.capabilities1;
      record.hideOnlineState = description.hideOnlineState ? 1 : 0;
    }
  }
  // Outside the block above, because SendStatusInfo takes m_tableMutex itself.
  SendStatusInfo(osSession, true, true);
}

void CTerminalServer::ProcessTerminated(std::int32_t processId) {
  // Declared outside the locked block so that it outlives the lock: destroying a connection can
  // run code that needs the table.
  ConnectorPtr released;
  std::int32_t osSession = -1;
  {
    std::lock_guard lock(m_tableMutex);
    for (auto& [id, record] : m_table) {
      for (auto& [type, entry] : record.processes) {
        if (entry.connection && entry.connection->GetProcessID() == processId) {
          // The connection is moved out first, since the reset in the next line would otherwise
          // destroy it under the lock. The search ends with the first match.
          released = std::move(entry.connection);
          entry = ProcessEntry();
          osSession = id;
          break;
        }
      }
      if (released) break;
    }
  }
  if (released) {
    TerminalLog(boost::wformat(L"Process %1% in session %2% has terminated") % processId % osSession, 100);
  }
  // The connection is released here, outside the table mutex.
}

// Alive means that a connection is held and the state is not ending; IsProcessConnectedLocked
// looks at the state alone. Both need m_tableMutex held and report false for unknown sessions or
// types.
bool CTerminalServer::IsProcessAliveLocked(std::int32_t osSession, std::uint32_t processType) const {
  const auto record = m_table.find(osSession);
  if (record == m_table.end()) return false;
  const auto entry = record->second.processes.find(processType);
  return entry != record->second.processes.end() && entry->second.connection &&
         entry->second.state != kProcessEnding;
}

bool CTerminalServer::IsProcessConnectedLocked(std::int32_t osSession, std::uint32_t processType) const {
  const auto record = m_table.find(osSession);
  if (record == m_table.end()) return false;
  const auto entry = record->second.processes.find(processType);
  return entry != record->second.processes.end() && entry->second.state == kProcessConnected;
}

bool CTerminalServer::IsProcessAlive(std::int32_t osSession, std::uint32_t processType) {
  std::lock_guard lock(m_tableMutex);
  return IsProcessAliveLocked(osSession, processType);
}

bool CTerminalServer::IsProcessConnected(std::int32_t osSession, std::uint32_t processType) {
  std::lock_guard lock(m_tableMutex);
  return IsProcessConnectedLocked(osSession, processType);
}

// Both tests run under one lock, so they describe the same moment. Two calls of the public forms
// could have a termination fall between them.
bool CTerminalServer::HasConnectedGUI(std::int32_t osSession) {
  std::lock_guard lock(m_tableMutex);
  return IsProcessAliveLocked(osSession, kProcessGui) && IsProcessConnectedLocked(osSession, kProcessGui);
}

bool CTerminalServer::HasConnectedDesktop(std::int32_t osSession) {
  std::lock_guard lock(m_tableMutex);
  return IsProcessAliveLocked(osSession, kProcessDesktop) && IsProcessConnectedLocked(osSession, kProcessDesktop);
}

bool CTerminalServer::IsDesktopAlive(std::int32_t osSession) { return IsProcessAlive(osSession, kProcessDesktop); }

// Sends the last event of an OS session to its GUI and desktop process as asked. The event is
// copied under the lock and the lock is released, because the checks below lock again and the hub
// must not be called with it held.
void CTerminalServer::SendStatusInfo(std::int32_t osSession, bool toGui, bool toDesktop) {
  std::int32_t event = 0;
  {
    std::lock_guard lock(m_tableMutex);
    const auto record = m_table.find(osSession);
    if (record == m_table.end()) {
      TerminalLog(boost::wformat(L"CTerminalServer::SendStatusInfo() SessionInfo for session %1% not found!") %
                      osSession,
                  200);
      return;
    }
    event = record->second.lastEvent;
  }
  // Only events from logon to unlock are passed on; a session without such an event yet sends
  // nothing.
  if (event < kEventLogon || event > kEventUnlock) return;
  const std::shared_ptr<ITerminalServerHub> hub = GetHub();
  if (!hub) return;
  const auto command = std::make_shared<oxhelper::BCommand>(kStatusCommandType, kTerminalControlClass, nullptr);
  command->AddParamInt(1, event);
  if (toGui && HasConnectedGUI(osSession)) {
    hub->SendCommand(command, kProcessGui, osSession);
    TerminalLog(boost::wformat(L"CTerminalServer::SendStatusInfo() Event %1% sent to GUI.") % event, 70);
  }
  if (toDesktop) {
    // Without a living desktop process in this session the event goes to the console session's
    // desktop. If session 3 has none and the console session is 1, the desktop in session 1 gets
    // it.
    const std::int32_t target = IsDesktopAlive(osSession) ? osSession : oxhelper::GetConsoleSessionId();
    if (HasConnectedDesktop(target)) {
      hub->SendCommand(command, kProcessDesktop, target);
      TerminalLog(boost::wformat(L"CTerminalServer::SendStatusInfo() Event %1% sent to Desktop.") % event, 70);
    }
  }
  // Independent of toGui and toDesktop: the configuration side learns of a logoff even if neither
  // process is connected.
  if (event == kEventLogoff) {
    const auto configuration =
        std::make_shared<oxhelper::BCommand>(kTerminalConfigurationType, kTerminalControlClass, nullptr);
    configuration->AddParamInt(1, kTerminalConfigurationLogoff);
    configuration->AddParamInt(4, osSession);
    hub->SendToConfigurationHub(configuration);
  }
}

// A record with device ID 0 counts as not yet valid once the own ID is known; while the own ID is
// still 0 it is accepted. The result is a copy, so it can be read without the lock but does not
// follow later changes.
std::optional<CTerminalServer::OSSessionRecord> CTerminalServer::FindValidRecord(std::int32_t osSession) {
  const std::uint32_t ownId = oxhelper::GetOwnWendrakeID();
  std::lock_guard lock(m_tableMutex);
  const auto record = m_table.find(osSession);
  if (record == m_table.end() || (record->second.deviceId == 0 && ownId != 0)) return std::nullopt;
  return record->second;
}

// Returns the OS session number if its desktop process is already alive, else -1. A failed lookup
// is followed by a pause and RefreshOwnSession, which can repair only the record of the own
// session; for another session the pauses just give its record time to appear.
std::int32_t CTerminalServer::StartDesktopInSession(std::int32_t osSession) {
  std::optional<OSSessionRecord> record;
  for (int attempt = 0; attempt < kTerminalDesktopTries; ++attempt) {
    record = FindValidRecord(osSession);
    if (record) break;
    oxhelper::CEvent pause(false, m_clock);
    // The event is local and nothing sets it, so the wait serves as a pause that ends by its
    // timeout.
    pause.Wait(boost::posix_time::milliseconds(kTerminalDesktopWaitsMs[static_cast<std::size_t>(attempt)]));
    RefreshOwnSession();
  }
  if (!record) {
    TerminalLog(boost::wformat(L"CTerminalServer::StartDesktopInSession(): infos session %1% not found/invalid") %
                    osSession,
                300);
    return -1;
  }
  const std::shared_ptr<ITerminalServerHub> hub = GetHub();
  if (hub) hub->SetIgnoreNextAutoLock(true);
  {
    // Lets one caller at a time make the check. The lock ends before the message box and the
    // session control, so these cannot hold up other callers.
    std::lock_guard desktopLock(m_desktopStartMutex);
    if (IsDesktopAlive(osSession)) {
      TerminalLog(boost::wformat(L"Connect to existing desktop process in session %1%") % osSession, 100);
      return osSession;
    }
    TerminalLog(boost::wformat(L"Starting desktop process for ID %1% in session %2%") % record->deviceId % osSession,
                100);
  }
  // This platform cannot start a desktop process: the user is told, and the
  // OS session's network sessions end.
  if (hub) hub->ShowMessageBox(L"IDS_DESKTOP_START_FAILED", L"IDS_CRITICAL_ERROR", osSession);
  if (const std::shared_ptr<OSSessionControl> control = m_osSessionControl()) {
    control->TerminateWindowsSession(osSession, kDesktopStartEndReason, false);
  }
  return -1;
}

std::int32_t CTerminalServer::GetSessionIDForTSUser(std::uint32_t deviceId) {
  // Refused early, because records without an ID hold 0 and would match.
  if (deviceId == 0) return -1;
  // Takes the lock for each search, so it can run a second time after the record has been updated;
  // it must not be called with m_tableMutex held.
  const auto find = [&]() -> std::optional<std::int32_t> {
    std::lock_guard lock(m_tableMutex);
    for (const auto& [id, record] : m_table) {
      if (record.deviceId == deviceId) return id;
    }
    return std::nullopt;
  };
  std::optional<std::int32_t> found = find();
  // The own ID may have come (from the master) after the table took the own
  // session's record, which then still names the ID before (0 on a first
  // start): the record takes the ID now, so that what is for this device
  // reaches the processes of its own session. The processes themselves were
  // told the ID when it came: only the table follows here, or the GUI would
  // hear the same ID a second time.
  if (!found && deviceId == oxhelper::GetOwnWendrakeID()) {
    const std::int32_t osSession = oxhelper::GetCurrentSessionId();
    {
      std::lock_guard lock(m_tableMutex);
      OSSessionRecord& record = FindOrAdd(osSession);
      record.osSessionId = osSession;
      record.deviceId = deviceId;
    }
    found = find();
  }
  if (found) return *found;
  // Not a terminal server: the console session.
  std::lock_guard lock(m_tableMutex);
  // An unknown console session becomes 0 for good, so a nonzero device ID does not yield -1 from
  // here. An ID that matches no record is thus mapped to the console session and not reported as
  // missing.
  if (m_consoleSessionId == -1) m_consoleSessionId = 0;
  return m_consoleSessionId;
}

std::uint32_t CTerminalServer::GetDeviceIDForOSSession(std::int32_t /*osSession*/) {
  // Neither a terminal server nor multi-user support on this platform.
  return oxhelper::GetOwnWendrakeID();
}

// Converts a wall-clock deadline to the monotonic clock, so that a later change of the system time
// does not move it. If it is 12:00:00, the deadline 12:05:00 and the steady clock at 1000 s, the
// result is 1300 s. Unset and special values become negative infinity, which IsDeadlinePending
// never finds pending.
boost::posix_time::time_duration CTerminalServer::SteadyDeadline(const ptime& deadline) const {
  if (deadline.is_special() || deadline <= TerminalMinimumTime()) return boost::posix_time::neg_infin;
  return m_clock->SteadyNow() + (deadline - m_clock->Now());
}

// Logoff and reboot exclude each other: setting one deadline clears the other in both its
// wall-clock and its steady form. Passing the minimum time therefore clears both. No record is
// created for an unknown session.
void CTerminalServer::SetRemoteLogoffTime(std::int32_t osSession, const ptime& deadline) {
  const boost::posix_time::time_duration steady = SteadyDeadline(deadline);
  {
    std::lock_guard lock(m_tableMutex);
    const auto record = m_table.find(osSession);
    if (record != m_table.end()) {
      record->second.logoffDeadline = deadline;
      record->second.logoffSteadyDeadline = steady;
      record->second.rebootDeadline = TerminalMinimumTime();
      record->second.rebootSteadyDeadline = boost::posix_time::neg_infin;
      return;
    }
  }
  TerminalLogText(L"Session " + std::to_wstring(osSession) + L" for setting remote logoff time not found.", 200);
}

void CTerminalServer::SetRemoteRebootTime(std::int32_t osSession, const ptime& deadline) {
  const boost::posix_time::time_duration steady = SteadyDeadline(deadline);
  std::lock_guard lock(m_tableMutex);
  const auto record = m_table.find(osSession);
  if (record == m_table.end()) return;
  record->second.rebootDeadline = deadline;
  record->second.rebootSteadyDeadline = steady;
  record->second.logoffDeadline = TerminalMinimumTime();
  record->second.logoffSteadyDeadline = boost::posix_time::neg_infin;
}

// The member pointer selects which steady deadline is tested. A deadline stays pending for ten
// seconds after it has passed: with a deadline of 1300 s, a clock at 1309.7 s gives 1309 - 10 =
// 1299, still pending, while 1310 s gives 1300 and is not.
bool CTerminalServer::IsDeadlinePending(std::int32_t osSession,
                                        boost::posix_time::time_duration OSSessionRecord::*deadline,
                                        const wchar_t* what) {
  // Whole seconds of the current (monotonic) time, less the grace of ten seconds.
  const boost::posix_time::time_duration since =
      boost::posix_time::seconds(m_clock->SteadyNow().total_seconds()) -
      boost::posix_time::seconds(kTerminalPendingMarginSeconds);
  {
    std::lock_guard lock(m_tableMutex);
    const auto record = m_table.find(osSession);
    if (record != m_table.end()) return since < record->second.*deadline;
  }
  TerminalLogText(L"Session " + std::to_wstring(osSession) + L" for " + what + L" state not found.", 200);
  return false;
}

bool CTerminalServer::IsRemoteLogoffPending(std::int32_t osSession) {
  return IsDeadlinePending(osSession, &OSSessionRecord::logoffSteadyDeadline, L"remote logoff");
}

bool CTerminalServer::IsRemoteRebootPending(std::int32_t osSession) {
  return IsDeadlinePending(osSession, &OSSessionRecord::rebootSteadyDeadline, L"remote reboot");
}

// Changes existing records only. The early return inside the block lets the message be written
// after the lock is released.
void CTerminalServer::MarkIncomingSession(std::int32_t osSession, std::int32_t value) {
  {
    std::lock_guard lock(m_tableMutex);
    const auto record = m_table.find(osSession);
    if (record != m_table.end()) {
      record->second.incomingSession = value;
      return;
    }
  }
  TerminalLog(boost::wformat(L"SessionInfo for id %1% not found") % osSession, 300);
}

void CTerminalServer::SetChannelValue(std::int32_t osSession, std::int32_t value) {
  std::lock_guard lock(m_tableMutex);
  const auto record = m_table.find(osSession);
  if (record != m_table.end()) record->second.channelValue = value;
}

// Despite its name it returns the process ID reported by the connection, the same number
// ProcessTerminated searches for. 0 means an unknown session, an unknown type or no connection.
std::int32_t CTerminalServer::GetProcessConnectionID(std::int32_t osSession, std::uint32_t processType) {
  std::lock_guard lock(m_tableMutex);
  const auto record = m_table.find(osSession);
  if (record == m_table.end()) return 0;
  const auto entry = record->second.processes.find(processType);
  if (entry == record->second.processes.end() || !entry->second.connection) return 0;
  return entry->second.connection->GetProcessID();
}

// Goes by records and not by distinct IDs, so an ID held by two sessions appears twice. Sessions
// still without an ID are left out.
std::vector<std::uint32_t> CTerminalServer::GetAllDeviceIDs() {
  std::vector<std::uint32_t> ids;
  std::lock_guard lock(m_tableMutex);
  for (const auto& [id, record] : m_table) {
    if (record.deviceId != 0) ids.push_back(record.deviceId);
  }
  return ids;
}

// A session that is already queued is skipped silently, so the limit applies to distinct sessions.
// When the queue is full the new session is dropped and the queued ones stay. The queue has its
// own mutex and does not block the table.
void CTerminalServer::QueueOSSession(std::int32_t osSession) {
  {
    std::lock_guard lock(m_queueMutex);
    if (std::find(m_queued.begin(), m_queued.end(), osSession) != m_queued.end()) return;
    if (m_queued.size() < kMaxQueuedOSSessions) {
      m_queued.push_back(osSession);
      return;
    }
  }
  TerminalLog(boost::wformat(L"CTerminalServer::QueueOSSession(): queue full, session %1% dropped") % osSession, 200);
}

std::int32_t CTerminalServer::GetConsoleSessionID() const {
  std::lock_guard lock(m_tableMutex);
  return m_consoleSessionId;
}

// Returns a copy without the validity test of FindValidRecord, so a record with device ID 0 is
// returned as well.
std::optional<CTerminalServer::OSSessionRecord> CTerminalServer::GetRecord(std::int32_t osSession) {
  std::lock_guard lock(m_tableMutex);
  const auto record = m_table.find(osSession);
  if (record == m_table.end()) return std::nullopt;
  return record->second;
}

void CTerminalServer::SetLastEventForTest(std::int32_t osSession, std::int32_t event) {
  std::lock_guard lock(m_tableMutex);
  // Creates the record if needed, so an event can be set before any process has connected;
  // ProcessConnected then sends it on.
  FindOrAdd(osSession).lastEvent = event;
}

}  // namespace oxnetwork
