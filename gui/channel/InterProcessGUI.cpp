/*
 * Links the GUI side to the hub in its own process, blocks the caller until the handshake ends,
 * and routes the commands that arrive. A start and its failure paths meet in the initialised
 * event: the starter resets it, connects and waits, while the connection, read and notice handlers
 * or the time limit set it with value 4. Received commands go to the dispatcher of their class
 * first; control and session commands that nothing took fall through to the shared layer. The
 * handlers can only be made once a shared pointer owns the endpoint, so creation has two steps.
 */
#include "gui/channel/InterProcessGUI.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/DeadlineTimer.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsInstance.h"
#include "core/settings/UserSettingsKeys.h"
#include "gui/channel/IMessageBoxHandlerGUI.h"
#include "gui/channel/IpcControlCommandDispatcher.h"
#include "gui/services/ProxyControlCommandHandler.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CIntraProcessConnector.h"
#include "ipc/CIntraProcessConnectorServer.h"
#include "ipc/CNameCache.h"
#include "ipc/ControlCenterImplementationInterface.h"
#include "ipc/ControlCommandType.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/IPCHandshake.h"
#include "ipc/InterProcessConfigurationHub.h"
#include "ipc/IpcCommandDispatcher.h"
#include "ipc/IpcRouterClock.h"
#include "ipc/SecureNetwork.h"

