#pragma once
// The network side's table of operating-system sessions: which processes of
// each OS session are connected (and their connections), which device ID each
// OS session uses, the pending remote log-off and reboot deadlines, and the
// forwarding of session-change events to the GUI and desktop processes.
//
// On this platform there is one OS session, the process's own; a desktop
// process cannot be started (an attempt shows a message box and ends the OS
// session's network sessions). Records are copied out of the table so that
// nothing is sent while the table mutex is held.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/commands/BCommand.h"
#include "ipc/CProcessConnector.h"
#include "ipc/HubCollaborators.h"

namespace oxhelper {
class IUtcClock;
}

namespace oxnetwork {

class OSSessionControl;

// What the table asks of the command channel's hub.
class ITerminalServerHub {
 public:
  virtual ~ITerminalServerHub() = default;
  // To the processes of the mask in the OS session; false when not sent.
  virtual bool SendCommand(const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t processMask,
                           std::int32_t osSession) = 0;
  virtual void ShowMessageBox(const std::wstring& text, const std::wstring& caption, std::int32_t osSession) = 0;
  virtual void SetIgnoreNextAutoLock(bool flag) = 0;
  virtual void SetWendrakeIDforSession(std::uint32_t deviceId, std::int32_t osSession) = 0;
  // Marks the connections of the OS session's processes of that type.
  virtual void SetDisconnectExpected(std::int32_t osSession, std::uint32_t processType, bool expected) = 0;
  // A command for the network side's configuration hub.
  virtual void SendToConfigurationHub(const std::shared_ptr<oxhelper::BCommand>& command) = 0;
};
// The hub over the process-wide command-channel hub (does nothing while there is none).
std::shared_ptr<ITerminalServerHub> MakeProcessTerminalServerHub();

class CTerminalServer {
 public:
  using ConnectorPtr = std::shared_ptr<oxhelper::CProcessConnector>;
  using OSSessionControlProvider = std::function<std::shared_ptr<OSSessionControl>()>;

  // Process types.
  static constexpr std::uint32_t kProcessGui = 2;
  static constexpr std::uint32_t kProcessDesktop = 4;
  static constexpr std::uint32_t kMaxProcessType = 1u << 20;
  // Process entry states.
  static constexpr std::int32_t kProcessNone = 0;
  static constexpr std::int32_t kProcessConnected = 2;
  static constexpr std::int32_t kProcessEnding = 3;
  // The status command (class 1, type 39) and the events it forwards.
  static constexpr std::uint8_t kStatusCommandType = 39;
  static constexpr std::int32_t kEventLogon = 5;
  static constexpr std::int32_t kEventLogoff = 6;
  static constexpr std::int32_t kEventUnlock = 8;
  static constexpr std::int32_t kDesktopStartEndReason = 7;

  struct ProcessEntry {
    std::int32_t state = kProcessNone;
    ConnectorPtr connection;
  };

  struct OSSessionRecord {
    std::int32_t osSessionId = -1;
    std::uint32_t deviceId = 0;
    bool multiUser = false;
    std::uint32_t multiUserId = 0;
    std::int32_t lastEvent = 0;
    std::wstring version;
    std::wstring productCode;
    std::wstring language;
    std::uint64_t capabilities = 0;
    std::uint32_t hideOnlineState = 0;
    std::int32_t channelValue = 0;
    std::int32_t incomingSession = 0;
    boost::posix_time::ptime logoffDeadline;
    boost::posix_time::ptime rebootDeadline;
    // The same deadlines on the clock's monotonic time (neg_infin: none),
    // which the pending checks read, so that a step of the wall clock does not move them.
    boost::posix_time::time_duration logoffSteadyDeadline = boost::posix_time::neg_infin;
    boost::posix_time::time_duration rebootSteadyDeadline = boost::posix_time::neg_infin;
    std::unordered_map<std::uint32_t, ProcessEntry> processes;
  };

  // The hub and the OS session control default to the process's; the clock
  // (waits of the desktop start, pending deadlines) to the system UTC clock.
  explicit CTerminalServer(std::shared_ptr<ITerminalServerHub> hub = nullptr,
                           std::shared_ptr<oxhelper::IUtcClock> clock = nullptr,
                           OSSessionControlProvider osSessionControl = {});
  CTerminalServer(const CTerminalServer&) = delete;
  CTerminalServer& operator=(const CTerminalServer&) = delete;
  ~CTerminalServer();

