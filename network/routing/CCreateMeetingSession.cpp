/*
 * Runs a meeting attempt as a chain of callbacks: the private key arrives first, then the record
 * is filled, the guard is passed and the master is asked, then its route is taken, and last the
 * router connection is greeted. The session record is the state the steps share, so their order is
 * fixed: the request must be read into it before the guard, the master's request and the router
 * steps read it back. Calls to the outside go through a set of replaceable functions, copied when
 * the creator is made. A step that fails reports its status and starts no further step.
 */
#include "network/routing/CCreateMeetingSession.h"

#include <string_view>
#include <utility>

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"
#include "core/runtime/CByteArrayWrapper.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/CException.h"
#include "core/runtime/CThread.h"
#include "core/runtime/GenericSessionIdentifier.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "encryption/crypto/AESHelpers.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/CProcessConnector.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/routing/RouteRecords.h"
#include "network/session/ISessionControl.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SessionMemberInterfaces.h"
#include "participants/records/CInteractionDefaults.h"
#include "transport/keepalive/ProcessWideSlot.h"

namespace oxnetwork {
namespace {

using Oxbrindle_ClientFunctions::CMasterConnectorAsio;

// The GUI side's request.
constexpr std::uint8_t kCreateMeetingParamMeetingId = 1;
constexpr std::uint8_t kCreateMeetingParamAccountSessionId = 6;
constexpr std::uint8_t kCreateMeetingParamDescription = 14;
constexpr std::uint8_t kCreateMeetingParamFlags = 16;
constexpr std::uint8_t kCreateMeetingParamAccountId = 17;
constexpr std::uint8_t kCreateMeetingParamAccountTail = 18;
constexpr std::uint8_t kCreateMeetingParamPassword = 19;
constexpr std::uint8_t kCreateMeetingParamJoinSettings = 20;
constexpr std::uint8_t kCreateMeetingParamInteractionDefaults = 21;
constexpr std::uint8_t kCreateMeetingParamParticipantText = 22;
constexpr std::uint8_t kCreateMeetingParamValue23 = 23;
constexpr std::uint8_t kCreateMeetingParamAccountSessionSecret = 26;
constexpr std::uint8_t kCreateMeetingParamVideoChat = 29;
constexpr std::uint8_t kCreateMeetingParamValue41 = 41;
constexpr std::uint8_t kCreateMeetingParamValue42 = 42;
constexpr std::uint8_t kCreateMeetingParamAudioCall = 44;
// The status.
constexpr std::uint8_t kCreateMeetingStatusCommandType = 2;
constexpr std::uint8_t kCreateMeetingStatusCommandClass = 2;
constexpr std::uint8_t kCreateMeetingStatusAnswers = 250;
constexpr std::uint8_t kCreateMeetingStatusText = 8;
constexpr std::uint8_t kCreateMeetingStatusMeetingId = 15;
// Read from the request and sent back as parameter 250 of the key error status, so that the GUI
// side can match the answer to its request.
constexpr std::uint8_t kCreateMeetingRequestId = 255;

constexpr std::uint32_t kCreateMeetingMeetingKeyLength = 32;

// The holder kept in the process-wide slot. An absent holder and one with null services count the
// same: both lead to the default functions.
struct MeetingServicesSlot {
  std::shared_ptr<MeetingSessionServices> services;
};

// Copies the bytes into a vector of their own. The view doesn't own what it shows, so the tuple
// stays in a named local until the copy is done.
std::vector<std::uint8_t> CreateMeetingBytesOf(const oxhelper::CByteArrayWrapper& wrapper) {
  const oxhelper::ByteArrayTuple tuple = wrapper.ToByteArrayTuple();
  const std::string_view view = oxhelper::ByteArrayView(tuple);
  return std::vector<std::uint8_t>(view.begin(), view.end());
}

// Fills a copy, taken by value, so an installed set keeps its empty slots. Each slot is tested by
// itself; replacing one function leaves the other three at their defaults.
MeetingSessionServices FilledMeetingServices(MeetingSessionServices services) {
  if (!services.ownPrivateKey) {
    services.ownPrivateKey = [](MeetingSessionServices::KeyCompletion completion) {
      auto network = std::make_shared<SecureNetwork>();
      // The facade lives until its answer has come.
      network->RequestCertificateData([network, completion = std::move(completion)](
                                          const oxencrypt::CertificateData& data, const oxhelper::CByteArrayWrapper&) {
        completion(data.privateKey);
      });
    };
  }
  if (!services.connectToMeeting) {
    services.connectToMeeting = [](const MeetingSessionServices::MeetingRequest& request,
                                   MeetingSessionServices::MeetingAnswer answer) {
      CMasterConnectorAsio::ConnectToMeeting(request, std::move(answer));
    };
  }
  if (!services.serverUnavailable) {
    services.serverUnavailable = [](const std::wstring& server, std::int32_t actionId, std::int32_t meetingNumber) {
      CMasterConnectorAsio::ServerUnavailable(server, actionId, meetingNumber, {});
    };
  }
  if (!services.drawSalt) {
    services.drawSalt = [] {
      std::uint8_t bytes[4] = {};
      oxencrypt::FillRandomBytes(bytes, sizeof bytes);
      // Puts the number together with the lowest byte first: 01 02 03 04 gives 0x04030201. The
      // casts come before the shifts because a plain byte would be promoted to a signed int, which
      // a top byte of 0x80 or more would overflow when shifted by 24.
      return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
             static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    };
  }
  return services;
}

}  // namespace

// Null empties the slot, which brings the default functions back for creators made afterwards.
// Creators that exist already keep the copy they took.
void SetMeetingSessionServices(std::shared_ptr<MeetingSessionServices> services) {
  oxasiolib::ProcessWideSlot<MeetingServicesSlot>::Set(
      services ? std::make_shared<MeetingServicesSlot>(MeetingServicesSlot{std::move(services)}) : nullptr);
}

MeetingSessionServices GetMeetingSessionServices() {
  const std::shared_ptr<MeetingServicesSlot> slot = oxasiolib::ProcessWideSlot<MeetingServicesSlot>::Get();
  return FilledMeetingServices(slot && slot->services ? *slot->services : MeetingSessionServices{});
}

// The services are copied once here, so a later SetMeetingSessionServices cannot change them in
// the middle of an attempt. The base starts with the joining kind; HandleRouterConnected sets the
// final one when the host mark is known.
CCreateMeetingSession::CCreateMeetingSession(CommandPtr request, ConnectorPtr connection)
    : CCreateOutgoingGatewaySession(std::move(request), std::move(connection), kKindMeeting),
      m_meetingServices(GetMeetingSessionServices()) {}

// The length is compared again after the derivation, so the caller gets either exactly 32 bytes or
// an empty vector, never a partly filled key.
std::vector<std::uint8_t> CCreateMeetingSession::MeetingPasswordKey(const std::wstring& password, std::uint32_t salt) {
  std::vector<std::uint8_t> key(kCreateMeetingMeetingKeyLength);
  std::uint32_t length = kCreateMeetingMeetingKeyLength;
  if (!oxhelper::DeriveKeyFromPassword(password, salt, key.data(), length) || length != kCreateMeetingMeetingKeyLength) return {};
  return key;
}

void CCreateMeetingSession::Start(const std::shared_ptr<CCreateOutgoingGatewaySession>& self) {
  oxhelper::LogThreadName(L"CreateMeetingSession_Network");
  // The cast is unchecked: self must be the pointer that owns this very object. The callback's
  // copy keeps the creator alive until the key arrives.
  const auto creator = std::static_pointer_cast<CCreateMeetingSession>(self);
  m_meetingServices.ownPrivateKey(
      [creator](std::shared_ptr<const oxencrypt::CryptoKey> key) { HandleOwnKey(creator, key); });
}

// Builds the status by hand because it is needed before CreateSessionInformation has run. The
// request number falls back to 0 without a request, and without a connection nothing is sent.
void CCreateMeetingSession::SendKeyError() {
  oxhelper::BCommand status(kCreateMeetingStatusCommandType);
  status.SetCommandClass(kCreateMeetingStatusCommandClass);
  status.AddParamInt(kCreateMeetingStatusAnswers, m_request ? m_request->GetParamInt(kCreateMeetingRequestId).second : 0);
  status.AddParamString(kCreateMeetingStatusText, kKeyError);
  if (m_connection) m_connection->Send(status);
}

void CCreateMeetingSession::AddStatusParams(oxhelper::BCommand& status) {
  if (!m_session) return;
  status.AddParamString(kCreateMeetingStatusMeetingId, m_session->meetingIdentifier.ToString());
  // Building a status also sends the meeting state. The kind stays kStateNone until the router is
  // connected, so statuses of earlier failures carry the identifier alone.
  if (m_meetingStateKind != kStateNone && m_session->meetingInformation) {
    m_session->meetingInformation->SendMeetingState(m_meetingStateKind);
  }
}

// The key is only tested for presence and not kept here. It is the condition for going on: without
// it no session record is created.
void CCreateMeetingSession::HandleOwnKey(const std::shared_ptr<CCreateMeetingSession>& self,
                                         const std::shared_ptr<const oxencrypt::CryptoKey>& key) {
  if (!key) {
    oxhelper::LogText(L"CCreateMeetingSession::Start(): could not get own private key!", 300);
    self->SendKeyError();
    return;
  }
  self->CreateSessionInformation(true);
  if (!self->m_session || !self->m_request) {
    self->SendStatusToGUI(oxhelper::kSessionConnectResultConnectFailed);
    return;
  }
  // TakeRequest and Admit have already sent their status when they return false. Sending another
  // here would answer the attempt twice.
  if (!self->TakeRequest()) return;
  const Wishes wishes = self->ReadWishes();
  // Must follow TakeRequest, which sets the identifier whose origin decides between joining and
  // hosting in Admit.
  if (!self->Admit(wishes, self->m_session->meetingIdentifier.IsMadeFromText())) return;
  OXSessionInformation& session = *self->m_session;
  if (session.participantManager) {
    session.participantManager->SetMyParticipantIdentifier(
        oxhelper::ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(session.localClientId),
                                                              static_cast<std::int32_t>(session.sessionId)),
        session.sessionId);
  }
  self->AskMaster(wishes);
}