namespace oxgui {

namespace {

namespace ck = oxclientbase::ClientSettingsKeys;

// Values of the initialisation event.
constexpr std::int32_t kStartFailed = 4;

// The disconnect notice (control type 22).
constexpr std::uint8_t kNoticeReason = 1;
constexpr std::uint8_t kNoticeMask = 2;
constexpr std::uint8_t kNoticeVersion[] = {3, 4, 5};
constexpr std::int32_t kReasonPeerLeft = 2;
constexpr std::int32_t kReasonOtherVersion = 8;
// Compared with the whole mask in ReceivedDisconnectNotice, not tested as a bit: a notice with
// mask 4 matches, one with mask 6 does not.
constexpr std::uint32_t kSessionProcessMask = 4;

// Session command 4: the pseudo-socket switch of a session.
constexpr std::uint8_t kSessionSwitchType = 4;
constexpr std::uint8_t kSwitchSessionId = 252;
constexpr std::uint8_t kSwitchValue = 7;
constexpr std::uint8_t kSwitchOverride = 6;

// The GUI's fields of Control_InitIPC.
constexpr std::uint8_t kInitVersion = 4;
constexpr std::uint8_t kInitProductCode = 5;
constexpr std::uint8_t kInitLanguage = 6;
constexpr std::uint8_t kInitHideOnlineState = 7;
constexpr std::uint8_t kInitCapabilities1 = 14;
constexpr std::uint8_t kInitCapabilities2 = 15;

// A message passes when its level is at least the configured one: with a log level of 200,
// messages of 300 are written and those of 100 are not. Asking first saves building the formatted
// text.
bool GuiLogs(int level) { return oxhelper::GetLogLevel() <= level; }

// Empty when the slot is empty or holds settings of another type, so callers test the result
// before using it.
std::shared_ptr<oxshared::UserSettings> GuiUserSettings() {
  return std::dynamic_pointer_cast<oxshared::UserSettings>(UserSettingsInstance.Get());
}

}  // namespace

// ---- creation --------------------------------------------------------------------------

oxinterprocessbase::ClientEndpointCollaborators InterProcessGUI::WithDefaults(
    oxinterprocessbase::ClientEndpointCollaborators collaborators) {
  // Each default fills only a collaborator the caller left empty, so a caller can replace one and
  // keep the others. The defaults are functions, which puts off the lookup of the process-wide
  // objects until the endpoint asks for them.
  if (!collaborators.nameCache) {
    collaborators.nameCache = []() -> std::shared_ptr<oxinterprocessbase::INameCacheChannel> {
      return oxshared::CNameCache::GetInstance();
    };
  }
  if (!collaborators.controlCenter) {
    collaborators.controlCenter = []() -> std::weak_ptr<oxinterprocessbase::IControlCenterChannel> {
      // The conversion to a weak pointer means that the endpoint does not keep the control centre
      // alive. If the instance lacks the channel interface, the cast gives an empty pointer and
      // the caller gets an expired one.
      return std::dynamic_pointer_cast<oxinterprocessbase::IControlCenterChannel>(
          oxclientbase::DeviceManagement::ControlCenterImplementationInterface::GetInstance());
    };
  }
  if (!collaborators.routerClockFactory) {
    collaborators.routerClockFactory = [](oxinterprocessbase::RouterClockSendFunction send,
                                          oxinterprocessbase::RouterClockReadyFunction ready)
        -> std::shared_ptr<oxinterprocessbase::IIpcRouterClock> {
      return std::make_shared<oxinterprocessbase::IpcRouterClock>(std::move(send), std::move(ready));
    };
  }
  if (!collaborators.configurationHubFactory) {
    collaborators.configurationHubFactory = []() -> std::shared_ptr<oxinterprocessbase::IInterProcessConfigurationHub> {
      return std::make_shared<oxconfiguration::InterProcessConfigurationHub>();
    };
  }
  if (!collaborators.secureNetwork) {
    collaborators.secureNetwork = []() -> std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> {
      return oxinterprocessbase::SecureNetwork::GetInstance();
    };
  }
  return collaborators;
}

std::shared_ptr<InterProcessGUI> InterProcessGUI::Create(std::uint32_t processType, ProxyDialogCallback proxyDialog,
                                                         oxinterprocessbase::ClientEndpointCollaborators collaborators) {
  return CreateAs<InterProcessGUI>(processType, std::move(proxyDialog), std::move(collaborators));
}

InterProcessGUI::InterProcessGUI(std::uint32_t processType,
                                 oxinterprocessbase::ClientEndpointCollaborators collaborators)
    : InterProcessShared(processType, std::move(collaborators)) {
  // The condition tests whether a provider is set, not what it returns; an empty provider leaves
  // m_secureNetwork empty, which its users check for. The provider is called once and its result
  // is kept until OnAfterShutdown.
  if (const oxinterprocessbase::SecureNetworkProvider& provider = GetCollaborators().secureNetwork) {
    m_secureNetwork = provider();
  }
  // The dispatcher lives in this endpoint's class table and never outlives it.
  RegisterCommandClassDispatcher(1, std::make_shared<IpcControlCommandDispatcher>(
                                        [this](oxhelper::BCommand& command, std::uint32_t processMask) {
                                          SendCommand(command, processMask);
                                        }));
  for (std::uint8_t commandClass : {2, 3, 26, 6, 4}) {
    RegisterCommandClassDispatcher(commandClass, std::make_shared<oxinterprocessbase::IpcCommandDispatcher>());
  }
}

InterProcessGUI::~InterProcessGUI() = default;

// Runs after construction because shared_from_this needs an existing shared owner; CreateAs calls
// it once the endpoint is made.
void InterProcessGUI::CreateOwnHandlers(ProxyDialogCallback proxyDialog) {
  const std::shared_ptr<InterProcessGUI> self = std::static_pointer_cast<InterProcessGUI>(shared_from_this());
  std::shared_ptr<oxinterprocessbase::DefaultIpcCommandHandler> defaultHandler =
      oxinterprocessbase::DefaultIpcCommandHandler::Create(self);
  std::shared_ptr<ProxyControlCommandHandler> proxyHandler =
      ProxyControlCommandHandler::Create(self, std::move(proxyDialog));
  // Locked only after both handlers exist: their creation receives the endpoint, and a call back
  // into GetSecureNetwork would block on this mutex if it were already held.
  std::lock_guard lock(m_membersMutex);
  m_defaultHandler = std::move(defaultHandler);
  m_proxyHandler = std::move(proxyHandler);
}

// ---- the start ---------------------------------------------------------------------------

void InterProcessGUI::StartIntraProcessConnection() {
  const std::shared_ptr<oxnetwork::CInterProcessNetwork> hub = oxnetwork::GetInterProcessNetwork();
  if (!hub) return;
  const std::shared_ptr<oxhelper::CIntraProcessConnectorServer> server = hub->GetIntraProcessServer();
  if (!server) return;
  if (GuiLogs(100)) oxhelper::LogText(L"Starting intra process connection", 100);
  ConnectIntraProcess(*server);

  // The wait below has no limit of its own; this timer gives up for it.
  const std::uint64_t start = ++m_startCount;
  // Published before the timer is armed, so that the limit finds its own number when it fires.
  // Numbers start at 1, which leaves 0 free to mean that no start is waiting.
  m_waitingStart.store(start);
  std::unique_ptr<oxhelper::IDeadlineTimer> limit = oxhelper::MakeDeadlineTimer(GetService(), GetCollaborators().timers);
  std::weak_ptr<InterProcessBase> weak = weak_from_this();
  limit->AsyncWait(boost::posix_time::seconds(kStartLimitSeconds), [weak, start](const boost::system::error_code& ec) {
    // An error code means the wait was cancelled, as happens when the start returns in time.
    if (ec) return;
    // The timer holds the endpoint weakly, so a pending limit does not prolong its life.
    if (const std::shared_ptr<InterProcessBase> self = weak.lock()) {
      static_cast<InterProcessGUI&>(*self).StartLimitReached(start);
    }
  });
  GetInitialisedEvent().Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time));
  // Cleared before the cancel because a timer that has already expired can still deliver its
  // callback without an error. For start 1 such a late callback then reads 0, or 2 if another
  // start is waiting by then, and does nothing.
  m_waitingStart.store(0);
  limit->Cancel();
}

