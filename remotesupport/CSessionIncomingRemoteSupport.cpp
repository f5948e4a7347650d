/*
 * Takes a remote-support session that a partner opens towards this device through its set-up, and
 * hands module commands to the module manager. The partner's request fixes version, flags and
 * module profile; its discovery brings the device information; once the modules are known and,
 * from the second version on, the partner's profile is stored, the set-up is reported complete,
 * and the partner's answer to that starts the running state. The set-up step records how far this
 * has come, and each command is checked against it before a handler sees it. The answer to the
 * request is held back while the partner has not subscribed this side's stream 14. Sessions are
 * made through the factory function, since the constructor leaves the wiring undone.
 */
#include "remotesupport/CSessionIncomingRemoteSupport.h"

#include "authentication/records/RCAccessControl.h"
#include "core/commands/RSCommandHelper.h"
#include "core/commands/StreamType.h"
#include "core/runtime/Edition.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/LocalizedTextFormat.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "core/settings/RCAccessControlSettings.h"
#include "network/session/CConnectParam.h"
#include "participants/ICommonParticipantManager.h"
#include "remotesupport/RSLogging.h"
#include "remotesupport/RSModuleManager_Server.h"
#include "remotesupport/screen/CDeviceInfo.h"

#include <boost/format.hpp>

#include <utility>