// Writes straight into the session record and undoes nothing on failure. The one refusal is for
// unreadable interaction defaults; the fields read after them are then left as they were.
bool CCreateMeetingSession::TakeRequest() {
  const oxhelper::BCommand& request = *m_request;
  OXSessionInformation& session = *m_session;
  MeetingSessionDetails& meeting = session.meeting;

  // Tested for presence so that a request without the text doesn't replace the own name with an
  // empty one.
  if (request.HasParam(kCreateMeetingParamParticipantText)) {
    meeting.participantText = request.GetParamString(kCreateMeetingParamParticipantText).second;
    if (session.participantManager) session.participantManager->SetOwnName(meeting.participantText);
  }

  // Stays empty when neither parameter is there, so wishes already held by the participant manager
  // survive. Parameter 29 false with 44 true gives audio only; 44 alone also leaves video false.
  std::optional<Wishes> wishes;
  if (request.HasParam(kCreateMeetingParamVideoChat)) {
    wishes = Wishes{request.GetParamBool(kCreateMeetingParamVideoChat).second,
                    request.HasParam(kCreateMeetingParamAudioCall) && request.GetParamBool(kCreateMeetingParamAudioCall).second};
  } else if (request.HasParam(kCreateMeetingParamAudioCall)) {
    wishes = Wishes{false, request.GetParamBool(kCreateMeetingParamAudioCall).second};
  }
  if (wishes) {
    if (session.participantManager) session.participantManager->SetMeetingWishes({wishes->video, wishes->audio});
    // A second copy of the wishes as 1 or 0, which ReadWishes falls back on when the session has
    // no participant manager.
    session.meetingInteractionDefaults = {wishes->video ? 1 : 0, wishes->audio ? 1 : 0};
  }

  session.description = request.GetParamString(kCreateMeetingParamDescription).second;
  session.meetingFlag = true;
  session.meetingJoinBlock = request.GetParamByteArrayWrapper(kCreateMeetingParamJoinSettings);
  if (request.HasParam(kCreateMeetingParamInteractionDefaults)) {
    try {
      meeting.interactionDefaults = oxclientbase::CInteractionDefaults(kCreateMeetingParamInteractionDefaults, request);
    } catch (const oxhelper::CException&) {
      oxhelper::LogText(L"CCreateMeetingSession::Start(): the meeting's interaction defaults are unreadable", 300);
      SendStatusToGUI(kInvalidParameter);
      return false;
    }
  }
  session.meetingIdentifier = oxhelper::MeetingIdentifier(request.GetParamString(kCreateMeetingParamMeetingId).second);
  meeting.flags = request.GetParamInt(kCreateMeetingParamFlags).second;
  meeting.accountId = request.GetParamUInt(kCreateMeetingParamAccountId).second;
  // Kept for Admit, where an account id of 0 is one of the two conditions for joining instead of
  // hosting.
  m_accountId = meeting.accountId;
  meeting.accountTail = request.GetParamByteArrayWrapper(kCreateMeetingParamAccountTail);
  meeting.accountSessionSecret = request.GetParamByteArrayWrapper(kCreateMeetingParamAccountSessionSecret);
  meeting.password = request.GetParamString(kCreateMeetingParamPassword).second;
  meeting.value23 = request.GetParamBool(kCreateMeetingParamValue23).second;
  meeting.value41 = request.GetParamUInt(kCreateMeetingParamValue41).second;
  meeting.value42 = request.GetParamByteArrayWrapper(kCreateMeetingParamValue42);

  // The salt is drawn first because the key depends on it. AskMaster sends both, so they must stay
  // a matching pair until then.
  if ((meeting.flags & kFlagPassword) != 0) {
    meeting.salt = m_meetingServices.drawSalt();
    meeting.passwordKey = MeetingPasswordKey(meeting.password, meeting.salt);
  }
  return true;
}

