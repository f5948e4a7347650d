#pragma once
// The base of every module of a remote-support session: it carries the module
// type, the feature flags the module can honour and those the partner asked
// for, and the module's run state; it drives the module's life cycle through
// the hooks below, reports every change of the run state to its manager's
// listeners, and lets the module send only while it is started.
//
// Threads: the manager drives the run state and the feature flags on the
// session's strand; a module server may send from any thread (the session
// posts the command to its strand). The run state and the flags are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "remotesupport/RSModuleTypeHelper.h"

namespace oxhelper {
class BCommand;
}

namespace oxremotesupport {

class CRemoteSupportSession;
class RSModuleManager_Base;

class RSModule : public std::enable_shared_from_this<RSModule> {
 public:
  using SessionPtr = std::shared_ptr<CRemoteSupportSession>;
  using CommandPtr = std::shared_ptr<oxhelper::BCommand>;

  // Results of TrySendModuleCommand.
  enum SendResult : std::int32_t {
    Send_Handed = 0,      // handed to the session (which may cache or drop it)
    Send_NotStarted = 1,  // undefined, initialised or pending
    Send_Stopped = 2,
    Send_Disabled = 3,
    Send_Failed = 5,  // error state, unknown state or no session
  };

  RSModule(std::int32_t moduleType, std::uint32_t supportedFlagsA, std::uint32_t supportedFlagsB,
           std::weak_ptr<RSModuleManager_Base> moduleManager);
  RSModule(const RSModule&) = delete;
  RSModule& operator=(const RSModule&) = delete;
  virtual ~RSModule() = 0;

  // Hooks, with what the base does.
  // A stream command (class 4) of the partner; false: not handled.
  virtual bool ProcessStreamCommand(const CommandPtr& command, const SessionPtr& session);
  // The type of the partner's stream that the module's stream commands come
  // on; 0 when it takes none (the base).
  virtual std::uint32_t GetStreamType() const { return 0; }
  // Whether the module takes stream commands that came on the partner's
  // stream of this type (not 0); the base: the one of GetStreamType.
  virtual bool TakesStreamType(std::uint32_t streamType) const { return GetStreamType() == streamType; }
  // A remote-support command (class 12) of the partner; false: not handled.
  virtual bool ProcessCommand(const CommandPtr& command, const SessionPtr& session);
  // Where a module asks the session for its data stream; true.
  virtual bool init(const SessionPtr& session);
  virtual void onInitialized(const SessionPtr& session);
  // True.
  virtual bool start(const SessionPtr& session);
  virtual void onStarted(const SessionPtr& session);
  virtual void onStopped();
  virtual void onError();
  // True.
  virtual bool stop(const SessionPtr& session);

  // The life-cycle transition to `requested` (the table of the module's
  // states); a request from a state it does not start from changes nothing.
  // Returns the state before the call.
  std::uint32_t setRunState(std::uint32_t requested, const SessionPtr& session, void* data = nullptr);
  // Tells the manager's listeners; logs when the manager is gone.
  void NotifyRSModuleManager(std::uint32_t state, void* data);
  // Stores the partner's requested flags: only in the states stopped and
  // undefined, and only flags the module supports.
  bool setFeatureFlags(std::uint32_t flagsA, std::uint32_t flagsB);

  // The manager's session; empty when the manager (or its session) is gone.
  SessionPtr GetSession() const;
  // The session's ID, -1 without a session.
  std::int32_t GetSessionID() const;
  // Hands the command to the session for the stream type while the module is
  // started (see SendResult).
  std::int32_t TrySendModuleCommand(const oxhelper::BCommand& command, std::uint32_t streamType, bool tracked = false);
  // One Verbose line about a module command: its direction, its name, and the
  // operation and data texts when they are not empty.
  static void LogVerboseModuleCommand(std::uint8_t rsCommandType, bool incoming, const std::wstring& operationId,
                                      const std::wstring& data);

  std::int32_t GetModuleType() const { return m_moduleType; }
  std::uint32_t GetRunState() const { return m_runState.load(); }
  std::uint32_t GetSupportedFlagsA() const { return m_supportedFlagsA; }
  std::uint32_t GetSupportedFlagsB() const { return m_supportedFlagsB; }
  std::uint32_t GetFeatureFlagsA() const { return static_cast<std::uint32_t>(m_featureFlags.load()); }
  std::uint32_t GetFeatureFlagsB() const { return static_cast<std::uint32_t>(m_featureFlags.load() >> 32); }
  std::shared_ptr<RSModuleManager_Base> GetModuleManager() const { return m_moduleManager.lock(); }

 protected:
  // A module server that cannot serve marks itself disabled (64): it sends
  // nothing from then on; the manager's listeners are told.
  void Disable(void* data = nullptr) { EnterState(RunState_Disabled, data); }

 private:
  // Sets the state and notifies when it changes.
  void EnterState(std::uint32_t state, void* data);
  // Enters 32 after a failed hook (notifying without data when it changes).
  void EnterErrorAfterFailure();

  const std::int32_t m_moduleType;
  const std::uint32_t m_supportedFlagsA;
  const std::uint32_t m_supportedFlagsB;
  // Flags A in the low word, flags B in the high word: one value, so that a
  // reader never sees one half of a change.
  std::atomic<std::uint64_t> m_featureFlags{0};
  std::atomic<std::uint32_t> m_runState{RunState_Undefined};
  const std::weak_ptr<RSModuleManager_Base> m_moduleManager;
};

}  // namespace oxremotesupport
