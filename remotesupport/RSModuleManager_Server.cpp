/*
 * Answers the module commands that the other side of a remote-support session sends, and keeps one
 * manager per session ID in a process-wide registry. Data narrows step by step: the profile and
 * the edition give the supported modules, discovery picks the common ones, a subscription
 * initialises existing modules with the feature flags both sides have, and a confirmation starts
 * them. The supported list must therefore be loaded before discovery, and a module must exist
 * before it can be subscribed. The handlers answer on the remote-support stream, and commands they
 * don't handle themselves are passed to the modules that are in a fitting run state.
 */
#include "remotesupport/RSModuleManager_Server.h"

#include "core/commands/BCommand.h"
#include "core/commands/RSCommandHelper.h"
#include "core/commands/StreamType.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "remotesupport/CRemoteSupportSession.h"
#include "remotesupport/CStatefulSession.h"
#include "remotesupport/IRSModuleFactory.h"
#include "remotesupport/ModuleRunStateTypeHelper.h"
#include "remotesupport/RSModule.h"
#include "remotesupport/RSLogging.h"
#include "remotesupport/RSModuleList.h"
#include "remotesupport/RSModuleManagerRegistry.h"
#include "remotesupport/RSModuleTypeHelper.h"
#include "remotesupport/configuration/HttpServer.h"
#include "remotesupport/configuration/MobileConfigManager.h"

#include <boost/format.hpp>

#include <algorithm>
#include <utility>
#include <vector>