namespace oxremotesupport {
namespace {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;

constexpr std::uint8_t kIncomingClassRemoteSupport = 12;
// Parameters of the session request and its answer.
constexpr std::uint8_t kIncomingParamVersion = 1;
constexpr std::uint8_t kIncomingParamFlags = 2;
// The answer to a request carries two versions: parameter 1 is this device's own, parameter 3 the
// agreed one.
constexpr std::uint8_t kIncomingParamNegotiatedVersion = 3;
// Present in the answer only when the profile-code flag was negotiated.
constexpr std::uint8_t kIncomingParamProfileCode = 4;
// Parameters of the confirmation request and its answer.
constexpr std::uint8_t kIncomingParamItem = 1;
constexpr std::uint8_t kIncomingParamAnswer = 2;
// Added with the value 1 to a refusal; a yes goes out without it.
constexpr std::uint8_t kIncomingParamRefused = 3;
// The device information's document.
constexpr std::uint8_t kIncomingParamDocument = 1;
// State masks of the dispatch table.
constexpr std::uint32_t kIncomingSetup = CStatefulSession::SessionState_Setup;
// A mask lists the states in which a command may reach the module manager; in any other state the
// forwarding returns false and the dispatcher logs the command as not handled.
constexpr std::uint32_t kIncomingSetupToTeardown = CStatefulSession::SessionState_Setup |
                                                   CStatefulSession::SessionState_Running |
                                                   CStatefulSession::SessionState_Teardown;
constexpr std::uint32_t kIncomingSetupOrRunning =
    CStatefulSession::SessionState_Setup | CStatefulSession::SessionState_Running;
// The mask for commands without a case of their own. The set-up is left out, so a module's command
// that comes before the session runs is refused.
constexpr std::uint32_t kIncomingRunningOrTeardown =
    CStatefulSession::SessionState_Running | CStatefulSession::SessionState_Teardown;
// The access items of a profile.
constexpr std::int32_t kIncomingFirstItem = RCAccessControl::FileTransfer;
// Both ends belong to the range. An item outside it is answered with no, without a look into the
// profile.
constexpr std::int32_t kIncomingLastItem = RCAccessControl::PrintOnMyPrinters;

BCommand IncomingCommand(std::uint8_t type) {
  return BCommand(type, kIncomingClassRemoteSupport, std::shared_ptr<const BCommand>());
}

}  // namespace

// Hands over the members and nothing more. Work posted to the strand holds the session through a
// weak pointer, which is empty until a shared pointer owns the object, so the watchdog and the
// socket callback have to wait for the factory function.
CSessionIncomingRemoteSupport::CSessionIncomingRemoteSupport(std::shared_ptr<oxshared::CGeneralSocket> socket,
                                                             std::shared_ptr<oxshared::CConnectParam> connectParam,
                                                             std::shared_ptr<IRSModuleFactory> moduleFactory,
                                                             DeviceInfoMaker deviceInfo,
                                                             const RemoteSupportSessionCollaborators& collaborators)
    : CRemoteSupportSession(std::move(socket), std::move(connectParam), std::move(moduleFactory), collaborators),
      m_deviceInfo(std::move(deviceInfo)) {}

CSessionIncomingRemoteSupport::~CSessionIncomingRemoteSupport() = default;

// Returns a maker, not the text: the device information is gathered when SendDeviceInfo calls it,
// not when the session is created.
CSessionIncomingRemoteSupport::DeviceInfoMaker CSessionIncomingRemoteSupport::ThisDeviceInfo() {
  return [] { return CDeviceInfo::Create()->ToJson(); };
}

// The order of the steps matters. Registering the socket callback also reads what is queued
// already, so it comes last, when the module manager, the profile and the watchdog are in place.
std::shared_ptr<CSessionIncomingRemoteSupport> CSessionIncomingRemoteSupport::Create(
    std::shared_ptr<oxshared::CGeneralSocket> socket, std::shared_ptr<oxshared::CConnectParam> connectParam,
    std::shared_ptr<IRSModuleFactory> moduleFactory, DeviceInfoMaker deviceInfo,
    const RemoteSupportSessionCollaborators& collaborators) {
  // 1. The base with the socket, the connection parameters and the factory.
  std::shared_ptr<CSessionIncomingRemoteSupport> session(new CSessionIncomingRemoteSupport(
      std::move(socket), std::move(connectParam), std::move(moduleFactory), std::move(deviceInfo), collaborators));
  // 2. No answer waits yet; the manager of the session ID.
  const std::int32_t sessionId = session->GetSessionID();
  // The session keeps its own reference, so GetModuleManager still has an answer after
  // DestroySession has removed the instance of this session ID.
  session->m_moduleManager = RSModuleManager_Server::GetInstanceForSession(sessionId);
  // 3. The device side's profile, local and effective.
  RCAccessControl profile(RCAccessControl::DenyAccess);
  // Starting from DenyAccess, an item that the loading leaves untouched stays denied. Without the
  // call below the base would keep its FullAccess defaults for the local and the effective
  // profile.
  oxshared::RCAccessControlSettings::Load(profile, oxshared::RCAccessControlSettings::Server);
  session->SetLocalAccessControls(profile);
  // 4. Owned by a shared pointer from here on (above). 5. The set-up watchdog.
  session->StartSetupTimeoutTimer();
  // 6. The manager holds the session until the session's end takes it out.
  RSModuleManager_Server::GetInstanceForSession(sessionId)->SetSession(session);
  // 7. The socket's commands are read on the session's strand.
  session->RegisterSocketDataCallback();
  return session;
}

std::shared_ptr<RSModuleManager_Base> CSessionIncomingRemoteSupport::GetModuleManager() const {
  return m_moduleManager;
}

// ---- dispatch -------------------------------------------------------------------------------

bool CSessionIncomingRemoteSupport::ProcessRSCommand(const CommandPtr& command) {
  // Stops an empty command here; IsExpected and the handlers dereference the pointer without a
  // check of their own.
  if (!command) return false;
  // Before the base's bookkeeping, which takes an answered request out of the pending ones.
  if (!IsExpected(*command)) return false;
  // What the base takes, such as the teardown and the end, is finished here; the switch sees the
  // rest.
  if (CRemoteSupportSession::ProcessRSCommand(command)) return true;
  // Two kinds of handlers follow. Those returning a bool decide themselves whether the command
  // counts as handled; the void ones always count as handled, so a request they refuse does not
  // get the general line below as well.
  bool handled = false;
  switch (command->GetCommandType()) {
    case oxhelper::RSCmdRequestSession:
      Received_RequestSession(command);
      handled = true;
      break;
    case oxhelper::RSCmdDiscoverModules:
      handled = Received_DiscoverModules(command);
      break;
    case oxhelper::RSCmdSetupCompleteResponse:
      handled = Received_SetupCompleteResponse(command);
      break;
    case oxhelper::RSCmdSubscribeModules:
      handled = Received_SubscribeModule(command);
      break;
    case oxhelper::RSCmdSubscribeModulesConfirmed:
      handled = Received_SubscribeModuleConfirmed(command);
      break;
    case oxhelper::RSCmdUnsubscribeModules:
      handled = Received_UnsubscribeModule(command);
      break;
    case oxhelper::RSCmdDiscoverProvidedFeatures:
      // Unlike the default case, this one is open during the set-up, but no longer once the
      // teardown has begun.
      handled = ForwardToModuleManager(command, kIncomingSetupOrRunning);
      break;
    case oxhelper::RSCmdSendAccessControls:
      Received_SendAccessControls(command);
      handled = true;
      break;
    case oxhelper::RSCmdAskConfirmation:
      Received_AskForConfirmation(command);
      handled = true;
      break;
    default:
      handled = ForwardToModuleManager(command, kIncomingRunningOrTeardown);
      break;
  }
  if (!handled) {
    LogLazily(200, [&] {
      return boost::wformat(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: %1% for module %2% was not "
                            L"handled!") %
             static_cast<int>(command->GetCommandType()) % command->GetParamInt(1).second;
    });
  }
  return handled;
}

// Tells whether a command fits the set-up step and the pending requests. It changes neither; its
// one side effect is the count of dropped commands. Types not listed pass, and are judged later by
// their handler or by the state mask.
bool CSessionIncomingRemoteSupport::IsExpected(const BCommand& command) {
  const bool setup = GetState() == SessionState_Setup;
  switch (command.GetCommandType()) {
    case oxhelper::RSCmdRequestSession:
      // Outside the set-up its handler refuses it with its own line.
      if (setup && m_setupStep != SetupStep::AwaitingRequest) {
        // A request that failed for a missing parameter leaves the step at AwaitingRequest and so
        // does not end up here: the partner may ask again.
        DropUnexpected(command, L"the session was negotiated already");
        return false;
      }
      return true;
    case oxhelper::RSCmdDiscoverModules:
    case oxhelper::RSCmdSendAccessControls:
      // Until the request is negotiated the flags are 0, which the handlers would read as a
      // first-version partner that needs no profile exchange.
      if (m_setupStep == SetupStep::AwaitingRequest) {
        DropUnexpected(command, L"no session was negotiated");
        return false;
      }
      return true;
    case oxhelper::RSCmdSetupCompleteResponse:
      // Outside the set-up its handler refuses it with its own line.
      if (setup && !IsRequestPending(oxhelper::RSCmdSetupComplete)) {
        // Without this check a partner could put the session into the running state before the
        // discovery and the exchange of profiles are done.
        DropUnexpected(command, L"no set-up complete of this device waits for it");
        return false;
      }
      return true;
    case oxhelper::RSCmdSessionTeardownResponse:
      // The same rule as for the set-up: an answer counts while the command it answers is pending,
      // and not otherwise.
      if (!IsRequestPending(oxhelper::RSCmdSessionTeardown)) {
        DropUnexpected(command, L"no teardown of this device waits for it");
        return false;
      }
      return true;
    default:
      return true;
  }
}

void CSessionIncomingRemoteSupport::DropUnexpected(const BCommand& command, const wchar_t* why) {
  // Counted before the test, so the first drop is number 1. Drops 1, 2, 4 and 8 write a line; for
  // 6, 6 & 5 is 4, not zero, and nothing is written. After 13 drops the last line therefore says
  // 8, and DestroySession reports the full total.
  const std::uint64_t count = ++m_unexpectedCommands;
  // A line for the first and then at each power of two: a partner that
  // floods the session with such commands does not flood the log.
  if ((count & (count - 1)) != 0) return;
  LogLazily(300, [&] {
    return boost::wformat(L"CSessionIncomingRemoteSupport::ProcessRSCommand: Command: %1% not expected (%2%), "
                          L"dropped; %3% dropped in this session") %
           static_cast<int>(command.GetCommandType()) % why % count;
  });
}

// ---- set-up ---------------------------------------------------------------------------------

std::int32_t CSessionIncomingRemoteSupport::ChooseModuleProfileCode(std::uint64_t negotiatedFlags) {
  // Tested before any edition: a partner without this flag gets the legacy profile whatever the
  // edition. After that the first matching edition decides.
  if ((negotiatedFlags & kFlagProfileCode) == 0) return RSModuleManager_Server::kProfileLegacyPartner;
  if (oxhelper::IsEditionGlimmerkitIos()) return RSModuleManager_Server::kProfileSdk;
  if (oxhelper::IsEditionKindquayApp()) return RSModuleManager_Server::kProfileApp;
  if (oxhelper::IsEditionIn1_5_6_24() || oxhelper::IsEditionQuorrelIos()) {
    return RSModuleManager_Server::kProfileSendFile3;
  }
  if (oxhelper::IsEditionIn2_3()) return RSModuleManager_Server::kProfileSendFile4;
  if (oxhelper::IsEditionIn4_12_27()) return RSModuleManager_Server::kProfileSendFile5;
  // No edition matched. The caller takes this value as nothing to offer and starts the teardown.
  return RSModuleManager_Server::kProfileNone;
}

// Checks state and sender, agrees on version and flags, loads the modules for them and then sends
// or defers the answer. The step moves on after the modules are loaded, so each earlier return
// leaves it at AwaitingRequest.
void CSessionIncomingRemoteSupport::Received_RequestSession(const CommandPtr& command) {
  const std::uint32_t state = GetState();
  if (state != SessionState_Setup) {
    LogLazily(300, [&] {
      return boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: received unexpected command "
                            L"during session state '%1%'") %
             state;
    });
    return;
  }
  const std::shared_ptr<oxshared::CConnectParam> connectParam = GetConnectParam();
  // The session's partner is the one the router paired and the login
  // admitted: another participant of the meeting that asks first does not
  // become it.
  const oxhelper::ParticipantIdentifier source = command->GetSourceParticipant();
  // 0 means that no admitted client number is known, as with empty connection parameters; the
  // comparison is made when both sides have a number.
  const std::uint32_t admitted = connectParam ? connectParam->GetPartnerClientID() : 0;
  if (admitted != 0 && source.IsValid() && static_cast<std::uint32_t>(source.GetClientNumber()) != admitted) {
    LogLazily(300, [&] {
      return boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: request of %1%, not of the "
                            L"admitted partner %2%, dropped") %
             source.ToString() % admitted;
    });
    return;
  }
  SetPartnerState(SessionState_Setup);
  const std::uint64_t ownFlags = connectParam ? connectParam->GetRemoteSupportFlags() : 0;
  std::uint64_t partnerFlags = 0;
  // With the override bit set, the connection's own flags replace the partner's, and the request
  // need not carry the flags parameter at all.
  if ((ownFlags & oxshared::CConnectParam::kRemoteSupportFlagsOverride) != 0) {
    partnerFlags = ownFlags;
  } else {
    const auto [flagsFound, flags] = command->GetParamUInt64(kIncomingParamFlags);
    // A missing parameter ends the handling without an answer and before any negotiated value is
    // stored; the set-up watchdog goes on running.
    if (flagsFound == 0) return;
    partnerFlags = flags;
  }
  const auto [versionFound, versionValue] = command->GetParamInt(kIncomingParamVersion);
  if (versionFound == 0) return;
  const std::int32_t partnerVersion = versionValue;

  // The lower of the two versions, so neither side is asked for more than it speaks.
  const std::int32_t version = partnerVersion < kProtocolVersion ? partnerVersion : kProtocolVersion;
  std::uint64_t flags = partnerFlags;
  // Decided by the partner's own version: from 2 on the bit is set even if the partner left it
  // out, so flags 4 become 6. The mask then clears every bit outside kFlagsMask.
  if (partnerVersion >= 2) flags |= kFlagVersion2;
  flags &= kFlagsMask;
  SetNegotiatedProtocolVersion(version);
  SetNegotiatedFlags(flags);
  LogLazily(100, [&] {
    return boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: Partner protocol version: %1% "
                          L"flags: %2%") %
           partnerVersion % partnerFlags;
  });
  LogLazily(100, [&] {
    return boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: Negotiated protocol version: %1% "
                          L"flags: %2%") %
           version % flags;
  });

  BCommand answer = IncomingCommand(oxhelper::RSCmdRequestSessionResponse);
  answer.AddParamInt(kIncomingParamVersion, kProtocolVersion);
  answer.AddParamInt(kIncomingParamNegotiatedVersion, version);
  answer.AddParamUInt64(kIncomingParamFlags, flags);

  const std::int32_t code = ChooseModuleProfileCode(flags);
  // A missing module manager counts as nothing supported, so the branch below covers that case
  // too.
  const bool supported = m_moduleManager && m_moduleManager->LoadSupportedModules(code);
  if (code == RSModuleManager_Server::kProfileNone || !supported) {
    // Nothing to offer: the session ends now rather than when the set-up watchdog runs out.
    SendSessionTeardown(0);
    return;
  }
  // Negotiated once: a later request does not change the version or the
  // flags, and the participant that asked is the session's partner.
  m_setupStep = SetupStep::Negotiated;
  SetSessionPartner(command->GetSourceParticipant());
  // The same flag that ChooseModuleProfileCode tests: a partner given the legacy profile is not
  // sent a code.
  if ((flags & kFlagProfileCode) != 0) answer.AddParamInt(kIncomingParamProfileCode, code);
  // This handler and the report of the subscription both run on the strand, so the subscription
  // cannot slip in between this test and the deferral below.
  if (m_partnerSubscribedStream14) {
    SendRSCommand(answer, oxhelper::StreamType_RemoteSupport);
    return;
  }
  LogLazily(100, [&] {
    return boost::wformat(L"CSessionIncomingRemoteSupport::Received_RequestSession: deferring response: %1%") %
           answer.ToString();
  });
  m_cachedResponse = std::move(answer);
  // RemoteSupportStreamSubscribed looks at this flag, not at the cached command, to decide whether
  // an answer is still owed.
  m_responseDeferred = true;
}

