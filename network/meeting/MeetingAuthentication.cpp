/*
 * Runs both sides of a meeting's admission and passes its session key on. The answering side gives
 * a key at once or opens a temporary session that waits for the GUI's decision, and replies
 * through SendAuthenticationResult. The joining side takes one result, has the key checked on the
 * session's strand, installs it, finishes the authentication and then delivers the encrypted data
 * held meanwhile, in that order. m_mutex guards the temporary sessions, the held data and the
 * meeting key, and is released before sessions are shut down or data is delivered.
 */
#include "network/meeting/MeetingAuthentication.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/format.hpp>

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/securenetwork/SecureNetworkImplementation.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/ExpiringTextStore.h"
#include "ipc/IPCHandler.h"
#include "network/master/CMasterConnectorAsio.h"
#include "network/participants/MakePersistentParticipantManager.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV1.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV2.h"
#include "network/meeting/CSignedAndCryptedSessionKeyV3.h"
#include "network/meeting/MeetingInfo.h"
#include "network/routing/RouteRecords.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/CTerminalServer.h"
#include "network/session/CarrierControl.h"
#include "network/session/DirectionControl.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInfoInitializer.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SecureNetwork.h"
#include "network/session/SessionByteBudget.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/streams/LegacyDataCmdReceiver.h"
#include "platform/LittleEndian.h"
#include "transport/keepalive/ProcessWideSlot.h"
#include "transport/session/IRemoteSession.h"

namespace oxnetwork {
namespace {

// Request and result parameters.
constexpr std::uint8_t kAuthState = 100;
// Names the joining participant's session in requests and results; 0 is not a usable value here,
// since SendAuthenticationResult and the directed data take it as "no temporary session".
constexpr std::uint8_t kAuthRemoteSession = 101;
constexpr std::uint8_t kAuthDevice = 102;
constexpr std::uint8_t kAuthKey = 103;
constexpr std::uint8_t kAuthCapabilities = 105;
// Only read on the answering side: FilterMeetingLoginResponse takes it out of the result before
// the result is sent.
constexpr std::uint8_t kAuthWrappingKey = 106;
// Added only when it is true, that is when the answering session has no active pseudo router.
constexpr std::uint8_t kAuthNoPseudoRouter = 107;
constexpr std::uint8_t kAuthSessionType = 108;
constexpr std::uint8_t kAuthTimeout = 109;
constexpr std::uint8_t kAuthMeetingType = 112;
// Any value but 0 makes SendAuthenticationResult leave state and key as they are, and lets
// AdmissionIsSound accept an admission without a key.
constexpr std::uint8_t kAuthFilledIn = 113;
constexpr std::uint32_t kAuthProcessGui = 2;
constexpr std::uint32_t kAuthProcessDesktop = 4;
// The meeting flags that decide a video chat (0x08) or an audio call (0x10)
// of a meeting of type 2, and the pseudo router of a GUI-served session.
constexpr std::int32_t kAuthFlagVideo = 0x08;
constexpr std::int32_t kAuthFlagAudio = 0x10;
// The flags need a bit of each mask. 0x09 has 0x01 of the first and 0x08 of the second and passes;
// 0x21 has nothing of the second and does not.
constexpr std::int32_t kAuthFlagsPseudoRouterA = 0x21;
constexpr std::int32_t kAuthFlagsPseudoRouterB = 0x18;
// The GUI's notice of an authenticated meeting session.
constexpr std::uint8_t kAuthGuiAuthenticated = 3;
// The session-mode byte that holds the session type.
constexpr std::size_t kAuthSessionTypeByte = 17;


// Gives the process-wide slot a type of its own; the services behind it are shared, and an empty
// pointer means the defaults.
struct AuthenticationServicesSlot {
  std::shared_ptr<MeetingAuthenticationServices> services;
};

// Gives each empty function its default and keeps those that are set, so a caller may replace a
// single service. It works on a copy: the installed set stays as it was.
MeetingAuthenticationServices FilledAuthenticationServices(MeetingAuthenticationServices services) {
  if (!services.getPublicKey) {
    services.getPublicKey = [](std::uint32_t deviceId, MeetingAuthenticationServices::PublicKeyAnswer answer) {
      Oxbrindle_ClientFunctions::CMasterConnectorAsio::GetPublicKey(std::move(answer), static_cast<std::int32_t>(deviceId));
    };
  }
  if (!services.secureNetworkKeys) {
    services.secureNetworkKeys = [](std::uint32_t deviceId, MeetingAuthenticationServices::KeysAnswer answer) {
      auto network = std::make_shared<SecureNetwork>();
      const auto core = network->GetImplementation();
      // Answers even here, with two empty keys: the waiting side then fails with a key error and
      // does not wait for ever.
      if (!core) return answer(nullptr, nullptr);
      // Two requests in a row: the device's certificate for its public key, then this machine's
      // own certificate data for the private key. Both callbacks capture the network, which keeps
      // it alive until the second one has answered.
      core->GetCertificateForMachine(deviceId, network, [network, answer](const oxencrypt::Certificate& certificate) {
        // A failed request hands over the empty certificate, which has no key
        // to ask for (asking would throw on the delivering thread and leave
        // the session waiting for ever).
        std::shared_ptr<const oxencrypt::CryptoKey> deviceKey;
        if (certificate.IsValid()) {
          try {
            deviceKey = certificate.GetPublicKey().first;
          } catch (const std::exception&) {
            deviceKey.reset();
          }
        }
        if (!deviceKey) {
          oxhelper::LogText(L"CGatewaySession::GetSecureNetworkKeys_PublickeyCallback(): could not get public key", 300);
          return answer(nullptr, nullptr);
        }
        network->RequestCertificateData([network, answer, deviceKey](const oxencrypt::CertificateData& data,
                                                                     const oxhelper::CByteArrayWrapper&) {
          // The own key comes first, the device's second. Both have the same pointer type, so the
          // compiler would not notice an exchange.
          answer(data.privateKey, deviceKey);
        });
      });
    };
  }
  if (!services.getSignatureKey) {
    services.getSignatureKey = [](std::uint32_t deviceId, MeetingAuthenticationServices::SignatureKeyAnswer answer) {
      Oxbrindle_ClientFunctions::CMasterConnectorAsio::GetSignatureKey(std::move(answer),
                                                                      static_cast<std::int32_t>(deviceId));
    };
  }
  if (!services.makeParticipantManager) {
    services.makeParticipantManager = [](OXSessionInformation& session, std::optional<std::int32_t> type) {
      return MakePersistentParticipantManager(session, type.value_or(0));
    };
  }
  if (!services.startDesktop) {
    services.startDesktop = [](OXSessionInformation& session) {
      const std::shared_ptr<OXSessionInformationManager> manager = session.GetManager();
      if (!manager) return false;
      CTerminalServer& terminals = manager->GetTerminalServer();
      const std::int32_t osSession = terminals.StartDesktopInSession(session.osSessionId);
      // -1 means that no desktop was started; there is then no session to mark as incoming.
      if (osSession == -1) return false;
      terminals.MarkIncomingSession(osSession, 1);
      return true;
    };
  }
  if (!services.takePendingText) {
    services.takePendingText = [](std::uint32_t deviceId, std::uint32_t number) {
      // A process that has the inter-process hub takes the text from the hub's store, another one
      // from its own.
      const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork();
      return hub ? hub->HeldPartnerTexts().Take(deviceId, number)
                 : oxhelper::ExpiringTextStore::GetInstance().Take(deviceId, number);
    };
  }
  return services;
}

}  // namespace

// Null brings the defaults back. Objects that exist already are not affected: each copies the
// services when it is constructed.
void SetMeetingAuthenticationServices(std::shared_ptr<MeetingAuthenticationServices> services) {
  oxasiolib::ProcessWideSlot<AuthenticationServicesSlot>::Set(
      services ? std::make_shared<AuthenticationServicesSlot>(AuthenticationServicesSlot{std::move(services)}) : nullptr);
}

// An assigned identifier is split into its halves: 0x0000000200000005 gives 5 as the first part
// and 2 as the second. 0 means that none was assigned, and the identifier is then made of the own
// device and session IDs.
oxhelper::ParticipantIdentifier MeetingOwnParticipant(const OXSessionInformation& session) {
  if (session.ownParticipantIdentifier != 0) {
    return oxhelper::ParticipantIdentifier(static_cast<std::int32_t>(session.ownParticipantIdentifier & 0xFFFFFFFFu),
                                           static_cast<std::int32_t>(session.ownParticipantIdentifier >> 32));
  }
  return oxhelper::ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(session.ownDeviceId),
                                                               static_cast<std::int32_t>(session.sessionId));
}

