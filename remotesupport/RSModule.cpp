/*
 * Drives a module through its life cycle and gates its sending on the run state. A transition
 * checks the current state, runs the hook that may fail, stores the new state, notifies the
 * manager and then runs the follow-up hook. A failing hook leads to the error state instead. The
 * manager is held weakly and locked for each use, so the session is looked up afresh whenever it
 * is needed.
 */
#include "remotesupport/RSModule.h"

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/runtime/Logging.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/RSModuleManager_Base.h"

#include <boost/format.hpp>

#include <utility>

namespace oxremotesupport {
namespace {

constexpr int kModuleVerbose = 70;

bool IsOneOf(std::uint32_t state, std::initializer_list<std::uint32_t> states) {
  for (std::uint32_t candidate : states) {
    if (state == candidate) return true;
  }
  return false;
}

}  // namespace

RSModule::RSModule(std::int32_t moduleType, std::uint32_t supportedFlagsA, std::uint32_t supportedFlagsB,
                   std::weak_ptr<RSModuleManager_Base> moduleManager)
    : m_moduleType(moduleType),
      m_supportedFlagsA(supportedFlagsA),
      m_supportedFlagsB(supportedFlagsB),
      m_moduleManager(std::move(moduleManager)) {}

// The destructor is pure virtual to keep the class abstract, yet it needs this body because every
// derived destructor calls it.
RSModule::~RSModule() = default;

// With these defaults a module that overrides nothing declines the partner's commands but passes
// through init, start and stop successfully.
bool RSModule::ProcessStreamCommand(const CommandPtr&, const SessionPtr&) { return false; }
bool RSModule::ProcessCommand(const CommandPtr&, const SessionPtr&) { return false; }
bool RSModule::init(const SessionPtr&) { return true; }
void RSModule::onInitialized(const SessionPtr&) {}
bool RSModule::start(const SessionPtr&) { return true; }
void RSModule::onStarted(const SessionPtr&) {}
void RSModule::onStopped() {}
void RSModule::onError() {}
bool RSModule::stop(const SessionPtr&) { return true; }

void RSModule::EnterState(std::uint32_t state, void* data) {
  // The exchange stores the state and yields the old one in a single atomic step, so when two
  // threads enter the same state only one of them notifies. Storing first lets a listener that
  // reads the run state see the new value.
  if (m_runState.exchange(state) != state) NotifyRSModuleManager(state, data);
}

// The caller's data is not passed on, and onError does not run on this path; it runs only when the
// error state is requested through setRunState.
void RSModule::EnterErrorAfterFailure() {
  if (m_runState.exchange(RunState_Error) != RunState_Error) NotifyRSModuleManager(RunState_Error, nullptr);
}

// The returned previous state does not show whether the transition succeeded; read GetRunState for
// that. For example, requesting started (8) in state undefined (1) calls no hook, logs nothing and
// returns 1.
std::uint32_t RSModule::setRunState(std::uint32_t requested, const SessionPtr& session, void* data) {
  // The checks below use this one reading, and hooks run before the new state is stored. Calls
  // must therefore not overlap, or two of them could both pass the check and run the same hook.
  const std::uint32_t previous = m_runState.load();
  const auto line = [this](const wchar_t* format, int level) {
    oxhelper::LogFormatted(boost::wformat(format) % RSModuleTypeHelper::GetNameOrNumber(m_moduleType), level);
  };
  switch (requested) {
    case RunState_Initialized:
      // Stopped and error are accepted so that a module can be used again, going through init each
      // time. Disabled is not, so a disabled module stays out of this path.
      if (!IsOneOf(previous, {RunState_Undefined, RunState_Stopped, RunState_Error})) break;
      if (init(session)) {
        line(L"Module initialized: %1%", 100);
        EnterState(RunState_Initialized, data);
        onInitialized(session);
      } else {
        line(L"Init Module failed: %1%", 300);
        EnterErrorAfterFailure();
      }
      break;
    case RunState_Pending:
      if (previous == RunState_Initialized) EnterState(RunState_Pending, data);
      break;
    case RunState_Started:
      if (!IsOneOf(previous, {RunState_Initialized, RunState_Pending})) break;
      // While start runs, the state is still initialized or pending, so a send from inside it
      // returns Send_NotStarted. First messages belong in onStarted, which runs after the state is
      // stored.
      if (start(session)) {
        line(L"Module started: %1%", 100);
        EnterState(RunState_Started, data);
        onStarted(session);
      } else {
        line(L"Start Module failed: %1%", 300);
        EnterErrorAfterFailure();
      }
      break;
    case RunState_Stopped:
      if (previous != RunState_Started) break;
      // The state is still started during stop, so the hook can send closing commands; in
      // onStopped sending is already refused.
      if (stop(session)) {
        line(L"Module stopped: %1%", 100);
        EnterState(RunState_Stopped, data);
        onStopped();
      } else {
        line(L"Stop Module failed: %1%", 300);
        EnterErrorAfterFailure();
      }
      break;
    case RunState_Error:
      // Accepted from any state, disabled included. Listeners hear of it only on a change, but
      // onError runs on each request and must tolerate repetition.
      EnterState(RunState_Error, data);
      onError();
      break;
    // Requests for undefined or disabled end here as well; a module becomes disabled through
    // Disable.
    default:
      oxhelper::LogFormatted(boost::wformat(L"RSModule::setRunState: Unhandled state: %1% current state: %2%") %
                                 ModuleRunStateTypeHelper::GetNameOrNumber(requested) %
                                 ModuleRunStateTypeHelper::GetNameOrNumber(previous),
                             300);
      break;
  }
  return previous;
}

void RSModule::NotifyRSModuleManager(std::uint32_t state, void* data) {
  if (const std::shared_ptr<RSModuleManager_Base> manager = m_moduleManager.lock()) {
    manager->NotifyModuleStateChanged(m_moduleType, state, data);
  } else {
    oxhelper::LogText(L"RSModule::NotifyRSModuleManager: pModuleManager is null", 300);
  }
}

bool RSModule::setFeatureFlags(std::uint32_t flagsA, std::uint32_t flagsB) {
  const std::uint32_t state = m_runState.load();
  if (state != RunState_Stopped && state != RunState_Undefined) {
    oxhelper::LogFormatted(boost::wformat(L"RSModule::setFeatureFlags: skipped - wrong runstate %1%") %
                               ModuleRunStateTypeHelper::GetNameOrNumber(state),
                           300);
    return false;
  }
  // One unsupported bit refuses the whole request instead of being masked off: with 5 supported
  // and 6 requested, 6 & ~5 leaves 2, and the stored flags stay as they were.
  if ((flagsA & ~m_supportedFlagsA) != 0 || (flagsB & ~m_supportedFlagsB) != 0) {
    oxhelper::LogText(L"RSModule::setFeatureFlags: skipped - flags not supported", 300);
    return false;
  }
  // Flags A of 1 and flags B of 2 are stored as 0x200000001. B is widened before the shift, since
  // shifting a 32-bit value by 32 is undefined.
  m_featureFlags.store(static_cast<std::uint64_t>(flagsA) | (static_cast<std::uint64_t>(flagsB) << 32));
  return true;
}

RSModule::SessionPtr RSModule::GetSession() const {
  const std::shared_ptr<RSModuleManager_Base> manager = m_moduleManager.lock();
  return manager ? manager->GetSession() : nullptr;
}

std::int32_t RSModule::GetSessionID() const {
  const SessionPtr session = GetSession();
  return session ? session->GetSessionID() : -1;
}

std::int32_t RSModule::TrySendModuleCommand(const oxhelper::BCommand& command, std::uint32_t streamType, bool tracked) {
  // Only a snapshot: the module may leave the started state before the session gets the command,
  // so Send_Handed does not promise delivery.
  const std::uint32_t state = m_runState.load();
  std::int32_t result = Send_Failed;
  switch (state) {
    case RunState_Started:
      if (const SessionPtr session = GetSession()) {
        if (tracked) {
          session->SendRSCommandTracked(command, streamType);
        } else {
          session->SendRSCommand(command, streamType);
        }
        return Send_Handed;
      }
      oxhelper::LogText(L"RSModule::TrySendModuleCommand: pSession is null", 300);
      result = Send_Failed;
      break;
    case RunState_Undefined:
    case RunState_Initialized:
    case RunState_Pending:
      result = Send_NotStarted;
      break;
    case RunState_Stopped:
      result = Send_Stopped;
      break;
    case RunState_Disabled:
      result = Send_Disabled;
      break;
    case RunState_Error:
      result = Send_Failed;
      break;
    default:
      oxhelper::LogFormatted(boost::wformat(L"RSModule::TrySendModuleCommand: Unknown runstate: %1%") % state, 300);
      result = Send_Failed;
      break;
  }
  // The level is tested first so that the names are not looked up and formatted for a line that
  // would be dropped.
  if (oxhelper::GetLogLevel() <= kModuleVerbose) {
    oxhelper::LogFormatted(
        boost::wformat(L"RSModule::TrySendModuleCommand: Module %1% is not started yet. Runstate: %2%") %
            RSModuleTypeHelper::GetNameOrNumber(m_moduleType) % ModuleRunStateTypeHelper::GetNameOrNumber(state),
        kModuleVerbose);
  }
  return result;
}

void RSModule::LogVerboseModuleCommand(std::uint8_t rsCommandType, bool incoming, const std::wstring& operationId,
                                       const std::wstring& data) {
  if (oxhelper::GetLogLevel() > kModuleVerbose) return;
  std::wstring text =
      (boost::wformat(L"RSModule::LogVerboseModuleCommand: %1%: %2%") % (incoming ? L"Incoming" : L"Outgoing") %
       oxhelper::RSCommandHelper::GetRSCommandNameOrID(rsCommandType))
          .str();
  if (!operationId.empty()) text += L", OperationID: " + operationId;
  if (!data.empty()) text += L", Data: " + data;
  oxhelper::LogText(text, kModuleVerbose);
}

}  // namespace oxremotesupport
