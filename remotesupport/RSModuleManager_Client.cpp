/*
 * Negotiates with the partner which modules run in a session. LoadSupportedModules fills the local
 * table; the discovery answer is intersected with it to give the common modules. SubscribeModules
 * then requests types at once or parks them until the partner confirms their access item. The
 * subscription answer sets feature flags and run states and queues the types, and
 * TrySendSubscribeModulesConfirmed sends the queue once no provided-features request is pending.
 * The partner's last answer moves the Pending modules on. Modules must have been created before
 * the subscription answer arrives, as types without one are skipped.
 */
#include "remotesupport/RSModuleManager_Client.h"

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/commands/StreamType.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSLogging.h"
#include "remotesupport/RSModuleList.h"
#include "remotesupport/RSModuleManagerRegistry.h"
#include "remotesupport/RSModuleTypeHelper.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>

namespace oxremotesupport {
namespace {

using oxhelper::BCommand;

constexpr std::uint8_t kClientClassRemoteSupport = 12;
constexpr std::uint8_t kClientParamTypes = 1;
constexpr std::uint8_t kClientParamFlags = 2;
// Parameter IDs have meaning within one command only: 3 is the run states in a subscription answer
// but the remote types in a discovery answer.
constexpr std::uint8_t kClientParamRunStates = 3;
constexpr std::uint8_t kClientParamRemoteTypes = 3;
constexpr std::uint8_t kClientParamRemoteValues = 4;
constexpr std::uint8_t kClientParamConfirmationItem = 1;
// ID 2 carries the answer in the partner's response and the timeout in our request.
constexpr std::uint8_t kClientParamConfirmationAnswer = 2;
constexpr std::uint8_t kClientParamConfirmationTimeout = 2;
constexpr std::uint8_t kClientParamPositionValues = 3;
// A module with provided features.
constexpr std::uint64_t kClientFlagProvidedFeatures = 0x2;
// The same bit of the negotiated flags as kFlagPartnerViewDesktop in the base class. When it is
// set, subscriptions are judged and the Screen module follows AllowPartnerViewDesktop.
constexpr std::uint64_t kClientFlagConfirmation = 0x8;
// Leaves out Stopped and Error: modules in those states are not offered the discovery answer.
constexpr std::uint32_t kClientMaskUpToStarted = RunState_Undefined | RunState_Initialized | RunState_Pending |
                                           RunState_Started;
constexpr std::uint32_t kClientMaskPendingOrStarted = RunState_Pending | RunState_Started;
constexpr std::int32_t kClientSendFileAccessItem = oxclientbase::RCAccessControl::ShareMyFiles;

BCommand ClientRequest(std::uint8_t type) { return BCommand(type, kClientClassRemoteSupport, std::shared_ptr<const BCommand>()); }

// The states a subscription can lift a module out of. Received_SubscribeModulesResponse counts a
// module as newly subscribed just when it leaves one of them.
bool ClientIsResting(std::uint32_t state) {
  return state == RunState_Undefined || state == RunState_Stopped || state == RunState_Error;
}

// A function-local static is built on first use, and the language makes that safe across threads,
// so no start-up order has to be kept.
RSModuleManagerRegistry<RSModuleManager_Client>& TheClientRegistry() {
  static RSModuleManagerRegistry<RSModuleManager_Client> registry;
  return registry;
}

}  // namespace

RSModuleManager_Client::RSModuleManager_Client(std::int32_t sessionId) : RSModuleManager_Base(sessionId) {}

RSModuleManager_Client::~RSModuleManager_Client() = default;

// ---- registry -------------------------------------------------------------------------------

std::shared_ptr<RSModuleManager_Client> RSModuleManager_Client::GetInstanceForSession(std::int32_t sessionId) {
  return TheClientRegistry().Get(sessionId);
}

std::shared_ptr<RSModuleManager_Client> RSModuleManager_Client::FindInstanceForSession(std::int32_t sessionId) {
  // Makes no manager for an unknown ID, unlike GetInstanceForSession, so a late lookup cannot
  // revive a session that was removed.
  return TheClientRegistry().Find(sessionId);
}

// The manager is unlinked before it is reset, so a lookup during the stop no longer finds it.
// Holders of a shared_ptr keep a valid but emptied manager.
void RSModuleManager_Client::RemoveInstanceForSession(std::int32_t sessionId) {
  // Stopping the modules calls out (their hooks, the listeners): not under the registry's mutex.
  if (const std::shared_ptr<RSModuleManager_Client> removed = TheClientRegistry().Take(sessionId)) removed->Reset();
}

// ---- supported modules ----------------------------------------------------------------------

bool RSModuleManager_Client::LoadSupportedModules(std::int32_t profileCode) {
  m_profileCode.store(profileCode);
  // Puts or replaces an entry and takes none away, so a second load with another profile code adds
  // to what the first one left.
  const auto add = [this](std::int32_t type, std::uint64_t flags, bool offered) {
    if (offered) SetSupportedModule(type, ModuleDescription::FromFlags(flags));
  };
  const auto addSeven = [&add] {
    // Flags 3 contain the provided-features bit 0x2, so CompareRemoteModule may ask the partner
    // for the features; types added with 1 are not asked about.
    add(RSModuleType_Clipboard, 3, oxhelper::EditionHasClipboardModule());
    add(RSModuleType_MailConfiguration, 3, oxhelper::EditionHasEmailConfigurationModule());
    add(RSModuleType_ExchangeConfiguration, 3, oxhelper::EditionHasExchangeConfigurationModule());
    add(RSModuleType_Filetransfer, 1, oxhelper::EditionHasFileTransferModule());
    add(RSModuleType_MobileConfiguration, 1, oxhelper::EditionHasMobileConfigurationModule());
    add(RSModuleType_Monitoring, 3, oxhelper::EditionHasMonitorModule());
    add(RSModuleType_Processes, 3, oxhelper::EditionHasProcessModule());
    add(RSModuleType_PushURL, 1, oxhelper::EditionHasPushURLModule());
    add(RSModuleType_Screen, 3, oxhelper::EditionHasModuleType1());
    add(RSModuleType_SystemLog, 3, oxhelper::EditionHasModuleType11());
    add(RSModuleType_WifiConfiguration, 3, oxhelper::EditionHasWifiConfigurationModule());
    add(RSModuleType_Apps, 3, oxhelper::EditionHasAppsModule());
  };
  const auto addOne = [&] {
    add(RSModuleType_Chat, 1, oxhelper::EditionHasChatModule());
    add(RSModuleType_Nudge, 1, oxhelper::EditionHasNudgeModule());
    add(RSModuleType_Screenshot, 1, oxhelper::EditionHasScreenshotModule());
    addSeven();
  };
  const auto addSendFile = [&add] { add(RSModuleType_SendFile, 1, oxhelper::EditionHasClientModuleType16()); };
  // Code 7 offers the twelve types of addSeven, code 1 adds chat, nudge and screenshot, and code 6
  // adds send-file on top. Codes 2 and 8 offer screen and clipboard, and any other code send-file
  // alone. The edition can still remove each of them.
  switch (profileCode) {
    case 7:
      addSeven();
      break;
    case 1:
      addOne();
      break;
    case 2:
    case 8:
      add(RSModuleType_Screen, 3, oxhelper::EditionHasModuleType1());
      add(RSModuleType_Clipboard, 3, oxhelper::EditionHasClipboardModule());
      break;
    case 6:
      addOne();
      addSendFile();
      break;
    default:
      addSendFile();
      break;
  }
  return !GetSupportedModules().empty();
}

// ---- dispatch -------------------------------------------------------------------------------

bool RSModuleManager_Client::ProcessRSCommand(const CommandPtr& command, const SessionPtr& session) {
  if (!command) return false;
  switch (command->GetCommandType()) {
    case oxhelper::RSCmdDiscoverModulesResponse:
      return Received_DiscoverModulesResponse(command, session);
    case oxhelper::RSCmdSubscribeModulesResponse:
      return Received_SubscribeModulesResponse(command, session);
    case oxhelper::RSCmdUnsubscribeModulesResponse:
      return Received_UnsubscribeModulesResponse(command, session);
    case oxhelper::RSCmdDiscoverProvidedFeaturesResponse:
      // These features are asked for as soon as a type becomes common, before it is subscribed, so
      // modules in the early states must receive the answer too.
      return DispatchCommandToModules(command, session, kClientMaskUpToStarted);
    case oxhelper::RSCmdRequestProvidedFeaturesResponse: {
      const bool handled = DispatchCommandToModules(command, session, RunState_Initialized);
      // This answer may be what a queued subscription was waiting for. The modules get it first,
      // so that they have handled their features before they are moved to Pending; the result
      // reported is still that of the dispatch.
      TrySendSubscribeModulesConfirmed(session);
      return handled;
    }
    case oxhelper::RSCmdSubscribeModulesConfirmedResponse:
      return Received_SubscribeModulesConfirmedResponse(command, session);
    case oxhelper::RSCmdAskConfirmationResponse:
      return Received_AskConfirmationResponse(command);
    default:
      return DispatchCommandToModules(command, session, kClientMaskPendingOrStarted);
  }
}

bool RSModuleManager_Client::ProcessTVCommand(const CommandPtr& command, const SessionPtr& session) {
  return DispatchStreamCommandToModules(command, session, kClientMaskPendingOrStarted);
}

// ---- discovery ------------------------------------------------------------------------------

bool RSModuleManager_Client::Received_DiscoverModulesResponse(const CommandPtr& command, const SessionPtr& session) {
  static constexpr const wchar_t* kHandler = L"RSModuleManager_Client::Received_DiscoverModulesResponse";
  const auto types = RSModuleList::ReadInt32(*command, kClientParamTypes);
  const auto flags = RSModuleList::ReadInt64(*command, kClientParamFlags);
  const auto remoteTypes = RSModuleList::ReadInt32(*command, kClientParamRemoteTypes);
  const auto remoteValues = RSModuleList::ReadInt32(*command, kClientParamRemoteValues);
  // All four lists are checked before any is used, so one oversized list rejects the whole command
  // and leaves the tables unchanged. True means the command was consumed, not that it was
  // accepted.
  if (RSModuleList::RefuseTooLong(types, kHandler) || RSModuleList::RefuseTooLong(flags, kHandler) ||
      RSModuleList::RefuseTooLong(remoteTypes, kHandler) || RSModuleList::RefuseTooLong(remoteValues, kHandler)) {
    return true;
  }
  if (types.IsRead() && flags.IsRead()) {
    // Lists of unequal length are used as far as they pair up: three types with two flag values
    // give two comparisons.
    const std::size_t both = std::min(types.values.size(), flags.values.size());
    for (std::size_t i = 0; i < both; ++i) {
      CompareRemoteModule(types.values[i], static_cast<std::uint64_t>(flags.values[i]), session);
    }
  } else {
    oxhelper::LogText(L"Received_DiscoverModulesResponse: wrong content", 300);
  }
  // Copied after the comparisons, so types that have just become common are included, and before
  // m_remoteMutex is taken, so the two mutexes are not nested.
  const ModuleDescriptions common = GetCommonModules();
  const ModuleDescriptions supported = GetSupportedModules();
  std::lock_guard lock(m_remoteMutex);
  // The old table is replaced only by a complete pair of lists; otherwise the earlier entries
  // stay. If a type appears twice, its last value wins.
  if (remoteTypes.IsRead() && remoteValues.IsRead() && remoteTypes.values.size() == remoteValues.values.size()) {
    m_remoteModules.clear();
    for (std::size_t i = 0; i < remoteTypes.values.size(); ++i) {
      m_remoteModules[remoteTypes.values[i]] = remoteValues.values[i];
    }
  }
  for (const auto& entry : supported) {
    // Supported types that did not become common are listed with 0. emplace leaves a value the
    // partner sent for them as it is.
    if (common.count(entry.first) == 0) m_remoteModules.emplace(entry.first, 0);
  }
  return true;
}

void RSModuleManager_Client::CompareRemoteModule(std::int32_t moduleType, std::uint64_t remoteFlags,
                                                 const SessionPtr& session) {
  const ModuleDescriptions supported = GetSupportedModules();
  const auto local = supported.find(moduleType);
  if (local == supported.end()) {
    LogLazily(100, [&] {
      return boost::wformat(L"RSModuleManager_Client::CompareRemoteModule: Unknown module %1% from partner.") %
             moduleType;
    });
    return;
  }
  // Example: local 3 and remote 1 give 1, so the type is common but its features are not asked
  // for. Local 1 and remote 2 give 0, and the type is left out.
  const std::uint64_t common = local->second.ToFlags() & remoteFlags;
  if (common == 0) {
    LogLazily(200, [&] {
      return boost::wformat(L"RSModuleManager_Client::CompareRemoteModule: No matching feature flags for module %1%") %
             moduleType;
    });
    return;
  }
  // Stores the full local flags, not the intersection; the subscription answer narrows them later.
  // A repeated discovery keeps the existing entry.
  AddCommonModule(moduleType, local->second);
  if ((common & kClientFlagProvidedFeatures) != 0) Send_DiscoverProvidedFeatures(moduleType, session);
}

void RSModuleManager_Client::Send_DiscoverProvidedFeatures(std::int32_t moduleType, const SessionPtr& session) {
  const ModuleDescriptions common = GetCommonModules();
  const auto found = common.find(moduleType);
  if (found == common.end()) {
    LogLazily(300, [&] {
      return boost::wformat(L"RSModuleManager_Client::Send_DiscoverProvidedFeatures: Module %1% is no common module.") %
             moduleType;
    });
    return;
  }
  // Tests the stored local flags. CompareRemoteModule has already tested the partner's side, which
  // another caller would have to do itself.
  if ((found->second.ToFlags() & kClientFlagProvidedFeatures) == 0) {
    LogLazily(300, [&] {
      return boost::wformat(
                 L"RSModuleManager_Client::Send_DiscoverProvidedFeatures: Module %1% has no provided features flag.") %
             moduleType;
    });
    return;
  }
  BCommand request = ClientRequest(oxhelper::RSCmdDiscoverProvidedFeatures);
  request.AddParamInt(1, moduleType);
  if (session) session->SendRSCommandTracked(request, oxhelper::StreamType_RemoteSupport);
}

std::map<std::int32_t, std::int32_t> RSModuleManager_Client::GetRemoteModules() const {
  std::lock_guard lock(m_remoteMutex);
  return m_remoteModules;
}

// ---- subscription ---------------------------------------------------------------------------

void RSModuleManager_Client::SubscribeModules(const ModuleFlags& modules, const ConfirmationCallback& callback) {
  // The empty set means that nothing has been confirmed yet, so each type is subject to judgement.
  SendSubscription(modules, callback, {});
}

// Splits the request: allowed types go out now, denied ones are dropped silently, and those
// needing confirmation wait. With screen allowed and file transfer needing confirmation, the
// request carries screen alone and file transfer follows after a positive answer.
void RSModuleManager_Client::SendSubscription(const ModuleFlags& modules, const ConfirmationCallback& callback,
                                              const std::set<std::int32_t>& confirmed) {
  const SessionPtr session = GetSession();
  if (!session) return;
  // Without the negotiated flag no type is judged here, and all of them go into the request.
  const bool judged = (session->GetNegotiatedFlags() & kClientFlagConfirmation) != 0;
  std::vector<std::int32_t> types;
  std::vector<std::int64_t> flags;
  for (const auto& [type, moduleFlags] : modules) {
    // Confirmed types skip the judgement because the profile still reads "after confirmation";
    // judging them again would ask the same question again.
    if (judged && confirmed.count(type) == 0) {
      const std::int32_t access = GetModuleAccess(type);
      if (access == oxclientbase::RCAccessControl::Denied) continue;
      if (access == oxclientbase::RCAccessControl::AfterConfirmation) {
        // Stays -1 if no item governs the type, which matches the value
        // Received_AskConfirmationResponse uses for an answer without an item.
        std::int32_t item = -1;
        GetAccessItemForModule(type, item);
        {
          std::lock_guard lock(m_waitingMutex);
          // Recorded before the question is sent, so that even an immediate answer finds the type
          // waiting.
          m_waitingForConfirmation[item].insert(type);
        }
        AskForConfirmation(item, callback);
        continue;
      }
    }
    types.push_back(type);
    flags.push_back(static_cast<std::int64_t>(moduleFlags));
  }
  // An empty list is normal here: all types may have been denied or be waiting.
  if (types.empty()) return;
  BCommand request = ClientRequest(oxhelper::RSCmdSubscribeModules);
  request.AddParamVectorOfInt(kClientParamTypes, types);
  request.AddParamVectorOfINT64(kClientParamFlags, flags);
  session->SendRSCommandTracked(request, oxhelper::StreamType_RemoteSupport);
}

void RSModuleManager_Client::AskForConfirmation(std::int32_t item, const ConfirmationCallback& callback) {
  // Without a session nothing can be asked: nothing is kept either, or the
  // item's later questions would wait for an answer that never comes.
  const SessionPtr session = GetSession();
  if (!session) {
    LogLazily(300, [&] {
      return boost::wformat(L"RSModuleManager_Client::AskForConfirmation: no session to ask about item %1%") % item;
    });
    return;
  }
  {
    std::lock_guard lock(m_callbackMutex);
    // One question per item at a time. A second type under the same item waits for the same
    // answer, and the callback passed with it is not kept; the first one is called.
    if (!m_confirmationCallbacks.emplace(item, callback).second) return;
  }
  BCommand request = ClientRequest(oxhelper::RSCmdAskConfirmation);
  request.AddParamInt(kClientParamConfirmationItem, item);
  request.AddParamInt(kClientParamConfirmationTimeout, ConfirmationTimeoutSeconds());
  session->SendRSCommandTracked(request, oxhelper::StreamType_RemoteSupport);
}

std::int32_t RSModuleManager_Client::ConfirmationTimeoutSeconds() const {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  // Used only when there is no settings object; a stored value is passed on unchanged.
  if (!settings) return kDefaultConfirmationTimeoutSeconds;
  return settings->GetInt(oxclientbase::ClientSettingsKeys::MsgBoxDefaultTimeout);
}

bool RSModuleManager_Client::Received_AskConfirmationResponse(const CommandPtr& command) {
  const auto [itemFound, itemValue] = command->GetParamInt(kClientParamConfirmationItem);
  const std::int32_t item = itemFound != 0 ? itemValue : -1;
  const auto [answerFound, answerValue] = command->GetParamBool(kClientParamConfirmationAnswer);
  // A missing answer counts as a refusal.
  const bool answer = answerFound != 0 && answerValue;
  bool stored = false;
  ConfirmationCallback callback;
  std::set<std::int32_t> taken;
  {
    // Both mutexes are taken together, which scoped_lock does without risk of deadlock, so the
    // callback and the waiting types of an item are removed in one step.
    std::scoped_lock lock(m_waitingMutex, m_callbackMutex);
    const auto found = m_confirmationCallbacks.find(item);
    if (found != m_confirmationCallbacks.end()) {
      // Kept apart from `callback`, because a question may have been stored with an empty callback
      // and its answer still has to be acted on.
      stored = true;
      callback = std::move(found->second);
      m_confirmationCallbacks.erase(found);
      const auto waiting = m_waitingForConfirmation.find(item);
      if (waiting != m_waitingForConfirmation.end()) {
        // After a refusal the waiting types are simply forgotten; a new SubscribeModules call asks
        // again.
        if (answer) taken = std::move(waiting->second);
        m_waitingForConfirmation.erase(waiting);
      }
    }
  }
  // An answer to a question that is not open, such as a repeated one, changes nothing.
  if (!stored) return true;
  // Called with no lock held and after the entry is erased, so the callback may subscribe again
  // and raise a new question for the same item.
  if (callback) callback(item, answer);
  ModuleFlags modules;
  const ModuleDescriptions common = GetCommonModules();
  for (std::int32_t type : taken) {
    const auto found = common.find(type);
    // The flags come from the common table, not from the original SubscribeModules call, whose
    // flags were not kept with the waiting type.
    if (found != common.end() && !IsModuleBlocked(type)) modules.emplace(type, found->second.ToFlags());
  }
  // Confirmed: sent without asking again (their item still reads "after confirmation").
  if (!modules.empty()) SendSubscription(modules, {}, taken);
  return true;
}

// Applies the partner's answer to each type that is unblocked, common and has a module. A type
// that fails a check is skipped without stopping the rest.
bool RSModuleManager_Client::Received_SubscribeModulesResponse(const CommandPtr& command, const SessionPtr& session) {
  static constexpr const wchar_t* kHandler = L"RSModuleManager_Client::Received_SubscribeModulesResponse";
  const auto types = RSModuleList::ReadInt32(*command, kClientParamTypes);
  const auto flags = RSModuleList::ReadInt64(*command, kClientParamFlags);
  const auto states = RSModuleList::ReadInt32(*command, kClientParamRunStates);
  if (RSModuleList::RefuseTooLong(types, kHandler) || RSModuleList::RefuseTooLong(flags, kHandler) ||
      RSModuleList::RefuseTooLong(states, kHandler)) {
    return true;
  }
  // The lists are parallel: index i ties a type to its flags and its run state, so unequal lengths
  // make the whole answer unusable.
  if (types.values.empty() || types.values.size() != flags.values.size() ||
      types.values.size() != states.values.size()) {
    return true;
  }
  const ModuleDescriptions common = GetCommonModules();
  std::vector<std::int32_t> subscribed;
  for (std::size_t i = 0; i < types.values.size(); ++i) {
    const std::int32_t type = types.values[i];
    const auto answered = static_cast<std::uint64_t>(flags.values[i]);
    if (IsModuleBlocked(type)) {
      oxhelper::LogText(
          L"RSModuleManager_Client::Received_SubscribeModulesResponse: Received filtered modules was subscribed", 300);
      continue;
    }
    const auto description = common.find(type);
    if (description == common.end()) {
      LogLazily(300, [&] {
        return boost::wformat(L"RSModuleManager_Client::Received_SubscribeModulesResponse: Module %1% is no common module") %
               type;
      });
      continue;
    }
    // Example: our flags 3 and an answer of 1 leave 1 active. An answer of 4 would leave 0, and
    // the type is skipped.
    const std::uint64_t active = description->second.ToFlags() & answered;
    if (active == 0) {
      LogLazily(200, [&] {
        return boost::wformat(
                   L"RSModuleManager_Client::Received_SubscribeModulesResponse: Module feature flags not supported: %1% "
                   L"%2%") %
               description->second.ToFlags() % answered;
      });
      continue;
    }
    const ModulePtr module = GetModule(type);
    if (!module) {
      LogLazily(300, [&] {
        return boost::wformat(L"RSModuleManager_Client::Received_SubscribeModulesResponse: Module not found: %1%") % type;
      });
      continue;
    }
    const ModuleDescription activeFlags = ModuleDescription::FromFlags(active);
    // Set before the run state, so that the module already has its active features when the state
    // change takes effect.
    module->setFeatureFlags(activeFlags.flagsA, activeFlags.flagsB);
    const std::uint32_t previous = module->setRunState(static_cast<std::uint32_t>(states.values[i]), session);
    // The module may not follow the requested state, so the state is read back. From Stopped to
    // Initialized counts as subscribed; a module that was already Started, or one that stayed
    // Stopped, does not.
    if (ClientIsResting(previous) && module->GetRunState() != previous) {
      subscribed.push_back(type);
    } else {
      LogLazily(200, [&] {
        return boost::wformat(
                   L"RSModuleManager_Client::Received_SubscribeModulesResponse: Modules %1% was not subscribed "
                   L"successfully") %
               type;
      });
    }
  }
  bool queued = false;
  {
    std::lock_guard lock(m_queueMutex);
    // The limit keeps repeated answers from growing the queue while a features request is
    // outstanding. When it is reached, the list is dropped but the run states set above remain.
    if (m_subscriptionQueue.size() < kMaxQueuedSubscriptions) {
      // An empty list is queued as well; it later produces a confirmation that carries type 0.
      m_subscriptionQueue.push_back(std::move(subscribed));
      m_subscriptionPending.store(true);
      queued = true;
    }
  }
  if (!queued) {
    LogLazily(300, [&] {
      return boost::wformat(
                 L"RSModuleManager_Client::Received_SubscribeModulesResponse: %1% subscriptions wait for their "
                 L"confirmation already, this one is dropped") %
             kMaxQueuedSubscriptions;
    });
  }
  // Tried even if this list was dropped, because the earlier ones may be ready to go.
  TrySendSubscribeModulesConfirmed(session);
  return true;
}

// False leaves the queue as it is for a later try; true means it was taken and one request was
// sent for each list.
bool RSModuleManager_Client::TrySendSubscribeModulesConfirmed(const SessionPtr& session) {
  if (!session) return false;
  const std::vector<std::uint8_t> pending = session->GetPendingRequests();
  // A module's features should be settled before its subscription is confirmed. ProcessRSCommand
  // calls again when the features answer arrives.
  if (std::find(pending.begin(), pending.end(), oxhelper::RSCmdRequestProvidedFeatures) != pending.end()) return false;
  std::vector<std::vector<std::int32_t>> queued;
  {
    std::lock_guard lock(m_queueMutex);
    if (!m_subscriptionPending.load()) return false;
    // Queue and flag change together under the mutex, so two threads cannot send the same list
    // twice. The sending happens after release.
    queued.swap(m_subscriptionQueue);
    m_subscriptionPending.store(false);
  }
  for (const std::vector<std::int32_t>& list : queued) {
    std::vector<std::int32_t> confirmation;
    for (std::int32_t type : list) {
      const ModulePtr module = GetModule(type);
      if (!module) {
        LogLazily(300, [&] {
          return boost::wformat(L"RSModuleManager_Client::TrySendSubscribeModulesConfirmed: Module %1% not found") % type;
        });
        continue;
      }
      // The state is read again afterwards, since a module may refuse the change. One that is
      // already Pending is confirmed as well, without a new change.
      if (module->GetRunState() == RunState_Initialized) module->setRunState(RunState_Pending, session);
      if (module->GetRunState() == RunState_Pending) {
        confirmation.push_back(type);
        continue;
      }
      LogLazily(200, [&] {
        return boost::wformat(L"RSModuleManager_Client::TrySendSubscribeModulesConfirmed: Module not initialized: %1% %2%") %
               type % ModuleRunStateTypeHelper::GetNameOrNumber(module->GetRunState());
      });
    }
    if (confirmation.empty()) {
      oxhelper::LogText(L"RSModuleManager_Client::TrySendSubscribeModulesConfirmed: Could not find matching modules",
                        200);
      // Type 0 stands for "none", so the partner still gets a reply for this subscription. The
      // same marker is used in the unsubscribe answer.
      confirmation.push_back(0);
    }
    BCommand request = ClientRequest(oxhelper::RSCmdSubscribeModulesConfirmed);
    request.AddParamVectorOfInt(kClientParamTypes, confirmation);
    session->SendRSCommandTracked(request, oxhelper::StreamType_RemoteSupport);
  }
  return true;
}

bool RSModuleManager_Client::Received_SubscribeModulesConfirmedResponse(const CommandPtr& command,
                                                                        const SessionPtr& session) {
  static constexpr const wchar_t* kHandler = L"RSModuleManager_Client::Received_SubscribeModulesConfirmedResponse";
  const auto types = RSModuleList::ReadInt32(*command, kClientParamTypes);
  // In this command parameter 2 holds run states, where the subscription answer has its feature
  // flags.
  const auto states = RSModuleList::ReadInt32(*command, 2);
  const auto values = RSModuleList::ReadInt32(*command, kClientParamPositionValues);
  if (RSModuleList::RefuseTooLong(types, kHandler) || RSModuleList::RefuseTooLong(states, kHandler) ||
      RSModuleList::RefuseTooLong(values, kHandler)) {
    return true;
  }
  // The third list is not part of this check: it may be shorter or absent, and is matched by index
  // below.
  if (types.values.empty() || types.values.size() != states.values.size()) {
    oxhelper::LogText(L"RSModuleManager_Client::Received_SubscribeModulesConfirmedResponse: Invalid data", 300);
    return true;
  }
  for (std::size_t i = 0; i < types.values.size(); ++i) {
    const std::int32_t type = types.values[i];
    if (type == 0) {
      LogLazily(300, [&] {
        return boost::wformat(
                   L"RSModuleManager_Client::Received_SubscribeModulesConfirmedResponse: unknown module type received "
                   L"%1%") %
               type;
      });
      continue;
    }
    const ModulePtr module = GetModule(type);
    // Just Pending modules accept the result, so a late or repeated answer cannot move one that
    // has since started or stopped.
    if (!module || module->GetRunState() != RunState_Pending) continue;
    std::int32_t value = 0;
    void* data = nullptr;
    if (i < values.values.size()) {
      value = values.values[i];
      // Points to a local variable and is valid during the setRunState call alone, so a receiver
      // must copy the number. With two types and one value, the second type gets null.
      data = &value;
    }
    module->setRunState(static_cast<std::uint32_t>(states.values[i]), session, data);
  }
  return true;
}

bool RSModuleManager_Client::Received_UnsubscribeModulesResponse(const CommandPtr& command, const SessionPtr& session) {
  static constexpr const wchar_t* kHandler = L"RSModuleManager_Client::Received_UnsubscribeModulesResponse";
  const auto types = RSModuleList::ReadInt32(*command, kClientParamTypes);
  if (RSModuleList::RefuseTooLong(types, kHandler)) return true;
  // A missing list is dropped without a reply, whereas an empty list that was read goes on and is
  // answered with type 0.
  if (types.outcome == RSModuleList::Outcome::Missing) {
    oxhelper::LogText(L"RSModuleManager_Client::Received_UnsubscribeModulesResponse: Invalid data", 200);
    return true;
  }
  // The result is not needed: the command counts as handled whether or not a module was found.
  StopModulesAndAnswer(types.values, session, kHandler, true);
  return true;
}

// ---- module access and creation -------------------------------------------------------------

bool RSModuleManager_Client::GetSpecialModuleAccess(std::int32_t moduleType, const oxclientbase::RCAccessControl& profile,
                                                    std::int32_t& value) {
  // While the edition offers the send-file module, the ShareMyFiles item decides; for other types
  // this returns false and the base class goes on judging.
  return SendFileModuleAccess(moduleType, profile, oxhelper::EditionHasClientModuleType16(), kClientSendFileAccessItem, value);
}

bool RSModuleManager_Client::GetSpecialAccessItem(std::int32_t moduleType, std::int32_t& item) {
  // SendSubscription needs this mapping to know which item to ask the partner about when send-file
  // requires confirmation.
  return SendFileAccessItem(moduleType, kClientSendFileAccessItem, item);
}

void RSModuleManager_Client::TryCreateModule(std::int32_t moduleType, const std::shared_ptr<IRSModuleFactory>& factory) {
  // The name passed in appears in the log lines alone; the checks and the creation are the base
  // class's.
  CreateCommonModule(L"RSModuleManager_Client", moduleType, factory);
}

}  // namespace oxremotesupport