// Returns a complete set by value, so callers can call its functions without testing them for
// being empty.
MeetingAuthenticationServices GetMeetingAuthenticationServices() {
  const auto slot = oxasiolib::ProcessWideSlot<AuthenticationServicesSlot>::Get();
  return FilledAuthenticationServices(slot && slot->services ? *slot->services : MeetingAuthenticationServices{});
}

MeetingAuthentication::MeetingAuthentication(OXSessionInformation& session)
    : IMeetingAuthentication(session), m_services(GetMeetingAuthenticationServices()) {}

MeetingAuthentication::~MeetingAuthentication() {
  {
    // The record's byte budget may be gone already (it is destroyed before
    // its members): what is held goes without it.
    std::lock_guard lock(m_mutex);
    // With the flag down and the list empty, ReleaseHeldDirectedData returns at its first test
    // when Shutdown calls it, before it reaches the budget.
    m_keyChecking = false;
    m_heldDirected.clear();
  }
  Shutdown();
}

// Can run more than once, the destructor calls it as well: the counter is reset and the map
// emptied by the first run, so a second one finds nothing to do.
void MeetingAuthentication::Shutdown() {
  // The first refusal was logged when it happened, so only a count above 1 adds anything.
  const std::uint64_t refused = m_plainRefused.exchange(0);
  if (refused > 1) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]: %2% plain directed data refused") %
                               GetSession().remoteSessionId % refused,
                           300);
  }
  std::map<std::uint64_t, Temporary> temporary;
  {
    std::lock_guard lock(m_mutex);
    // The entries are taken out under the lock and shut down without it, because shutting a
    // session down calls into its members, which may come back here.
    temporary.swap(m_temporary);
  }
  for (auto& [id, entry] : temporary) ShutDownTemporary(std::move(entry));
  ReleaseHeldDirectedData(false);
}

// Refused entries stay in the map until RemoveRefusedSessions runs, but no longer count as
// pending.
std::size_t MeetingAuthentication::GetTemporarySessionCount() const {
  std::lock_guard lock(m_mutex);
  return static_cast<std::size_t>(std::count_if(m_temporary.begin(), m_temporary.end(),
                                                [](const auto& entry) { return !entry.second.refused; }));
}

std::shared_ptr<OXSessionInformation> MeetingAuthentication::GetTemporarySession(std::uint64_t remoteSessionId) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_temporary.find(remoteSessionId);
  // A refused session is reported as not found, so no directed data reaches it while it waits for
  // its removal.
  return found == m_temporary.end() || found->second.refused ? nullptr : found->second.session;
}

// A request to deliver a key is answered as soon as the participant's key has been fetched. A
// request to join gets a temporary session and a question to the GUI, and its answer comes back
// through FilterMeetingLoginResponse.
void MeetingAuthentication::Received_RequestAuthentication(oxhelper::BCommand& command) {
  // Comes first, so that refused entries do not take up places under the cap of pending joins.
  RemoveRefusedSessions();
  OXSessionInformation& session = GetSession();
  const std::uint32_t participant = command.GetParamUInt(kAuthDevice).second;
  const std::uint64_t remoteSessionId = command.GetParamUInt64(kAuthRemoteSession).second;
  const std::uint32_t capabilities = command.GetParamUInt(kAuthCapabilities).second;
  const std::int32_t state = command.GetParamInt(kAuthState).second;
  // Has to come before both branches: the key handed to the participant is read through
  // KeyToHandOn, which has nothing to give for a hosted meeting until this has run.
  if (state == kStateDeliverKey || state == kStateJoin) MakeHostedMeetingKey();
  if (state == kStateDeliverKey) {
    // The continuation can run after this call has returned; the captured pointer keeps the
    // session alive until then.
    const std::shared_ptr<OXSessionInformation> self = session.GetSelf();
    if (!self) return;
    auto result = std::make_shared<oxhelper::BCommand>(kTypeResult);
    result->SetCommandClass(kClass);
    result->AddParamUInt64(kAuthRemoteSession, remoteSessionId);
    if (!session.pseudoRoutableCmdHandler || !session.pseudoRoutableCmdHandler->IsPseudoRouterActive()) {
      result->AddParamBool(kAuthNoPseudoRouter, true);
    }
    MakeSessionKey(participant, capabilities, [self, this, result](const oxhelper::ByteArrayTuple& key) {
      // 0 because this path made no temporary session that would have to be removed. The
      // participant's session ID is in the result already.
      SendAuthenticationResult(key, *result, 0);
    });
    return;
  }
  if (state == kStateJoin) {
    const std::shared_ptr<OXSessionInformation> temporary =
        CreateTemporarySession(remoteSessionId, participant, capabilities);
    // Null when the cap is reached or no session with a sender could be made. The participant is
    // told at once, since the GUI is never asked.
    if (!temporary) {
      RefuseAtOnce(remoteSessionId);
      return;
    }
    AskGui(temporary, participant);
    return;
  }
  oxhelper::LogFormatted(
      boost::wformat(L"MeetingAuthentication[%1%]::Received_RequestAuthentication(): unexpected authState = %2%") %
          session.remoteSessionId % state,
      300);
}

void MeetingAuthentication::MakeHostedMeetingKey() {
  OXSessionInformation& session = GetSession();
  // A session that joined has the key its issuer gave (or made its own at
  // the admission); only the meeting's host makes one here, once.
  if (session.meeting.hostMark == 0 || session.sessionEncryption || session.meetingAuthenticated.load()) return;
  // One key for the meeting, which every participant is handed; each
  // sender (the host too) encrypts on a key stream of its own derived from
  // it (MeetingSessionEncryption). The host reads on the stream of the
  // participant it admits first.
  auto encryption = std::make_shared<oxhelper::CAESEncryption>();
  encryption->GenerateSessionKeys();
  // No participant is known yet, so the reading stream stays unbound until ReadFromParticipant. If
  // the installation fails the session has no encryption, and participants get kResultNoKey unless
  // the GUI filled the result in.
  if (!InstallMeetingKey(encryption, std::nullopt)) return;
  oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]: session keys made for the hosted meeting") %
                             session.remoteSessionId,
                         100);
}

// Takes the one result a joining session waits for. The first two tests drop a result before
// m_resultTaken is set, so one that does not belong here does not use up the place of the real
// one.
void MeetingAuthentication::Received_AuthenticationResult(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::int32_t result = command.GetParamInt(kAuthState).second;
  // A result answers the login of a session made to join a meeting: on any
  // other session (a remote-support session, whose partner can write one
  // signed with its own key) it answers nothing of ours, and taken it would
  // start a meeting session there, past that session's own authentication.
  if (!session.meetingFlag.load()) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): result %2% for a session that "
                       L"joins no meeting, dropped") %
            session.remoteSessionId % result,
        300);
    return;
  }
  // The meeting's host keys its meeting itself and hands that key to every
  // participant it admits: it asked nobody for an admission. Taken, one
  // (which whoever relays the meeting can write, naming any issuer) would
  // replace the key handed on.
  if (result == kResultAdmitted && session.meeting.hostMark != 0) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): an admission for the session "
                       L"that hosts the meeting, dropped") %
            session.remoteSessionId,
        300);
    return;
  }
  // The session asked once: a second result answers nothing (it would make
  // another key, or end a session that runs).
  if (m_resultTaken.exchange(true)) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): result %2% after the first, dropped") %
            session.remoteSessionId % result,
        300);
    return;
  }
  if (result == kResultAdmitted) {
    Admitted(command);
    return;
  }
  if (result == kResultOrganizerPresent) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): OrganizerAlreadyInMeeting") %
            session.remoteSessionId,
        100);
  }
  // Every result but an admission ends the joining; the GUI can tell only the organizer's case
  // from the others.
  EndJoining(result == kResultOrganizerPresent ? MeetingInfo::kStateOrganizerPresent : MeetingInfo::kStateFailed);
}