bool CSessionIncomingRemoteSupport::Received_DiscoverModules(const CommandPtr& command) {
  oxhelper::LogText(L"CSessionIncomingRemoteSupport::Received_DiscoverModules", 70);
  // Read before the step can change below. A discovery that the manager does not take leaves the
  // step at Negotiated, so the next one counts as the first again.
  const bool first = m_setupStep == SetupStep::Negotiated;
  const bool handled = ForwardToModuleManager(command, kIncomingSetup);
  // A repeated discovery gets the module answer alone: the device information
  // and the set-up's completion go once per session.
  if (!first) return handled;
  // If a second-version partner's profile is still to come, no modules are made here;
  // ApplyRemoteAccessControls has the manager do it when the profile arrives.
  const bool version2 = (GetNegotiatedFlags() & kFlagVersion2) != 0;
  // A first-version partner sends no profile: the modules are made now. A
  // second-version partner whose profile came first gets them made now too
  // (applied before, with no common module known, it made none).
  if (m_moduleManager && (!version2 || (handled && AreAccessControlsReceived()))) {
    m_moduleManager->ApplyAccessControls(GetModuleFactory());
  }
  // TrySendSetupComplete tests both values set here, so they come first. The device information is
  // handed over before the completion, and the two go out on the same stream in that order.
  if (handled) {
    m_modulesDiscovered = true;
    m_setupStep = SetupStep::Discovered;
    SendDeviceInfo();
    TrySendSetupComplete();
  }
  return handled;
}