namespace oxremotesupport {
namespace {

using oxhelper::BCommand;

constexpr std::uint8_t kServerClassRemoteSupport = 12;
// Parameter numbers of the discovery and subscription commands and their answers. The answer to a
// confirmation numbers differently: it carries the run states as parameter 2, not 3.
constexpr std::uint8_t kServerParamTypes = 1;
constexpr std::uint8_t kServerParamFlags = 2;
constexpr std::uint8_t kServerParamRunStates = 3;
// Run-state masks of the offered commands.
constexpr std::uint32_t kServerMaskUpToStarted = RunState_Undefined | RunState_Initialized | RunState_Pending |
                                           RunState_Started;
// The one-element list that stands for every module.
constexpr std::int32_t kServerEveryModule = -1;
// Both special-access overrides at the end pass this same item. They have to agree, or the access
// would be judged by one item and reported under another.
constexpr std::int32_t kServerSendFileAccessItem = oxclientbase::RCAccessControl::ShareFilesWithMe;

// Gives an answer of the given type the remote-support class, 12; the caller adds the parameters
// and sends it.
BCommand ServerAnswer(std::uint8_t type) {
  return BCommand(type, kServerClassRemoteSupport, std::shared_ptr<const BCommand>());
}

// The registry of the device's managers: one per session ID.
RSModuleManagerRegistry<RSModuleManager_Server>& TheServerRegistry() {
  // A function-local static is built on first use, and C++ makes that safe when several threads
  // arrive at once.
  static RSModuleManagerRegistry<RSModuleManager_Server> registry;
  return registry;
}

}  // namespace

RSModuleManager_Server::RSModuleManager_Server(std::int32_t sessionId) : RSModuleManager_Base(sessionId) {}

RSModuleManager_Server::~RSModuleManager_Server() = default;

// ---- registry -------------------------------------------------------------------------------

std::shared_ptr<RSModuleManager_Server> RSModuleManager_Server::GetInstanceForSession(std::int32_t sessionId) {
  return TheServerRegistry().Get(sessionId);
}

std::shared_ptr<RSModuleManager_Server> RSModuleManager_Server::FindInstanceForSession(std::int32_t sessionId) {
  return TheServerRegistry().Find(sessionId);
}

void RSModuleManager_Server::RemoveInstanceForSession(std::int32_t sessionId) {
  // Stopping the modules calls out (their hooks, the listeners): not under the registry's mutex.
  bool last = false;
  const std::shared_ptr<RSModuleManager_Server> removed = TheServerRegistry().Take(sessionId, &last);
  // An unknown ID ends here, so the services shared by the sessions stay untouched as well.
  if (!removed) return;
  // The modules are stopped before the shared services below go. The local pointer keeps the
  // manager alive until this function returns, although the registry no longer holds it.
  removed->Reset();
  // The install web server and the profile store serve every session: they
  // go (with the profiles queued) when the last session's manager does.
  // Before, the profiles this session queued and the browser did not fetch
  // go with it: they are not served in another session, nor charged to it.
  if (last) {
    HttpServer::destroyInstance();
    MobileConfigManager::destoryInstance();
  } else {
    MobileConfigManager::SessionEnded(sessionId);
  }
}

// ---- supported modules ----------------------------------------------------------------------

bool RSModuleManager_Server::LoadSupportedModules(std::int32_t profileCode) {
  // Registers a module only if the edition has it. The number is a set of flag bits that FromFlags
  // splits into the two flag words: 1 offers the lowest bit alone, 3 the two lowest.
  const auto add = [this](std::int32_t type, std::uint64_t flags, bool offered) {
    if (offered) SetSupportedModule(type, ModuleDescription::FromFlags(flags));
  };
  // The module set of the app profile, kept in one place because the legacy partner profile takes
  // all of it and adds the file-sending module.
  const auto addApp = [&add] {
    add(RSModuleType_Chat, 1, oxhelper::EditionHasChatModule());
    add(RSModuleType_Clipboard, 3, oxhelper::EditionHasClipboardModule());
    add(RSModuleType_MailConfiguration, 3, oxhelper::EditionHasEmailConfigurationModule());
    add(RSModuleType_ExchangeConfiguration, 3, oxhelper::EditionHasExchangeConfigurationModule());
    add(RSModuleType_Filetransfer, 1, oxhelper::EditionHasFileTransferModule());
    add(RSModuleType_MobileConfiguration, 1, oxhelper::EditionHasMobileConfigurationModule());
    add(RSModuleType_Monitoring, 3, oxhelper::EditionHasMonitorModule());
    add(RSModuleType_Nudge, 1, oxhelper::EditionHasNudgeModule());
    add(RSModuleType_Processes, 3, oxhelper::EditionHasProcessModule());
    add(RSModuleType_Screenshot, 1, oxhelper::EditionHasScreenshotModule());
    add(RSModuleType_SystemLog, 3, oxhelper::EditionHasModuleType11());
    add(RSModuleType_WifiConfiguration, 3, oxhelper::EditionHasWifiConfigurationModule());
  };
  switch (profileCode) {
    case kProfileApp:
      addApp();
      break;
    case kProfileSdk:
    case kProfileSdk8:
      add(RSModuleType_Screen, 3, oxhelper::EditionHasModuleType1());
      add(RSModuleType_Clipboard, 3, oxhelper::EditionHasClipboardModule());
      break;
    case kProfileSendFile3:
    case kProfileSendFile4:
    case kProfileSendFile5:
      add(RSModuleType_SendFile, 1, oxhelper::EditionHasModuleType16());
      break;
    case kProfileLegacyPartner:
      addApp();
      add(RSModuleType_SendFile, 1, oxhelper::EditionHasModuleType16());
      break;
    // An unknown profile adds nothing and isn't an error in itself.
    default:
      break;
  }
  // Judges the whole supported list, not just what this call added. The result is false when the
  // edition has none of the profile's modules and nothing was registered before.
  return !GetSupportedModules().empty();
}

// ---- dispatch -------------------------------------------------------------------------------

bool RSModuleManager_Server::ProcessRSCommand(const CommandPtr& command, const SessionPtr& session) {
  // The handlers below dereference the command without checking it again, so this test has to come
  // first.
  if (!command) return false;
  switch (command->GetCommandType()) {
    case oxhelper::RSCmdDiscoverModules:
      return Received_DiscoverModules(command, session);
    case oxhelper::RSCmdSubscribeModules:
      return Received_SubscribeModules(command, session);
    case oxhelper::RSCmdSubscribeModulesConfirmed:
      return Received_SubscribeModuleConfirm(command, session);
    case oxhelper::RSCmdUnsubscribeModules:
      return Received_UnsubscribeModules(command, session);
    // Provided-features commands may reach modules that aren't started yet. The other side holds
    // back its confirmation while such a request is outstanding, and modules start only on that
    // confirmation, so asking started modules alone would come too early.
    case oxhelper::RSCmdDiscoverProvidedFeatures:
      return Received_DiscoverProvidedFeatures(command, session);
    case oxhelper::RSCmdRequestProvidedFeatures:
      return DispatchCommandToModules(command, session, kServerMaskUpToStarted);
    // Any other command belongs to a module and reaches started ones only; a module that is merely
    // initialised doesn't get it.
    default:
      return DispatchCommandToModules(command, session, RunState_Started);
  }
}

bool RSModuleManager_Server::ProcessTVCommand(const CommandPtr& command, const SessionPtr& session) {
  return DispatchStreamCommandToModules(command, session, RunState_Started);
}

// ---- discovery ------------------------------------------------------------------------------

bool RSModuleManager_Server::Received_DiscoverModules(const CommandPtr& command, const SessionPtr& session) {
  // A list that is too long or can't be read ends the handler with false and without an answer. A
  // readable list that matches nothing is answered, with a placeholder entry.
  const RSModuleList::Result<std::int32_t> types = RSModuleList::ReadInt32(*command, kServerParamTypes);
  if (RSModuleList::RefuseTooLong(types, L"RSModuleManager_Server::Received_DiscoverModules")) return false;
  if (!types.IsRead()) {
    oxhelper::LogText(L"RSModuleManager_Server::Received_DiscoverModules: wrong content", 300);
    return false;
  }
  // The value for every module counts only when it stands alone. In a longer list, such as -1 and
  // another type, it is looked up like an ordinary module type.
  if (types.values.size() == 1 && types.values.front() == kServerEveryModule) {
    for (const auto& [type, description] : GetSupportedModules()) AddCommonModule(type, description);
  } else if (types.values.empty()) {
    oxhelper::LogText(L"RSModuleManager_Server::Received_DiscoverModules: empty modules vector", 300);
    return false;
  } else {
    for (std::int32_t type : types.values) TryAddCommonModule(type);
  }

  std::vector<std::int32_t> answerTypes;
  std::vector<std::int64_t> answerFlags;
  // The answer is built from the whole common set, not from the requested types, and the set isn't
  // cleared here beforehand. The two lists run in parallel: entry i of the flags belongs to entry
  // i of the types.
  for (const auto& [type, description] : GetCommonModules()) {
    answerTypes.push_back(type);
    answerFlags.push_back(static_cast<std::int64_t>(description.ToFlags()));
  }
  if (answerTypes.empty()) {
    oxhelper::LogText(
        L"RSModuleManager_Server::Received_DiscoverModules: no common modules could be determined, returning empty "
        L"data!",
        300);
    // An empty list writes no parameter, so one entry of type 0 with flags 0 keeps the parameters
    // in the answer. Type 0 stands for no module, and the subscription handlers here skip it.
    answerTypes.push_back(0);
    answerFlags.push_back(0);
  }
  BCommand answer = ServerAnswer(oxhelper::RSCmdDiscoverModulesResponse);
  answer.AddParamVectorOfINT64(kServerParamFlags, answerFlags);
  answer.AddParamVectorOfInt(kServerParamTypes, answerTypes);
  if (session) session->SendRSCommand(answer, oxhelper::StreamType_RemoteSupport);
  return true;
}

// Adds the type to the common set if this side supports it, with this side's own flags. The name
// serves the log only: a type without a name is still looked up and merely appears as its number.
void RSModuleManager_Server::TryAddCommonModule(std::int32_t moduleType) {
  const auto& names = RSModuleTypeHelper::GetNames();
  const auto named = names.find(moduleType);
  std::wstring name;
  if (named != names.end()) {
    name = named->second;
  } else {
    LogLazily(300, [&] {
      return boost::wformat(L"RSModuleManager_Server::TryAddCommonModule: Unknown Module with RSModuleType %1%") %
             moduleType;
    });
    name = std::to_wstring(moduleType);
  }
  // The map is kept in a local so that the iterator from find and the end it is compared with
  // belong to the same map, and so that the description stays valid while it is added.
  const ModuleDescriptions supported = GetSupportedModules();
  const auto found = supported.find(moduleType);
  if (found != supported.end()) {
    AddCommonModule(moduleType, found->second);
    return;
  }
  LogLazily(200, [&] {
    return boost::wformat(L"RSModuleManager_Server::TryAddCommonModule: Module '%1%' is not supported locally!") % name;
  });
}

// ---- subscription ---------------------------------------------------------------------------

bool RSModuleManager_Server::Received_SubscribeModules(const CommandPtr& command, const SessionPtr& session) {
  // Initialises each requested module that exists here and shares at least one feature flag with
  // the request, then answers with the agreed flags and the run state reached. Modules that fail a
  // check are left out of the answer rather than failing the whole request.
  static constexpr const wchar_t* kHandler = L"RSModuleManager_Server::Received_SubscribeModules";
  RSModuleList::Result<std::int32_t> types = RSModuleList::ReadInt32(*command, kServerParamTypes);
  if (RSModuleList::RefuseTooLong(types, kHandler)) return false;
  RSModuleList::Result<std::int64_t> flags = RSModuleList::ReadInt64(*command, kServerParamFlags);
  if (RSModuleList::RefuseTooLong(flags, kHandler)) return false;
  // Types and flags are matched by position, so lists of different length can't be paired and the
  // request is dropped without an answer.
  if (!types.IsRead() || !flags.IsRead() || types.values.empty() || flags.values.empty() ||
      types.values.size() != flags.values.size()) {
    return false;
  }
  // The single entry for every module is replaced by the modules that exist in this manager, each
  // paired with the one flag value sent. With modules 2 and 5 and flags 3, the lists become 2, 5
  // and 3, 3.
  if (types.values.size() == 1 && types.values.front() == kServerEveryModule) {
    // Copied out first, because the flag list is cleared before it is filled again.
    const std::int64_t requested = flags.values.front();
    types.values.clear();
    flags.values.clear();
    for (const auto& entry : GetModules()) {
      types.values.push_back(entry.first);
      flags.values.push_back(requested);
    }
  }

  std::vector<std::int32_t> answerTypes;
  std::vector<std::int64_t> answerFlags;
  std::vector<std::int32_t> answerStates;
  for (std::size_t i = 0; i < types.values.size(); ++i) {
    const std::int32_t type = types.values[i];
    const auto requested = static_cast<std::uint64_t>(flags.values[i]);
    if (type == 0) {
      oxhelper::LogText(L"RSModuleManager_Server::Received_SubscribeModules: undefined module type received", 300);
      continue;
    }
    const ModulePtr module = GetModule(type);
    if (!module) {
      LogLazily(300, [&] {
        return boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Module not found: %1%") % type;
      });
      continue;
    }
    const std::uint64_t moduleFlags =
        ModuleDescription{module->GetSupportedFlagsA(), module->GetSupportedFlagsB()}.ToFlags();
    // Only features that both sides have are switched on. A module with flags 3 asked for 1 gets
    // 1; asked for 4 it has nothing in common and is skipped with its state unchanged.
    const std::uint64_t common = moduleFlags & requested;
    if (common == 0) {
      LogLazily(200, [&] {
        return boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Module Feature not supported: %1% %2%") %
               moduleFlags % requested;
      });
      continue;
    }
    const ModuleDescription active = ModuleDescription::FromFlags(common);
    // The agreed flags are in place before the module changes its run state.
    module->setFeatureFlags(active.flagsA, active.flagsB);
    const std::uint32_t previous = module->setRunState(RunState_Initialized, session);
    // Read back from the module, because the state it reached may differ from the one requested,
    // and the answer reports the reached one.
    const std::uint32_t now = module->GetRunState();
    const bool fromRestingState =
        previous == RunState_Undefined || previous == RunState_Stopped || previous == RunState_Error;
    // Reports a module that left a resting state, such as undefined to initialised. One that was
    // in error is reported even if it stays there, so the other side sees the error state. A
    // module that was already initialised or started is not listed.
    if (fromRestingState && (previous == RunState_Error || now != previous)) {
      answerTypes.push_back(type);
      answerFlags.push_back(static_cast<std::int64_t>(common));
      answerStates.push_back(static_cast<std::int32_t>(now));
    } else {
      LogLazily(300, [&] {
        return boost::wformat(L"RSModuleManager_Server::Received_SubscribeModules: Init Module failed: %1% - %2%") %
               type % previous;
      });
    }
  }
  // Taken before the placeholder is added, which would otherwise make the list look successful.
  // When nothing matched, the other side still gets an answer while the caller gets false.
  const bool handled = !answerTypes.empty();
  if (!handled) {
    oxhelper::LogText(L"RSModuleManager_Server::Received_SubscribeModules: Could not find matching modules", 200);
    answerTypes.push_back(0);
    answerFlags.push_back(0);
    answerStates.push_back(0);
  }
  BCommand answer = ServerAnswer(oxhelper::RSCmdSubscribeModulesResponse);
  answer.AddParamVectorOfInt(kServerParamTypes, answerTypes);
  answer.AddParamVectorOfINT64(kServerParamFlags, answerFlags);
  answer.AddParamVectorOfInt(kServerParamRunStates, answerStates);
  if (session) session->SendRSCommand(answer, oxhelper::StreamType_RemoteSupport);
  return handled;
}

// Starts the confirmed modules and answers with the run states they reached. The result tells
// whether at least one named module exists here, not whether it started.
bool RSModuleManager_Server::Received_SubscribeModuleConfirm(const CommandPtr& command, const SessionPtr& session) {
  const RSModuleList::Result<std::int32_t> types = RSModuleList::ReadInt32(*command, kServerParamTypes);
  if (RSModuleList::RefuseTooLong(types, L"RSModuleManager_Server::Received_SubscribeModuleConfirm")) return false;
  if (types.values.empty()) {
    oxhelper::LogText(
        L"RSModuleManager_Server::Received_SubscribeModuleConfirm: no modules where started on client side", 300);
  }
  // Two sessions are looked at: the one passed in must be running for modules to start, while the
  // manager's own must exist for any type to be considered.
  const bool running = session && session->GetState() == CStatefulSession::SessionState_Running;
  const bool hasSession = GetSession() != nullptr;
  bool found = false;
  std::vector<std::int32_t> answerTypes;
  std::vector<std::int32_t> answerStates;
  for (std::int32_t type : types.values) {
    if (type == 0 || !hasSession) {
      LogLazily(300, [&] {
        return boost::wformat(
                   L"RSModuleManager_Server::Received_SubscribeModuleConfirm: unknown module type received: %1%") %
               type;
      });
      continue;
    }
    const ModulePtr module = GetModule(type);
    if (!module) {
      LogLazily(300, [&] {
        return boost::wformat(L"RSModuleManager_Server::Received_SubscribeModuleConfirm: module not found: %1%") % type;
      });
      continue;
    }
    found = true;
    // The module counts as found, but it isn't started or listed in the answer as long as the
    // session isn't running.
    if (!running) continue;
    module->setRunState(RunState_Started, session);
    answerTypes.push_back(type);
    // The state is read after the change, so a module that didn't reach the started state is
    // reported with the state it really has.
    answerStates.push_back(static_cast<std::int32_t>(module->GetRunState()));
  }
  // Sent even when both lists are empty, as after a confirmation without types.
  BCommand answer = ServerAnswer(oxhelper::RSCmdSubscribeModulesConfirmedResponse);
  answer.AddParamVectorOfInt(1, answerTypes);
  answer.AddParamVectorOfInt(2, answerStates);
  if (session) session->SendRSCommand(answer, oxhelper::StreamType_RemoteSupport);
  return found;
}

bool RSModuleManager_Server::Received_UnsubscribeModules(const CommandPtr& command, const SessionPtr& session) {
  const RSModuleList::Result<std::int32_t> types = RSModuleList::ReadInt32(*command, kServerParamTypes);
  if (RSModuleList::RefuseTooLong(types, L"RSModuleManager_Server::Received_UnsubscribeModules")) return false;
  if (types.values.empty()) {
    oxhelper::LogText(L"RSModuleManager_Server::Received_UnsubscribeModules: remote module id list is empty!", 200);
  }
  // An empty list is only logged above and is still passed on, so the base class decides what to
  // stop and answer.
  return StopModulesAndAnswer(types.values, session, L"RSModuleManager_Server::Received_UnsubscribeModule", false);
}

// Lets the modules answer first and steps in only if none handled the request. The other side
// doesn't confirm its subscriptions while this request is outstanding, so a request left
// unanswered would hold them back.
bool RSModuleManager_Server::Received_DiscoverProvidedFeatures(const CommandPtr& command, const SessionPtr& session) {
  if (DispatchCommandToModules(command, session, kServerMaskUpToStarted)) return true;
  BCommand answer = ServerAnswer(oxhelper::RSCmdDiscoverProvidedFeaturesResponse);
  // Repeats the module type from the request, so the other side can tell which module the empty
  // list belongs to.
  answer.AddParamInt(1, command->GetParamInt(1).second);
  // The module provides nothing: an empty list, which writes no parameter.
  answer.AddParamVectorOfInt(2, {});
  if (session) session->SendRSCommand(answer, oxhelper::StreamType_RemoteSupport);
  return true;
}

// ---- module access and creation -------------------------------------------------------------

bool RSModuleManager_Server::GetSpecialModuleAccess(std::int32_t moduleType, const oxclientbase::RCAccessControl& profile,
                                                    std::int32_t& value) {
  // The file-sending module is judged by whether the edition has it and by the profile's item for
  // sharing files with this side; the base class combines the two.
  return SendFileModuleAccess(moduleType, profile, oxhelper::EditionHasModuleType16(), kServerSendFileAccessItem, value);
}

bool RSModuleManager_Server::GetSpecialAccessItem(std::int32_t moduleType, std::int32_t& item) {
  return SendFileAccessItem(moduleType, kServerSendFileAccessItem, item);
}

void RSModuleManager_Server::TryCreateModule(std::int32_t moduleType, const std::shared_ptr<IRSModuleFactory>& factory) {
  CreateCommonModule(L"RSModuleManager_Server", moduleType, factory);
}

}  // namespace oxremotesupport