void MeetingAuthentication::EndJoining(std::optional<std::int32_t> meetingState) {
  OXSessionInformation& session = GetSession();
  // Ended already (the router's challenge failed meanwhile): once is enough.
  if (session.sessionControl && session.sessionControl->IsEndRequested()) return;
  // Sent before the end is requested, and only by the call that requests it: the test above lets
  // later calls return without a second state.
  if (meetingState && session.meetingInformation) session.meetingInformation->SendMeetingState(*meetingState);
  if (session.sessionControl) session.sessionControl->EndSession(kEndReason);
}

// The partner this session asked for goes before the one it was paired with; 0 means unset in
// both. An empty result leaves the issuer named in the answer as the only one there is.
std::optional<std::uint32_t> MeetingAuthentication::ExpectedIssuer() const {
  const OXSessionInformation& session = GetSession();
  if (session.requestedPartnerId != 0) return session.requestedPartnerId;
  if (session.partnerClientId[0] != 0) return session.partnerClientId[0];
  return std::nullopt;
}

// Decides before anything of the session is changed. With partner 7 expected, a result that names
// 9 is refused, while one that names nobody passes and is checked against 7. Without an expected
// partner a key needs a named issuer.
bool MeetingAuthentication::AdmissionIsSound(const oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  // Logs the reason and returns false, so that each refusal is a single return statement.
  const auto refuse = [&session](const boost::wformat& why) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): %2%, refused") %
                               session.remoteSessionId % why.str(),
                           300);
    return false;
  };
  const std::optional<std::uint32_t> expected = ExpectedIssuer();
  // The issuer the result names is whoever wrote it (the relay as well): the
  // key is checked against the partner this session asked for or was paired
  // with. A meeting's router announces no partner to its legs, nor does the
  // master's answer name the host: such a session has only the issuer the
  // result names.
  if (expected && command.HasParam(kAuthDevice) && command.GetParamUInt(kAuthDevice).second != *expected) {
    return refuse(boost::wformat(L"the result names the issuer %1%, the session's partner is %2%") %
                  command.GetParamUInt(kAuthDevice).second % *expected);
  }
  if (!command.HasParam(kAuthKey)) {
    // An admission carries the meeting's key; only an answer the issuer's
    // user interface filled in (113) may leave it out. Else whoever relays
    // the result would admit the session into a meeting keyed by nobody.
    if (command.GetParamUInt(kAuthFilledIn).second == 0) {
      return refuse(boost::wformat(L"an admission without a session key"));
    }
    return true;
  }
  if (!expected && !command.HasParam(kAuthDevice)) {
    return refuse(boost::wformat(L"a session key from an issuer nobody names"));
  }
  return true;
}

// Prepares the session (meeting type, participant manager) and then chooses by what the result
// carries: without a key the session makes its own and finishes at once, with one the check is
// started and this call returns before the authentication is finished.
void MeetingAuthentication::Admitted(const oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  if (!AdmissionIsSound(command)) {
    EndJoining();
    return;
  }
  // Armed before the session is changed; FinishAuthentication runs it as its last step.
  if (session.directionControl) session.directionControl->ArmPendingStart();
  if (command.HasParam(kAuthMeetingType)) {
    const std::int32_t value = command.GetParamInt(kAuthMeetingType).second;
    // Values outside 1 to 4 become 0. Type 2 is refined by the flags: with 0x08 it becomes 3, with
    // only 0x10 it becomes 4, and with both (0x18) it is 3, because video is tested first.
    std::int32_t type = value >= 1 && value <= 4 ? value : 0;
    if (type == 2) {
      if ((session.meeting.flags & kAuthFlagVideo) != 0) {
        type = 3;
      } else if ((session.meeting.flags & kAuthFlagAudio) != 0) {
        type = 4;
      }
    }
    std::lock_guard lock(session.meetingMutex);
    session.meeting.type = type;
  }
  // Has to follow the type, which it reads. A manager that exists already is kept.
  if (!session.participantManager) InstallParticipantManager();

  if (!command.HasParam(kAuthKey)) {
    // The issuer leaves the keys to the participant.
    auto encryption = std::make_shared<oxhelper::CAESEncryption>();
    encryption->GenerateSessionKeys();
    // Set directly and not through InstallMeetingKey: m_meetingStreams does not match it, so
    // KeyToHandOn returns this encryption itself.
    session.sessionEncryption = encryption;
    FinishAuthentication(true, command);
    return;
  }
  const oxhelper::ByteArrayTuple bytes = command.GetParamByteArrayWrapper(kAuthKey).ToByteArrayTuple();
  const CSignedAndCryptedSessionKey::Ptr key = CSignedAndCryptedSessionKey::FromBinaryData(bytes.first, bytes.second);
  // Data of version 2, of an unknown version or too short to hold one does not reach the parsed
  // state and ends the joining here.
  if (key->GetState() != CSignedAndCryptedSessionKey::kStateParsed) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): FromBinaryData state=%2%") %
            session.remoteSessionId % key->GetState(),
        300);
    EndJoining();
    return;
  }
  // Checked by AdmissionIsSound: the partner the session was paired with,
  // else the one the result names.
  const std::uint32_t issuer = ExpectedIssuer().value_or(command.GetParamUInt(kAuthDevice).second);
  const std::uint32_t own = session.ownDeviceId;
  oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult(): Received meeting "
                                        L"sessionkey V%2% from %3%") %
                             session.remoteSessionId % key->GetVersion() % issuer,
                         100);
  const std::shared_ptr<OXSessionInformation> self = session.GetSelf();
  if (!self) return;
  // A copy, because the answer can come after the caller's command is gone; FinishAuthentication
  // still reads parameters from it.
  auto held = std::make_shared<const oxhelper::BCommand>(command);
  // The answers come on the master connection's or the secure network's
  // thread; the check (which installs the session's key) runs on the
  // session's strand, where the received data reads the key. Encrypted data
  // that comes meanwhile waits for it.
  if (key->GetVersion() == 1 || key->GetVersion() == 3) {
    // Raised before the key is asked for. Raised afterwards, a quick answer could release the held
    // data first, and the flag would then stay up and keep back everything that follows.
    std::lock_guard lock(m_mutex);
    m_keyChecking = true;
  }
  if (key->GetVersion() == 1) {
    // The captured session pointer keeps the session alive through both steps, the request for the
    // signature key and the posted check.
    m_services.getSignatureKey(issuer, [self, this, issuer, own, key, held](const GetSignatureKeyResponse& response) {
      OnSessionStrand([self, this, issuer, own, key, held, response] {
        CheckSessionKeyV1(response, issuer, own, key, *held);
      });
    });
  } else if (key->GetVersion() == 3) {
    m_services.secureNetworkKeys(issuer, [self, this, issuer, own, key, held](MeetingAuthenticationServices::KeyPtr ownKey,
                                                                              MeetingAuthenticationServices::KeyPtr issuerKey) {
      OnSessionStrand([self, this, issuer, own, key, held, ownKey, issuerKey] {
        CheckSessionKeyV3(ownKey, issuerKey, issuer, own, key, *held);
      });
    });
  } else {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::Received_AuthenticationResult() : unknown key version = %2% ") %
            session.remoteSessionId % key->GetVersion(),
        300);
    EndJoining();
  }
}

// Makes the manager, sets it up completely and only then gives it to the session, so nobody finds
// it there half prepared.
void MeetingAuthentication::InstallParticipantManager() {
  OXSessionInformation& session = GetSession();
  std::optional<std::int32_t> type;
  {
    std::lock_guard lock(session.meetingMutex);
    // Copied under the mutex, so that the factory and the manager's calls run without it.
    type = session.meeting.type;
  }
  // A type of 3 or 4 sets its restriction in the meeting itself. A restriction that was set before
  // is not cleared by another type.
  if (type == 3) session.meeting.firstRestriction = true;
  if (type == 4) session.meeting.secondRestriction = true;
  std::unique_ptr<IPersistentParticipantManager> manager = m_services.makeParticipantManager(session, type);
  // The session then stays without a manager, which FinishAuthentication treats as a meeting
  // without restrictions.
  if (!manager) return;
  manager->Initialize();
  manager->SetMyParticipantIdentifier(MeetingOwnParticipant(session), session.sessionId);
  if (!session.meeting.participantNamePrefix.empty()) {
    manager->SetParticipantNamePrefix(session.meeting.participantNamePrefix);
  }
  // Read back later through IsMeetingOptionsPresetA and B, by FinishAuthentication to choose the
  // process and by AskGui for its question.
  manager->SetMeetingOptionsPreset(session.meeting.firstRestriction, session.meeting.secondRestriction);
  session.participantManager = std::move(manager);
}

