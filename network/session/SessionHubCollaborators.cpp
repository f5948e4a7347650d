/*
 * Adapts the session-information manager and the connection guard to the four interfaces through
 * which the command-channel hub reaches them. The adapters keep no session state: a call goes on
 * to the manager or guard they share, and sessions come back as ChannelSession values built at
 * that moment. AddSessionCollaborators must run before the hub uses these four slots, and it
 * settles null arguments first because the adapters use their pointers unchecked.
 */
#include "network/session/SessionHubCollaborators.h"

#include "core/runtime/ProcessQueries.h"
#include "network/session/CConnectionGuard.h"
#include "network/session/CTerminalServer.h"
#include "network/session/OSSessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/statistics/SessionInfoStatisticsHelper.h"

#include <utility>

namespace oxnetwork {
namespace {

// Needs a non-null record. The identifiers are read once, so a ChannelSession kept by the caller
// does not follow later changes to the record, such as a new OS session.
ChannelSession ToChannelSession(const std::shared_ptr<OXSessionInformation>& session) {
  ChannelSession channel;
  channel.osSessionId = session->osSessionId;
  channel.ipcHandler = session->GetIPCHandler();
  // What the hub tells sessions apart by (the black screen goes to remote
  // control and remote support, kinds 1 and 10) is the connection kind, not
  // the process type that serves the session.
  channel.sessionKind = session->connectionKind;
  // Shares the record's ownership: a hub call never outlives the helper.
  // Outgoing sessions record no black screen.
  if (session->statisticsHelper && session->outgoing == 0) {
    // The aliasing constructor yields a pointer to the helper that counts as an owner of the
    // session record. Holding blackScreen alone therefore keeps the whole record alive, even after
    // the table has dropped it.
    channel.blackScreen = std::shared_ptr<IBlackScreenRecorder>(session, session->statisticsHelper.get());
  }
  return channel;
}

class HubSessionTable : public IChannelSessionTable {
 public:
  explicit HubSessionTable(std::shared_ptr<OXSessionInformationManager> manager) : m_manager(std::move(manager)) {}

  std::optional<ChannelSession> FindSessionByOXSessionID(std::uint32_t sessionId) override {
    const auto [session, found] = m_manager->FindSessionByOXSessionID(sessionId);
    // The null check has to come before the conversion, which dereferences the record at once.
    if (!session) return std::nullopt;
    return ToChannelSession(session);
  }
  std::vector<ChannelSession> GetSessions(std::int32_t osSessionId) override {
    std::vector<ChannelSession> sessions;
    for (const std::shared_ptr<OXSessionInformation>& session : m_manager->GetSessions(osSessionId)) {
      sessions.push_back(ToChannelSession(session));
    }
    return sessions;
  }
  // Counts the manager's list for the ID -1 directly, which spares building a ChannelSession for
  // each entry just to count them.
  std::int32_t GetSessionCount() override { return static_cast<std::int32_t>(m_manager->GetSessions(-1).size()); }

 private:
  const std::shared_ptr<OXSessionInformationManager> m_manager;
};

class HubOSSessionControl : public IOSSessionControl {
 public:
  explicit HubOSSessionControl(std::shared_ptr<OXSessionInformationManager> manager) : m_manager(std::move(manager)) {}

  void TerminateWindowsSession(std::int32_t sessionId, std::int32_t endCode, bool onlyOutgoing) override {
    // The control is fetched anew for each call, and the local shared pointer keeps it alive until
    // the call returns. While the manager has none, the request is dropped and the caller is not
    // told.
    if (const std::shared_ptr<OSSessionControl> control = m_manager->GetOSSessionControl()) {
      control->TerminateWindowsSession(sessionId, endCode, onlyOutgoing);
    }
  }
  void ProcessLeftSession(std::uint32_t processType, std::int32_t sessionId) override {
    if (const std::shared_ptr<OSSessionControl> control = m_manager->GetOSSessionControl()) {
      control->ForwardCommandToSessions(processType, sessionId);
    }
  }

