/*
 * Links the backend's commands to the GUI processes that registered a session code.
 * RegisterSession files the code, the device ID and a weak process pointer; the backend's commands
 * later find that entry by code and start a session, pass a message on or withdraw it. After a
 * login the entries are replayed to the backend. Handlers are built through Create, because the
 * receiver and the login slot need a weak pointer, which exists only once a shared pointer owns
 * the object. Lookups return copies, so work on processes and the network needs no lock.
 */
#include "network/routing/InstantSupportCommandHandler.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include <utility>

#include "core/commands/CRCmdAck.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/MachineSettings.h"
#include "encryption/payload/PayloadHelpers.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkData.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CProcessConnector.h"
#include "ipc/ControlCommandType.h"
#include "network/keepalive/DummyProcessConnectorForInstantSupportRegistration.h"
#include "network/routing/CCreateInstantSupportSession.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SecureNetworkSender.h"

namespace oxnetwork {
namespace {

// The connection request.
constexpr std::uint8_t kRequestCode = 1;
// This parameter holds a whole serialized command, which ParseParam unpacks; the number below it
// is a plain integer and may be absent.
constexpr std::uint8_t kRequestMetaData = 4;
constexpr std::uint8_t kRequestNumber = 5;
// The notification and the code in it.
constexpr std::uint8_t kNotificationData = 1;
// A parameter of the nested notification, not of the command that carries it.
constexpr std::uint8_t kNotificationCode = 200;
// The registration error.
constexpr std::uint8_t kErrorCode = 1;
constexpr std::uint8_t kErrorNumber = 2;
constexpr std::uint8_t kErrorText = 3;
// The provider data and the registration request of the GUI (control type 72).
constexpr std::uint8_t kProviderDataType = 1;
constexpr std::uint8_t kProviderDataCode = 1;
constexpr std::uint8_t kRegistrationRequestNumber = 255;
constexpr std::uint8_t kRegistrationFunction = 1;
constexpr std::uint8_t kRegistrationProviderType = 2;
// Its bytes are the serialized provider data, whose own parameter 1 is the code.
constexpr std::uint8_t kRegistrationProviderData = 4;

// The level test only spares the output: the caller has already built the format and its arguments
// by then.
void InstantSupportLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// The command of a parameter's bytes; none when they are not exactly one command.
std::shared_ptr<oxhelper::BCommand> ParseParam(const oxhelper::BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple bytes = command.GetParam(id);
  auto parsed = std::make_shared<oxhelper::BCommand>();
  if (bytes.first == 0 || !parsed->DeserializeComplete(bytes)) return nullptr;
  return parsed;
}

// Called first by the connection request and notification handlers, so that each of their early
// returns leaves result 5 behind without setting it itself. Data without an acknowledgement is
// accepted and gets no result.
void Refuse(const oxencrypt::SecureNetworkData& data) {
  if (data.acknowledgement) data.acknowledgement->PresetResult(InstantSupportCommandHandler::kResultRefused);
}

// Reports result 1 with an empty answer; the handlers call it as their last step, once the work
// has been done or handed on.
void Handled(const oxencrypt::SecureNetworkData& data) {
  if (data.acknowledgement) {
    data.acknowledgement->SetResult(oxhelper::ByteArrayTuple(), InstantSupportCommandHandler::kResultHandled);
  }
}

// Members the caller supplied stay as they are. Afterwards the function members are all set, so
// the handler calls them unchecked; the settings may still be null, which is why their users test
// them.
InstantSupportHandlerCollaborators Filled(InstantSupportHandlerCollaborators collaborators) {
  if (!collaborators.secureNetwork) collaborators.secureNetwork = std::make_shared<SecureNetwork>();
  if (!collaborators.send) {
    collaborators.send = [](oxhelper::WendrakeID deviceId, std::uint32_t target, const oxhelper::BCommand& command) {
      std::make_shared<SecureNetworkSender>(deviceId)->SendCommand(target, command, {});
    };
  }
  if (!collaborators.settings) collaborators.settings = GetGlobalMachineSettings();
  if (!collaborators.registerAtHub) {
    collaborators.registerAtHub = [](const InstantSupportHandlerCollaborators::CommandPtr& request,
                                     const InstantSupportHandlerCollaborators::ConnectorPtr& connector) {
      // Looked up on each call rather than once at creation, so a hub that appears or goes away
      // later is noticed.
      const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork();
      if (!hub) return false;
      hub->Received_ProviderRegistration(request, connector);
      return true;
    };
  }
  if (!collaborators.placeholder) {
    collaborators.placeholder = [](oxhelper::WendrakeID deviceId) -> InstantSupportHandlerCollaborators::ConnectorPtr {
      return CreateDummyProcessConnector(deviceId);
    };
  }
  if (!collaborators.startSession) {
    collaborators.startSession = [](const std::shared_ptr<CCreateInstantSupportSession>& creator) {
      // The lambda's copy keeps the creator alive until Start has run, and the receiving thread
      // goes on without waiting for it.
      boost::asio::post(oxhelper::GetIOService(), [creator]() { creator->Start(creator); });
    };
  }
  return collaborators;
}

struct ProcessHandler {
  std::mutex mutex;
  std::shared_ptr<InstantSupportCommandHandler> handler;
};

ProcessHandler& TheProcessHandler() {
  // Never destroyed: late receivers may look for it while the process ends.
  static auto* const holder = new ProcessHandler();
  return *holder;
}

}  // namespace

// ---- the process's handler -------------------------------------------------------------------

std::shared_ptr<InstantSupportCommandHandler> InstantSupportCommandHandler::GetInstance() {
  ProcessHandler& holder = TheProcessHandler();
  {
    std::lock_guard lock(holder.mutex);
    if (holder.handler) return holder.handler;
  }
  // Made unlocked (it makes a secure network and connects to the settings);
  // the first one published wins.
  std::shared_ptr<InstantSupportCommandHandler> made = Create({});
  std::lock_guard lock(holder.mutex);
  // When two threads both made a handler, the later one keeps its own in `made`. That was declared
  // before the lock, so it is destroyed after the mutex is released, and both callers return the
  // same published handler.
  if (!holder.handler) holder.handler = std::move(made);
  return holder.handler;
}

std::shared_ptr<InstantSupportCommandHandler> InstantSupportCommandHandler::Find() {
  ProcessHandler& holder = TheProcessHandler();
  std::lock_guard lock(holder.mutex);
  return holder.handler;
}

// Callers that still hold the handler keep it alive. A later GetInstance makes a new one, whose
// list of registrations starts empty.
void InstantSupportCommandHandler::Release() {
  std::shared_ptr<InstantSupportCommandHandler> released;
  {
    ProcessHandler& holder = TheProcessHandler();
    std::lock_guard lock(holder.mutex);
    released.swap(holder.handler);
  }
  // Destroyed here, unlocked (its connections end).
}

std::shared_ptr<InstantSupportCommandHandler> InstantSupportCommandHandler::Create(
    InstantSupportHandlerCollaborators collaborators) {
  std::shared_ptr<InstantSupportCommandHandler> handler(
      new InstantSupportCommandHandler(Filled(std::move(collaborators))));
  // The handler owns its secure network, and the network's receiver list holds this lambda; a
  // strong pointer in it would close a cycle and the handler would never be destroyed.
  const std::weak_ptr<InstantSupportCommandHandler> weak = handler;
  handler->m_receiver = handler->m_collaborators.secureNetwork->RegisterCommandClassReceiver(
      kCommandClass, [weak](const oxencrypt::SecureNetworkData& data) {
        if (const std::shared_ptr<InstantSupportCommandHandler> self = weak.lock()) self->Received(data);
      });
  if (handler->m_collaborators.settings) {
    handler->m_login = handler->m_collaborators.settings->ConnectBoolChanged(
        oxclientbase::ClientSettingsKeys::Is_Logged_In,
        [weak](const std::wstring&, bool previous) {
          if (const std::shared_ptr<InstantSupportCommandHandler> self = weak.lock()) self->LoginChanged(previous);
        },
        0);
  }
  return handler;
}

InstantSupportCommandHandler::InstantSupportCommandHandler(InstantSupportHandlerCollaborators collaborators)
    : m_collaborators(std::move(collaborators)) {}

// Members are destroyed in reverse order of declaration, so both connections are cut before the
// collaborators they belong to are let go. A slot that fires meanwhile finds its weak pointer
// expired and does nothing.
InstantSupportCommandHandler::~InstantSupportCommandHandler() = default;

// ---- commands ---------------------------------------------------------------------------------

oxhelper::BCommand InstantSupportCommandHandler::ProviderData(std::int32_t code) {
  oxhelper::BCommand data(kProviderDataType, kCommandClass, std::shared_ptr<const oxhelper::BCommand>());
  data.AddParamInt(kProviderDataCode, code);
  return data;
}

// The code sits one level down: for code 123 the result is class 19, type 1 with {1: 17, 2: the
// bytes of class 21, type 1 {1: 123}}.
oxhelper::BCommand InstantSupportCommandHandler::ProviderRegistration(std::int32_t code) {
  oxhelper::BCommand registration(kRegisterType, kProviderClass, std::shared_ptr<const oxhelper::BCommand>());
  registration.AddParamUInt(1, kProviderType);
  registration.AddParamByteArray(2, ProviderData(code).Serialize());
  return registration;
}

// ---- registrations ----------------------------------------------------------------------------

void InstantSupportCommandHandler::RegisterSession(const ConnectorPtr& process, const oxhelper::BCommand& request) {
  if (!process) return;
  // The GUI's request carries the provider data in parameter 4, while the registration sent to the
  // backend has it in parameter 2. A request whose data does not parse leaves an earlier entry of
  // the device untouched.
  const std::shared_ptr<oxhelper::BCommand> data = ParseParam(request, kRegistrationProviderData);
  if (!data) return;
  const oxhelper::SupportSessionIdentifier code(data->GetParamInt(kProviderDataCode).second);
  const oxhelper::WendrakeID deviceId = process->GetWendrakeID();
  // Runs before the lock below because it takes the same non-recursive mutex itself. It also has
  // to precede the limit check: with 256 entries filed, a device that registers again first drops
  // to 255 and so still fits.
  RemoveRegistration(deviceId);
  bool kept = false;
  {
    std::lock_guard lock(m_mutex);
    if (m_registrations.size() < kMaxRegistrations) {
      m_registrations.push_back(Registration{code, deviceId, process});
      kept = true;
    }
  }
  // Logged after the mutex is released, so writing the line holds up no other thread.
  if (!kept) {
    InstantSupportLog(boost::wformat(L"InstantSupportCommandHandler::RegisterSession(): %1% registrations kept, session code "
                              L"%2% of client %3% not filed") %
                   kMaxRegistrations % code.ToString() % deviceId,
               300);
  }
}

void InstantSupportCommandHandler::RemoveRegistration(oxhelper::WendrakeID deviceId) {
  std::lock_guard lock(m_mutex);
  for (auto entry = m_registrations.begin(); entry != m_registrations.end(); ++entry) {
    if (entry->deviceId == deviceId) {
      // Erasing invalidates the iterator, so the loop must end here. An ID without an entry
      // changes nothing.
      m_registrations.erase(entry);
      return;
    }
  }
}

// Returns a copy, so callers can go on without the mutex. If two devices filed the same code, the
// earlier entry is the one found.
InstantSupportCommandHandler::Registration InstantSupportCommandHandler::FindRegistration(
    const oxhelper::SupportSessionIdentifier& code) const {
  std::lock_guard lock(m_mutex);
  for (const Registration& entry : m_registrations) {
    if (entry.code.GetNumber() == code.GetNumber()) return entry;
  }
  return Registration{};
}

// A snapshot that also lists entries whose process has gone.
std::vector<std::pair<std::int32_t, oxhelper::WendrakeID>> InstantSupportCommandHandler::GetRegistrations() const {
  std::vector<std::pair<std::int32_t, oxhelper::WendrakeID>> registrations;
  std::lock_guard lock(m_mutex);
  for (const Registration& entry : m_registrations) registrations.emplace_back(entry.code.GetNumber(), entry.deviceId);
  return registrations;
}

void InstantSupportCommandHandler::LoginChanged(bool previous) {
  const std::shared_ptr<oxhelper::ISettings>& settings = m_collaborators.settings;
  // Only a change from false to true passes. The setting is read again because the slot gets just
  // the old value: on true to false `previous` stops it, and a login already undone by now is
  // caught by the read.
  if (previous || !settings || !settings->GetBool(oxclientbase::ClientSettingsKeys::Is_Logged_In)) return;
  std::vector<Registration> registrations;
  {
    std::lock_guard lock(m_mutex);
    // Copied so that the sends below run without the mutex.
    registrations = m_registrations;
  }
  for (const Registration& entry : registrations) {
    // Skipped, not erased: the entry stays until its device registers again or it is removed.
    if (entry.process.expired()) continue;
    // Each registration goes out under the device ID it was filed with, which need not be the same
    // for all entries.
    m_collaborators.send(entry.deviceId, kBackendId, ProviderRegistration(entry.code.GetNumber()));
  }
}

void InstantSupportCommandHandler::SendProviderRegistrationAfterRemoteReboot(std::int32_t code) {
  const std::shared_ptr<oxhelper::ISettings>& settings = m_collaborators.settings;
  const auto clientId =
      settings ? static_cast<oxhelper::WendrakeID>(settings->GetInt(oxhelper::GlobalSettingsKeys::ClientID)) : 0;
  const auto request = std::make_shared<oxhelper::BCommand>(oxhelper::Control_ProviderRegistration,
                                                            oxhelper::kControlCommandClass,
                                                            std::shared_ptr<const oxhelper::BCommand>());
  request->AddParamInt(kRegistrationRequestNumber, 1);
  request->AddParamInt(kRegistrationFunction, 0);
  request->AddParamInt(kRegistrationProviderType, static_cast<std::int32_t>(kProviderType));
  // The same layout RegisterSession parses, so the hub can file this request like one from a real
  // GUI process.
  request->AddParamByteArray(kRegistrationProviderData, ProviderData(code).Serialize());
  // False says only that there was no hub to take the request; how the registration itself turns
  // out is not reported here.
  if (!m_collaborators.registerAtHub(request, m_collaborators.placeholder(clientId))) {
    oxhelper::LogText(L"InstantSupportCommandHandler::SendProviderRegistrationAfterRemoteReboot: IPC_Network is NULL",
                      300);
  }
}

// ---- the backend's commands -------------------------------------------------------------------

void InstantSupportCommandHandler::Received(const oxencrypt::SecureNetworkData& data) {
  // Data of another payload kind or class is dropped without a log line and without touching its
  // acknowledgement.
  if (!oxencrypt::IsBCommandPayload(data.payload) || data.command.GetCommandClass() != kCommandClass) return;
  if (data.senderID != kBackendId) {
    Refuse(data);
    InstantSupportLog(boost::wformat(L"InstantSupportCommandHandler: command of class 21 from %1% ignored") % data.senderID,
               300);
    return;
  }
  switch (data.command.GetCommandType()) {
    case kConnectionRequestType:
      ReceivedConnectionRequest(data);
      return;
    case kNotificationType:
      ReceivedNotification(data);
      return;
    case kRegistrationErrorType:
      ReceivedRegistrationError(data);
      return;
    // An unknown type from the backend is ignored silently, and no result is set for it here.
    default:
      return;
  }
}

void InstantSupportCommandHandler::ReceivedConnectionRequest(const oxencrypt::SecureNetworkData& data) {
  // Set before anything is parsed; only the end of this method replaces it with the handled
  // result.
  Refuse(data);
  const oxhelper::BCommand& command = data.command;
  const oxhelper::SupportSessionIdentifier code(command.GetParamInt(kRequestCode).second);
  InstantSupportLog(boost::wformat(L"InstantSupportCommandHandler::Received RequestConnection() for session code %1% and "
                            L"client ID %2%") %
                 code.ToString() % data.targetID,
             70);
  std::optional<std::int32_t> number;
  // The first value must be 4, the size of a 32-bit integer. Otherwise `number` stays empty, which
  // the session creator can tell apart from a number that was sent as 0.
  if (const auto [found, value] = command.GetParamInt(kRequestNumber); found == 4) number = value;
  std::shared_ptr<oxhelper::BCommand> metaData = ParseParam(command, kRequestMetaData);
  if (!metaData) {
    oxhelper::LogText(L"InstantSupportCommandHandler::Received RequestConnection(): Failed to deserialize meta data.",
                      300);
    return;
  }
  const Registration registration = FindRegistration(code);
  // The test for 0 is needed beside the comparison: an unknown code yields an entry with device ID
  // 0, which would equal a target ID of 0 and pass as a match.
  if (registration.deviceId == 0 || registration.deviceId != data.targetID) {
    InstantSupportLog(boost::wformat(L"InstantSupportCommandHandler::Received RequestConnection(): Unknown session code %1% "
                              L"for client %2%.") %
                   code.ToString() % data.targetID,
               300);
    return;
  }
  // The strong pointer keeps the process object alive through the rest of the method and is then
  // shared with the session creator.
  const ConnectorPtr process = registration.process.lock();
  if (!process) {
    InstantSupportLog(boost::wformat(L"InstantSupportCommandHandler::Received RequestConnection(): GUI process for client %1% "
                              L"is not running.") %
                   data.targetID,
               300);
    return;
  }
  m_collaborators.startSession(
      std::make_shared<CCreateInstantSupportSession>(command, std::move(metaData), process, number));
  // By default the start has only been posted at this point, so the handled result means the
  // request was accepted, not that a session stands.
  Handled(data);
}

void InstantSupportCommandHandler::ReceivedNotification(const oxencrypt::SecureNetworkData& data) {
  Refuse(data);
  const std::shared_ptr<oxhelper::BCommand> notification = ParseParam(data.command, kNotificationData);
  if (!notification) {
    oxhelper::LogText(L"InstantSupportCommandHandler::Received_Notification(): Failed to deserialize notification data.",
                      300);
    return;
  }
  // Read from the unpacked notification; the outer command is used only for its parameter 1.
  const oxhelper::SupportSessionIdentifier code(notification->GetParamInt(kNotificationCode).second);
  const Registration registration = FindRegistration(code);
  if (registration.deviceId == 0 || registration.deviceId != data.targetID) {
    InstantSupportLog(boost::wformat(L"InstantSupportCommandHandler::Received_Notification(): Unknown session code %1% for "
                              L"client %2%.") %
                   code.ToString() % data.targetID,
               300);
    return;
  }
  const ConnectorPtr process = registration.process.lock();
  if (!process) {
    InstantSupportLog(boost::wformat(L"InstantSupportCommandHandler::Received_Notification(): GUI process for client %1% is "
                              L"not running.") %
                   data.targetID,
               300);
    return;
  }
  // Forwarded exactly as unpacked, its code parameter included.
  process->Send(*notification);
  Handled(data);
}

void InstantSupportCommandHandler::ReceivedRegistrationError(const oxencrypt::SecureNetworkData& data) {
  const oxhelper::BCommand& command = data.command;
  const oxhelper::SupportSessionIdentifier code(command.GetParamInt(kErrorCode).second);
  const std::wstring text = command.GetParamString(kErrorText).second;
  InstantSupportLog(boost::wformat(L"InstantSupportCommandHandler::Received_ProviderRegistrationError(): Session code %1% is "
                            L"invalid: %2%") %
                 code.ToString() % text,
             200);
  const Registration registration = FindRegistration(code);
  // Null both when the code is unknown and when its process has gone. Either way the method runs
  // on to the end and reports the command as handled.
  const ConnectorPtr process = registration.deviceId != 0 ? registration.process.lock() : nullptr;
  if (process) {
    oxhelper::BCommand message(oxhelper::Control_ProviderRegistrationError, oxhelper::kControlCommandClass,
                               std::shared_ptr<const oxhelper::BCommand>());
    // The parameters move down by one on the way to the GUI: the error number goes from 2 to 1 and
    // the text from 3 to 2. The code is not passed on.
    message.AddParamInt(1, command.GetParamInt(kErrorNumber).second);
    message.AddParamString(2, text);
    process->Send(message);
  }
  // Also done when the process has gone, so a rejected code does not linger in the list.
  RemoveRegistration(registration.deviceId);
  // The backend is told only when the process still lives; for a dead one the local entry is
  // simply dropped.
  if (process) {
    oxhelper::BCommand unregistration(kUnregisterType, kProviderClass, std::shared_ptr<const oxhelper::BCommand>());
    unregistration.AddParamUInt(1, kProviderType);
    m_collaborators.send(registration.deviceId, kBackendId, unregistration);
  }
  Handled(data);
}

}  // namespace oxnetwork