// Runs on the session's strand if the remote session still exists. Every failure goes through
// fail, which drops the held data and ends the joining; success installs the key, starts the
// meeting and delivers the held data.
void MeetingAuthentication::CheckSessionKeyV1(const GetSignatureKeyResponse& response, std::uint32_t issuer,
                                              std::uint32_t own, const std::shared_ptr<CSignedAndCryptedSessionKey>& key,
                                              const oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  const auto fail = [&session, this](const wchar_t* what) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]::CheckSessionKeyV1(): %2%") %
                               session.remoteSessionId % what,
                           300);
    // Also takes the checking flag down. The data cannot be read without the key, so it is
    // dropped.
    ReleaseHeldDirectedData(false);
    EndJoining();
  };
  if (response.status != 1) return fail(L"no signature key of the issuer");
  oxhelper::CAESEncryption checker;
  if (!checker.ReadPartnerSignatureKey(response.key.data(), static_cast<std::uint32_t>(response.key.size()))) {
    return fail(L"the issuer's signature key cannot be read");
  }
  CSignedAndCryptedSessionKeyV1::DecryptAndCheck(*key, checker, issuer, own);
  // The state is looked at only after DecryptAndCheck, which returns nothing; the encryption is
  // tested too, since the next step needs it.
  if (key->GetState() != CSignedAndCryptedSessionKey::kStateSuccess || !key->GetSymmetricEncryption()) {
    return fail((L"check failed, state " + std::to_wstring(key->GetState())).c_str());
  }
  // Before FinishAuthentication, so that the meeting never starts on a session that has no key to
  // read with.
  if (!InstallMeetingKey(key->GetSymmetricEncryption(), issuer)) return fail(L"the carried key cannot be installed");
  FinishAuthentication(true, command);
  // Last on purpose: the key is installed and the meeting started by the time the first held data
  // reaches the receiver.
  ReleaseHeldDirectedData(true);
}

void MeetingAuthentication::CheckSessionKeyV3(const MeetingAuthenticationServices::KeyPtr& ownKey,
                                              const MeetingAuthenticationServices::KeyPtr& issuerKey,
                                              std::uint32_t issuer, std::uint32_t own,
                                              const std::shared_ptr<CSignedAndCryptedSessionKey>& key,
                                              const oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  const auto fail = [&session, this](const std::wstring& what) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]::CheckSessionKeyV3(): %2%") %
                               session.remoteSessionId % what,
                           300);
    // Ended as the first form's failure is: the session would stay open
    // without a key and without a meeting.
    ReleaseHeldDirectedData(false);
    EndJoining();
  };
  // The service answers with empty keys on failure, so this is where a failed certificate request
  // ends.
  if (!ownKey || !issuerKey) return fail(L"key error");
  // The issuer's key goes first here, while this method takes the own key first. Both have the
  // same type: exchanged they would compile, and every check would fail.
  CSignedAndCryptedSessionKeyV3::DecryptAndCheck(*key, issuerKey, ownKey, issuer, own);
  if (key->GetState() != CSignedAndCryptedSessionKey::kStateSuccess || !key->GetSymmetricEncryption()) {
    return fail(L"check failed, state " + std::to_wstring(key->GetState()));
  }
  if (!InstallMeetingKey(key->GetSymmetricEncryption(), issuer)) return fail(L"the carried key cannot be installed");
  FinishAuthentication(true, command);
  ReleaseHeldDirectedData(true);
}

// Posted work runs after this call has returned, even when the caller is on the strand already.
// Without a remote session there is no strand, and the work runs at once on the calling thread.
void MeetingAuthentication::OnSessionStrand(std::function<void()> work) {
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject();
  if (!remote) {
    work();
    return;
  }
  boost::asio::post(remote->GetStrand(), std::move(work));
}

// True means that the data is dealt with, held or dropped, and the caller must not deliver it.
// False means that no check is running and the caller goes on as usual.
bool MeetingAuthentication::HoldWhileKeyIsChecked(const std::uint8_t* payload, std::uint32_t length,
                                                  std::uint8_t channel) {
  OXSessionInformation& session = GetSession();
  bool overflow = false;
  {
    std::lock_guard lock(m_mutex);
    if (!m_keyChecking) return false;
    // Past the cap the session ends: what comes after it is dropped.
    if (m_heldOverflowed) return true;
    // Written as a subtraction so that the sum cannot overflow; the held bytes never exceed the
    // cap. With a cap of 100 and 60 held, 40 more fit and 41 do not. The budget is told the new
    // total, not the increase.
    if (length > kMaxHeldDirectedBytes - m_heldDirectedBytes ||
        !session.byteBudget.Hold(SessionByteBudget::kHeldDirectedData, m_heldDirectedBytes + length)) {
      // The checking flag stays up, so later data is still caught by this method and dropped and
      // does not reach the receiver without a key.
      m_heldOverflowed = true;
      overflow = true;
      m_heldDirected.clear();
      m_heldDirectedBytes = 0;
      // Gives back the whole share, since the list has just been emptied.
      session.byteBudget.Hold(SessionByteBudget::kHeldDirectedData, 0);
    } else {
      m_heldDirected.push_back({std::vector<std::uint8_t>(payload, payload + length), channel});
      m_heldDirectedBytes += length;
    }
  }
  if (overflow) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]::ReceivedCmdDataDirected(): the encrypted data "
                                          L"held while the key is checked passes %2% bytes, the session ends") %
                               session.remoteSessionId %
                               std::min<std::uint64_t>(kMaxHeldDirectedBytes, session.byteBudget.Limit()),
                           400);
    // Called after the lock is released: it reaches into the session's control, and Shutdown takes
    // the same mutex.
    EndJoining();
  }
  return true;
}

// Ends the holding in either case; deliver decides whether the data goes on to the receiver or is
// dropped.
void MeetingAuthentication::ReleaseHeldDirectedData(bool deliver) {
  OXSessionInformation& session = GetSession();
  std::vector<HeldDirected> held;
  {
    std::lock_guard lock(m_mutex);
    if (!m_keyChecking && m_heldDirected.empty()) return;
    m_keyChecking = false;
    // Taken out under the lock and delivered without it, because AddData may lead back to methods
    // that lock the mutex.
    held.swap(m_heldDirected);
    m_heldDirectedBytes = 0;
  }
  session.byteBudget.Hold(SessionByteBudget::kHeldDirectedData, 0);
  // A session whose end is requested, for instance by FinishAuthentication just before, gets
  // nothing more.
  if (!deliver || held.empty() || (session.sessionControl && session.sessionControl->IsEndRequested())) return;
  for (HeldDirected& data : held) {
    // Tested again for each piece, as handling one piece may take the receiver away.
    if (!session.legacyDataCmdReceiver) return;
    // Always marked as encrypted: ReceivedDirectedData holds back nothing else. The pieces go out
    // in the order they came.
    session.legacyDataCmdReceiver->AddData(data.payload.data(), static_cast<std::uint32_t>(data.payload.size()), true,
                                           data.channel);
  }
}

void MeetingAuthentication::DeriveSenderKey(std::uint8_t* keyAndIv, std::uint32_t sender) {
  // XORs the sender's ID into four bytes, lowest byte first: 0x01020304 changes them by 04, 03, 02
  // and 01. Both ends need this same order. An ID of 0 changes nothing, and a second call with the
  // same ID restores the bytes.
  for (std::size_t i = 0; i < 4; ++i) keyAndIv[kSenderIvOffset + i] ^= static_cast<std::uint8_t>(sender >> (8 * i));
}

