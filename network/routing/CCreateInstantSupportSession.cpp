/*
 * Opens an outgoing session for a support session code, started either by the GUI's request or by
 * a connection request from the backend. For the GUI the route is asked from a service; the
 * backend's request names it already and is turned into the same kind of answer. Both ways meet in
 * ConnectToRemote, which moves the answer into the session information and connects to the router,
 * and HandleRouterConnected then sends the opening commands and the status. Start comes first
 * because it creates the session information that the later steps fill, and the callbacks hold a
 * shared pointer that keeps the creator alive between the steps.
 */
#include "network/routing/CCreateInstantSupportSession.h"

#include <utility>

#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "ipc/CProcessConnector.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/routing/RouteRecords.h"
#include "network/session/ISessionControl.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"

namespace oxnetwork {
namespace {

// The GUI's connection request.
constexpr std::uint8_t kRequestSessionCode = 30;
constexpr std::uint8_t kRequestFlags = 31;
// The backend's connection request.
constexpr std::uint8_t kBackendCode = 1;
constexpr std::uint8_t kBackendRouteValue = 2;
constexpr std::uint8_t kBackendRouter = 3;
constexpr std::uint8_t kBackendDnsName = 6;
// The meta data.
constexpr std::uint8_t kMetaOwnText = 203;
constexpr std::uint8_t kMetaEndCustomerName = 204;
constexpr std::uint8_t kMetaEndCustomerEmail = 205;
constexpr std::uint8_t kMetaNote = 206;
constexpr std::uint8_t kMetaCustomApi = 207;
constexpr std::uint8_t kMetaFirstCustom = 208;
constexpr std::uint8_t kMetaAssignedAccount = 218;
constexpr std::uint8_t kMetaValue219 = 219;
constexpr std::uint8_t kMetaVerifier = 221;
constexpr std::uint8_t kMetaSalt = 222;
constexpr std::uint8_t kMetaCreatedAt = 224;
constexpr std::uint8_t kMetaValidUntil = 225;
constexpr std::uint8_t kMetaAssignedAt = 226;
constexpr std::uint8_t kMetaCompany = 228;
constexpr std::uint8_t kMetaAccount = 229;
// The status parameter of the answer's text.
constexpr std::uint8_t kStatusOwnText = 32;

// Missing settings give an empty text, which then goes into the route request as its router.
std::wstring CustomRouterSetting() {
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  return settings ? settings->GetString(oxclientbase::ClientSettingsKeys::CustomRouter) : std::wstring();
}

// The answer the backend's connection request stands for: the route it names.
RequestInstantSupportResponse SynthesisedAnswer(const oxhelper::BCommand& request,
                                                const std::shared_ptr<oxhelper::BCommand>& metaData) {
  RequestInstantSupportResponse answer;
  // The route status and address let ConnectToRemote handle this like an answer that came from the
  // service.
  answer.status = kRouteStatusRoute;
  answer.routerAddress = request.GetParamString(kBackendRouter).second;
  answer.numberC = static_cast<std::int32_t>(request.GetParamUInt(kBackendRouteValue).second);
  if (request.HasParam(kBackendDnsName)) answer.routerDnsName = request.GetParamString(kBackendDnsName).second;
  // The answer gets its own copy, so it shares no command object with the creator's m_metaData.
  if (metaData) answer.command = std::make_shared<oxhelper::BCommand>(*metaData);
  return answer;
}

}  // namespace

CCreateInstantSupportSession::CCreateInstantSupportSession(CommandPtr request, ConnectorPtr connection)
    : CCreateOutgoingGatewaySession(std::move(request), std::move(connection), kKindInstantSupport) {
  // The base constructor has taken the request by move, so the member is read here, not the
  // parameter. Without a request, code and flags keep their initial values.
  if (m_request) {
    m_sessionCode = oxhelper::SupportSessionIdentifier(
        oxhelper::GenericSessionIdentifier(L's', std::wstring(), m_request->GetParamString(kRequestSessionCode).second)
            .GetNumber());
    m_flags = static_cast<std::uint32_t>(m_request->GetParamInt(kRequestFlags).second);
  }
}

// Members are initialised in declaration order, whatever the order written here. m_answer must
// stay declared ahead of m_metaData, or SynthesisedAnswer would get a pointer already moved from
// and build an answer without a command. The base receives no request, which Start later uses to
// tell that no GUI request waits for a status.
CCreateInstantSupportSession::CCreateInstantSupportSession(const oxhelper::BCommand& connectionRequest,
                                                           std::shared_ptr<oxhelper::BCommand> metaData,
                                                           ConnectorPtr process,
                                                           std::optional<std::int32_t> requestNumber)
    : CCreateOutgoingGatewaySession(nullptr, std::move(process), kKindInstantSupport),
      m_answer(SynthesisedAnswer(connectionRequest, metaData)),
      m_sessionCode(connectionRequest.GetParamInt(kBackendCode).second),
      m_flags(kIncomingFlags),
      m_metaData(std::move(metaData)),
      m_requestNumber(requestNumber) {
  m_connectionKind = kIncomingConnectionKind;
}

// m_ownText is filled by TakeMetaData, so a status sent before that step carries its initial
// value.
void CCreateInstantSupportSession::AddStatusParams(oxhelper::BCommand& status) {
  status.AddParamString(kStatusOwnText, m_ownText);
}

void CCreateInstantSupportSession::Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) {
  // The cast is unchecked: self must own a creator of this class, and in practice this very
  // object, since the code below mixes its members with the captured pointer.
  const auto creator = std::static_pointer_cast<CCreateInstantSupportSession>(self);
  CreateSessionInformation(false);
  if (!m_session) {
    SendStatusToGUI(oxhelper::kSessionConnectResultConnectFailed);
    return;
  }
  m_session->instantSupport.extended = (m_flags & kFlagExtended) != 0;
  m_session->supportSessionIdentifier = m_sessionCode;
  m_session->instantSupportFlags = m_flags;
  m_session->instantSupport.requestNumber = m_requestNumber;
  // The guard is asked before a route is requested or a connection opened, so a refusal has just
  // the local session to end. A session without a guard goes on.
  if (m_session->connectionGuard && !m_session->connectionGuard->EnterJoinedSupportSession()) {
    if (m_session->sessionControl) m_session->sessionControl->EndSession(kGuardRefusedEndReason);
    // The GUI's request is answered all the same: it would wait for ever.
    if (m_request) SendStatusToGUI(oxhelper::kSessionConnectResultConnectAlreadyJoined, false);
    return;
  }
  // Meta data at hand means that the backend's request already named the route, so m_answer is
  // used at once. A backend request without meta data takes the service path below with its
  // session code.
  if (m_metaData) {
    const std::uint32_t value = m_metaData->GetParamUInt(kMetaValue219).second;
    m_session->instantSupport.value219 = {value, value};
    ConnectToRemote(creator, m_answer);
    return;
  }
  OutgoingSessionServices::InstantSupportRequest request;
  request.session = m_sessionCode;
  request.flags = m_flags;
  request.connectionMode = m_connectionKind;
  // Without a connection the id is 0.
  request.tsUserId = m_connection ? m_connection->GetWendrakeID() : 0;
  request.router = CustomRouterSetting();
  // The callback holds the creator by shared pointer, so it outlives Start until the answer
  // arrives.
  m_services.requestInstantSupport(request, [creator](const RequestInstantSupportResponse& answer) {
    ConnectToRemote(creator, answer);
  });
}