void InterProcessGUI::ConnectIntraProcess(oxhelper::CIntraProcessConnectorServer& server) {
  // An intra-process connector is authenticated from the start: no Init-IPC time-out.
  PrepareNewConnection();
  ReleaseTimer(Timer_InitIpc);
  std::shared_ptr<oxhelper::CIntraProcessConnector> connector =
      oxhelper::CIntraProcessConnector::Create(MakeConnectorEventFunction(), GetService());
  // The connector becomes the current one before it is linked, so events raised during the
  // connection already find it in place.
  SetNetworkConnector(connector);
  // Reset before connecting: a value left from an earlier attempt would release the wait at once,
  // and a reset after connecting could erase the outcome of a fast handshake.
  GetInitialisedEvent().Reset();
  server.Connect(connector);
  // Raised by hand after the link is made, so that the endpoint looks at the connector once
  // without waiting for the connector's own event.
  EventFunctionInternal(connector, oxhelper::CProcessConnector::EventFuncError_DataAvailable);
}

void InterProcessGUI::StartLimitReached(std::uint64_t start) {
  // The number rejects a limit that belongs to an earlier start; the state check covers a
  // handshake that completed just before the limit fired, while the starter had not yet cleared
  // its number.
  if (m_waitingStart.load() != start || GetState() == State_Initialised) return;
  oxhelper::LogFormatted(
      boost::wformat(L"InterProcessGUI::StartIntraProcessConnection(): handshake not completed after %1% s, aborting") %
          kStartLimitSeconds,
      400);
  AbortInitializingIPC();
  // Released even when a reconnect kept EventConnectFailed from releasing it.
  if (GetInitialisedEvent().GetState() == 0) GetInitialisedEvent().Set(kStartFailed, 1);
}

// ---- received commands -------------------------------------------------------------------

void InterProcessGUI::ProcessControlCommand(const CommandPtr& command) {
  switch (command->GetCommandType()) {
    case oxhelper::Control_DisconnectIPC:
      ReceivedDisconnectNotice(command);
      return;
    case oxhelper::Control_76:
      // After the shutdown has dropped the secure network, the acknowledgement is still consumed
      // here and does not reach the dispatcher.
      if (const std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> secureNetwork = GetSecureNetwork()) {
        secureNetwork->HandleAcknowledge(command);
      }
      return;
    default:
      // Registered handlers come first; the shared layer sees only what they did not take.
      if (DispatchToCommandClassHandler(command)) return;
      InterProcessShared::ProcessControlCommand(command);
      return;
  }
}

