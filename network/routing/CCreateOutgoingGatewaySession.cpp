/*
 * Creates sessions in both directions. For an outgoing one, a request command is matched to a
 * creator, which makes the session record, obtains a connection through a route from the master or
 * the local-network path, and answers the requester with a status command. The classic creator
 * runs as a chain of callbacks, each holding a shared pointer to it, and its two paths meet again
 * in HandleRouterConnected. Calls to the outside go through a table of replaceable functions that
 * a creator copies when it is constructed. The session record is the shared state: the route
 * answer is stored in it before connecting, and later steps read it back. Incoming sessions use no
 * creator object and are driven by one completion.
 */
#include "network/routing/CCreateOutgoingGatewaySession.h"

#include <cwchar>
#include <cwctype>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/commands/CCommand.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CProcessConnector.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/routing/CCreateInstantSupportSession.h"
#include "network/routing/CCreateMeetingSession.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/startup/CGUIStateBeaconNetwork.h"
#include "network/streams/CCommandSender.h"
#include "transport/keepalive/ProcessWideSlot.h"

namespace oxnetwork {
namespace {

// Commands for the connected router's carrier. HandleRouterConnected sends 11 first and 23
// directly after it.
constexpr std::uint16_t kCmdRequestConnect = 11;
constexpr std::uint16_t kCmdSessionMode = 23;
constexpr std::uint8_t kStatusCommandType = 2;
constexpr std::uint8_t kStatusCommandClass = 2;

// Reported for local-network connections as well, because both paths finish in
// HandleRouterConnected.
const std::wstring kConnectedOut = L"IDS_STATUS_MSG_CONNECTED_EXTERNALOUT";

// ProcessWideSlot is selected by type, so each kind of service has a holder type of its own and
// the two slots cannot collide.
struct LanSlot {
  std::shared_ptr<ILanRouting> lan;
};
struct ServicesSlot {
  std::shared_ptr<OutgoingSessionServices> services;
};

// Only the second half of the returned pair is used, so a caller cannot tell a null request from a
// stored 0. Where presence itself decides, as with parameter 31 in Create, HasParam is asked
// instead.
std::int32_t IntParam(const oxhelper::BCommand* request, std::uint8_t id) {
  return request ? request->GetParamInt(id).second : 0;
}
std::wstring StringParam(const oxhelper::BCommand* request, std::uint8_t id) {
  return request ? request->GetParamString(id).second : std::wstring();
}

// Decimal, leading blanks and a sign allowed; 0 when it is no number.
std::uint32_t ParsePartnerId(const std::wstring& text) {
  wchar_t* end = nullptr;
  const long long value = std::wcstoll(text.c_str(), &end, 10);
  // wcstoll leaves end at the start of the text when it read no digits. "office" therefore gives
  // 0, which Start takes as the sign to use the local network.
  if (end == text.c_str()) return 0;
  return static_cast<std::uint32_t>(value);
}

// Default for the statusText slot. Without an inter-process network the text is dropped; the
// status command is separate and goes through the creator's own connector.
void DefaultStatusText(std::int32_t osSession, bool error, const std::wstring& textId) {
  const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork();
  if (!hub) return;
  if (error) {
    hub->SendStatusErrorToGUI(osSession, textId, L"", L"");
  } else {
    hub->SendStatusInfoToGUI(osSession, textId, L"", L"");
  }
}

// Fills the empty slots and leaves installed functions alone, which is why the creators can call
// m_services entries without testing them. The table is taken by value, so filling it does not
// alter the one that was installed.
OutgoingSessionServices Filled(OutgoingSessionServices services) {
  using Oxbrindle_ClientFunctions::CMasterConnectorAsio;
  if (!services.manager) services.manager = [] { return OXSessionInformationManager::GetInstance(); };
  if (!services.requestRoute) {
    services.requestRoute = [](const OutgoingSessionServices::RouteRequest& request,
                               OutgoingSessionServices::RouteAnswer answer) {
      CMasterConnectorAsio::RequestRoute2(request.partnerId, request.router, request.controlId, request.tsUserId,
                                          request.connectionMode, request.access, request.actionId,
                                          std::move(answer));
    };
  }
  if (!services.requestInstantSupport) {
    services.requestInstantSupport = [](const OutgoingSessionServices::InstantSupportRequest& request,
                                        OutgoingSessionServices::InstantSupportAnswer answer) {
      CMasterConnectorAsio::RequestInstantSupport(request.session, request.flags, request.connectionMode,
                                                  request.tsUserId, request.router, std::move(answer));
    };
  }
  if (!services.createInstantSupport) {
    services.createInstantSupport = [](const std::shared_ptr<oxhelper::BCommand>& request,
                                       const std::shared_ptr<oxhelper::CProcessConnector>& connection) {
      // The local pointer is gone when the lambda returns, so only references taken during Start
      // keep the creator alive. The same holds for the meeting creator below.
      const auto creator = std::make_shared<CCreateInstantSupportSession>(request, connection);
      creator->Start(creator);
    };
  }
  if (!services.createMeeting) {
    services.createMeeting = [](const std::shared_ptr<oxhelper::BCommand>& request,
                                const std::shared_ptr<oxhelper::CProcessConnector>& connection) {
      const auto creator = std::make_shared<CCreateMeetingSession>(request, connection);
      creator->Start(creator);
    };
  }
  if (!services.serverUnavailable) {
    services.serverUnavailable = [](const std::wstring& server, std::int32_t actionId) {
      CMasterConnectorAsio::ServerUnavailable(server, actionId, 0, {});
    };
  }
  if (!services.connectActive) {
    services.connectActive = [](const std::wstring& router, int protocol,
                                const std::shared_ptr<OXSessionInformation>& session,
                                CommandHandlerRouting::Completion completion) {
      CommandHandlerRouting::CreateActiveSession(router, protocol, session, std::move(completion));
    };
  }
  if (!services.connectPassive) {
    services.connectPassive = [](const oxhelper::tRequestConnect& record, int protocol,
                                 const std::shared_ptr<OXSessionInformation>& session, const std::string& dnsName,
                                 CommandHandlerRouting::Completion completion) {
      CommandHandlerRouting::CreatePassiveSession(record, protocol, session, dnsName, std::move(completion));
    };
  }
  if (!services.statusText) services.statusText = DefaultStatusText;
  if (!services.beacon) {
    services.beacon = [](std::int32_t osSession) -> std::shared_ptr<void> {
      // A shared_ptr<void> made from make_shared still destroys the real beacon type, so callers
      // can hold it without knowing the class.
      return std::make_shared<CGUIStateBeaconNetwork>(CCreateOutgoingGatewaySession::kBeaconKind, 0, osSession, true);
    };
  }
  return services;
}

}  // namespace

// Passing null returns the process to its default functions. Creators that already exist keep the
// copy they took at construction, so a change reaches only those created afterwards.
void SetOutgoingSessionServices(std::shared_ptr<OutgoingSessionServices> services) {
  oxasiolib::ProcessWideSlot<ServicesSlot>::Set(services ? std::make_shared<ServicesSlot>(ServicesSlot{std::move(services)})
                                                         : nullptr);
}

// Returns a copy, so the caller's table stays the same even if another one is installed while its
// request is running.
OutgoingSessionServices GetOutgoingSessionServices() {
  const std::shared_ptr<ServicesSlot> slot = oxasiolib::ProcessWideSlot<ServicesSlot>::Get();
  return Filled(slot && slot->services ? *slot->services : OutgoingSessionServices{});
}

void SetLanRouting(std::shared_ptr<ILanRouting> lan) {
  oxasiolib::ProcessWideSlot<LanSlot>::Set(lan ? std::make_shared<LanSlot>(LanSlot{std::move(lan)}) : nullptr);
}

std::shared_ptr<ILanRouting> GetLanRouting() {
  const std::shared_ptr<LanSlot> slot = oxasiolib::ProcessWideSlot<LanSlot>::Get();
  return slot ? slot->lan : nullptr;
}

// ---- the shared part ---------------------------------------------------------

CCreateOutgoingGatewaySession::CCreateOutgoingGatewaySession(CommandPtr request, ConnectorPtr connection,
                                                             std::uint8_t requestKind)
    : m_request(std::move(request)),
      m_connection(std::move(connection)),
      m_requestKind(requestKind),
      m_statusText10(StringParam(m_request.get(), 10)),
      m_connectionKind(IntParam(m_request.get(), 13)),
      m_osSession(m_connection ? m_connection->GetSessionID() : -1),
      m_services(GetOutgoingSessionServices()) {}

// Kinds 1, 5 and 6 share a branch in which the presence of parameter 31, whatever its value,
// selects instant support. For example, kind 5 with parameter 31 goes to createInstantSupport,
// kind 5 without it becomes a classic session, kind 9 is a meeting, and kind 2 is dropped.
void CCreateOutgoingGatewaySession::Create(const CommandPtr& request, const ConnectorPtr& connection) {
  if (!request) return;
  const std::int32_t kind = IntParam(request.get(), 13);
  std::shared_ptr<CCreateOutgoingGatewaySession> creator;
  if (kind == 1 || kind == 5 || kind == 6) {
    if (request->HasParam(31)) {
      const OutgoingSessionServices services = GetOutgoingSessionServices();
      if (services.createInstantSupport) services.createInstantSupport(request, connection);
      return;
    }
    creator = std::make_shared<CCreateClassicSession>(request, connection);
  } else if (kind == 9) {
    const OutgoingSessionServices services = GetOutgoingSessionServices();
    if (services.createMeeting) services.createMeeting(request, connection);
    return;
  } else {
    return;
  }
  // The local pointer ends with this call. From then on the creator lives through the completions
  // that Start has bound to it.
  creator->Start(creator);
}

// Can leave m_session null, when there is no manager or it returns no record. That is not treated
// as an error here, so every later step has to test m_session before using it.
void CCreateOutgoingGatewaySession::CreateSessionInformation(bool noParticipantManager) {
  const std::shared_ptr<OXSessionInformationManager> manager = m_services.manager();
  if (!manager) return;
  m_session = manager->CreateSessionInformation(static_cast<std::uint32_t>(IntParam(m_request.get(), 252)), 0,
                                                noParticipantManager);
  if (!m_session) return;
  m_session->localClientId = m_connection ? m_connection->GetWendrakeID() : 0;
  m_session->osSessionId = m_osSession;
  m_session->outgoing = 1;
  m_session->sessionKind = OXSessionInformation::kKindGui;
  m_session->connectionKind = m_connectionKind;
}

// Builds the answer from the request, the current session record and the subclass's
// AddStatusParams. Without a record, the route and mode parameters are left out and no session is
// ended; callers use this by resetting m_session first when the session must not be ended again.
void CCreateOutgoingGatewaySession::SendStatusToGUI(const std::wstring& text, bool endSession) {
  oxhelper::BCommand status(kStatusCommandType);
  status.SetCommandClass(kStatusCommandClass);
  // Parameter 255 of the request comes back as parameter 250 of the answer.
  status.AddParamInt(250, IntParam(m_request.get(), 255));
  status.AddParamString(8, text);
  status.AddParamString(10, m_statusText10);
  AddStatusParams(status);
  if (m_session) {
    // The mode is decoded from the bytes TakeRouteAnswer stored, so after a granted route,
    // parameters 24 and 35 both carry the answer's numberC and parameter 33 its numberA.
    const oxhelper::tSessionMode mode = oxhelper::tSessionMode::FromBytes(m_session->sessionMode);
    status.AddParamUInt(24, mode.routeValue);
    status.AddParamInt(33, mode.timeoutSeconds);
    status.AddParamInt(34, mode.legacySenderWord);
    status.AddParamUInt(35, mode.routeValue);
    status.AddParamInt(37, mode.modeByte);
    status.AddParamUInt(36, m_session->partnerClientId[1]);
    status.AddParamBool(9, m_session->routeAnswerFlag);
    // Parameter 39 is present whenever there is a session record, as an empty parameter if there
    // are no bytes.
    if (m_statusBytes.first != 0) {
      status.AddParamByteArray(39, m_statusBytes);
    } else {
      status.AddEmptyParam(39);
    }
    status.AddParamUInt(43, m_session->routeConnectionNumber);
  }
  if (m_connection) m_connection->Send(status);
  // Runs after the status was handed to the connector, and also when there is no connector, so a
  // failed attempt ends its session even if nobody can be told.
  if (endSession && text != oxhelper::kSessionConnectResultSuccess && m_session && m_session->sessionControl) {
    m_session->sessionControl->EndSession(kEndReason);
  }
}

// Does nothing when the record or its carrier sender is missing, and the caller gets no sign of
// it. The action ID is taken from the stored session mode, so the route answer must have been
// stored before this is called.
void CCreateOutgoingGatewaySession::SendRequestConnect(std::uint32_t remoteClientId) {
  if (!m_session || !m_session->carrierCommandSender) return;
  oxhelper::tRequestConnect record;
  record.SourceClientID = m_session->ownDeviceId;
  record.RemoteClientID = remoteClientId;
  record.requestKind = m_requestKind;
  record.ActionID = oxhelper::tSessionMode::FromBytes(m_session->sessionMode).routeValue;
  const std::vector<std::uint8_t> bytes = oxhelper::RequestConnectBytes(record);
  m_session->carrierCommandSender->SendCCommand(
      oxhelper::CCommand(kCmdRequestConnect, bytes.data(), static_cast<std::uint32_t>(bytes.size())), {}, {},
      oxhelper::CarrierType::BestCarrier);
}

void CCreateOutgoingGatewaySession::SendSessionMode() {
  if (!m_session || !m_session->carrierCommandSender) return;
  m_session->carrierCommandSender->SendCCommand(
      oxhelper::CCommand(kCmdSessionMode, m_session->sessionMode.data(),
                         static_cast<std::uint32_t>(m_session->sessionMode.size())),
      {}, {}, oxhelper::CarrierType::BestCarrier);
}

void CCreateOutgoingGatewaySession::StatusText(bool error, const std::wstring& textId) const {
  m_services.statusText(m_osSession, error, textId);
}

std::shared_ptr<void> CCreateOutgoingGatewaySession::Beacon() const { return m_services.beacon(m_osSession); }

// False when there is no session record, so an attempt without one is never stopped by this test.
bool CCreateOutgoingGatewaySession::IsEndRequested() const {
  return m_session && m_session->sessionControl && m_session->sessionControl->IsEndRequested();
}

bool CCreateOutgoingGatewaySession::TakeRouteAnswer(const RouteAnswerFields& answer, bool flagI) {
  // A session ended while the master was asked is not connected any more.
  if (IsEndRequested()) {
    FailQuietly();
    return false;
  }
  // Set before the status is checked, so that a refusal sent below already carries the flag as
  // parameter 9.
  if (m_session) m_session->routeAnswerFlag = flagI;
  if (answer.status != kRouteStatusRoute) {
    StatusText(true, kNoRouteError);
    // A reason that reads as success would leave the session running.
    SendStatusToGUI(answer.reason == oxhelper::kSessionConnectResultSuccess ? oxhelper::kSessionConnectResultConnectFailed
                                                                            : answer.reason);
    return false;
  }
  // Until here this text is parameter 10 of the request. It is replaced only after a route is
  // granted, so a refused attempt still answers with the text it was given.
  m_statusText10 = answer.routerAddress;
  if (m_session) {
    // Starts from a default record, so whatever mode the session had before is replaced as a
    // whole. For example, a numberA of 300 becomes timeoutSeconds 300, which is sent to the GUI as
    // parameter 33 and given to SetTimeout once connected.
    oxhelper::tSessionMode mode;
    mode.timeoutSeconds = answer.numberA;
    mode.legacySenderWord = answer.numberB;
    mode.routeValue = static_cast<std::uint32_t>(answer.numberC);
    mode.smallD = answer.smallD;
    mode.modeByte = answer.smallE;
    mode.numberF = answer.numberF;
    mode.numberG = answer.numberG;
    m_session->sessionMode = mode.ToBytes();
  }
  return true;
}

// A failed connection needs no EndSession here and only gets the status. Either way m_session is
// null afterwards, so the caller must return at once when this is true.
bool CCreateOutgoingGatewaySession::StopIfEndRequested(oxasiolib::ConnectResult result) {
  if (!IsEndRequested()) return false;
  // The earlier end found no carrier: the connection that stands now ends.
  if (result == oxasiolib::ConnectResult::Connected && m_session && m_session->sessionControl) {
    m_session->sessionControl->EndSession(kEndReason);
  }
  FailQuietly();
  return true;
}

// The record is dropped before sending, because SendStatusToGUI would otherwise end the session
// for any text but "Success". The status then holds parameters 250, 8 and 10 and what
// AddStatusParams adds.
void CCreateOutgoingGatewaySession::FailQuietly() {
  m_session.reset();
  SendStatusToGUI(oxhelper::kSessionConnectResultConnectFailed);
}

// ---- classic -------------------------------------------------------------------

CCreateClassicSession::CCreateClassicSession(CommandPtr request, ConnectorPtr connection)
    : CCreateOutgoingGatewaySession(std::move(request), std::move(connection), kKindClassic) {
  // The constructor's own pointer was moved into the base class and is empty by now, so the
  // parameters are read through m_request.
  const oxhelper::BCommand* req = m_request.get();
  m_partnerText = StringParam(req, 1);
  m_controlText = StringParam(req, 11);
  m_actionId = IntParam(req, 24);
  // Changes the kind byte from 0 to 4, which SendRequestConnect later writes into the connect
  // record.
  if (m_actionId != 0) m_requestKind = kKindClassicWithAction;
  m_access.access = IntParam(req, 2);
  m_access.accountId = static_cast<std::uint32_t>(IntParam(req, 3));
  m_access.targetBuddyId = static_cast<std::uint32_t>(IntParam(req, 4));
  // Each wide character is narrowed to one char, so the text is expected to carry one byte per
  // character.
  for (const wchar_t c : StringParam(req, 5)) m_access.passwordHash.push_back(static_cast<char>(c));
  // The helpers accept a null request, but this direct member call does not, hence the test.
  if (req) m_access.sessionSecret = req->GetParam(26);
  m_access.sessionId = static_cast<std::uint32_t>(IntParam(req, 6));
  m_access.text = StringParam(req, 7);
}

// Only one leading "#" is removed, and it goes before the "@" is looked for. "#Office-PC@Home"
// becomes "office-pc", and "##a" becomes "#a".
std::wstring CCreateClassicSession::NormalisePartner(const std::wstring& text) {
  std::wstring partner;
  for (const wchar_t c : text) partner.push_back(static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
  if (!partner.empty() && partner.front() == L'#') partner.erase(0, 1);
  const std::size_t at = partner.find(L'@');
  if (at != std::wstring::npos) partner.erase(at);
  return partner;
}

void CCreateClassicSession::Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) {
  // Made before the partner text is checked, so that an "InvalidParameter" answer can carry the
  // session's parameters and end the record again.
  CreateSessionInformation(false);
  if (m_session && m_request) m_session->description = StringParam(m_request.get(), 14);
  if (m_partnerText.empty()) {
    SendStatusToGUI(kInvalidParameter);
    return;
  }
  m_partnerText = NormalisePartner(m_partnerText);
  (void)self;
  // The number only chooses the path. Both paths pass on the normalised text, not the parsed
  // value.
  const std::uint32_t partner = ParsePartnerId(m_partnerText);
  if (partner != 0) {
    StartRouted(partner);
  } else {
    StartLan();
  }
}

void CCreateClassicSession::StartRouted(std::uint32_t /*partner*/) {
  // Must be a named variable: an unnamed result would be released at the end of this statement
  // instead of at the end of the method.
  const std::shared_ptr<void> beacon = Beacon();
  if (m_session) {
    if (m_actionId != 0) m_session->meetingReference = {-1, -1};
    m_session->requestValue = IntParam(m_request.get(), 25);
    if (m_session->participantManager) {
      // A routed session identifies itself by client ID and session ID, whereas StartLan uses the
      // local address in place of the client ID.
      m_session->participantManager->SetMyParticipantIdentifier(
          oxhelper::ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(m_session->localClientId),
                                                                static_cast<std::int32_t>(m_session->sessionId)),
          m_session->sessionId);
    }
  }
  // The router asked for is m_statusText10, which at this point still holds parameter 10 of the
  // request. Without a session record the user ID is sent as 0.
  OutgoingSessionServices::RouteRequest request;
  request.partnerId = m_partnerText;
  request.router = m_statusText10;
  request.controlId = m_controlText;
  request.tsUserId = m_session ? m_session->localClientId : 0;
  request.connectionMode = m_connectionKind;
  request.access = m_access;
  request.actionId = m_actionId;
  // shared_from_this needs a shared_ptr that already owns the creator, so this cannot run from the
  // constructor or on a stack object. The lambda's copy keeps the creator alive until the master
  // answers.
  auto self = std::static_pointer_cast<CCreateClassicSession>(shared_from_this());
  m_services.requestRoute(request, [self](const RequestRouteResponse& answer) { HandleRouteAnswer(self, answer); });
}