void CSessionIncomingRemoteSupport::SendDeviceInfo() {
  // An empty maker costs the partner the device information but does not stop the set-up.
  if (!m_deviceInfo) {
    oxhelper::LogText(L"CSessionIncomingRemoteSupport::SendDeviceInfo: no device information", 300);
    return;
  }
  BCommand info = IncomingCommand(oxhelper::RSCmdDeviceInfo);
  info.AddParamStringA(kIncomingParamDocument, oxhelper::WString2Utf8(m_deviceInfo(), true));
  SendRSCommand(info, oxhelper::StreamType_RemoteSupport);
}

// Called after the discovery and after the partner's profile, which may come in either order;
// whichever is last finds both conditions met and sends. The result tells whether the set-up is
// ready, not whether this call sent anything.
bool CSessionIncomingRemoteSupport::TrySendSetupComplete() {
  const bool version2 = (GetNegotiatedFlags() & kFlagVersion2) != 0;
  const bool ready = m_modulesDiscovered && (!version2 || AreAccessControlsReceived());
  // Once per session, tracked: only the partner's answer to it runs the session.
  if (ready && m_setupStep == SetupStep::Discovered) {
    // Moved on before sending, so a further profile or discovery finds another step and cannot
    // send the completion twice. The tracked sending makes the request pending, which IsExpected
    // demands for the partner's answer.
    m_setupStep = SetupStep::Completing;
    SendRSCommandTracked(IncomingCommand(oxhelper::RSCmdSetupComplete), oxhelper::StreamType_RemoteSupport);
  }
  return ready;
}