// A participant manager has the last word: if it holds no wishes, both are false, whatever the
// record's interaction defaults say.
CCreateMeetingSession::Wishes CCreateMeetingSession::ReadWishes() const {
  if (m_session->participantManager) {
    const auto wishes = m_session->participantManager->GetMeetingWishes();
    return wishes ? Wishes{wishes->video, wishes->audio} : Wishes{};
  }
  return Wishes{m_session->meetingInteractionDefaults[0] == 1, m_session->meetingInteractionDefaults[1] == 1};
}

// Enters the guard in one role only, and the first match wins: with video and audio both wished,
// just the video chat is entered. Without either, a known meeting with account id 0 is joined,
// while a new meeting, or a known one with account id 7, takes the host's place. A session without
// a guard is admitted.
bool CCreateMeetingSession::Admit(const Wishes& wishes, bool newMeeting) {
  LocalConnectionGuard* guard = m_session->connectionGuard.get();
  if (!guard) return true;
  bool admitted = true;
  // Each branch sets this together with its result, so it is never null when the refusal is sent.
  const std::wstring* refusal = nullptr;
  if (wishes.video) {
    admitted = guard->EnterJoinedVC();
    refusal = &oxhelper::kSessionConnectResultVideoChatAlreadyRunning;
  } else if (wishes.audio) {
    admitted = guard->EnterJoinedAC();
    refusal = &oxhelper::kSessionConnectResultAudioCallAlreadyRunning;
  } else if (!newMeeting && m_accountId == 0) {
    admitted = guard->EnterJoinedMeeting();
    refusal = &oxhelper::kSessionConnectResultConnectAlreadyJoined;
  } else {
    admitted = guard->TrySetHostMeeting();
    refusal = &oxhelper::kSessionConnectResultConnectForbidden;
  }
  if (admitted) return true;
  SendStatusToGUI(*refusal);
  return false;
}