void CCreateClassicSession::StartLan() {
  const std::shared_ptr<void> beacon = Beacon();
  if (m_session) {
    m_session->localNetwork = 1;
    m_session->direct = true;
    // Both entries get the fixed ID 77, and HandleRouterConnected later sends the first one as the
    // remote client ID in the connect record.
    m_session->partnerClientId = {kLanPartnerId, kLanPartnerId};
    const auto own = oxhelper::ParticipantIdentifier::FromClientAndSession(
        static_cast<std::int32_t>(oxhelper::SelectLocalAddress()), static_cast<std::int32_t>(m_session->sessionId));
    m_session->ownParticipantIdentifier = own.ToUInt64();
    if (m_session->participantManager) m_session->participantManager->SetMyParticipantIdentifier(own, m_session->sessionId);
  }
  auto self = std::static_pointer_cast<CCreateClassicSession>(shared_from_this());
  // The same final step as on the routed path, so success, failure and a requested end are handled
  // in one place for both.
  CommandHandlerRouting::Completion completion = [self](CommandHandlerRouting* handler,
                                                        oxasiolib::ConnectResult result) {
    HandleRouterConnected(self, handler, result);
  };
  if (const std::shared_ptr<ILanRouting> lan = GetLanRouting()) {
    lan->Connect(m_partnerText, m_session, std::move(completion));
  } else {
    // Posted instead of called directly, so the failure handling does not run inside Start while
    // its caller is still on the stack.
    boost::asio::post(oxhelper::GetIOService(), [completion = std::move(completion)] {
      completion(nullptr, oxasiolib::ConnectResult::Failed);
    });
  }
}