// Stores the partner's profile first and then replies with this side's own, passing false because
// the reply needs no answer. A first-version partner's profile is ignored. If the profile cannot
// be applied, neither the reply nor the completion is sent.
void CSessionIncomingRemoteSupport::Received_SendAccessControls(const CommandPtr& command) {
  oxhelper::LogText(L"CSessionIncomingRemoteSupport::Received_SendAccessControls", 70);
  if ((GetNegotiatedFlags() & kFlagVersion2) == 0) return;
  if (!ApplyRemoteAccessControls(command)) return;
  SendAccessControls(false);
  TrySendSetupComplete();
}

bool CSessionIncomingRemoteSupport::Received_SetupCompleteResponse(const CommandPtr& command) {
  oxhelper::LogText(L"CSessionIncomingRemoteSupport::Received_SetupCompleteResponse", 70);
  if (GetState() != SessionState_Setup) {
    oxhelper::LogText(L"CSessionIncomingRemoteSupport::Received_SetupCompleteResponse: wrong state", 300);
    return false;
  }
  // Set before the session's own state: setState notifies the hub and runs the entry action, and
  // whoever reads the partner's state from there finds it running already.
  SetPartnerState(SessionState_Running);
  setState(SessionState_Running);
  // The session runs at this point; this edition merely skips the message about the connected
  // partner.
  if (oxhelper::IsEditionGlimmerkitIos()) return true;

  std::wstring name;
  const oxhelper::ParticipantIdentifier partner = command->GetSourceParticipant();
  // A display name can be looked up when there is a participant manager and the command names a
  // valid source; otherwise a localized placeholder takes its place.
  if (const std::shared_ptr<oxshared::ICommonParticipantManager> participants = GetParticipantManager();
      participants && partner.IsValid()) {
    name = participants->GetParticipantDisplayName(partner, kPartnerNameFlags);
  } else {
    name = oxhelper::LoadLocalizedString(std::string_view("IDS_UNKNOWN_REMOTE_PARTNER_NAME"));
  }
  const std::wstring text = oxhelper::FormatLocalizedText("CSessionIncomingRemoteSupport", "IDS_USER_CONNECTED", {name});
  // Without a hub the message is left out, while the session runs all the same.
  if (const std::shared_ptr<oxshared::CEventHub>& hub = GetHub()) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    properties->SetInt(oxshared::EventParam::SessionId, GetSessionID());
    properties->SetInt(oxshared::EventParam::MessageKind, kMessagePartnerConnected);
    properties->SetString(oxshared::EventParam::MessageText, text);
    properties->SetString(oxshared::EventParam::MessageAction, std::wstring());
    hub->FireEvent(oxshared::EventRemoteSupportMessage, properties);
  }
  return true;
}