void InterProcessGUI::ReceivedDisconnectNotice(const CommandPtr& command) {
  // The base clears the departed types from the mask of initialised peers
  // (and ends the answers awaited from them).
  ReceivedDisconnectIpc(command);
  const auto [maskSize, mask] = command->GetParamUInt(kNoticeMask);
  const std::int32_t reason = command->GetParamInt(kNoticeReason).second;
  if (reason == kReasonPeerLeft) {
    // The per-session process of the console session went away: its session
    // password is left for the next one.
    if (maskSize != 4 || mask != kSessionProcessMask || GetState() != State_Initialised) return;
    // Outside the console session the passwords are left alone. This and the checks before it only
    // skip the settings; the base has already processed the notice.
    if (oxshared::UserSettings::QueryCurrentSessionId() != oxshared::UserSettings::QueryConsoleSessionId()) return;
    const std::shared_ptr<oxshared::UserSettings> settings = GuiUserSettings();
    if (!settings) return;
    namespace uk = oxshared::UserSettingsKeys;
    settings->SetProperty(ck::Temp_SessionIdForceAutoStart_GUI, std::int32_t{-1}, false, oxhelper::ChangedByUser);
    // The text and the data form of the session password are copied as a pair, so that both
    // predefined values come from the same session password.
    settings->SetProperty(ck::Predefined_Session_Password_Text, settings->GetString(uk::SessionPasswordText), false,
                          oxhelper::ChangedByUser);
    settings->SetProperty(ck::Predefined_Session_Password_Data, settings->GetByteArrayPtrTuple(uk::SessionPasswordData),
                          false, oxhelper::ChangedByUser);
    return;
  }
  // Other reasons need nothing beyond the base's handling above.
  if (reason != kReasonOtherVersion) return;
  if (GuiLogs(300)) {
    oxhelper::LogFormatted(boost::wformat(L"IPC disconnected because service sVersion different. Service sVersion is "
                                          L"%1%.%2%.%3%. Own sVersion is %4%.%5%.%6%") %
                               command->GetParamString(kNoticeVersion[0]).second %
                               command->GetParamString(kNoticeVersion[1]).second %
                               command->GetParamString(kNoticeVersion[2]).second %
                               oxhelper::IPCHandshake::kMajorVersion % oxhelper::IPCHandshake::kMinorVersion %
                               oxhelper::IPCHandshake::kBuild,
                           300);
  }
  // From here a version mismatch ends the attempt whatever the log level is; only the message
  // depends on it.
  SetState(State_Idle);
  AbortInitializingIPC();
  // Set explicitly because EventConnectFailed leaves the event alone while the endpoint is
  // retrying; without it, a waiting start could sit until its time limit.
  GetInitialisedEvent().Set(kStartFailed, 1);
}

void InterProcessGUI::ProcessSessionCommand(const CommandPtr& command) {
  if (command->GetCommandType() != kSessionSwitchType) {
    if (DispatchToCommandClassHandler(command)) return;
    InterProcessShared::ProcessSessionCommand(command);
    return;
  }
  const std::int32_t sessionId = command->GetParamInt(kSwitchSessionId).second;
  std::int32_t value = command->GetParamInt(kSwitchValue).second;
  // Parameter 6 overrides the value only when it is present as a four-byte integer equal to 0.
  // With 5 in parameter 7, a 0 in parameter 6 gives 1, while a 3 there, or no such parameter,
  // keeps 5.
  if (const auto [size, forced] = command->GetParamInt(kSwitchOverride); size == 4 && forced == 0) value = 1;
  // The handlers' answer does not matter: the switch and the event follow anyway.
  DispatchToCommandClassHandler(command);
  // Follows the dispatch, so the class's handlers see the command before the pseudo socket is
  // switched.
  SetPseudoSocketEnabled(command, static_cast<std::uint32_t>(sessionId));
  if (const std::shared_ptr<oxshared::CEventHub> hub = oxshared::CEventHub::GetInstance()) {
    auto properties = std::make_shared<oxshared::CEventProperties>();
    // The event carries the session as a signed number, while the pseudo-socket call above takes
    // the same number as unsigned.
    properties->SetInt(oxshared::EventParam::SessionId, sessionId);
    properties->SetInt(oxshared::EventParam::TerminationCode, value);
    hub->FireEvent(oxshared::EventSessionTerminated, properties);
  }
}

void InterProcessGUI::ProcessCommandForCommandClass(const CommandPtr& command) {
  // Unlike control and session commands, an untaken command of these classes is not offered to the
  // shared layer: it is logged and dropped.
  if (DispatchToCommandClassHandler(command)) return;
  if (GuiLogs(200)) {
    oxhelper::LogFormatted(
        boost::wformat(L"InterProcessGUI::ProcessCommandForCommandClass: Command %1% for class %2% not handled !") %
            static_cast<int>(command->GetCommandType()) % static_cast<int>(command->GetCommandClass()),
        200);
  }
}

// ---- the other slots ---------------------------------------------------------------------

bool InterProcessGUI::StartCommunication(std::optional<std::uint16_t> /*port*/, bool /*force*/,
                                         bool /*serviceRunning*/, std::shared_ptr<oxhelper::ISettings> /*settings*/,
                                         int /*settingsScope*/) {
  return false;
}

std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> InterProcessGUI::GetSecureNetwork() {
  std::lock_guard lock(m_membersMutex);
  // Returns a shared copy made under the mutex, so the caller's object survives even if
  // OnAfterShutdown swaps the member out meanwhile.
  return m_secureNetwork;
}

void InterProcessGUI::OnServiceInitFlag(bool flag) {
  if (const std::shared_ptr<oxshared::UserSettings> settings = GuiUserSettings()) {
    settings->SetProperty(oxshared::UserSettingsKeys::GUI_StartedByService, flag, false, oxhelper::ChangedByUser);
  }
}

