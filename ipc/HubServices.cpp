/*
 * Serves the control commands that processes connected to the inter-process hub send, and gives
 * the network side a way to show message boxes, status texts and a proxy dialog in the GUI.
 * HandleControlCommand chooses a handler by command type; a handler asks the hub for its
 * collaborators or settings, does without those that are absent, and replies through the connector
 * where the type calls for it. Encrypted partner messages and provider registrations finish later
 * in callbacks, which hold the hub weakly. Answers to proxy dialogs wait in one list for the whole
 * process, while the auto-lock flag and the registration fallback belong to the object, each under
 * its own mutex.
 */
#include "ipc/HubServices.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/format.hpp>

#include <limits>
#include <utility>
#include <vector>

#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/MachineSettings.h"
#include "encryption/crypto/CEncryption.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/ControlCommandType.h"
#include "ipc/ExpiringTextStore.h"

namespace oxnetwork {
namespace {

using oxhelper::BCommand;
using oxhelper::CProcessConnector;
namespace CK = oxclientbase::ClientSettingsKeys;
namespace GK = oxhelper::GlobalSettingsKeys;
namespace MK = MachineSettingsKeys;

// A bit, not an ordinal: it is tested with & against the mask from GetConnectedProcessTypes, and
// it also names the target of SendCommand.
constexpr std::uint32_t kServicesGuiProcess = 2;
// The local addresses of a reachability test, and their ports.
constexpr std::uint32_t kServicesPingAddressCount = 3;
// Control type 44: the main window was created after a remote reboot or an update.
constexpr std::int32_t kServicesMainWindowAfterReboot = 4;
constexpr std::int32_t kServicesOnlineNotificationKind = 1;
// Control type 47: the connection protocol that goes without a proxy.
constexpr std::int32_t kServicesProtocolWithoutProxy = 8;
// Control type 14: the proxy type whose credentials the GUI may save.
constexpr std::int32_t kServicesSavableProxyType = 2;
// Control type 58: the master command, its class and encryption mode.
constexpr std::uint8_t kServicesMasterMessageType = 71;
constexpr std::uint8_t kServicesMasterClass = 3;
constexpr std::int32_t kServicesMasterEncryptionMode = 2;
// Control type 72: the class and types of the commands for the master.
constexpr std::uint8_t kServicesProviderClass = 19;
constexpr std::uint8_t kServicesProviderRegisterType = 1;
constexpr std::uint8_t kServicesProviderWithdrawType = 3;
// Results of a provider registration (control type 73).
constexpr std::int32_t kServicesProviderDone = 1;
constexpr std::int32_t kServicesProviderNotHandled = 2;
constexpr std::int32_t kServicesProviderFailed = 3;
// Control type 106: the actions.
constexpr std::uint32_t kServicesRouterTimeSubscribe = 0;
constexpr std::uint32_t kServicesRouterTimeUnsubscribe = 1;
constexpr std::uint32_t kServicesRouterTimeOnce = 2;
// Control type 113: the session kinds whose black-screen periods are recorded.
constexpr std::int32_t kServicesBlackScreenKindA = 1;
constexpr std::int32_t kServicesBlackScreenKindB = 10;

// The level passed in is that of the message, and it is written when the configured level is not
// above it. With a configured level of 200, a message of 300 is logged and one of 100 is not.
bool ServicesLogs(int level) { return oxhelper::GetLogLevel() <= level; }

// The empty third argument means there is no request behind this command. Use MakeServicesReply
// when the receiver has to match the command to what it asked.
std::shared_ptr<BCommand> MakeServicesControl(std::uint8_t type) {
  return std::make_shared<BCommand>(type, oxhelper::kControlCommandClass, std::shared_ptr<const BCommand>());
}
// A reply built from its request: parameter 250 names the request.
std::shared_ptr<BCommand> MakeServicesReply(std::uint8_t type, const CommandPtr& request) {
  return std::make_shared<BCommand>(type, oxhelper::kControlCommandClass, request);
}

// Only a value of exactly four bytes counts. Any other size gives nullopt, so a caller can tell a
// transmitted 0 from a parameter that is missing or of another width.
std::optional<std::int32_t> ServicesInt(const BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamInt(id);
  if (size != 4) return std::nullopt;
  return value;
}
std::optional<std::uint32_t> ServicesUInt(const BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamUInt(id);
  if (size != 4) return std::nullopt;
  return value;
}
// Accepts any size but zero, unlike the integer readers above. The result says whether the
// parameter was there, apart from whether it was true.
std::optional<bool> ServicesBool(const BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamBool(id);
  if (size == 0) return std::nullopt;
  return value;
}

// The ISO 8601 basic text of a time: date, "T", time and, when the second
// has a fraction, "." and six digits of microseconds.
std::wstring ServicesTimeText(const boost::posix_time::ptime& time) {
  const boost::gregorian::date date = time.date();
  const boost::posix_time::time_duration clock = time.time_of_day();
  std::wstring text = (boost::wformat(L"%04d%02d%02dT%02d%02d%02d") % static_cast<int>(date.year()) %
                       static_cast<int>(date.month()) % static_cast<int>(date.day()) % clock.hours() %
                       clock.minutes() % clock.seconds())
                          .str();
  // The remainder drops whole seconds. For 01:02:03.5 the total is 3723500000 microseconds, which
  // leaves 500000 and gives "T010203.500000"; a time on the full second gets no fraction at all.
  const std::int64_t micros = clock.total_microseconds() % 1000000;
  if (micros != 0) text += (boost::wformat(L".%06d") % micros).str();
  return text;
}

// The proxy from the settings: Proxy_Type, ProxyUsername, ProxyPasswordAES
// and Proxy_IP (host, ":" and port; no port reads 0).
ProxyEntry ServicesProxyFromSettings(const MachineSettings& settings) {
  // ReceivedProxyInfo turns to this entry when the current proxy has type -1, so what it holds
  // comes from the stored settings and not from the live configuration.
  ProxyEntry entry;
  entry.proxyType = settings.GetInt(GK::Proxy_Type);
  entry.options.user = settings.GetString(GK::ProxyUsername);
  entry.options.password = settings.GetString(CK::ProxyPasswordAES);
  const std::wstring address = settings.GetString(GK::Proxy_IP);
  entry.options.host = oxhelper::NormalizeIPv6Address(address);
  // A bare IPv6 address has no port; its last group is not one.
  const bool bareIPv6 = entry.options.host.find(L':') != std::wstring::npos && !address.empty() &&
                        address.front() != L'[';
  entry.options.port = bareIPv6 ? 0 : oxhelper::ParsePortSuffix(address).value_or(0);
  return entry;
}

// The proxy-answer signal: one process-wide list of the answers of the proxy
// dialogs that wait for the GUI. The GUI's answer calls each once and empties it.
struct ServicesProxyAnswers {
  // Guards the list only while an answer is added, swapped out or counted. It is not held while an
  // answer runs.
  std::mutex mutex;
  std::vector<HubServices::ProxyAnswer> answers;
};
// The function-local static makes the first call create the list exactly once, even when several
// threads arrive together.
ServicesProxyAnswers& GetServicesProxyAnswers() {
  // Never destroyed: a dialog may be answered while the program ends.
  static ServicesProxyAnswers* const answers = new ServicesProxyAnswers();
  return *answers;
}
// The list is swapped out under the lock and called after it. An answer may therefore open another
// dialog, which takes the same mutex, without a deadlock, and that new answer waits for the next
// reply. Waiting answers are not told apart: with two dialogs pending, the first reply settles
// both and the second finds the list empty.
void FireServicesProxyAnswers(bool accepted, const oxhelper::ProxyOptions& proxy) {
  std::vector<HubServices::ProxyAnswer> answers;
  {
    ServicesProxyAnswers& waiting = GetServicesProxyAnswers();
    std::lock_guard lock(waiting.mutex);
    answers.swap(waiting.answers);
  }
  for (const HubServices::ProxyAnswer& answer : answers) {
    // Calling an empty std::function would throw and keep the remaining answers from being called.
    if (answer) answer(accepted, proxy);
  }
}

}  // namespace

HubServices::HubServices(CInterProcessNetwork& hub) : m_hub(hub) {}

HubServices::~HubServices() = default;

// A store supplied by the collaborators takes precedence over the process-wide one. Adding and
// removing both come through here, so they work on the same store. Don't keep the reference longer
// than the collaborators are held, since the store may belong to them.
oxhelper::ExpiringTextStore& HubServices::HeldPartnerTexts(const HubCollaborators& collaborators) const {
  if (collaborators.heldPartnerTexts) return *collaborators.heldPartnerTexts;
  return oxhelper::ExpiringTextStore::GetInstance();
}

// ---- dispatch ----------------------------------------------------------------------------------

void HubServices::HandleControlCommand(const CommandPtr& command, const ConnectorPtr& connector) {
  // Handlers that are given the connector need it to reply or to learn which session or process
  // the command came from; the others act on the hub or its collaborators alone.
  switch (command->GetCommandType()) {
    case oxhelper::Control_SettingValue:
      ReceivedSettingValue(command);
      break;
    case oxhelper::Control_RemoveHeldText:
      ReceivedRemoveHeldText(command);
      break;
    case oxhelper::Control_ProxyDialog:
      ReceivedProxyDialogAnswer(command);
      break;
    case oxhelper::Control_ProxySettings:
      ReceivedProxySettings(command);
      break;
    case oxhelper::Control_SessionValue:
      ReceivedSessionValue(command, connector);
      break;
    case oxhelper::Control_Statistic:
      ReceivedStatistic(command);
      break;
    case oxhelper::Control_KeepAliveReconnect:
      ReceivedKeepAliveReconnect();
      break;
    case oxhelper::Control_ReloadSettings:
      ReceivedReloadSettings(command, connector);
      break;
    case oxhelper::Control_PingClient:
      ReceivedPingClient();
      break;
    case oxhelper::Control_MainWindow:
      Received_MainWindowCreateConf(command);
      break;
    case oxhelper::Control_BlockInformation:
      ReceivedBlockInformation(command, connector);
      break;
    case oxhelper::Control_ProxyInfo:
      ReceivedProxyInfo(command, connector);
      break;
    case oxhelper::Control_HubQuery:
      ReceivedHubQuery(command, connector);
      break;
    case oxhelper::Control_PartnerEncryptedMessage:
      ReceivedPartnerEncryptedMessage(command, connector);
      break;
    case oxhelper::Control_SessionCount:
      ReceivedSessionCount(command, connector);
      break;
    case oxhelper::Control_ProviderRegistration:
      Received_ProviderRegistration(command, connector);
      break;
    case oxhelper::Control_SubscribeRouterTime:
      Receive_SubscribeToRouterTime(command, connector);
      break;
    case oxhelper::Control_BlackScreen:
      ReceivedBlackScreen(command, connector);
      break;
    // A type without a case is dropped here, with no reply and no log entry.
    default:
      break;
  }
}

// ---- operations for the network side ---------------------------------------------------------------

void HubServices::ShowMessageBox(const std::wstring& message, const std::wstring& title, std::int32_t sessionId,
                                 std::int32_t messageBoxId) {
  // The box is only worth building when a GUI is connected in that very session. Otherwise the
  // text is dropped and just its ID is logged.
  if ((m_hub.GetConnectedProcessTypes(sessionId) & kServicesGuiProcess) == 0) {
    if (ServicesLogs(100)) {
      oxhelper::LogFormatted(boost::wformat(L"No GUI for message box (ID: %1%).") % messageBoxId, 100);
    }
    return;
  }
  const std::shared_ptr<BCommand> box = MakeServicesControl(oxhelper::Control_MessageBox);
  box->AddParamBool(1, false);
  box->AddParamString(19, message);
  box->AddParamString(18, title);
  // An ID of 0 stands for no ID, so the parameter is left out instead of being sent as 0.
  if (messageBoxId != 0) box->AddParamInt(17, messageBoxId);
  m_hub.SendCommand(box, kServicesGuiProcess, sessionId, false);
}

void HubServices::SendStatusMessageToGUI(std::int32_t sessionId, std::int32_t kind, const std::wstring& textId,
                                         const std::wstring& first, const std::wstring& second) {
  // Unlike ShowMessageBox, this does not look for a GUI first; the command goes to SendCommand in
  // either case.
  const std::shared_ptr<BCommand> status = MakeServicesControl(oxhelper::Control_StatusText);
  status->AddParamString(1, textId);
  status->AddParamString(3, first);
  status->AddParamString(4, second);
  status->AddParamInt(2, kind);
  m_hub.SendCommand(status, kServicesGuiProcess, sessionId, false);
}

void HubServices::ShowProxyDialog(const std::shared_ptr<CInterProcessNetwork>& hub, const std::wstring& description,
                                  ProxyAnswer answer) {
  // A null hub is allowed: it yields no collaborators, hence no configuration, and ends in the
  // refusal below. Past that check both hub and collaborators are known to be set, which is why
  // they are used without further tests.
  const std::shared_ptr<const HubCollaborators> collaborators = hub ? hub->Collaborators() : nullptr;
  const std::shared_ptr<IProxyConfiguration> configuration =
      collaborators && collaborators->proxyConfiguration ? collaborators->proxyConfiguration() : nullptr;
  if (!configuration) {
    if (ServicesLogs(400)) oxhelper::LogText(L"CInterProcessNetwork::ShowProxyDialog: Oxbrindle is offline", 400);
    // Nobody would ever answer: the requester hears no at once.
    if (answer) answer(false, oxhelper::ProxyOptions());
    return;
  }
  const std::int32_t sessionId =
      collaborators->terminalServer ? collaborators->terminalServer->GetActiveUserSession() : -1;
  const std::optional<ProxyEntry> proxy = configuration->GetCurrentProxy();
  // The dialog needs an active user session, a GUI in it and a current proxy to show. If one is
  // missing, the requester is refused at once, as no GUI answer would follow. The test for -1
  // comes first so that the hub is not asked about a session that does not exist.
  if (sessionId == -1 || (hub->GetConnectedProcessTypes(sessionId) & kServicesGuiProcess) == 0 || !proxy) {
    if (answer) answer(false, oxhelper::ProxyOptions());
    return;
  }
  {
    // The answer is queued before the command goes out. Were it queued after SendCommand, a quick
    // reply from the GUI could empty the list too early and this requester would miss it. The
    // callback is moved from here, so it must not be used further down.
    ServicesProxyAnswers& waiting = GetServicesProxyAnswers();
    std::lock_guard lock(waiting.mutex);
    waiting.answers.push_back(std::move(answer));
  }
  const std::shared_ptr<oxhelper::IUtcClock> clock =
      collaborators->clock ? collaborators->clock : oxhelper::GetSystemUtcClock();
  const std::shared_ptr<BCommand> dialog = MakeServicesControl(oxhelper::Control_ProxyDialog);
  dialog->AddParamString(1, proxy->options.host);
  dialog->AddParamUInt16(2, proxy->options.port);
  dialog->AddParamString(3, description);
  // Credentials that are not set are left out, so the GUI can tell an unset user from an empty
  // one. ReceivedProxyInfo differs and sends empty strings for them.
  if (proxy->options.user) dialog->AddParamString(5, *proxy->options.user);
  if (proxy->options.password) dialog->AddParamString(6, *proxy->options.password);
  // This is a point in time and not a duration: the clock's current time plus the timeout, written
  // as text. The receiver has to compare it with the same kind of clock.
  dialog->AddParamString(7, ServicesTimeText(clock->Now() + boost::posix_time::seconds(kProxyDialogTimeoutSeconds)));
  dialog->AddParamUInt(oxhelper::BCommandParam::CommandId, oxhelper::NextCommandId());
  hub->SendCommand(dialog, kServicesGuiProcess, sessionId, false);
}

// A snapshot taken under the lock; another thread may add or settle answers as soon as it is
// returned.
std::size_t HubServices::GetPendingProxyAnswerCount() {
  ServicesProxyAnswers& waiting = GetServicesProxyAnswers();
  std::lock_guard lock(waiting.mutex);
  return waiting.answers.size();
}

// A one-shot switch: the next auto-lock command is skipped and resets it. Setting it to true twice
// still skips only one command, and setting false cancels a pending skip.
void HubServices::SetIgnoreNextAutoLock(bool flag) {
  std::lock_guard lock(m_autoLockMutex);
  m_ignoreNextAutoLock = flag;
}

// ---- control types ---------------------------------------------------------------------------

void HubServices::ReceivedSettingValue(const CommandPtr& command) {
  if (const std::shared_ptr<MachineSettings> settings = m_hub.GetSettings()) settings->ReceivedSetProperty(*command);
}

void HubServices::ReceivedRemoveHeldText(const CommandPtr& command) {
  // Both keys must be present as four-byte values, or nothing is removed.
  const std::optional<std::int32_t> first = ServicesInt(*command, 1);
  const std::optional<std::uint32_t> second = ServicesUInt(*command, 2);
  if (!first || !second) return;
  // The signed value is cast just as SendPartnerEncryptedMessage casts the partner when it adds a
  // text, so the keys agree: -1 becomes 4294967295 on both sides. Change the two casts together.
  HeldPartnerTexts(*m_hub.Collaborators()).Remove(static_cast<std::uint32_t>(*first), *second);
}

void HubServices::ReceivedProxyDialogAnswer(const CommandPtr& command) {
  // A missing or wrongly sized parameter reads as a refusal; any value other than 0 is an
  // acceptance.
  const bool accepted = ServicesInt(*command, 4).value_or(0) != 0;
  const std::wstring user = command->GetParamString(5).second;
  const std::wstring password = command->GetParamString(6).second;
  const bool save = command->GetParamBool(8).second;
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  const std::shared_ptr<IProxyConfiguration> configuration =
      collaborators->proxyConfiguration ? collaborators->proxyConfiguration() : nullptr;
  std::optional<ProxyEntry> entry = configuration ? configuration->GetCurrentProxy() : std::nullopt;
  // The credentials are put into the proxy that is current now, which need not be the one the
  // dialog showed. A refusal, or a proxy of type -1, leaves the configuration as it is.
  if (accepted && configuration && entry && entry->proxyType != -1) {
    entry->options.user = user;
    entry->options.password = password;
    configuration->UpdateProxy(*entry);
    const std::shared_ptr<MachineSettings> settings = m_hub.GetSettings();
    // Storing takes the user's wish, the one savable type and available settings together. In
    // other cases the credentials go to UpdateProxy alone.
    if (save && entry->proxyType == kServicesSavableProxyType && settings) {
      settings->SetProperty(GK::ProxyUsername, SettingsValue(user), false, oxhelper::ChangedByUser);
      settings->SetProperty(CK::ProxyPasswordAES, SettingsValue(password), false, oxhelper::ChangedByUser);
    }
  }
  // Runs last, so that a requester who tries again from its callback finds the new credentials
  // already in place. It also runs on a refusal, which releases the waiting requesters. They
  // receive the updated options after an accepted change, the unchanged ones after a refusal, and
  // default options when there is no current proxy.
  FireServicesProxyAnswers(accepted, entry ? entry->options : oxhelper::ProxyOptions());
}

void HubServices::ReceivedProxySettings(const CommandPtr& command) {
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  const std::shared_ptr<IProxyConfiguration> configuration =
      collaborators->proxyConfiguration ? collaborators->proxyConfiguration() : nullptr;
  if (configuration) configuration->ApplyProxySettings(command);
}

void HubServices::ReceivedSessionValue(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::optional<std::int32_t> value = ServicesInt(*command, 1);
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  // The session is that of the sending connector; the command itself carries only the value.
  if (value && collaborators->terminalServer) {
    collaborators->terminalServer->SetSessionValue(connector->GetSessionID(), *value);
  }
}

void HubServices::ReceivedStatistic(const CommandPtr& command) {
  const std::optional<std::int32_t> statistic = ServicesInt(*command, 1);
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  if (!statistic || !collaborators->statisticsCollector) return;
  // The parameter number tells the type of the value: 2 signed, 3 unsigned, 4 Boolean, 5 text.
  // They are tried in this order and the first match wins, so a command with both 2 and 4 records
  // only the signed number. A new type needs a parameter number of its own.
  std::optional<StatisticValue> value;
  if (const auto [size, number] = command->GetParamInt64(2); size == 8) {
    value = number;
  } else if (const auto [size3, unsignedNumber] = command->GetParamUInt64(3); size3 == 8) {
    value = unsignedNumber;
  } else if (const std::optional<bool> flag = ServicesBool(*command, 4)) {
    value = *flag;
  } else if (command->HasParam(5)) {
    // Text is tested for presence and not for length, so an empty string is recorded as a value.
    value = command->GetParamString(5).second;
  }
  // With none of the four parameters usable, value stays empty and nothing is recorded.
  if (value) collaborators->statisticsCollector->Record(*statistic, *value);
}

void HubServices::ReceivedKeepAliveReconnect() {
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  // The collaborator is a function that supplies the client. It can be unset and it can return
  // null, so both are checked; proxyConfiguration is handled the same way elsewhere.
  const std::shared_ptr<IHubKeepAliveClient> keepAlive =
      collaborators->keepAliveClient ? collaborators->keepAliveClient() : nullptr;
  if (keepAlive) keepAlive->DoReconnect();
}

void HubServices::ReceivedReloadSettings(const CommandPtr& command, const ConnectorPtr& connector) {
  if (const std::shared_ptr<MachineSettings> settings = m_hub.GetSettings()) {
    // The settings are initialized again before they are sent, so every process in the table gets
    // the reloaded values, the requester included if it is listed there.
    settings->Initialize(0, 0);
    for (const ConnectorPtr& process : m_hub.GetProcessTable()) m_hub.SendAllMachineSettings(process);
  }
  // Sent after the settings have been passed out, and also when there are no settings, so the
  // requester gets its confirmation either way.
  connector->Send(*MakeServicesReply(oxhelper::Control_ReloadSettings, command));
}

void HubServices::ReceivedPingClient() {
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  if (!collaborators->masterConnector) return;
  const std::wstring addresses = oxhelper::GetLocalIPAddressesString(kServicesPingAddressCount);
  // The same address text is passed twice, differing only in the port at its end.
  collaborators->masterConnector->PingClient(addresses + L":80", addresses + L":5938");
}

void HubServices::Received_MainWindowCreateConf(const CommandPtr& command) {
  // Comparing the optional directly covers two cases: another value, and a parameter that is
  // missing or not four bytes wide. Both end here.
  if (ServicesInt(*command, 1) != kServicesMainWindowAfterReboot) return;
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  if (!collaborators->onlineNotifications) return;
  // Only a result of 1 is logged as sent; other results leave no trace in the log.
  if (collaborators->onlineNotifications->Send(kServicesOnlineNotificationKind) == 1 && ServicesLogs(100)) {
    oxhelper::LogText(
        L"CInterProcessNetwork::Received_MainWindowCreateConf(): Sent online notification after remote reboot or update",
        100);
  }
}

void HubServices::ReceivedBlockInformation(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::shared_ptr<BCommand> reply = MakeServicesReply(oxhelper::Control_BlockInformation, command);
  // Handle fills the reply as it processes the command, and its return value decides whether that
  // reply is sent.
  if (m_blockInformation.Handle(*command, *reply)) connector->Send(*reply);
}

void HubServices::ReceivedProxyInfo(const CommandPtr& command, const ConnectorPtr& connector) {
  // Only the presence of the parameter matters: a request that carries false is answered just like
  // one that carries true.
  if (!ServicesBool(*command, 1)) return;
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  const std::shared_ptr<IProxyConfiguration> configuration =
      collaborators->proxyConfiguration ? collaborators->proxyConfiguration() : nullptr;
  ProxyEntry entry = configuration ? configuration->GetCurrentProxy().value_or(ProxyEntry()) : ProxyEntry();
  const std::shared_ptr<MachineSettings> settings = m_hub.GetSettings();
  // The live configuration has precedence. The stored settings are read only when it yields type
  // -1, and they then replace the whole entry, not single fields.
  if (entry.proxyType == -1 && settings) entry = ServicesProxyFromSettings(*settings);
  const std::shared_ptr<BCommand> reply = MakeServicesReply(oxhelper::Control_ProxyInfo, command);
  reply->AddParamBool(1, false);
  reply->AddParamInt(2, entry.proxyType);
  // The address goes out twice: joined here, and split into host and port in parameters 7 and 8.
  // Both come from the same entry and must stay in step.
  reply->AddParamString(3, oxhelper::MakeHostPortString(entry.options.host, entry.options.port));
  reply->AddParamString(7, entry.options.host);
  reply->AddParamUInt16(8, entry.options.port);
  reply->AddParamString(4, entry.options.user.value_or(std::wstring()));
  reply->AddParamString(5, entry.options.password.value_or(std::wstring()));
  // True takes both available settings and a protocol other than 8. Without settings it is false,
  // because the && stops before the protocol is read.
  reply->AddParamBool(6, settings && settings->GetInt(MK::ConnectionProtocol) != kServicesProtocolWithoutProxy);
  connector->Send(*reply);
}

void HubServices::ReceivedHubQuery(const CommandPtr& command, const ConnectorPtr& connector) {
  // The reply below carries parameter 1, so a command that has it is itself an answer. Replying to
  // it could make two sides answer each other without end.
  if (command->HasParam(1)) return;
  const std::shared_ptr<BCommand> reply = MakeServicesControl(oxhelper::Control_HubQuery);
  reply->AddParamBool(1, true);
  connector->Send(*reply);
}

void HubServices::ReceivedPartnerEncryptedMessage(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  const std::optional<std::int32_t> partner = ServicesInt(*command, 2);
  if (!partner || !collaborators->masterConnector) return;
  // A weak pointer keeps a pending key lookup from prolonging the hub's life. It works only while
  // the hub is owned by a shared_ptr; otherwise the lock fails and the message is dropped.
  const std::weak_ptr<CInterProcessNetwork> weakHub = m_hub.weak_from_this();
  // The message is sent from the callback, once the key lookup has answered. The command and the
  // connector are captured by value to last until then. The raw this may be used only while the
  // locked hub is held.
  collaborators->masterConnector->GetPublicKey(
      [weakHub, this, command, connector](const PublicKeyAnswer& answer) {
        // The services live as long as their hub.
        if (const auto hub = weakHub.lock()) SendPartnerEncryptedMessage(command, connector, answer);
      },
      static_cast<oxhelper::WendrakeID>(*partner));
}

void HubServices::SendPartnerEncryptedMessage(const CommandPtr& request, const ConnectorPtr& connector,
                                              const PublicKeyAnswer& answer) {
  // The size needs no second check, because ReceivedPartnerEncryptedMessage starts the lookup only
  // when parameter 2 has four bytes.
  const std::int32_t partner = request->GetParamInt(2).second;
  const oxhelper::ByteArrayTuple payload = request->GetParam(3);
  std::vector<std::uint8_t> bytes;
  // Without a payload the pointer is not touched and bytes stays empty.
  if (payload.first != 0) bytes.assign(payload.second.get(), payload.second.get() + payload.first);
  // Parameter 6 of the message reports this code for the bytes in parameter 5. The two have to
  // change together, which happens below only after RSAEncrypt has succeeded.
  std::uint8_t code = kPayloadUnencrypted;
  if (answer.success && !answer.key.empty() && answer.key.size() <= std::numeric_limits<std::uint32_t>::max()) {
    oxhelper::CEncryption encryption;
    // Room for the RSA blocks: half as much again and one block more.
    const std::uint64_t capacity = static_cast<std::uint64_t>(bytes.size()) * 3 / 2 + 128;
    // The capacity is worked out in 64 bits so that the multiplication cannot wrap before it is
    // compared with the 32-bit limit that RSAEncrypt takes. A payload of 100 bytes gives 100 * 3 /
    // 2 + 128 = 278, an empty one gives 128.
    if (capacity <= std::numeric_limits<std::uint32_t>::max() &&
        encryption.ReadPartnerPublicKey(answer.key.data(), static_cast<std::uint32_t>(answer.key.size()))) {
      // Encryption happens in place, so it works on a copy. If it fails, bytes still holds the
      // payload as it came.
      std::vector<std::uint8_t> buffer(bytes);
      buffer.resize(static_cast<std::size_t>(capacity));
      // Goes in as the length of the payload and comes back as the length of the result, to which
      // the buffer is then cut.
      std::uint32_t length = static_cast<std::uint32_t>(bytes.size());
      if (encryption.RSAEncrypt(buffer.data(), length, static_cast<std::uint32_t>(capacity))) {
        buffer.resize(length);
        bytes.swap(buffer);
        code = kPayloadEncrypted;
      }
    }
  }
  const std::shared_ptr<BCommand> message =
      std::make_shared<BCommand>(kServicesMasterMessageType, kServicesMasterClass, std::shared_ptr<const BCommand>());
  message->SetEncryptionMode(kServicesMasterEncryptionMode);
  // The numbering changes between request and message: 1 becomes 2, 2 becomes 3, 3 becomes 5, 4
  // becomes 7 and 7 becomes 8. Parameter 1 of the message holds the sender's own ID, taken from
  // the connector and not from the request.
  message->AddParamInt(2, request->GetParamInt(1).second);
  message->AddParamUInt(1, connector->GetWendrakeID());
  message->AddParamInt(3, partner);
  message->AddParam(5, bytes.data(), bytes.size());
  message->AddParamByte(6, code);
  message->AddParamInt(7, request->GetParamInt(4).second);
  message->AddParamInt(8, request->GetParamInt(7).second);

  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  const std::optional<std::uint32_t> number = ServicesUInt(*request, 5);
  const std::wstring text = request->GetParamString(6).second;
  // The text is held before the message is sent, so it is in the store by the time anything can
  // react to the message. Partner and number form the key that ReceivedRemoveHeldText later uses.
  // An empty text or a missing number means there is nothing to hold.
  if (number && !text.empty()) HeldPartnerTexts(*collaborators).Add(text, static_cast<std::uint32_t>(partner), *number);
  if (collaborators->masterCommandSender) {
    collaborators->masterCommandSender->SendBCommandToMaster(message, connector->GetWendrakeID());
  }
}

void HubServices::ReceivedSessionCount(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  const std::shared_ptr<BCommand> reply = MakeServicesReply(oxhelper::Control_SessionCount, command);
  // Without a session table the count is 0, and the reply is sent all the same.
  reply->AddParamInt(1, collaborators->sessionTable ? collaborators->sessionTable->GetSessionCount() : 0);
  connector->Send(*reply);
}

void HubServices::Receive_SubscribeToRouterTime(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::optional<std::uint32_t> action = ServicesUInt(*command, 1);
  if (!action) return;
  // May be null. The three known actions then do nothing, while an unknown action is still logged.
  const std::shared_ptr<IRouterClockSubscriptions> subscriptions = m_hub.GetRouterClockSubscriptions();
  switch (*action) {
    case kServicesRouterTimeSubscribe:
      if (subscriptions) subscriptions->Subscribe(connector);
      break;
    case kServicesRouterTimeUnsubscribe:
      if (subscriptions) subscriptions->Unsubscribe(connector);
      break;
    case kServicesRouterTimeOnce:
      if (subscriptions) subscriptions->SendCurrentTime(connector);
      break;
    default:
      if (ServicesLogs(300)) {
        oxhelper::LogFormatted(
            boost::wformat(L"CInterProcessNetwork::Receive_SubscribeToRouterTime() Unknown action %1%") % *action, 300);
      }
      break;
  }
}

void HubServices::ReceivedBlackScreen(const CommandPtr& command, const ConnectorPtr& connector) {
  const std::optional<bool> started = ServicesBool(*command, 1);
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  if (!started || !collaborators->sessionTable) return;
  // Matters only for a start; RecordEnd takes no flag.
  const bool flag = command->GetParamBool(2).second;
  // One command covers all matching sessions that the table lists for the sender's session ID, so
  // several recordings can start or end together.
  for (const ChannelSession& session : collaborators->sessionTable->GetSessions(connector->GetSessionID())) {
    // The pointer is tested here because it is used without a check below; a session without a
    // recorder is passed over.
    if (session.excluded || !session.blackScreen) continue;
    if (session.sessionKind != kServicesBlackScreenKindA && session.sessionKind != kServicesBlackScreenKindB) continue;
    if (*started) {
      session.blackScreen->RecordStart(flag);
    } else {
      session.blackScreen->RecordEnd();
    }
  }
}

// ---- session command 27 --------------------------------------------------------------------------

void HubServices::Received_Session_AutoLockWorkstation(const CommandPtr& command, const ConnectorPtr& connector) {
  {
    // The flag is read and cleared under one lock, so two commands arriving together cannot both
    // use up the same skip. It is spent before the connection count is looked at, and the lock is
    // released before other objects are called.
    std::lock_guard lock(m_autoLockMutex);
    if (m_ignoreNextAutoLock) {
      m_ignoreNextAutoLock = false;
      return;
    }
  }
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  // Without a guard the count is 0, which is treated like a session with no connections: the
  // setting is left alone.
  const std::uint32_t count =
      collaborators->connectionGuard ? collaborators->connectionGuard->GetRCConnectionCount(connector->GetSessionID()) : 0;
  if (count == 0) {
    if (ServicesLogs(100)) {
      oxhelper::LogFormatted(boost::wformat(L"%1% Not setting AutoLock, RCConnectionCount is %2%.") %
                                 L"Received_Session_AutoLockWorkstation" % count,
                             100);
    }
    return;
  }
  const auto [found, value] = command->GetParamBool(1);
  if (const std::shared_ptr<MachineSettings> settings = m_hub.GetSettings()) {
    // Recorded as a change by the program's logic, in contrast to the credentials from the proxy
    // dialog, which are marked as changed by the user.
    settings->SetProperty(CK::AutoLockOnSessionEnd, SettingsValue(value), false, oxhelper::ChangedByLogic);
  }
  if (ServicesLogs(100)) {
    oxhelper::LogFormatted(boost::wformat(L"%1%: Setting AutoLock to %2% (%3%).") %
                               L"Received_Session_AutoLockWorkstation" % value % found,
                           100);
  }
}

// ---- provider registration -----------------------------------------------------------------------

boost::signals2::connection HubServices::ConnectProviderRegistration(int group,
                                                                     const ProviderRegistrationSignal::slot_type& slot) {
  // Boost.Signals2 calls slots of lower groups first, so the group decides who sees a registration
  // earlier. Destroying the returned connection does not disconnect the slot; the caller has to
  // disconnect it or keep it in a scoped_connection.
  return m_providerRegistration.connect(group, slot);
}

void HubServices::SetProviderRegistrationFallback(ProviderRegistrationFallback fallback) {
  {
    std::lock_guard lock(m_fallbackMutex);
    // After the swap the old fallback sits in the parameter and is destroyed outside the lock. Its
    // destructor may run foreign code, which could come back here and block on the mutex.
    m_providerRegistrationFallback.swap(fallback);
  }
  // The previous fallback is released here.
}

void HubServices::Received_ProviderRegistration(const CommandPtr& request, const ConnectorPtr& connector) {
  const std::optional<std::int32_t> functionValue = ServicesInt(*request, 1);
  const std::optional<std::int32_t> magicId = ServicesInt(*request, 2);
  // A request without both numbers cannot be offered to anyone, so it is answered as not handled;
  // the error code passed along has no influence on that result.
  if (!functionValue || !magicId) {
    Received_ProviderRegistration_SendResponse(request, connector, false, boost::system::error_code());
    return;
  }
  const auto function = static_cast<oxhelper::ProviderRegistration_Function>(*functionValue);
  // The reply may be called long after this method has returned. It therefore owns the request and
  // the connector but holds the hub weakly, and does nothing once the hub is gone.
  const std::weak_ptr<CInterProcessNetwork> weakHub = m_hub.weak_from_this();
  const ProviderReplyFunction reply = [weakHub, request, connector](const boost::system::error_code& error,
                                                                    const BCommand&) {
    if (const auto hub = weakHub.lock()) hub->Received_ProviderRegistration_SendResponse(request, connector, true, error);
  };
  // A registration is offered in three steps: to the slots of this signal, to the fallback, and
  // then to the secure network sender. The first of the slots or the fallback to return true ends
  // the search, and it is then the taker who has the reply to call.
  if (m_providerRegistration(*magicId, function, connector, request, reply)) return;

  std::uint8_t registrationType = 0;
  if (function == oxhelper::ProviderRegistration_Withdraw) {
    registrationType = kServicesProviderWithdrawType;
  } else if (function == oxhelper::ProviderRegistration_Register) {
    registrationType = kServicesProviderRegisterType;
  } else {
    // Only registering and withdrawing have a command for the master; other functions can be taken
    // by the signal's slots alone.
    return;
  }
  // A new command is built instead of passing the request on, as class, type and parameter numbers
  // differ. From here the fallback and the network sender see only this form, while the reply
  // still refers to the original request.
  const std::shared_ptr<BCommand> registration =
      std::make_shared<BCommand>(registrationType, kServicesProviderClass, std::shared_ptr<const BCommand>());
  registration->AddParamInt(1, *magicId);
  if (const auto third = ServicesInt(*request, 3)) registration->AddParamInt(3, *third);
  const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
  if (function == oxhelper::ProviderRegistration_Register) {
    // The inner data moves from parameter 4 of the request to parameter 2 of the registration, and
    // is left out when empty. A withdrawal does not carry it.
    const oxhelper::ByteArrayTuple inner = request->GetParam(4);
    if (inner.first != 0) registration->AddParamByteArray(2, inner);
  } else if (*magicId == kInstantSupportMagicId && collaborators->instantSupport) {
    // Forgotten as soon as the withdrawal is passed on, without waiting for its result. A
    // registration, by contrast, is recorded only after success, in
    // Received_ProviderRegistration_SendResponse.
    collaborators->instantSupport->ForgetRegistration(connector->GetWendrakeID());
  }

  ProviderRegistrationFallback fallback;
  {
    std::lock_guard lock(m_fallbackMutex);
    // Copied under the lock and called outside it. The fallback may thus replace itself without a
    // deadlock, and the copy stays alive even if another thread sets a new one during the call.
    fallback = m_providerRegistrationFallback;
  }
  if (fallback && fallback(*magicId, function, connector, registration, reply)) return;
  if (collaborators->secureNetworkSender) {
    collaborators->secureNetworkSender->SendBCommand(connector->GetWendrakeID(), registration,
                                                     kProviderRegistrationCode, reply);
  }
}

void HubServices::Received_ProviderRegistration_SendResponse(const CommandPtr& request, const ConnectorPtr& connector,
                                                             bool handled, const boost::system::error_code& error) {
  // Without a command ID the sender expects no response. The method ends here, so the recording at
  // its end is skipped too.
  if (!request->HasParam(oxhelper::BCommandParam::CommandId)) return;
  // Not handled outranks an error: handled false gives 2 whatever the error says, handled with an
  // error gives 3, and handled without one gives 1.
  const std::int32_t result = !handled ? kServicesProviderNotHandled
                              : error  ? kServicesProviderFailed
                                       : kServicesProviderDone;
  // Checked now and not when the request came in, because the process may have gone away while the
  // registration was under way.
  if (connector->GetIPCAuthStatus() == CProcessConnector::IPCAuth_Authenticated) {
    // Built from the request: parameter 250 names it.
    const std::shared_ptr<BCommand> response = MakeServicesReply(oxhelper::Control_ProviderRegistrationResponse, request);
    response->AddParamInt(1, result);
    connector->Send(*response);
  } else if (ServicesLogs(300)) {
    oxhelper::LogText(
        L"CInterProcessNetwork::Received_ProviderRegistration_SendResponse(). Response can't be sent, process not connected.",
        300);
  }
  // The request is read again to see what succeeded. A missing parameter yields nullopt, which
  // equals neither constant, so only a finished instant support registration is recorded.
  if (result == kServicesProviderDone && ServicesInt(*request, 1) == oxhelper::ProviderRegistration_Register &&
      ServicesInt(*request, 2) == kInstantSupportMagicId) {
    const std::shared_ptr<const HubCollaborators> collaborators = m_hub.Collaborators();
    if (collaborators->instantSupport) collaborators->instantSupport->RecordRegistration(connector, request);
  }
}

// ---- inspection ---------------------------------------------------------------------------------

std::tuple<std::uint32_t, std::uint32_t, std::uint32_t> HubServices::GetBlockInformation(std::uint32_t key) const {
  // Reads the same table that ReceivedBlockInformation hands its commands to.
  return m_blockInformation.Get(key);
}

std::size_t HubServices::GetBlockInformationCount() const { return m_blockInformation.Count(); }

}  // namespace oxnetwork