// Gives the encrypting direction the own ID and the decrypting one the partner's, so the two ends
// fit together: what device 5 sends on its stream is read by the session that passes 5 as
// partnerSender. Null when the shared key cannot be written or a direction cannot be loaded.
std::shared_ptr<oxhelper::CAESEncryption> MeetingAuthentication::MeetingSessionEncryption(
    const oxhelper::CAESEncryption& shared, std::uint32_t ownSender, std::uint32_t partnerSender) {
  std::uint8_t material[oxhelper::CAESEncryption::kSessionKeyLength] = {};
  std::uint8_t sending[oxhelper::CAESEncryption::kSessionKeyLength] = {};
  std::uint8_t reading[oxhelper::CAESEncryption::kSessionKeyLength] = {};
  std::uint32_t length = sizeof material;
  auto encryption = std::make_shared<oxhelper::CAESEncryption>();
  // The shared key is read through a clone: writing moves no key stream.
  bool made = shared.Clone()->WriteEncryptionSessionKey(material, length) && length == sizeof material;
  // Both directions start from the same shared bytes; only the sender's ID makes them differ.
  if (made) {
    std::copy(std::begin(material), std::end(material), std::begin(sending));
    std::copy(std::begin(material), std::end(material), std::begin(reading));
    DeriveSenderKey(sending, ownSender);
    DeriveSenderKey(reading, partnerSender);
    made = encryption->ReadEncryptionSessionKey(sending, sizeof sending) &&
           encryption->ReadDecryptionSessionKey(reading, sizeof reading);
  }
  // All three copies of key material are wiped whether or not the encryption was made.
  std::fill(std::begin(material), std::end(material), 0);
  std::fill(std::begin(sending), std::end(sending), 0);
  std::fill(std::begin(reading), std::end(reading), 0);
  return made ? encryption : nullptr;
}

// Keeps two objects: the shared key to hand on and the encryption with this device's own streams.
// Both are made before anything is stored, so a failure leaves the session's present encryption in
// place.
bool MeetingAuthentication::InstallMeetingKey(const std::shared_ptr<oxhelper::CAESEncryption>& shared,
                                              std::optional<std::uint32_t> partnerSender) {
  // The key carries one direction, the one the issuer sends with: every
  // sender of the meeting derives its own stream from it, so that no two
  // senders encrypt on one key stream (whoever relays both would read the
  // XOR of their plain texts). Without a reading stream nothing the issuer
  // encrypts could be read, and the meeting's join (which hands on the
  // reading key of a joining session) would find none.
  OXSessionInformation& session = GetSession();
  if (!shared) return false;
  // Without a partner 0 stands in, which leaves the IV unchanged; m_hostedReadingBound then stays
  // false so that ReadFromParticipant can load the real stream.
  const std::shared_ptr<oxhelper::CAESEncryption> encryption =
      MeetingSessionEncryption(*shared, session.ownDeviceId, partnerSender.value_or(0));
  if (!encryption) return false;
  // What is handed on: the shared encrypting direction alone.
  std::uint8_t material[oxhelper::CAESEncryption::kSessionKeyLength] = {};
  std::uint32_t length = sizeof material;
  auto handedOn = std::make_shared<oxhelper::CAESEncryption>();
  const bool copied = shared->Clone()->WriteEncryptionSessionKey(material, length) &&
                      handedOn->ReadEncryptionSessionKey(material, length);
  std::fill(std::begin(material), std::end(material), 0);
  if (!copied) return false;
  {
    // Set together under one lock: KeyToHandOn and ReadFromParticipant compare m_meetingStreams
    // with the session's encryption and then use m_meetingKey, so the two have to belong together.
    std::lock_guard lock(m_mutex);
    m_meetingKey = std::move(handedOn);
    m_meetingStreams = encryption;
    m_hostedReadingBound = partnerSender.has_value();
  }
  session.sessionEncryption = encryption;
  return true;
}

// The participants must get the shared key and not this device's own stream, from which their
// streams would come out wrong. Another encryption set on the session later no longer equals
// m_meetingStreams, and is then handed on itself.
std::shared_ptr<oxhelper::CAESEncryption> MeetingAuthentication::KeyToHandOn() const {
  const std::shared_ptr<oxhelper::CAESEncryption> current = GetSession().sessionEncryption;
  std::lock_guard lock(m_mutex);
  // The meeting's key while the session's encryption is the one made of it.
  if (m_meetingKey && current && current == m_meetingStreams) return m_meetingKey;
  return current;
}

// Binds a hosted meeting's reading direction to the first participant that gets a key. On a joined
// session the direction was bound to the issuer by InstallMeetingKey, so this does nothing there.
void MeetingAuthentication::ReadFromParticipant(std::uint32_t participant) {
  OXSessionInformation& session = GetSession();
  const std::shared_ptr<oxhelper::CAESEncryption> current = session.sessionEncryption;
  std::shared_ptr<oxhelper::CAESEncryption> shared;
  {
    std::lock_guard lock(m_mutex);
    if (!m_meetingKey || m_hostedReadingBound || !current || current != m_meetingStreams) return;
    // Marked under the lock before the stream is made, so that two participants served at the same
    // time cannot both bind it.
    m_hostedReadingBound = true;
    shared = m_meetingKey;
  }
  // Only the reading half of this new encryption is used. It is loaded into the present object,
  // which keeps the sending stream where it is and keeps the pointer equal to m_meetingStreams.
  const std::shared_ptr<oxhelper::CAESEncryption> streams =
      MeetingSessionEncryption(*shared, session.ownDeviceId, participant);
  std::uint8_t reading[oxhelper::CAESEncryption::kSessionKeyLength] = {};
  std::uint32_t length = sizeof reading;
  // Nothing reads yet: the participant is handed the key only after this.
  if (streams && streams->WriteDecryptionSessionKey(reading, length)) current->ReadDecryptionSessionKey(reading, length);
  std::fill(std::begin(reading), std::end(reading), 0);
}

// Chooses the processes that serve the meeting, starts the meeting session, tells the GUI and then
// marks the session as authenticated. A failure up to the start of the desktop ends the joining
// with nothing of this announced.
void MeetingAuthentication::FinishAuthentication(bool success, const oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  if (!success) {
    EndJoining();
    return;
  }
  // An answer that comes after the session's end starts nothing.
  if (session.sessionControl && session.sessionControl->IsEndRequested()) return;
  const bool noPseudoRouter = command.GetParamBool(kAuthNoPseudoRouter).second;
  if (session.meeting.accessKey != 0) {
    // No manager counts as unrestricted, so the desktop process is then chosen.
    const bool restricted = session.participantManager && (session.participantManager->IsMeetingOptionsPresetA() ||
                                                           session.participantManager->IsMeetingOptionsPresetB());
    if (restricted) {
      session.defaultProcessTypes = kAuthProcessGui;
    } else {
      session.defaultProcessTypes = kAuthProcessDesktop;
      // The only step here that can fail, and it comes before the pseudo router and the meeting
      // session are started, so nothing has to be undone.
      if (!m_services.startDesktop(session)) {
        oxhelper::LogFormatted(
            boost::wformat(L"MeetingAuthentication[%1%]::FinishAuthentication(): the desktop process could not be started") %
                session.remoteSessionId,
            300);
        EndJoining(MeetingInfo::kStateFailed);
        return;
      }
    }
  }
  // Read after the block above, which may have changed the process types.
  const std::uint32_t targets = session.defaultProcessTypes;
  const std::int32_t flags = session.meeting.flags;
  IPseudoRoutableCmdHandler* pseudoRouter = session.pseudoRoutableCmdHandler.get();
  ISessionControl* control = session.sessionControl.get();
  // The desktop, or a GUI whose flags have a bit of both masks, uses the pseudo router unless the
  // issuer said that it has none. Any other session stops it and takes timeout and session type
  // from the result.
  if (targets == kAuthProcessDesktop ||
      (targets == kAuthProcessGui && (flags & kAuthFlagsPseudoRouterA) != 0 && (flags & kAuthFlagsPseudoRouterB) != 0)) {
    if (pseudoRouter) {
      if (noPseudoRouter) {
        pseudoRouter->StopPseudoRouter();
      } else {
        pseudoRouter->StartPseudoRouter();
      }
    }
    if (control) control->StartMeetingSession(1);
  } else {
    if (pseudoRouter) pseudoRouter->StopPseudoRouter();
    if (control) {
      control->StartMeetingSession(1);
      control->SetSessionTimeout(command.GetParamUInt(kAuthTimeout).second);
    }
    // Only fills a gap: a session type that is already set is kept.
    if (command.HasParam(kAuthSessionType) && session.sessionMode[kAuthSessionTypeByte] == 0) {
      session.sessionMode[kAuthSessionTypeByte] = static_cast<std::uint8_t>(command.GetParamUInt(kAuthSessionType).second);
    }
  }

  auto notice = std::make_shared<oxhelper::BCommand>(kAuthGuiAuthenticated);
  notice->SetCommandClass(2);
  notice->AddParamInt(2, session.connectionKind);
  notice->AddParamString(16, session.meetingIdentifier.ToString());
  notice->AddParamBool(14, true);
  notice->AddParamUInt(6, static_cast<std::uint32_t>(session.meetingReference[0]));
  notice->AddParamUInt(7, static_cast<std::uint32_t>(session.meetingReference[1]));
  {
    std::lock_guard lock(session.meetingMutex);
    notice->AddParamString(17, session.meeting.password);
    // Left out while the type is unknown, so the GUI can tell that from type 0.
    if (session.meeting.type) notice->AddParamInt(25, *session.meeting.type);
  }
  notice->AddParamInt(22, flags);
  if (const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler()) {
    ipc->SendCommand(notice, session.defaultProcessTypes, false);
  }
  // From here on MakeHostedMeetingKey makes no key, and SendSignedAndCryptedSessionKeyV3 no longer
  // exchanges the directions.
  session.meetingAuthenticated = true;
  if (session.meetingInformation) session.meetingInformation->SendMeetingState(MeetingInfo::kStateAuthenticated);
  // The start armed in Admitted runs last, when the meeting session is started and the session
  // marked as authenticated.
  if (session.directionControl) session.directionControl->RunPendingStart();
}