  // The process's table; made on first use, when it also becomes the
  // keep-alive channel's terminal server.
  static CTerminalServer& GetInstance();

  static const std::wstring& EventName(std::int32_t event);
  static const std::wstring& StateName(std::int32_t state);
  static bool IsValidProcessType(std::uint32_t processType);

  // Refreshes the own OS session and takes the login session as the console
  // session, which it returns.
  std::int32_t Start();
  void Stop();
  void RefreshOwnSession();

  void ProcessConnected(const ConnectorPtr& connection, std::int32_t osSession, std::uint32_t processType,
                        const ChannelClientDescription& description);
  void ProcessTerminated(std::int32_t processId);
  void SendStatusInfo(std::int32_t osSession, bool toGui, bool toDesktop);
  // The OS session in which the desktop process runs, or -1.
  std::int32_t StartDesktopInSession(std::int32_t osSession);

  // The OS session of the device's record; for the own ID that no record
  // names yet (it came after the table last took it) the own session's
  // record takes it first; any other device: the console session; ID 0: -1.
  std::int32_t GetSessionIDForTSUser(std::uint32_t deviceId);
  std::uint32_t GetDeviceIDForOSSession(std::int32_t osSession);

  bool IsProcessAlive(std::int32_t osSession, std::uint32_t processType);
  bool IsProcessConnected(std::int32_t osSession, std::uint32_t processType);
  bool HasConnectedGUI(std::int32_t osSession);
  bool HasConnectedDesktop(std::int32_t osSession);
  bool IsDesktopAlive(std::int32_t osSession);

  void SetRemoteLogoffTime(std::int32_t osSession, const boost::posix_time::ptime& deadline);
  void SetRemoteRebootTime(std::int32_t osSession, const boost::posix_time::ptime& deadline);
  bool IsRemoteLogoffPending(std::int32_t osSession);
  bool IsRemoteRebootPending(std::int32_t osSession);

  void MarkIncomingSession(std::int32_t osSession, std::int32_t value);
  void SetChannelValue(std::int32_t osSession, std::int32_t value);
  // The process ID of the entry's connection, 0 without one.
  std::int32_t GetProcessConnectionID(std::int32_t osSession, std::uint32_t processType);
  // The non-zero device IDs of all records, in table order.
  std::vector<std::uint32_t> GetAllDeviceIDs();
  // Appends the ID unless it is queued already (at most kMaxQueuedOSSessions).
  void QueueOSSession(std::int32_t osSession);
  static constexpr std::size_t kMaxQueuedOSSessions = 256;
  bool IsMultiUserSupportActivated() const { return false; }
  std::int32_t GetConsoleSessionID() const;

  // A copy of the record (empty when unknown).
  std::optional<OSSessionRecord> GetRecord(std::int32_t osSession);
  // Test seam: the last session-change event of an OS session (nothing in
  // the product writes it on this platform).
  void SetLastEventForTest(std::int32_t osSession, std::int32_t event);

  // Replaces the hub (the network start registers the process's).
  void SetHub(std::shared_ptr<ITerminalServerHub> hub);

  std::shared_ptr<ITerminalServerHub> GetHub() const;

 private:
  OSSessionRecord& FindOrAdd(std::int32_t osSession);
  bool IsProcessAliveLocked(std::int32_t osSession, std::uint32_t processType) const;
  bool IsProcessConnectedLocked(std::int32_t osSession, std::uint32_t processType) const;
  std::optional<OSSessionRecord> FindValidRecord(std::int32_t osSession);
  bool IsDeadlinePending(std::int32_t osSession, boost::posix_time::time_duration OSSessionRecord::*deadline,
                         const wchar_t* what);
  // The deadline on the clock's monotonic time; neg_infin for a special one.
  boost::posix_time::time_duration SteadyDeadline(const boost::posix_time::ptime& deadline) const;

  mutable std::mutex m_tableMutex;
  std::map<std::int32_t, OSSessionRecord> m_table;
  std::mutex m_queueMutex;
  std::vector<std::int32_t> m_queued;
  bool m_stopped = false;
  std::int32_t m_consoleSessionId = -1;
  std::mutex m_desktopStartMutex;

  mutable std::mutex m_collaboratorsMutex;
  std::shared_ptr<ITerminalServerHub> m_hub;
  std::shared_ptr<oxhelper::IUtcClock> m_clock;
  OSSessionControlProvider m_osSessionControl;
};

}  // namespace oxnetwork