 private:
  const std::shared_ptr<OXSessionInformationManager> m_manager;
};

// Translates the hub's names into the terminal server's own, keeping arguments and results as they
// are. Only the active user session is answered without the table.
class HubTerminalServer : public ITerminalServer {
 public:
  explicit HubTerminalServer(std::shared_ptr<OXSessionInformationManager> manager) : m_manager(std::move(manager)) {}

  void AddGuiSession(std::int32_t sessionId) override { Table().QueueOSSession(sessionId); }
  void ProcessConnected(const ConnectorPtr& connector, std::int32_t sessionId, std::uint32_t processType,
                        const ChannelClientDescription& description) override {
    Table().ProcessConnected(connector, sessionId, processType, description);
  }
  void SendStatusInfo(std::int32_t sessionId, bool toGui, bool toDesktop) override {
    Table().SendStatusInfo(sessionId, toGui, toDesktop);
  }
  oxhelper::WendrakeID GetWendrakeIDOfSession(std::int32_t sessionId) override {
    return Table().GetDeviceIDForOSSession(sessionId);
  }
  std::int32_t GetProcessIdOfType(std::int32_t sessionId, std::uint32_t processType) override {
    return Table().GetProcessConnectionID(sessionId, processType);
  }
  bool IsLogoffPending(std::int32_t sessionId) override { return Table().IsRemoteLogoffPending(sessionId); }
  bool IsRebootPending(std::int32_t sessionId) override { return Table().IsRemoteRebootPending(sessionId); }
  void ProcessTerminated(std::int32_t processId) override { Table().ProcessTerminated(processId); }
  void SetSessionValue(std::int32_t sessionId, std::int32_t value) override {
    Table().SetChannelValue(sessionId, value);
  }
  // One user on this platform: the process's own OS session.
  std::int32_t GetActiveUserSession() override { return oxhelper::GetCurrentSessionId(); }

 private:
  // Returns a reference that carries no ownership, so it is used within the one call and not
  // stored; m_manager keeps the manager itself alive meanwhile.
  CTerminalServer& Table() const { return m_manager->GetTerminalServer(); }
  const std::shared_ptr<OXSessionInformationManager> m_manager;
};

class HubConnectionGuard : public IConnectionGuard {
 public:
  explicit HubConnectionGuard(std::shared_ptr<CConnectionGuard> guard) : m_guard(std::move(guard)) {}
  std::uint32_t GetRCConnectionCount(std::int32_t osSessionId) override {
    // The guard takes unsigned IDs, so a negative one wraps: -1 is looked up as 4294967295, not as
    // a wildcard of this adapter.
    return static_cast<std::uint32_t>(m_guard->GetRemoteControlCount(static_cast<std::uint32_t>(osSessionId)));
  }

 private:
  const std::shared_ptr<CConnectionGuard> m_guard;
};

}  // namespace

// Replaces whatever the four slots held and leaves the other collaborators alone. Each adapter
// shares ownership, so the manager and guard live at least as long as the adapters made here.
void AddSessionCollaborators(HubCollaborators& collaborators, std::shared_ptr<OXSessionInformationManager> manager,
                             std::shared_ptr<CConnectionGuard> guard) {
  if (!manager) manager = OXSessionInformationManager::GetInstance();
  if (!guard) guard = CConnectionGuard::GetInstance();
  // The manager is copied into three adapters so that they all see the same sessions; moving it
  // here would leave the next two with null. The guard has a single user and can be moved.
  collaborators.sessionTable = std::make_shared<HubSessionTable>(manager);
  collaborators.osSessionControl = std::make_shared<HubOSSessionControl>(manager);
  collaborators.terminalServer = std::make_shared<HubTerminalServer>(manager);
  collaborators.connectionGuard = std::make_shared<HubConnectionGuard>(std::move(guard));
}

}  // namespace oxnetwork
