/*
 * Carries out the session commands of the client side, finding the session's objects through the
 * weakly held session manager. Participant commands and updates are forwarded and otherwise leave
 * no state here. A change of mode does the real work: it finds or creates the connection
 * parameters, fills them in two steps around setting the own participant, lets a factory or the
 * manager create the session, and then announces the start.
 */
#include "app/sessions/IpcClientCommandHandlerImpl.h"

#include "app/sessions/IAbstractSessionFactory.h"
#include "app/sessions/ISessionManager.h"
#include "app/sessions/IncomingConnectParamBuilder.h"
#include "app/sessions/SessionAnnouncements.h"
#include "app/sessions/SessionCommandRouting.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "ipc/CPseudoSocket.h"
#include "network/session/CConnectParam.h"
#include "network/session/IConnectParamOwner.h"
#include "participants/ICommonParticipantManager.h"

namespace oxsessionmanagement {

namespace {

constexpr std::int32_t kClientImplMeetingKind = 9;
constexpr std::int32_t kClientImplRemoteControlKind = 1;
constexpr std::int32_t kClientImplAnnouncedStartKind = 2;

// The participant manager of the session's connection parameters.
std::shared_ptr<oxshared::ICommonParticipantManager> ClientImplParticipantManagerOf(const std::weak_ptr<ISessionManager>& weak,
                                                                          const oxhelper::BCommand& command) {
  const std::shared_ptr<ISessionManager> manager = weak.lock();
  if (!manager) return nullptr;
  // A command without a session ID is looked up as session 0. When no parameters are found the
  // result is null, and the callers drop the command.
  const std::shared_ptr<oxshared::CConnectParam> param =
      manager->FindConnectParam(CommandSessionId(command).value_or(0));
  return param ? param->GetParticipantManager() : nullptr;
}

// This device's number in the session: from the local address on a local
// connection, else the ID the network side keeps for sessions; 0 when none.
std::int32_t ClientImplOwnClientNumber(const oxshared::CConnectParam& param) {
  if (param.IsDirectConnection()) return static_cast<std::int32_t>(oxhelper::SelectLocalAddress());
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  // The unsigned setting is returned signed: 3000000000 becomes -1294967296. A negative number is
  // therefore a real ID, and only 0 means that none is available.
  return settings ? static_cast<std::int32_t>(settings->GetUInt(L"ClientIdOfSession")) : 0;
}

}  // namespace

void IpcClientCommandHandlerImpl::HandleParticipantCommand(const CommandPtr& command) {
  if (!command) return;
  if (const auto participants = ClientImplParticipantManagerOf(m_manager, *command)) participants->Received_PMSynchronization(command);
}

void IpcClientCommandHandlerImpl::HandleParticipantUpdate(const CommandPtr& command) {
  if (!command) return;
  if (const auto participants = ClientImplParticipantManagerOf(m_manager, *command)) {
    participants->ReceivedPendingParticipantsCommand(command);
  }
}

void IpcClientCommandHandlerImpl::HandleOutgoingSessionUpdate(const CommandPtr& command) {
  if (!command) return;
  const std::optional<std::int32_t> sessionId = CommandSessionId(*command);
  // Tests that parameter 1 is present, not its value, so an update carrying false is routed just
  // like one carrying true.
  if (!sessionId || command->GetParamBool(1).first == 0) return;
  RouteToSession(m_manager.lock(), SessionSide::Outgoing, command, *sessionId);
}

void IpcClientCommandHandlerImpl::HandleIncomingConnection(const CommandPtr& command) {
  if (const std::shared_ptr<ISessionManager> manager = m_manager.lock()) manager->HandleIncomingConnection(command);
}

void IpcClientCommandHandlerImpl::HandleSessionChangeMode(const CommandPtr& command) {
  if (!command) return;
  const std::optional<std::int32_t> sessionId = CommandSessionId(*command);
  if (!sessionId) {
    oxhelper::LogText(L"SessionManagerClient::SessionChangeMode: no SessionID in bcmd - failed!", 300);
    return;
  }
  const std::shared_ptr<oxshared::CPseudoSocket> socket = oxshared::CPseudoSocket::GetOrCreate(*sessionId);
  const std::shared_ptr<ISessionManager> manager = m_manager.lock();
  if (!manager) return;
  // Read without testing for presence and used below only to create new parameters; the choice of
  // session further down asks the parameters for their kind instead.
  const std::int32_t kind = command->GetParamInt(25).second;

  std::shared_ptr<oxshared::CConnectParam> param;
  if (const ISessionManager::OutgoingEntryPtr entry = manager->GetOutgoingSession(*sessionId)) {
    param = entry->GetConnectParam();
  }
  // True without an outgoing entry and also for an entry that has no parameters yet;
  // FillChangeModeHead is told which case it is.
  const bool created = !param;
  if (created) {
    param = oxshared::CConnectParam::Create(std::dynamic_pointer_cast<oxshared::IConnectParamOwner>(manager), kind,
                                            false);
  }
  if (!param) return;

  FillChangeModeHead(*param, *command, created);
  // Asks the parameters whether the connection is direct, so it comes after the head has been
  // filled from the command.
  const std::int32_t ownNumber = ClientImplOwnClientNumber(*param);
  // A missing number is only logged. The participant is still set, with number 0, and the session
  // still starts.
  if (ownNumber == 0) {
    oxhelper::LogText(L"IpcClientCommandHandlerImpl::HandleSessionChangeMode: own Wendrake ID not available", 300);
  }
  if (const auto participants = param->GetParticipantManager()) {
    participants->SetMyParticipantIdentifier(oxhelper::ParticipantIdentifier(*sessionId, ownNumber));
  }
  FillChangeModeTail(*param, *command);

  const std::int32_t connectionKind = param->GetConnectionKind();
  // The source is tested before the meeting kind: kind 9 with source 1 goes to the factories, and
  // only kind 9 with source 0 becomes a meeting session here.
  if (param->GetSessionSource() != 0 || connectionKind == kClientImplRemoteControlKind) {
    CreateOutgoingSessionObject(param, socket);
  } else if (connectionKind == kClientImplMeetingKind) {
    manager->CreateMeetingSession(socket, param);
  }
  // Reached whichever branch ran, so the start is announced even when no session object was
  // created; only the early returns above prevent it.
  FireSessionStartEvent(*sessionId, param->GetConnectionType(), kClientImplAnnouncedStartKind);
}

void IpcClientCommandHandlerImpl::CreateOutgoingSessionObject(const std::shared_ptr<oxshared::CConnectParam>& param,
                                                              const std::shared_ptr<oxshared::CPseudoSocket>& socket) {
  const std::shared_ptr<oxbasesession::IAbstractSessionFactory> factories = m_factories.lock();
  if (!factories || !param) return;
  std::shared_ptr<oxbasesession::ISessionFactory> factory;
  // Source 1 wins over the kind: source 1 with kind 1 takes incoming factory 6, source 0 with kind
  // 1 takes outgoing factory 3. Source 2 with kind 9 matches neither, leaves the factory null and
  // creates nothing.
  if (param->GetSessionSource() == 1) {
    factory = factories->GetIncomingSessionFactory(6);
  } else if (param->GetConnectionKind() == kClientImplRemoteControlKind) {
    factory = factories->GetOutgoingSessionFactory(3);
  }
  if (factory) factory->CreateSession(param, socket, m_channel);
}

}  // namespace oxsessionmanagement
