/*
 * Holds one session's modules and decides which may exist, which get the partner's commands and
 * which data transceivers are open. ApplyAccessControls judges the supported types through
 * GetModuleAccess and either blocks them or has the subclass create them. ProcessCommand sorts
 * commands by class into the subclass, which can pass them on through the Dispatch functions. A
 * run-state change goes through NotifyModuleStateChanged to the listeners and then to the gate.
 * The supported and common types have to be filled in before access controls are applied. Shared
 * state is copied under its mutex and used after release, so callbacks may re-enter the manager.
 */
#include "remotesupport/RSModuleManager_Base.h"

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/commands/StreamType.h"
#include "core/runtime/Logging.h"
#include "datatransceiver/DataTransceiverType.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/IModuleStateListener.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSModuleTypeHelper.h"

#include <boost/format.hpp>

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace oxremotesupport {
namespace {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;

// Class 12 is also the class of the answer that StopModulesAndAnswer sends.
constexpr std::uint8_t kManagerClassRemoteSupport = 12;
constexpr std::uint8_t kManagerClassStream = 4;

}  // namespace

RSModuleManager_Base::RSModuleManager_Base(std::int32_t sessionId) : m_sessionId(sessionId) {}

RSModuleManager_Base::~RSModuleManager_Base() = default;

void RSModuleManager_Base::SetSession(const SessionPtr& session) {
  // `previous` starts as the new session and holds the old one after the swap, so a session's
  // destructor cannot run while m_mutex is held.
  SessionPtr previous = session;
  {
    std::lock_guard lock(m_mutex);
    m_session.swap(previous);
  }
  // `previous` (the session replaced) goes here, outside the lock.
}

RSModuleManager_Base::SessionPtr RSModuleManager_Base::GetSession() const {
  std::lock_guard lock(m_mutex);
  return m_session;
}

// Order matters: the modules are stopped while the map, the session and the listeners are still in
// place, so whatever a stop triggers can still look them up. The supported, common and blocked
// types are kept.
void RSModuleManager_Base::Reset() {
  ModuleMap modules;
  SessionPtr session;
  {
    std::lock_guard lock(m_mutex);
    modules = m_modules;
    session = m_session;
  }
  for (const auto& [type, module] : modules) module->setRunState(RunState_Stopped, session);
  ModuleMap forgotten;
  SessionPtr dropped;
  {
    std::lock_guard lock(m_mutex);
    forgotten.swap(m_modules);
    dropped.swap(m_session);
  }
  std::vector<std::weak_ptr<IModuleStateListener>> listeners;
  {
    std::lock_guard lock(m_listenerMutex);
    listeners.swap(m_listeners);
  }
  // No module is left: the gate hears that nothing is allowed, then goes.
  TellTransceiverGate();
  // Taken out by swap, so that whatever the function object captured is destroyed after
  // m_gateMutex is released.
  TransceiverGate gate;
  {
    std::lock_guard lock(m_gateMutex);
    gate.swap(m_gate);
  }
  // The modules, the session, the listener entries and the gate go here, outside the locks.
}

// An empty result also tells NotifyModuleStateChanged that a change of this type cannot alter the
// allowed kinds, so the gate need not be told.
std::vector<std::int32_t> RSModuleManager_Base::TransceiversOfModule(std::int32_t moduleType) {
  switch (moduleType) {
    case RSModuleType_Filetransfer:
      return {static_cast<std::int32_t>(oxdatatransceiver::DataTransceiverType::ClassicalFileTransfer)};
    case RSModuleType_Clipboard:
      return {static_cast<std::int32_t>(oxdatatransceiver::DataTransceiverType::Clipboard)};
    default:
      return {};
  }
}

std::vector<std::int32_t> RSModuleManager_Base::GetAllowedTransceivers() const {
  // The set drops duplicates and yields the ascending order the gate is promised.
  std::set<std::int32_t> kinds;
  for (const auto& [type, module] : GetModules()) {
    // Compared for equality with Started: a module that is still Pending opens no transceiver yet.
    if (module->GetRunState() != RunState_Started) continue;
    for (const std::int32_t kind : TransceiversOfModule(type)) kinds.insert(kind);
  }
  return {kinds.begin(), kinds.end()};
}

void RSModuleManager_Base::SetTransceiverGate(TransceiverGate gate) {
  TransceiverGate previous;
  {
    std::lock_guard lock(m_gateMutex);
    previous = std::exchange(m_gate, std::move(gate));
  }
  // Told at once, because modules may have started before the gate was set. The replaced gate is
  // destroyed on return, outside the lock.
  TellTransceiverGate();
}

// Works on a copy of the gate, so the gate may itself call SetTransceiverGate without deadlocking
// on m_gateMutex.
void RSModuleManager_Base::TellTransceiverGate() {
  TransceiverGate gate;
  {
    std::lock_guard lock(m_gateMutex);
    gate = m_gate;
  }
  // Calling an empty std::function would throw, and having no gate is a normal state.
  if (!gate) return;
  const SessionPtr session = GetSession();
  const RCAccessControl profile = session ? session->GetAccessControls() : RCAccessControl(RCAccessControl::DenyAccess);
  gate(GetAllowedTransceivers(), profile);
}

// False means not handled: a null command, an unknown class, or a subclass handler that took no
// interest.
bool RSModuleManager_Base::ProcessCommand(const CommandPtr& command, const SessionPtr& session) {
  if (!command) return false;
  const std::uint8_t commandClass = command->GetCommandClass();
  if (commandClass == kManagerClassRemoteSupport) return ProcessRSCommand(command, session);
  if (commandClass == kManagerClassStream) return ProcessTVCommand(command, session);
  oxhelper::LogFormatted(
      boost::wformat(L"RSModuleManager_Base::ProcessCommand. Received Command with unknown CommandClass: %1%") %
          static_cast<int>(commandClass),
      300);
  return false;
}

// The first rule that applies decides: no session denies, a full-access profile allows, then the
// subclass may override, then the profile item that governs the type. A type that no item governs
// is allowed.
std::int32_t RSModuleManager_Base::GetModuleAccess(std::int32_t moduleType) {
  const SessionPtr session = GetSession();
  if (!session) {
    // Without the session there is no profile to judge by: nothing is allowed.
    oxhelper::LogFormatted(
        boost::wformat(L"RSModuleManager_Base::GetModuleAccess: no session, module %1% denied") % moduleType, 300);
    return RCAccessControl::Denied;
  }
  const RCAccessControl profile = session->GetAccessControls();
  if (profile.GetAccessControlType() == RCAccessControl::FullAccess) return RCAccessControl::Allowed;
  std::int32_t value = 0;
  if (GetSpecialModuleAccess(moduleType, profile, value)) return value;
  std::int32_t item = 0;
  if (!GetAccessItemForModule(moduleType, item)) return RCAccessControl::Allowed;
  switch (item) {
    case kItemFileTransfer:
      return profile.GetFileTransfer();
    case kItemRemoteControl:
      return profile.GetRemoteControl();
    case kItemAllowPartnerViewDesktop:
      return profile.GetAllowPartnerViewDesktop();
    default:
      // An item that a subclass maps but this switch does not list ends here. For example, when
      // the send-file module is not offered, SendFileModuleAccess declines, yet SendFileAccessItem
      // still names an item; unless that is one of the three above, the result is Denied.
      return RCAccessControl::Denied;
  }
}

bool RSModuleManager_Base::GetAccessItemForModule(std::int32_t moduleType, std::int32_t& item) {
  if (moduleType == RSModuleType_Filetransfer) {
    item = kItemFileTransfer;
    return true;
  }
  if (moduleType == RSModuleType_Screen) {
    const SessionPtr session = GetSession();
    // Tests one bit: negotiated flags 12 (8 + 4) select AllowPartnerViewDesktop, flags 4 select
    // RemoteControl. Without a session it is RemoteControl too.
    const bool viewDesktop = session && (session->GetNegotiatedFlags() & kFlagPartnerViewDesktop) != 0;
    item = viewDesktop ? kItemAllowPartnerViewDesktop : kItemRemoteControl;
    return true;
  }
  return GetSpecialAccessItem(moduleType, item);
}

// With no common modules yet it returns before blocking anything, so it has to run after
// discovery. Otherwise it judges all supported types, not just the common ones, so a forbidden
// type is blocked even if the partner did not name it.
void RSModuleManager_Base::ApplyAccessControls(const std::shared_ptr<IRSModuleFactory>& factory) {
  if (GetCommonModules().empty()) return;
  for (const auto& [type, description] : GetSupportedModules()) {
    const std::int32_t access = GetModuleAccess(type);
    // A module that needs the user's confirmation is withheld whatever the
    // partner negotiated: nothing on the device asks the user for it.
    if (access == RCAccessControl::AfterConfirmation || access == RCAccessControl::Denied) {
      std::lock_guard lock(m_mutex);
      m_blockedModules.insert(type);
      continue;
    }
    bool common = false;
    {
      // Locked for the lookup alone: TryCreateModule leads to functions that lock m_mutex again,
      // and std::mutex is not recursive.
      std::lock_guard lock(m_mutex);
      common = m_commonModules.count(type) != 0;
    }
    if (common) TryCreateModule(type, factory);
  }
}

RSModuleManager_Base::ModulePtr RSModuleManager_Base::GetModule(std::int32_t moduleType) const {
  std::lock_guard lock(m_mutex);
  const auto it = m_modules.find(moduleType);
  return it == m_modules.end() ? nullptr : it->second;
}

bool RSModuleManager_Base::IsModuleBlocked(std::int32_t moduleType) const {
  std::lock_guard lock(m_mutex);
  return m_blockedModules.count(moduleType) != 0;
}

// Duplicates are not filtered: a listener added twice is told twice, until
// RemoveModuleStateListener drops both entries.
void RSModuleManager_Base::AddModuleStateListener(const std::weak_ptr<IModuleStateListener>& listener) {
  std::lock_guard lock(m_listenerMutex);
  m_listeners.push_back(listener);
}

void RSModuleManager_Base::RemoveModuleStateListener(const std::shared_ptr<IModuleStateListener>& listener) {
  std::vector<std::weak_ptr<IModuleStateListener>> removed;
  {
    std::lock_guard lock(m_listenerMutex);
    // The stable partition keeps the remaining listeners in the order they were added, which is
    // the order of notification. A null `listener` matches no entry, so nothing is removed.
    auto keep = std::stable_partition(m_listeners.begin(), m_listeners.end(),
                                      [&listener](const std::weak_ptr<IModuleStateListener>& entry) {
                                        const std::shared_ptr<IModuleStateListener> live = entry.lock();
                                        return !live || live != listener;
                                      });
    removed.assign(keep, m_listeners.end());
    m_listeners.erase(keep, m_listeners.end());
  }
}

// Listeners hear the change before the gate does. The gate reads the run states afresh, so
// `runState` should already be in effect in the module when this is called.
void RSModuleManager_Base::NotifyModuleStateChanged(std::int32_t moduleType, std::uint32_t runState, void* data) {
  std::vector<std::weak_ptr<IModuleStateListener>> listeners;
  {
    std::lock_guard lock(m_listenerMutex);
    listeners = m_listeners;
  }
  bool expired = false;
  for (const std::weak_ptr<IModuleStateListener>& entry : listeners) {
    // The locked pointer keeps the listener alive for the length of the call, even if its owner
    // lets go meanwhile.
    if (const std::shared_ptr<IModuleStateListener> listener = entry.lock()) {
      listener->OnModuleStateChanged(moduleType, runState, data);
    } else {
      expired = true;
    }
  }
  if (!TransceiversOfModule(moduleType).empty()) TellTransceiverGate();
  if (!expired) return;
  std::lock_guard lock(m_listenerMutex);
  // Sweeps the current list rather than writing the copy back, which would lose listeners added or
  // removed during the calls.
  m_listeners.erase(std::remove_if(m_listeners.begin(), m_listeners.end(),
                                   [](const std::weak_ptr<IModuleStateListener>& entry) { return entry.expired(); }),
                    m_listeners.end());
}

// Walks a copy of the module map, so a module may change the map while it handles the command. The
// run state is read when a module's turn comes, and the first `offer` that returns true ends the
// walk.
template <typename Offer>
bool RSModuleManager_Base::Dispatch(std::uint32_t runStateMask, Offer offer) {
  for (const auto& [type, module] : GetModules()) {
    if ((module->GetRunState() & runStateMask) != 0 && offer(*module)) return true;
  }
  return false;
}

bool RSModuleManager_Base::DispatchCommandToModules(const CommandPtr& command, const SessionPtr& session,
                                                    std::uint32_t runStateMask) {
  return Dispatch(runStateMask, [&](RSModule& module) { return module.ProcessCommand(command, session); });
}

bool RSModuleManager_Base::DispatchStreamCommandToModules(const CommandPtr& command, const SessionPtr& session,
                                                          std::uint32_t runStateMask) {
  // A module takes only what came on the partner's stream of its type (a
  // chat line on the clipboard's stream is no chat line).
  const std::optional<std::uint32_t> streamType = session ? session->PartnerStreamTypeOf(*command) : 0u;
  // An empty optional means the stream is not one of the partner's, so the command is dropped. The
  // value 0, used when there is no session, means there is no type to check. With a session,
  // `command` is dereferenced above and must not be null; ProcessCommand filters that.
  if (!streamType) {
    oxhelper::LogFormatted(boost::wformat(L"RSModuleManager_Base::DispatchStreamCommandToModules: command %1% on stream "
                                          L"%2%, not a stream of the session's partner, dropped") %
                               static_cast<int>(command->GetCommandType()) % command->GetStreamId(),
                           300);
    return false;
  }
  return Dispatch(runStateMask, [&](RSModule& module) {
    // False here merely passes the command on to the next module.
    if (*streamType != 0 && !module.TakesStreamType(*streamType)) return false;
    return module.ProcessStreamCommand(command, session);
  });
}

RSModuleManager_Base::ModuleMap RSModuleManager_Base::GetModules() const {
  std::lock_guard lock(m_mutex);
  return m_modules;
}

RSModuleManager_Base::ModuleDescriptions RSModuleManager_Base::GetSupportedModules() const {
  std::lock_guard lock(m_mutex);
  return m_supportedModules;
}

RSModuleManager_Base::ModuleDescriptions RSModuleManager_Base::GetCommonModules() const {
  std::lock_guard lock(m_mutex);
  return m_commonModules;
}

std::set<std::int32_t> RSModuleManager_Base::GetBlockedModules() const {
  std::lock_guard lock(m_mutex);
  return m_blockedModules;
}

void RSModuleManager_Base::SetSupportedModule(std::int32_t moduleType, const ModuleDescription& description) {
  std::lock_guard lock(m_mutex);
  m_supportedModules[moduleType] = description;
}

bool RSModuleManager_Base::AddCommonModule(std::int32_t moduleType, const ModuleDescription& description) {
  std::lock_guard lock(m_mutex);
  return m_commonModules.emplace(moduleType, description).second;
}

bool RSModuleManager_Base::InsertModule(std::int32_t moduleType, const ModulePtr& module) {
  if (!module) return false;
  std::lock_guard lock(m_mutex);
  return m_modules.emplace(moduleType, module).second;
}

// Silent when the factory is null, logged in the other refusals. The manager must already be owned
// by a shared_ptr, since shared_from_this throws otherwise; the registry's make_shared provides
// that.
void RSModuleManager_Base::CreateCommonModule(const wchar_t* owner, std::int32_t moduleType,
                                              const std::shared_ptr<IRSModuleFactory>& factory) {
  const auto line = [&](const wchar_t* what, int level) {
    if (oxhelper::GetLogLevel() > level) return;
    oxhelper::LogFormatted(boost::wformat(L"%1%::TryCreateModule: Module %2% %3%") % owner % moduleType % what, level);
  };
  const ModuleDescriptions common = GetCommonModules();
  const auto description = common.find(moduleType);
  if (description == common.end()) {
    line(L"is no common module.", 300);
    return;
  }
  if (IsModuleBlocked(moduleType)) {
    line(L"is filtered.", 300);
    return;
  }
  // Saves building a module for nothing. It does not settle a race, because the mutex is released
  // again; InsertModule below does.
  if (GetModule(moduleType)) {
    line(L"already exists.", 200);
    return;
  }
  if (!factory) return;
  // Made outside the mutex: the new module may call back into the manager.
  const ModulePtr module =
      factory->CreateModule(moduleType, description->second.flagsA, description->second.flagsB, shared_from_this());
  if (module && !InsertModule(moduleType, module)) line(L"already exists.", 200);
}

// Example: for types {5, 0, 9} where just 5 has a module, 5 is stopped, 0 and 9 are skipped, the
// answer carries {5} and the result is true. An empty list is answered with {0} and gives false.
bool RSModuleManager_Base::StopModulesAndAnswer(const std::vector<std::int32_t>& types, const SessionPtr& session,
                                                const wchar_t* handler, bool typeInUnknownLine) {
  const bool logs = oxhelper::GetLogLevel() <= 300;
  std::vector<std::int32_t> stopped;
  for (std::int32_t type : types) {
    if (type == 0) {
      if (logs && typeInUnknownLine) {
        oxhelper::LogFormatted(boost::wformat(L"%1%: unknown module type received %2%") % handler % type, 300);
      } else if (logs) {
        oxhelper::LogFormatted(boost::wformat(L"%1%: unknown module type received") % handler, 300);
      }
      continue;
    }
    const ModulePtr module = GetModule(type);
    if (!module) {
      if (logs) oxhelper::LogFormatted(boost::wformat(L"%1%: module not found: %2%") % handler % type, 300);
      continue;
    }
    module->setRunState(RunState_Stopped, session);
    // Counts as found whatever state the module was in, so one that was already stopped is
    // reported as well.
    stopped.push_back(type);
  }
  const bool found = !stopped.empty();
  if (!found) {
    oxhelper::LogFormatted(boost::wformat(L"%1%: could not find matching modules") % handler, 200);
    stopped.push_back(0);
  }
  BCommand answer(oxhelper::RSCmdUnsubscribeModulesResponse, kManagerClassRemoteSupport,
                  std::shared_ptr<const BCommand>());
  answer.AddParamVectorOfInt(1, stopped);
  // Without a session the modules are still stopped; there is just nobody to answer.
  if (session) session->SendRSCommand(answer, oxhelper::StreamType_RemoteSupport);
  return found;
}

// False leaves the decision to the later steps of GetModuleAccess; it does not mean denied.
// `value` is untouched in that case.
bool RSModuleManager_Base::SendFileModuleAccess(std::int32_t moduleType, const RCAccessControl& profile, bool offered,
                                                std::int32_t item, std::int32_t& value) {
  if (moduleType != RSModuleType_SendFile || !offered) return false;
  value = profile.getAccess(item);
  return true;
}

// Unlike SendFileModuleAccess this ignores whether the module is offered, so the item can be named
// wherever one is asked for.
bool RSModuleManager_Base::SendFileAccessItem(std::int32_t moduleType, std::int32_t sendFileItem, std::int32_t& item) {
  if (moduleType != RSModuleType_SendFile) return false;
  item = sendFileItem;
  return true;
}

}  // namespace oxremotesupport