void MeetingAuthentication::Received_ConferenceInfo(oxhelper::BCommand& command) {
  // The session holds the object by another type; a null pointer or another implementation gives
  // null, and the command is ignored.
  if (auto* info = dynamic_cast<MeetingInfo*>(GetSession().meetingInformation.get())) info->ReceivedConferenceInfo(command);
}

// Makes the session that stands for one joining participant until the GUI decides, and enters it
// under the participant's remote session ID. Null means that nothing was entered and the caller
// has to refuse.
std::shared_ptr<OXSessionInformation> MeetingAuthentication::CreateTemporarySession(std::uint64_t remoteSessionId,
                                                                                   std::uint32_t participant,
                                                                                   std::uint32_t capabilities) {
  OXSessionInformation& session = GetSession();
  const auto tooMany = [&session] {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]: too many pending join requests") %
                               session.remoteSessionId,
                           300);
  };
  bool atCap = false;
  {
    std::lock_guard lock(m_mutex);
    // A repeated request replaces its entry and does not count twice.
    atCap = m_temporary.size() >= kMaxPendingJoins && m_temporary.count(remoteSessionId) == 0;
  }
  // An early way out that avoids creating a session for nothing. The test under the second lock is
  // the one that decides.
  if (atCap) {
    tooMany();
    return nullptr;
  }
  // Created without the mutex held, which is why the cap is tested again before the entry is made.
  const std::shared_ptr<OXSessionInformationManager> manager = session.GetManager();
  const std::shared_ptr<OXSessionInformation> temporary = manager ? manager->CreateSessionInformation(0, 1, false) : nullptr;
  // The sender is needed because the GUI's answer is caught by a filter connected to it below.
  if (!temporary || !temporary->meetingAuthenticationSender) return nullptr;
  temporary->defaultProcessTypes = session.defaultProcessTypes;
  temporary->osSessionId = session.osSessionId;
  temporary->sessionKind = OXSessionInformation::kKindGui;
  temporary->remoteSessionId = remoteSessionId;
  // FilterMeetingLoginResponse reads the participant from the first entry when it makes the key.
  temporary->partnerClientId = {participant, participant};
  // Shares the meeting's connection and sender: the participant has no connection of its own here.
  temporary->remoteSession = session.remoteSession;
  temporary->SetCurrentRemoteSender(session.GetCurrentRemoteSender());

  // Weak, because the filter is stored in the temporary session's own sender: a strong pointer
  // there would make the session keep itself alive.
  const std::weak_ptr<OXSessionInformation> weak = temporary;
  Temporary entry;
  entry.session = temporary;
  // Connected before AskGui is called, so an answer cannot pass before the filter is there.
  entry.connections.push_back(temporary->meetingAuthenticationSender->ConnectFilter(
      0,
      [this, weak, capabilities](oxhelper::BCommand& command) {
        return FilterMeetingLoginResponse(command, weak, capabilities);
      },
      weak));
  Temporary replaced;
  bool full = false;
  {
    std::lock_guard lock(m_mutex);
    // Another request may have taken the last place meanwhile.
    full = m_temporary.size() >= kMaxPendingJoins && m_temporary.count(remoteSessionId) == 0;
    if (!full) {
      Temporary& slot = m_temporary[remoteSessionId];
      // A repeated request pushes out the earlier session, which is shut down below without the
      // lock.
      replaced = std::move(slot);
      slot = std::move(entry);
    }
  }
  if (full) {
    tooMany();
    // The entry was not moved into the map in this case, so its filter and session are taken down
    // here.
    ShutDownTemporary(std::move(entry));
    return nullptr;
  }
  if (replaced.session) ShutDownTemporary(std::move(replaced));
  return temporary;
}

// Fills the question from the meeting's session but sends it through the temporary session's
// handler, which ties it to the joining participant.
void MeetingAuthentication::AskGui(const std::shared_ptr<OXSessionInformation>& temporary, std::uint32_t participant) {
  const OXSessionInformation& session = GetSession();
  const oxhelper::tSessionMode mode = oxhelper::tSessionMode::FromBytes(session.sessionMode);
  auto question = std::make_shared<oxhelper::BCommand>(kGuiJoinRequest);
  question->SetCommandClass(2);
  question->AddParamUInt(1, participant);
  question->AddParamInt(9, session.meetingIdentifier.GetNumber());
  std::optional<std::int32_t> meetingType;
  {
    std::lock_guard lock(session.meetingMutex);
    question->AddParamString(10, session.meeting.password);
    meetingType = session.meeting.type;
  }
  question->AddParamUInt(11, mode.modeByte);
  question->AddParamInt(12, static_cast<std::int32_t>(session.routeConnectionNumber));
  // Stay false when there is no participant manager to ask.
  bool firstRestriction = false;
  bool secondRestriction = false;
  if (session.participantManager) {
    firstRestriction = session.participantManager->IsMeetingOptionsPresetA();
    secondRestriction = session.participantManager->IsMeetingOptionsPresetB();
  }
  question->AddParamBool(17, firstRestriction);
  question->AddParamBool(28, secondRestriction);
  question->AddParamBool(14, true);
  question->AddParamUInt(24, mode.routeValue);
  const std::wstring text = m_services.takePendingText(participant, mode.routeValue);
  // An empty text is left out, so the GUI gets the parameter only when there is something to show.
  if (!text.empty()) question->AddParamString(15, text);
  if (meetingType) question->AddParamInt(27, *meetingType);
  if (const std::shared_ptr<IPCHandler> ipc = temporary->GetIPCHandler()) {
    // Process types of 0 would address nobody, so the GUI is asked then.
    ipc->SendCommand(question, session.defaultProcessTypes != 0 ? session.defaultProcessTypes : kAuthProcessGui, false);
  }
}

// Used when no temporary session exists: the refusal leaves through the meeting's own sender and
// names the participant by the remote session ID alone.
void MeetingAuthentication::RefuseAtOnce(std::uint64_t remoteSessionId) {
  OXSessionInformation& session = GetSession();
  oxhelper::BCommand refusal(kTypeResult);
  refusal.SetCommandClass(kClass);
  refusal.AddParamInt(kAuthState, kResultRefused);
  refusal.AddParamUInt64(kAuthRemoteSession, remoteSessionId);
  if (session.meetingAuthenticationSender) session.meetingAuthenticationSender->ProcessCommand(refusal);
}