void InterProcessGUI::OnAfterShutdown() {
  if (const std::shared_ptr<IMessageBoxHandlerGUI> boxes = GetMessageBoxHandlerGUI()) boxes->CloseAllMessageBoxes();
  std::shared_ptr<oxinterprocessbase::ISecureNetworkChannel> dropped;
  {
    std::lock_guard lock(m_membersMutex);
    // Once swapped, GetSecureNetwork returns empty, so new callers no longer reach the object that
    // is being stopped. A second shutdown finds nothing to drop.
    dropped.swap(m_secureNetwork);
  }
  // Its sends still waiting end now; it is released here, outside the mutex.
  if (dropped) dropped->EndpointStopped();
}

void InterProcessGUI::OnSessionProcessConnected() {
  if (const std::shared_ptr<oxshared::UserSettings> settings = GuiUserSettings()) settings->SendAllUserSettings();
}

void InterProcessGUI::ShowMessageBox(const std::wstring& text, const std::wstring& caption) {
  if (const std::shared_ptr<IMessageBoxHandlerGUI> boxes = GetMessageBoxHandlerGUI()) {
    boxes->ShowSimpleMessageBox(text, caption, 0, 0);
    return;
  }
  if (GuiLogs(300)) oxhelper::LogText(L"InterProcessGUI::ShowMessageBox: no message-box handler, box not shown", 300);
}

void InterProcessGUI::FillInitIpcCommand(oxhelper::BCommand& command) {
  InterProcessBase::FillInitIpcCommand(command);
  // The GUI's user settings; before they exist, the process's client settings.
  std::shared_ptr<oxclientbase::ClientSettings> settings = UserSettingsInstance.Get();
  if (!settings) settings = oxclientbase::GetClientSettingsInstance();
  // Without any settings, parameters 4, 7 and 14 are left out of the request, while 5, 6 and 15
  // are still added.
  if (settings) command.AddParamString(kInitVersion, settings->GetString(oxhelper::GlobalSettingsKeys::Version));
  command.AddParamString(kInitProductCode, oxhelper::GetProductCode());
  command.AddParamString(kInitLanguage, oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_LNG")));
  if (settings) {
    command.AddParamBool(kInitHideOnlineState, settings->GetBool(ck::HideOnlineStateOfOX));
    command.AddParamUInt(kInitCapabilities1, oxhelper::GetSupportedFeatures(*settings));
  }
  command.AddParamUInt(kInitCapabilities2, oxhelper::GetExtendedFeatures(IsIpcInitialized() ? 1 : 0));
}

// ---- connection failures -------------------------------------------------------------------

void InterProcessGUI::EventConnectFailed() {
  // The state goes to idle before the event is set, so a released starter that reads the state
  // sees the failure.
  SetState(State_Idle);
  if (!IsRetrying()) {
    GetInitialisedEvent().Set(kStartFailed, 1);
    return;
  }
  // While retrying, this path only logs and leaves the event unset, which is why StartLimitReached
  // checks the event itself.
  oxhelper::LogText(L"InterProcessGUI::EventConnectFailed(): Reconnecting to service failed. Terminate Process!", 400);
}

void InterProcessGUI::EventReadFailed() {
  // State and connector are read once, so the tests below judge the same snapshot even if another
  // thread changes them.
  const int state = GetState();
  const ConnectorPtr connector = GetNetworkConnector();
  // Covers a connector that fails before it is authenticated. An intra-process connector counts as
  // authenticated from the start, so its failure during the handshake takes the next branch
  // instead.
  if (state == State_Initialising && connector &&
      connector->GetIPCAuthStatus() != oxhelper::CProcessConnector::IPCAuth_Authenticated && !IsRetrying()) {
    oxhelper::LogText(
        L"InterProcessGUI::EventReadFailed(): Read failed while initializing. Starting IntraProcess-Connection", 400);
    SetNetworkConnector(nullptr);
    SetState(State_Idle);
    // Set last: the thread it releases then finds the connector gone and the state idle.
    GetInitialisedEvent().Set(kStartFailed, 1);
    return;
  }
  if (state != State_Idle) {
    // A retry could only try local TCP, which the GUI side never starts: the
    // connector is dropped and the endpoint says it is unconnected.
    KillNetworkConnector();
    // This branch does not set the event itself. A start still waiting can therefore depend on its
    // time limit, which acts because the state is now idle and not initialised.
    SetState(State_Idle);
    return;
  }
  oxhelper::LogText(L"InterProcessGUI::EventReadFailed(): Read failed after initializing. Terminate Process!", 400);
}

}  // namespace oxgui