void CCreateMeetingSession::AskMaster(const Wishes& wishes) {
  const OXSessionInformation& session = *m_session;
  const MeetingSessionDetails& meeting = session.meeting;
  MeetingSessionServices::MeetingRequest request;
  request.meetingId = m_request->GetParamString(kCreateMeetingParamMeetingId).second;
  request.flags = meeting.flags;
  request.accountId = static_cast<std::int32_t>(meeting.accountId);
  request.accountSessionId = m_request->GetParamInt(kCreateMeetingParamAccountSessionId).second;
  request.accountSessionSecret = CreateMeetingBytesOf(meeting.accountSessionSecret);
  request.account = CreateMeetingBytesOf(meeting.accountTail);
  // Despite its name this field carries the derived password key; the salt itself travels in
  // saltNumber. The cast there keeps the bits, so 0xFFFFFFFF goes out as -1, and
  // HandleMeetingAnswer casts the master's number back the same way.
  request.salt = meeting.passwordKey;
  request.saltNumber = static_cast<std::int32_t>(meeting.salt);
  request.tsUserId = session.localClientId;
  // Only the iOS edition tells the master what kind of meeting is wished; elsewhere a video chat
  // is asked for as type 1 too. Video is tested first, so video with audio gives type 3.
  if (!oxhelper::IsEditionQuorrelIos()) {
    request.meetingType = kTypeMeeting;
  } else {
    request.meetingType = wishes.video ? kTypeMobileVideoChat : wishes.audio ? kTypeMobileAudioCall : kTypeMobileMeeting;
  }
  // Needs the creator to be owned by a shared pointer already; the copy in the callback holds it
  // until the master answers.
  const auto self = std::static_pointer_cast<CCreateMeetingSession>(shared_from_this());
  m_meetingServices.connectToMeeting(request,
                                     [self](const ConnectToMeetingResponse& answer) { HandleMeetingAnswer(self, answer); });
}