// Catches the GUI's answer on its way out. True means that the result is sent from here, at once
// or after the participant's key has been fetched; false lets the command go on through the
// temporary session's sender.
bool MeetingAuthentication::FilterMeetingLoginResponse(oxhelper::BCommand& command,
                                                       const std::weak_ptr<OXSessionInformation>& temporary,
                                                       std::uint32_t capabilities) {
  if (command.GetCommandType() != kTypeResult) return false;
  // Held until the filter is done: the result may end the temporary session.
  const std::shared_ptr<OXSessionInformation> held = temporary.lock();
  if (!held) return false;
  OXSessionInformation& session = GetSession();
  const std::shared_ptr<OXSessionInformation> self = session.GetSelf();
  if (!self) return false;
  const std::uint64_t remoteSessionId = held->remoteSessionId;
  // Whatever ID the answer carries is replaced by that of the session it came through, so it
  // cannot be taken for another participant's.
  command.RemoveParam(kAuthRemoteSession);
  command.AddParamUInt64(kAuthRemoteSession, remoteSessionId);
  if (command.GetParamInt(kAuthState).second != kResultAdmitted) {
    // The refusal leaves through the temporary session's own sender; the
    // temporary session is done with and ends at the next request or data
    // of the meeting, long after its sender has sent the refusal.
    std::lock_guard lock(m_mutex);
    const auto found = m_temporary.find(remoteSessionId);
    // The comparison matters when a repeated request has replaced the entry meanwhile: the new
    // session must not be marked by the old one's refusal. The entry is only marked, since this
    // runs inside that session's sender.
    if (found != m_temporary.end() && found->second.session == held) found->second.refused = true;
    return false;
  }
  const std::uint32_t participant = held->partnerClientId[0];
  if (command.HasParam(kAuthWrappingKey)) {
    const oxhelper::CByteArrayWrapper wrappingKey = command.GetParamByteArrayWrapper(kAuthWrappingKey);
    command.RemoveParam(kAuthWrappingKey);
    auto wrapping = std::make_shared<oxhelper::CAESEncryption>();
    const oxhelper::ByteArrayTuple bytes = wrappingKey.ToByteArrayTuple();
    // Bytes that do not load lead to a null wrapping encryption, Create then ends in state 2, and
    // the participant gets kResultNoKey in place of an admission, unless the GUI filled the result
    // in.
    const bool loaded = bytes.second && wrapping->ReadEncryptionSessionKey(bytes.second.get(), bytes.first);
    const auto key = CSignedAndCryptedSessionKeyV2::Create(KeyToHandOn(), session.ownDeviceId, participant,
                                                           loaded ? wrapping : nullptr);
    // Before the result is sent, so that the reading stream is ready when the participant's first
    // data comes.
    if (key->GetState() == CSignedAndCryptedSessionKey::kStateSuccess) ReadFromParticipant(participant);
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::FilterMeetingLoginResponse(): Send meeting sessionkey V2 to %2%") %
            session.remoteSessionId % participant,
        100);
    SendAuthenticationResult(key->GetState() == CSignedAndCryptedSessionKey::kStateSuccess ? key->GetBinaryData()
                                                                                           : oxhelper::ByteArrayTuple(),
                             command, remoteSessionId);
    return true;
  }
  // The key may come after this call has returned and the caller's command is gone, so the result
  // lives in a copy.
  auto result = std::make_shared<oxhelper::BCommand>(command);
  MakeSessionKey(participant, capabilities, [self, this, result, remoteSessionId](const oxhelper::ByteArrayTuple& key) {
    SendAuthenticationResult(key, *result, remoteSessionId);
  });
  return true;
}

// The capability bit chooses between version 3 with the machine keys and version 1 with the legacy
// key. Both ways end in the continuation, with an empty key on failure, so a participant gets an
// answer in either case.
void MeetingAuthentication::MakeSessionKey(std::uint32_t participant, std::uint32_t capabilities,
                                           KeyContinuation handOn) {
  const std::shared_ptr<OXSessionInformation> self = GetSession().GetSelf();
  if (!self) return;
  // A hosted meeting reads its first participant from before that one has the key.
  KeyContinuation continuation = [this, participant, handOn = std::move(handOn)](const oxhelper::ByteArrayTuple& key) {
    // Skipped on failure, so a participant that gets no key does not take the one reading stream
    // of a hosted meeting.
    if (key.first != 0 && key.second) ReadFromParticipant(participant);
    handOn(key);
  };
  if ((capabilities & kCapabilityMachineKeys) != 0) {
    m_services.secureNetworkKeys(participant, [self, this, participant, continuation](
                                                  MeetingAuthenticationServices::KeyPtr ownKey,
                                                  MeetingAuthenticationServices::KeyPtr participantKey) {
      SendSignedAndCryptedSessionKeyV3(participant, ownKey, participantKey, continuation);
    });
  } else {
    m_services.getPublicKey(participant, [self, this, participant, continuation](const GetPublicKeyResponse& response) {
      SendSignedAndCryptedSessionKeyV1(participant, response, continuation);
    });
  }
}

void MeetingAuthentication::SendSignedAndCryptedSessionKeyV1(std::uint32_t participant,
                                                             const GetPublicKeyResponse& response,
                                                             const KeyContinuation& continuation) {
  const OXSessionInformation& session = GetSession();
  // Stays empty through every failure below; the continuation at the end turns that into the
  // answer without a key.
  oxhelper::ByteArrayTuple keyData;
  if (response.status != 1) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): GetPublicKeyResponse=%2%") %
            session.remoteSessionId % response.status,
        300);
  } else if (!KeyToHandOn()) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): SymmetricEncryption not set") %
            session.remoteSessionId,
        300);
  } else {
    // A clone, because the participant's public key is loaded into it next; the meeting's key
    // stays usable for other participants.
    const std::shared_ptr<oxhelper::CAESEncryption> encryption = KeyToHandOn()->Clone();
    if (!encryption->ReadPartnerPublicKey(response.key.data(), static_cast<std::uint32_t>(response.key.size()))) {
      oxhelper::LogFormatted(
          boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): SetPartnerPublicKey failed!") %
              session.remoteSessionId,
          300);
    } else {
      const auto key = CSignedAndCryptedSessionKeyV1::Create(encryption, session.ownDeviceId, participant);
      if (key->GetState() == CSignedAndCryptedSessionKey::kStateSuccess) {
        oxhelper::LogFormatted(
            boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): Send meeting sessionkey V1 to %2%") %
                session.remoteSessionId % participant,
            100);
        keyData = key->GetBinaryData();
      } else {
        oxhelper::LogFormatted(
            boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV1(): Create failed, GetState()=%2%") %
                session.remoteSessionId % key->GetState(),
            300);
      }
    }
  }
  // Outside all branches: a failure has to be answered too, or the participant would wait.
  continuation(keyData);
}

void MeetingAuthentication::SendSignedAndCryptedSessionKeyV3(std::uint32_t participant,
                                                             const MeetingAuthenticationServices::KeyPtr& ownKey,
                                                             const MeetingAuthenticationServices::KeyPtr& participantKey,
                                                             const KeyContinuation& continuation) {
  const OXSessionInformation& session = GetSession();
  oxhelper::ByteArrayTuple keyData;
  if (!ownKey || !participantKey) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV3(): key error") %
                               session.remoteSessionId,
                           300);
  } else if (!KeyToHandOn()) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV3(): SymmetricEncryption not set") %
            session.remoteSessionId,
        300);
  } else {
    const std::shared_ptr<oxhelper::CAESEncryption> handedOn = KeyToHandOn();
    // True when the shared key of the meeting is handed on, false when it is the session's own
    // encryption. Only the latter may need its directions exchanged.
    const bool meetingKey = handedOn != session.sessionEncryption;
    std::shared_ptr<oxhelper::CAESEncryption> encryption = handedOn->Clone();
    if (!meetingKey && !session.meetingAuthenticated.load()) {
      // Before the session is authenticated the decrypting key travels: a
      // copy of its own with the directions swapped (a clone shares them).
      std::uint8_t decrypting[oxhelper::CAESEncryption::kSessionKeyLength] = {};
      std::uint8_t encrypting[oxhelper::CAESEncryption::kSessionKeyLength] = {};
      std::uint32_t decryptingLength = sizeof decrypting;
      std::uint32_t encryptingLength = sizeof encrypting;
      const bool written = encryption->WriteDecryptionSessionKey(decrypting, decryptingLength) &&
                           encryption->WriteEncryptionSessionKey(encrypting, encryptingLength);
      // A new object, since loading keys into the clone would change the directions of the
      // session's encryption as well.
      encryption = std::make_shared<oxhelper::CAESEncryption>();
      if (written) {
        // Create writes out the encrypting direction, so the decrypting key has to be loaded there
        // for it to travel.
        encryption->ReadEncryptionSessionKey(decrypting, decryptingLength);
        encryption->ReadDecryptionSessionKey(encrypting, encryptingLength);
      }
      std::fill(std::begin(decrypting), std::end(decrypting), 0);
      std::fill(std::begin(encrypting), std::end(encrypting), 0);
    }
    // The participant's key encrypts and the own key signs, in the reverse order of this method's
    // parameters; the types are equal, so the order needs care.
    const auto key = CSignedAndCryptedSessionKeyV3::Create(encryption, session.ownDeviceId, participant, participantKey,
                                                           ownKey);
    if (key->GetState() == CSignedAndCryptedSessionKey::kStateSuccess) {
      oxhelper::LogFormatted(
          boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV3(): Send meeting sessionkey V3 to %2%") %
              session.remoteSessionId % participant,
          100);
      keyData = key->GetBinaryData();
    } else {
      oxhelper::LogFormatted(
          boost::wformat(L"MeetingAuthentication[%1%]::SendSignedAndCryptedSessionKeyV3(): Create failed, GetState()=%2%") %
              session.remoteSessionId % key->GetState(),
          300);
    }
  }
  continuation(keyData);
}