// Subscriptions, their confirmations and unsubscriptions share one mask: the manager gets them
// from the set-up until the teardown is done.
bool CSessionIncomingRemoteSupport::Received_SubscribeModule(const CommandPtr& command) {
  oxhelper::LogText(L"CSessionIncomingRemoteSupport::Received_SubscribeModule", 70);
  return ForwardToModuleManager(command, kIncomingSetupToTeardown);
}

bool CSessionIncomingRemoteSupport::Received_SubscribeModuleConfirmed(const CommandPtr& command) {
  oxhelper::LogText(L"CSessionIncomingRemoteSupport::Received_SubscribeModuleConfirmed", 70);
  return ForwardToModuleManager(command, kIncomingSetupToTeardown);
}

bool CSessionIncomingRemoteSupport::Received_UnsubscribeModule(const CommandPtr& command) {
  oxhelper::LogText(L"CSessionIncomingRemoteSupport::Received_UnsubscribeModule", 70);
  return ForwardToModuleManager(command, kIncomingSetupToTeardown);
}

// Answers each request, also one without an item, for which the answer names item -1.
void CSessionIncomingRemoteSupport::Received_AskForConfirmation(const CommandPtr& command) {
  oxhelper::LogText(L"CSessionIncomingRemoteSupport::Received_AskForConfirmation", 70);
  const auto [itemFound, itemValue] = command->GetParamInt(kIncomingParamItem);
  const std::int32_t item = itemFound != 0 ? itemValue : -1;
  BCommand answer = IncomingCommand(oxhelper::RSCmdAskConfirmationResponse);
  answer.AddParamInt(kIncomingParamItem, item);
  // Nobody is asked on the device: the partner gets yes only for what the
  // session's profile allows already, and the profile stays as it is.
  const bool known = item >= kIncomingFirstItem && item <= kIncomingLastItem;
  // The range is tested first, so getAccess is not called with an unknown item. Any setting other
  // than Allowed gives a no: the answer then carries false and the refusal parameter.
  const bool yes = known && GetAccessControls().getAccess(item) == RCAccessControl::Allowed;
  if (!yes) answer.AddParamInt(kIncomingParamRefused, 1);
  answer.AddParamBool(kIncomingParamAnswer, yes);
  SendRSCommand(answer, oxhelper::StreamType_RemoteSupport);
}