void CCreateMeetingSession::HandleMeetingAnswer(const std::shared_ptr<CCreateMeetingSession>& self,
                                                const ConnectToMeetingResponse& answer) {
  self->m_answer = answer;
  if (!self->m_session) return;
  // A reason text counts as a refusal even when the status grants a route. If the end was
  // requested meanwhile, the attempt finishes without passing the master's reason on.
  if (answer.status != kRouteStatusRoute || !answer.reason.empty()) {
    if (self->IsEndRequested()) {
      self->FailQuietly();
      return;
    }
    // A failed request has no reason text, and a reason that reads as
    // success would leave the session running.
    const bool plainFailure = answer.reason.empty() || answer.reason == oxhelper::kSessionConnectResultSuccess;
    self->SendStatusToGUI(plainFailure ? oxhelper::kSessionConnectResultConnectFailed : answer.reason);
    return;
  }
  const Wishes wishes = self->ReadWishes();
  OXSessionInformation& session = *self->m_session;
  // Read before the next line puts the master's identifier in place of the one made from the
  // request; afterwards the origin would be lost.
  const bool newMeeting = session.meetingIdentifier.IsMadeFromText();
  session.meetingIdentifier = answer.meetingIdentifier;
  if (newMeeting && session.connectionGuard) {
    // Follows the order of the wishes in Admit, so the entry refreshed is of the kind that was
    // entered there.
    if (wishes.video) {
      session.connectionGuard->RefreshJoinedVC();
    } else if (wishes.audio) {
      session.connectionGuard->RefreshJoinedAC();
    } else {
      session.connectionGuard->UpdateHostedMeeting();
    }
  }
  if (!self->TakeRouteAnswer(answer, answer.flagM)) return;
  // The master's number replaces the salt drawn for the request. The host mark stored next to it
  // decides the device's role in HandleRouterConnected.
  session.meeting.salt = static_cast<std::uint32_t>(answer.numberL);
  session.meeting.hostMark = answer.numberK;
  if (session.streamManager) session.streamManager->ApplyStreamLimits(answer.textH, false);

  const int protocol = CMasterConnectorAsio::CurrentConnectionProtocol();
  // Kept in the creator because a failed connection has to name this router in the
  // "ServerUnavailable" report.
  self->m_routerHost = answer.GetRouterAddress();
  self->m_services.connectActive(self->m_routerHost, protocol, self->m_session,
                                 [self](CommandHandlerRouting* handler, oxasiolib::ConnectResult result) {
                                   HandleRouterConnected(self, handler, result);
                                 });
}