// Completes the result, sends it, removes the temporary session it belongs to and, at the first
// admission, may ask for a change of carrier. keyData decides between an admission and
// kResultNoKey unless the GUI filled the result in.
void MeetingAuthentication::SendAuthenticationResult(const oxhelper::ByteArrayTuple& keyData,
                                                     oxhelper::BCommand& result, std::uint64_t remoteSessionId) {
  OXSessionInformation& session = GetSession();
  if (result.GetParamUInt(kAuthFilledIn).second == 0) {
    // Old values are removed first, so that the GUI's own state does not stand beside the one
    // decided here.
    result.RemoveParam(kAuthState);
    result.RemoveParam(kAuthKey);
    if (keyData.first != 0 && keyData.second) {
      result.AddParamInt(kAuthState, kResultAdmitted);
      result.AddParamByteArray(kAuthKey, keyData);
    } else {
      result.AddParamInt(kAuthState, kResultNoKey);
    }
  }
  // The joining side checks the key against the issuer it names.
  result.RemoveParam(kAuthDevice);
  result.AddParamUInt(kAuthDevice, session.ownDeviceId);
  if (session.meetingAuthenticationSender) session.meetingAuthenticationSender->ProcessCommand(result);
  // After the sending. The result may have come through that session's filter, which keeps the
  // session alive until it returns.
  if (remoteSessionId != 0) RemoveTemporarySession(remoteSessionId);
  if (result.GetParamInt(kAuthState).second != kResultAdmitted) return;
  bool switchCarrier = false;
  {
    std::lock_guard lock(m_mutex);
    // Only the first admission can ask for the change. If the setting is off then, the flag is
    // cleared all the same, and turning the setting on before a second admission has no effect.
    if (m_firstResult) {
      const bool pseudoRouter = session.pseudoRoutableCmdHandler && session.pseudoRoutableCmdHandler->IsPseudoRouterActive();
      const auto settings = oxclientbase::GetClientSettingsInstance();
      switchCarrier = pseudoRouter && settings && settings->GetBool(oxclientbase::ClientSettingsKeys::useUDP);
    }
    m_firstResult = false;
  }
  if (switchCarrier && session.carrierControl) session.carrierControl->RequestCarrierSwitch(oxhelper::CarrierType::UdpToPartner);
}

// An ID that is not in the map is ignored. The entry is moved out under the lock and shut down
// after it, as in Shutdown.
void MeetingAuthentication::RemoveTemporarySession(std::uint64_t remoteSessionId) {
  Temporary removed;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_temporary.find(remoteSessionId);
    if (found == m_temporary.end()) return;
    removed = std::move(found->second);
    m_temporary.erase(found);
  }
  ShutDownTemporary(std::move(removed));
}

void MeetingAuthentication::RemoveRefusedSessions() {
  std::vector<Temporary> removed;
  {
    std::lock_guard lock(m_mutex);
    for (auto entry = m_temporary.begin(); entry != m_temporary.end();) {
      if (entry->second.refused) {
        removed.push_back(std::move(entry->second));
        // The iterator of an erased entry is no longer valid; erase returns the next one.
        entry = m_temporary.erase(entry);
      } else {
        ++entry;
      }
    }
  }
  for (Temporary& temporary : removed) ShutDownTemporary(std::move(temporary));
}

void MeetingAuthentication::ShutDownTemporary(Temporary temporary) {
  // The filters capture this object, so they are cut off before the session's members are shut
  // down and no late command comes in through them.
  for (auto& connection : temporary.connections) connection.disconnect();
  if (temporary.session) OXSessionInfoInitializeriOS().ShutdownMembers(*temporary.session);
}

// Passes data on to this session or to a waiting participant's temporary one. The header has its
// length in bytes 0 and 1, the encryption flag in byte 4, the channel in byte 5 and the remote
// session ID in bytes 8 to 15; the payload starts where the header length says.
void MeetingAuthentication::ReceivedDirectedData(const oxhelper::CCommand& command) {
  RemoveRefusedSessions();
  OXSessionInformation& session = GetSession();
  const std::uint32_t length = command.GetLength();
  const std::uint8_t* data = command.GetData();
  // The fields below reach up to byte 15, so the minimum has to cover 16 bytes.
  if (length < kDirectedHeaderMinimum || !data) return;
  const std::uint16_t headerLength = oxplatform::GetUInt16LE(data);
  // Keeps the payload length from going below zero: 20 bytes with a header of 16 leave 4, and a
  // header as long as the data leaves an empty payload.
  if (headerLength > length) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]::ReceivedCmdDataDirected(): invalid len %2%") %
                               session.remoteSessionId % length,
                           300);
    return;
  }
  const bool flag = data[4] != 0;
  const std::uint8_t channel = data[5];
  const std::uint64_t remoteSessionId = oxplatform::LoadLE<std::uint64_t>(data + 8);
  std::shared_ptr<OXSessionInformation> target;
  if (remoteSessionId == 0) {
    target = session.GetSelf();
  } else {
    // Looks only at sessions that still wait for a decision; a refused or removed one is not found
    // and its data is dropped.
    target = GetTemporarySession(remoteSessionId);
    if (!target) {
      oxhelper::LogFormatted(
          boost::wformat(L"MeetingAuthentication[%1%]::ReceivedCmdDataDirected(): no commandhandler found for remoteSessionID=%2%") %
              session.remoteSessionId % remoteSessionId,
          300);
      return;
    }
  }
  if (!target || !target->legacyDataCmdReceiver) return;
  // Plain data is taken only while the session it is for has no key yet (a
  // joining participant before its admission); once keyed, the session
  // reads only what is encrypted.
  if (!flag && target->sessionEncryption) {
    // Only the first refusal is logged here, so a stream of such data does not fill the log;
    // Shutdown reports the total.
    if (m_plainRefused.fetch_add(1) == 0) {
      oxhelper::LogFormatted(boost::wformat(L"MeetingAuthentication[%1%]::ReceivedCmdDataDirected(): plain data for "
                                            L"the keyed session %2% refused") %
                                 session.remoteSessionId % remoteSessionId,
                             300);
    }
    return;
  }
  // Encrypted data for a joining session whose key is still being checked
  // (the issuer sends right after its result) waits for the key.
  if (flag && remoteSessionId == 0 && !target->sessionEncryption &&
      HoldWhileKeyIsChecked(data + headerLength, length - headerLength, channel)) {
    return;
  }
  // Only the bytes behind the header are copied; an empty payload is passed on with length 0.
  std::vector<std::uint8_t> payload(data + headerLength, data + length);
  target->legacyDataCmdReceiver->AddData(payload.data(), static_cast<std::uint32_t>(payload.size()), flag, channel);
}

}  // namespace oxnetwork
