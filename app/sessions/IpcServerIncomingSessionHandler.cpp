/*
 * Turns an announcement command into a GUI-side session: HandleIpcCommand filters by class and
 * type, and CreateIncomingSession reads the numbered parameters and asks the manager for the
 * session both before and after the factory runs. The second lookup, not the factory's result,
 * decides between completing the session's connection parameters and sending the end command.
 * Manager, factories and channel are held weakly and locked per call, so once one of them is gone
 * the step that needs it is skipped.
 */
#include "app/sessions/IpcServerIncomingSessionHandler.h"

#include <boost/format.hpp>

#include <optional>

#include "app/sessions/IAbstractSessionFactory.h"
#include "app/sessions/ISessionEndpoint.h"
#include "app/sessions/ISessionEndpointServer.h"
#include "app/sessions/ISessionManager.h"
#include "app/sessions/IncomingConnectParamBuilder.h"
#include "app/sessions/SessionAnnouncements.h"
#include "core/runtime/Logging.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"

namespace oxsessionmanagement {

namespace {

constexpr std::uint8_t kAnnounceSessionClass = 2;
constexpr std::uint8_t kAnnounceAnnouncementType = 5;
constexpr std::uint8_t kAnnounceEndType = 4;
constexpr std::int32_t kAnnounceMeetingKind = 9;
constexpr std::int32_t kAnnounceAnnouncedStartKind = 2;

// The incoming factory of a connection kind.
std::optional<std::uint32_t> AnnounceFactoryOfKind(std::int32_t kind) {
  // Connection kinds and factory numbers are separate numberings: kind 9 gives factory 2, while
  // kind 2 gives nothing. Without a number no factory is called.
  switch (kind) {
    case 1:
      return 3;
    case 5:
      return 1;
    case 6:
      return 7;
    case 9:
      return 2;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::shared_ptr<IpcServerIncomingSessionHandler> IpcServerIncomingSessionHandler::Create(
    const std::weak_ptr<ISessionManager>& manager,
    const std::weak_ptr<oxbasesession::IAbstractSessionFactory>& factories,
    const std::weak_ptr<oxshared::INetworkSideChannel>& channel,
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint) {
  // The handler must be owned by a shared pointer before it registers, because it hands itself to
  // the registration.
  std::shared_ptr<IpcServerIncomingSessionHandler> handler(
      new IpcServerIncomingSessionHandler(manager, factories, channel));
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

void IpcServerIncomingSessionHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kAnnounceSessionClass][kRank].insert(kAnnounceAnnouncementType);
}

bool IpcServerIncomingSessionHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandClass() != kAnnounceSessionClass || command->GetCommandType() != kAnnounceAnnouncementType) {
    return false;
  }
  // The result says only that the command was an announcement: it is true also when no session
  // came of it.
  CreateIncomingSession(command);
  return true;
}

std::shared_ptr<oxshared::CConnectParam> IpcServerIncomingSessionHandler::BuildIncomingConnectParam(
    const oxhelper::BCommand& command) const {
  // The cast gives null both for a manager that is gone and for one that does not implement
  // IConnectParamOwner.
  const auto owner = std::dynamic_pointer_cast<oxshared::IConnectParamOwner>(m_manager.lock());
  if (!owner) return nullptr;
  const std::shared_ptr<oxshared::CConnectParam> param =
      oxshared::CConnectParam::Create(owner, command.GetParamInt(23).second, false);
  if (param) FillFromAnnouncement(*param, command);
  return param;
}

void IpcServerIncomingSessionHandler::CreateIncomingSession(const std::shared_ptr<oxhelper::BCommand>& command) {
  const std::shared_ptr<ISessionManager> manager = m_manager.lock();
  if (!manager || !command) return;
  const std::int32_t sessionId = command->GetParamInt(252).second;
  // The getters return a found flag and a value. The flag matters here because a missing partner
  // ID must be told apart from one that is 0.
  const auto [hasPartnerId, partnerId] = command->GetParamInt(1);
  const std::int32_t connectionType = command->GetParamInt(3).second;

  // This leaves before a socket is made or an event is fired, and sends no end command. A partner
  // ID that is present but 0 passes, and connection types other than 1 go on without one.
  if (connectionType == 1 && hasPartnerId == 0) {
    oxhelper::LogFormatted(boost::wformat(L"IpcServerIncomingSessionHandler::CreateIncomingSession(): No OxbrindleID "
                                          L"And Partner Name for incoming connection %1% , %2% ") %
                               command->GetParamString(2).second % partnerId,
                           300);
    return;
  }

  // A socket made here for a session that nobody makes is closed again, so
  // that announcements of unsupported sessions leave no sockets behind.
  std::shared_ptr<oxshared::CPseudoSocket> madeSocket;
  // A session the manager already has skips the socket, the factory and the start event, so a
  // second announcement of the same ID makes nothing twice.
  if (!manager->GetIncomingSessionObject(sessionId)) {
    const std::shared_ptr<oxshared::CConnectParam> param = BuildIncomingConnectParam(*command);
    // Without connection parameters the kind still comes from the command, so that the matching
    // start event can be chosen below.
    const std::int32_t kind = param ? param->GetConnectionKind() : command->GetParamInt(23).second;
    // Must be asked before GetOrCreate, after which a new socket cannot be told from an old one.
    const bool socketExisted = oxshared::CPseudoSocket::Find(sessionId) != nullptr;
    const std::shared_ptr<oxshared::CPseudoSocket> socket = oxshared::CPseudoSocket::GetOrCreate(sessionId);
    if (!socketExisted) madeSocket = socket;
    if (const std::optional<std::uint32_t> number = AnnounceFactoryOfKind(kind); number && param) {
      if (const auto factories = m_factories.lock()) {
        if (const auto factory = factories->GetIncomingSessionFactory(*number)) {
          factory->CreateSession(param, socket, m_channel);
        }
      }
    }
    // The event depends on the kind alone and is fired also when no factory was called. Kind 9
    // takes the meeting event, with number 0 if there are no connection parameters.
    if (kind == kAnnounceMeetingKind) {
      FireMeetingStartEvent(sessionId, param ? param->GetSessionIdentifier().GetNumber() : 0,
                            command->GetParamString(15).second);
    } else {
      FireSessionStartEvent(sessionId, connectionType, kAnnounceAnnouncedStartKind);
    }
  }

  const ISessionManager::SessionObjectPtr session = manager->GetIncomingSessionObject(sessionId);
  if (session) {
    const std::shared_ptr<oxbasesession::ISessionEndpoint> endpoint = session->GetSessionEndpoint();
    const std::shared_ptr<oxshared::CConnectParam> param = endpoint ? endpoint->GetConnectParam() : nullptr;
    // Each found flag guards its setter, so a value the announcement lacks leaves the present one
    // alone. This runs for a session just made as well as for an older one.
    if (param) {
      if (const auto [found, value] = command->GetParamUInt(1); found != 0) param->SetPartnerClientID(value);
      if (const auto [found, value] = command->GetParamBool(9); found != 0) param->SetFlag(3, value);
      if (const auto [found, value] = command->GetParamString(2); found != 0) param->SetPartnerName(value);
    }
    return;
  }

  // Empty when the socket was there before, or when the first lookup found a session that is gone
  // by now; then only the end command is sent.
  if (madeSocket) madeSocket->Close(false);
  oxhelper::BCommand end(kAnnounceEndType);
  end.SetCommandClass(kAnnounceSessionClass);
  end.AddParamInt(252, sessionId);
  if (const std::shared_ptr<oxshared::INetworkSideChannel> channel = m_channel.lock()) {
    channel->SendCommand(end, kEndProcessTypes);
  }
  oxhelper::LogFormatted(
      boost::wformat(L"IpcServerIncomingSessionHandler::CreateIncomingSession: Incoming session with ID %1%, Type %2% "
                     L"not supported.") %
          sessionId % connectionType,
      300);
}

}  // namespace oxsessionmanagement