void CCreateClassicSession::HandleRouteAnswer(const std::shared_ptr<CCreateClassicSession>& self,
                                              const RequestRouteResponse& answer) {
  self->m_answer = answer;
  if (!self->TakeRouteAnswer(answer, answer.flagI)) return;
  // A reference to the member, not a copy: the test at the end of this method sees m_session as it
  // stands after connectActive, including a record dropped by then. HandleRouterConnected takes a
  // copy for the opposite reason.
  const std::shared_ptr<OXSessionInformation>& session = self->m_session;
  // All of this has to be stored before connectActive is called, since the completion reads the
  // partner ID and the session mode to greet the router.
  if (session) {
    session->controlFlag = !self->m_controlText.empty();
    const auto partner = static_cast<std::uint32_t>(answer.numberJ);
    session->partnerClientId = {partner, partner};
    session->requestedPartnerId = partner;
    session->routeAnswerTail = oxhelper::CByteArrayWrapper(answer.binaryTail.data(), answer.binaryTail.size());
    session->routeConnectionNumber = static_cast<std::uint32_t>(answer.numberE0);
    // numberB serves twice: as the bandwidth limit here and as legacySenderWord in the session
    // mode written by TakeRouteAnswer.
    if (session->legacyDataCmdSender) {
      session->legacyDataCmdSender->SetBandwidthLimit(static_cast<std::uint32_t>(answer.numberB));
    }
    if (session->streamManager) session->streamManager->ApplyStreamLimits(answer.textH, true);
  }
  {
    // The block releases the beacon as soon as connectActive has returned, before the settings
    // below are read.
    const std::shared_ptr<void> beacon = self->Beacon();
    const int protocol = Oxbrindle_ClientFunctions::CMasterConnectorAsio::CurrentConnectionProtocol();
    // Kept for the failure branch of HandleRouterConnected, which names this host to the master,
    // so it is set before connecting.
    self->m_routerHost = answer.GetRouterAddress();
    self->m_services.connectActive(self->m_routerHost, protocol, session,
                                   [self](CommandHandlerRouting* handler, oxasiolib::ConnectResult result) {
                                     HandleRouterConnected(self, handler, result);
                                   });
  }
  const oxhelper::BCommand* request = self->m_request.get();
  const bool reportingAsked = request && request->GetParamBool(40).second;
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  // Missing settings count as false. Reporting is therefore switched on when parameter 40 asks for
  // it and the setting is either off or unavailable, and left alone when the setting is on.
  const bool udpForLegacy =
      settings && settings->GetBool(oxclientbase::ClientSettingsKeys::UseUDPForLegacyClientsWithSessionReporting);
  if (reportingAsked && !udpForLegacy && session && session->consoleHandler) {
    session->consoleHandler->SetSessionReporting(true);
  }
}