// Copies the meta data into the session information and returns false when a required value is
// missing. It dereferences m_session unchecked, so the caller must have made sure that the session
// exists.
bool CCreateInstantSupportSession::TakeMetaData(const oxhelper::BCommand* metaData) {
  OXSessionInformation& session = *m_session;
  // Without the extended flag both verifier and salt are required, and missing meta data counts as
  // both being empty. An extended session skips this test and may also come without meta data, in
  // which case the details stay as they are.
  if ((m_flags & kFlagExtended) == 0) {
    session.instantSupportVerifier =
        metaData ? metaData->GetParamByteArrayWrapper(kMetaVerifier) : oxhelper::CByteArrayWrapper();
    session.instantSupportSalt = metaData ? metaData->GetParamByteArrayWrapper(kMetaSalt) : oxhelper::CByteArrayWrapper();
    if (session.instantSupportVerifier.IsEmpty() || session.instantSupportSalt.IsEmpty()) {
      oxhelper::LogText(L"CCreateInstantSupportSession::ConnectToRemote() PasswordVerifier/Salt empty!", 300);
      return false;
    }
  }
  if (!metaData) return true;
  InstantSupportDetails& details = session.instantSupport;
  details.company = metaData->GetParamUInt(kMetaCompany).second;
  details.account = metaData->GetParamUInt(kMetaAccount).second;
  details.assignedAccount = metaData->GetParamUInt(kMetaAssignedAccount).second;
  details.assignedAt = metaData->GetParamString(kMetaAssignedAt).second;
  details.createdAt = metaData->GetParamString(kMetaCreatedAt).second;
  details.validUntil = metaData->GetParamString(kMetaValidUntil).second;
  details.note = metaData->GetParamString(kMetaNote).second;
  details.endCustomerName = metaData->GetParamString(kMetaEndCustomerName).second;
  details.endCustomerEmail = metaData->GetParamString(kMetaEndCustomerEmail).second;
  for (std::size_t n = 0; n < details.customTexts.size(); ++n) {
    // Text n comes from parameter 208 + n: the first from 208, the second from 209. The next code
    // in use is 218, so the array can hold ten texts at most before it would read the assigned
    // account's parameter.
    details.customTexts[n] = metaData->GetParamString(static_cast<std::uint8_t>(kMetaFirstCustom + n)).second;
  }
  details.customApi = metaData->GetParamString(kMetaCustomApi).second;
  // This text stays in the creator, not in the session, because AddStatusParams sends it with the
  // status.
  m_ownText = metaData->GetParamString(kMetaOwnText).second;
  return true;
}