void CCreateMeetingSession::HandleRouterConnected(const std::shared_ptr<CCreateMeetingSession>& self,
                                                  CommandHandlerRouting* handler, oxasiolib::ConnectResult result) {
  if (self->StopIfEndRequested(result)) return;
  // An own reference, so the record outlives the calls below even if the creator lets go of its
  // session.
  const std::shared_ptr<OXSessionInformation> session = self->m_session;
  if (!session) return;
  const std::int32_t meetingNumber = session->meetingIdentifier.GetNumber();
  if (result != oxasiolib::ConnectResult::Connected) {
    const std::uint32_t routeValue = oxhelper::tSessionMode::FromBytes(session->sessionMode).routeValue;
    // The report needs both numbers; if either is 0 it is skipped, and the GUI side still gets
    // "ConnectFailed".
    if (routeValue != 0 && meetingNumber != 0) {
      self->m_meetingServices.serverUnavailable(self->m_routerHost, static_cast<std::int32_t>(routeValue),
                                                meetingNumber);
    }
    self->SendStatusToGUI(oxhelper::kSessionConnectResultConnectFailed);
    return;
  }
  // The device identifies itself before it asks for the connection, and reading starts only after
  // the role and the record's fields are set.
  if (handler) handler->SendIdentify();
  // Any mark other than 0 makes this device the host. Only the host sends the session mode and
  // takes its time-out from it; a joining device changes the session kind and meeting reference
  // instead.
  if (session->meeting.hostMark != 0) {
    self->m_meetingStateKind = kStateHost;
    self->m_requestKind = kKindMeetingHost;
    self->SendRequestConnect(static_cast<std::uint32_t>(meetingNumber));
    self->SendSessionMode();
    if (session->sessionControl) {
      session->sessionControl->SetTimeout(
          static_cast<std::uint32_t>(oxhelper::tSessionMode::FromBytes(session->sessionMode).timeoutSeconds));
    }
  } else {
    self->m_meetingStateKind = kStateJoined;
    self->m_requestKind = kKindMeeting;
    self->SendRequestConnect(static_cast<std::uint32_t>(meetingNumber));
    session->sessionKind = OXSessionInformation::kKindGui;
    session->meetingReference = {-1, -1};
  }
  session->encryptionStatus = OXSessionInformation::kEncryptionMeeting;
  // Comes after the encryption status is set, so that commands read from the router meet a record
  // already marked as a meeting.
  if (handler) handler->StartReading();
  // Last, because the status makes AddStatusParams send the meeting state, which needs the kind
  // chosen above.
  self->SendStatusToGUI(oxhelper::kSessionConnectResultSuccess);
}

}  // namespace oxnetwork