// Final step of both outgoing paths. The handler may be null, as in the completion StartLan posts
// when no local-network routing is installed, so each use of it is tested.
void CCreateClassicSession::HandleRouterConnected(const std::shared_ptr<CCreateClassicSession>& self,
                                                  CommandHandlerRouting* handler, oxasiolib::ConnectResult result) {
  if (self->StopIfEndRequested(result)) return;
  // A copy, because the failure branch resets m_session and the record must last until this method
  // is done with it.
  const std::shared_ptr<OXSessionInformation> session = self->m_session;
  if (result == oxasiolib::ConnectResult::Connected) {
    self->StatusText(false, kConnectedOut);
    // The order matters to the other end: identification first, then the connect record, then the
    // session mode. Reading starts only after these have been handed over and the timeout is set.
    if (handler) handler->SendIdentify();
    if (session) {
      self->SendRequestConnect(session->partnerClientId[0]);
      self->SendSessionMode();
      if (session->sessionControl) {
        session->sessionControl->SetTimeout(
            static_cast<std::uint32_t>(oxhelper::tSessionMode::FromBytes(session->sessionMode).timeoutSeconds));
      }
    }
    if (handler) handler->StartReading();
    self->SendStatusToGUI(oxhelper::kSessionConnectResultSuccess);
    if (session && session->sessionStatistics) session->sessionStatistics->SendSessionInfo();
    return;
  }
  self->StatusText(true, kNoRouteError);
  // The session is ended here by hand and m_session is reset before the status goes out, so
  // SendStatusToGUI does not end it a second time.
  if (session && session->sessionControl) session->sessionControl->EndSession(kEndReason);
  const std::uint32_t routeValue = session ? oxhelper::tSessionMode::FromBytes(session->sessionMode).routeValue : 0;
  // Only a routed attempt sets m_routerHost, so a failed local-network connection is not reported
  // to the master. A routed one is reported only if its route value is not 0.
  if (routeValue != 0 && !self->m_routerHost.empty()) {
    self->m_services.serverUnavailable(self->m_routerHost, static_cast<std::int32_t>(routeValue));
  }
  self->m_session.reset();
  self->SendStatusToGUI(oxhelper::kSessionConnectResultConnectFailed);
}