// Static with an explicit self, so that the callbacks can run it on the pointer they hold. Each
// check that fails ends the attempt before a connection to the router is opened.
void CCreateInstantSupportSession::ConnectToRemote(const std::shared_ptr<CCreateInstantSupportSession>& self,
                                                   const RequestInstantSupportResponse& answer) {
  // On the backend's way answer is m_answer itself, so this is a self-assignment and must stay
  // harmless if the response type changes.
  self->m_answer = answer;
  // A refused route ends the attempt here, and this method adds no status of its own.
  if (!self->TakeRouteAnswer(answer, answer.flagI)) return;
  // The answer may arrive long after Start, so the session is checked again, and the local pointer
  // keeps it alive through the steps below.
  const std::shared_ptr<OXSessionInformation> session = self->m_session;
  if (!session) {
    self->StatusText(true, kNoRouteError);
    self->SendStatusToGUI(oxhelper::kSessionConnectResultConnectFailed);
    return;
  }
  if (session->streamManager) session->streamManager->ApplyStreamLimits(answer.textH, true);
  if (!self->TakeMetaData(answer.command.get())) {
    self->SendStatusToGUI(kInvalidParameter);
    return;
  }
  // The own identifier combines client id and session id and is set before connecting, so it is in
  // place when the router's first commands are read.
  if (session->participantManager) {
    session->participantManager->SetMyParticipantIdentifier(
        oxhelper::ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(session->localClientId),
                                                              static_cast<std::int32_t>(session->sessionId)),
        session->sessionId);
  }
  const int protocol = Oxbrindle_ClientFunctions::CMasterConnectorAsio::CurrentConnectionProtocol();
  self->m_routerHost = answer.GetRouterAddress();
  self->m_services.connectActive(self->m_routerHost, protocol, session,
                                 [self](CommandHandlerRouting* handler, oxasiolib::ConnectResult result) {
                                   HandleRouterConnected(self, handler, result);
                                 });
}

void CCreateInstantSupportSession::HandleRouterConnected(const std::shared_ptr<CCreateInstantSupportSession>& self,
                                                         CommandHandlerRouting* handler,
                                                         oxasiolib::ConnectResult result) {
  // An end requested while the connection was being made takes precedence over the result, so it
  // is tested first, for failed and successful connections alike.
  if (self->StopIfEndRequested(result)) return;
  const std::shared_ptr<OXSessionInformation> session = self->m_session;
  if (result != oxasiolib::ConnectResult::Connected) {
    self->SendStatusToGUI(oxhelper::kSessionConnectResultConnectFailed);
    return;
  }
  // The order matters from here on: identification first, then the connection request, then the
  // session mode of an extended session, and reading last.
  if (handler) handler->SendIdentify();
  self->SendRequestConnect(0);
  if ((self->m_flags & kFlagExtended) != 0 && session) {
    if (session->sessionControl) {
      // The timeout is taken from the same mode bytes of the session and applied locally before
      // the mode is sent.
      session->sessionControl->SetTimeout(
          static_cast<std::uint32_t>(oxhelper::tSessionMode::FromBytes(session->sessionMode).timeoutSeconds));
    }
    self->SendSessionMode();
  }
  // Reading starts after the opening commands were issued, so no reply is handled while they are
  // still being put together.
  if (handler) handler->StartReading();
  // Success means that the router is connected and the opening commands were issued; nothing here
  // waits for the partner's reply.
  self->SendStatusToGUI(oxhelper::kSessionConnectResultSuccess);
}

}  // namespace oxnetwork