// ---- streams and the end --------------------------------------------------------------------

void CSessionIncomingRemoteSupport::RemoteSupportStreamSubscribed(const oxhelper::DataStream& stream,
                                                                  const oxhelper::ParticipantIdentifier& participant,
                                                                  bool subscribed) {
  // The base goes first, as it keeps the stream's ID that the sending below relies on.
  CRemoteSupportSession::RemoteSupportStreamSubscribed(stream, participant, subscribed);
  // Reports with an invalid participant, of this side's own subscription or of another
  // participant's stream are sorted out below: none of them shows that the partner can receive
  // this side's commands.
  const oxhelper::ParticipantIdentifier own = GetMyParticipantIdentifier();
  // The partner's subscription of this side's stream 14: the one way our commands reach it.
  if (stream.m_streamType != oxhelper::StreamType_RemoteSupport || !own.IsValid() || !participant.IsValid() ||
      participant == own || stream.m_sourceParticipant != own) {
    return;
  }
  // Follows the report both ways: after an unsubscription a request's answer would be deferred
  // again.
  m_partnerSubscribedStream14 = subscribed;
  if (!subscribed || !m_responseDeferred) return;
  LogLazily(100, [&] {
    return boost::wformat(L"CSessionIncomingRemoteSupport::RemoteSupportStreamSubscribed: sending previously deferred "
                          L"(cached) response: %1%") %
           m_cachedResponse.ToString();
  });
  // Sent once: a later report of the subscription does not send it again.
  m_responseDeferred = false;
  SendRSCommand(m_cachedResponse, oxhelper::StreamType_RemoteSupport);
}

bool CSessionIncomingRemoteSupport::DestroySession() {
  oxhelper::LogText(L"CSessionIncomingRemoteSupport::DestroySession", 70);
  // The total is needed here because the lines written at powers of two may lag behind it.
  if (const std::uint64_t dropped = m_unexpectedCommands.load(); dropped != 0) {
    LogLazily(300, [&] {
      return boost::wformat(L"CSessionIncomingRemoteSupport::DestroySession: %1% unexpected commands dropped in this "
                            L"session") %
             dropped;
    });
  }
  // The module manager holds the session, so removing its instance may release the last other
  // reference; this one keeps the object alive until the function returns. Locking the weak
  // pointer gives null when no shared pointer owns the session, where shared_from_this would
  // throw.
  const std::shared_ptr<CRemoteSupportSession> keepAlive = weak_from_this().lock();
  RSModuleManager_Server::RemoveInstanceForSession(GetSessionID());
  return true;
}

}  // namespace oxremotesupport