// ---- incoming ------------------------------------------------------------------

void CCreateClassicSession::CreatePassiveSession(const oxhelper::tRequestConnect& route, std::uint32_t localClientId,
                                                 std::uint32_t remoteClientId,
                                                 const oxhelper::IBuddy::tSmartAccess& access,
                                                 const oxhelper::ByteArrayTuple& startData,
                                                 const oxhelper::ByteArrayTuple& sessionData,
                                                 std::uint32_t tsUserSize, std::int32_t tsUser,
                                                 std::uint32_t actionId, const std::string& routerDnsName) {
  // There is no creator on this path to hold a copy of the services, so the table is fetched for
  // each call.
  const OutgoingSessionServices services = GetOutgoingSessionServices();
  const int protocol = Oxbrindle_ClientFunctions::CMasterConnectorAsio::CurrentConnectionProtocol();
  const std::shared_ptr<OXSessionInformationManager> manager = services.manager();
  if (!manager) return;
  const std::shared_ptr<OXSessionInformation> session = manager->CreateSessionInformation(0, 0, false);
  if (!session) return;
  session->localClientId = localClientId;
  session->partnerClientId[0] = remoteClientId;
  session->requestedPartnerId = remoteClientId;
  session->partnerSignatureKey = oxhelper::CByteArrayWrapper(sessionData, 0);
  // Decoded, changed in one field and encoded again, so the other fields of the record's mode keep
  // their values.
  oxhelper::tSessionMode mode = oxhelper::tSessionMode::FromBytes(session->sessionMode);
  mode.routeValue = actionId;
  session->sessionMode = mode.ToBytes();
  std::wstring router;
  // Going through unsigned char avoids sign extension where char is signed. The byte 0xE4 becomes
  // 0x00E4; converted directly to a 16-bit wchar_t it would become 0xFFE4.
  for (const char c : route.GetRouterName()) router.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  session->SetRouterName(router);

  // The size tells whether a user was given at all, so user 0 with a non-zero size is passed on as
  // a real value, while size 0 gives no user.
  const std::optional<std::int32_t> terminalServerUser =
      tsUserSize != 0 ? std::optional<std::int32_t>(tsUser) : std::nullopt;
  const oxhelper::CByteArrayWrapper start(startData, 0);
  // Everything is captured by value, because the parameters are references that may be gone when
  // the completion runs. The captured session pointer also keeps the record alive until then.
  services.connectPassive(route, protocol, session, routerDnsName,
                          [session, access, start, terminalServerUser](CommandHandlerRouting*,
                                                                       oxasiolib::ConnectResult result) {
                            // A failure is only logged: this path has no connector to which a
                            // status command could be sent.
                            if (result != oxasiolib::ConnectResult::Connected) {
                              oxhelper::LogText(L"CCreateClassicSession::CreatePassiveSession: router connection failed",
                                                300);
                              return;
                            }
                            if (session->sessionControl) {
                              session->sessionControl->StartIncomingSession(access, start, terminalServerUser);
                            }
                          });
}

}  // namespace oxnetwork
