/*
 * Answers the password challenges a router sends for a meeting session. Each challenge replaces
 * the stored one and raises a count; the count before that step decides whether the stored
 * password is used, the GUI is asked, or the attempt is given up. The stored password and the
 * GUI's answer both end in SendRouterAuthenticationResponse, which reads the newest challenge
 * back, derives the key and hands the command to the session's authentication sender. The GUI's
 * answer carries no challenge of its own, so it is combined with whichever one arrived last.
 */
#include "network/meeting/MeetingRouterAuthentication.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <boost/format.hpp>

#include "core/runtime/Edition.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "encryption/crypto/AESHelpers.h"
#include "ipc/IPCHandler.h"
#include "network/meeting/MeetingAuthentication.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/ISessionControl.h"
#include "network/session/OXSessionInformation.h"

namespace oxnetwork {
namespace {

// The challenge and the response share number 100 because they belong to different commands, type
// 4 coming in and type 5 going out; parameter IDs are counted per command.
constexpr std::uint8_t kRouterAuthChallenge = 100;
constexpr std::uint8_t kRouterAuthResponse = 100;
constexpr std::uint8_t kRouterAuthAccessKey = 101;
constexpr std::uint8_t kRouterAuthLoginAt = 102;
constexpr std::uint8_t kRouterAuthParticipant = 104;
constexpr std::uint8_t kRouterAuthDisplayName = 105;
constexpr std::uint8_t kRouterAuthAccount = 106;
constexpr std::uint8_t kRouterAuthAdditionalInfo = 107;
constexpr std::uint8_t kRouterAuthGuiEarlier = 1;
constexpr std::uint8_t kRouterAuthGuiPassword = 2;
constexpr std::uint8_t kRouterAuthGuiSession = 252;

// One link of the chain: 32 bytes from the secret bytes and the number.
bool RouterAuthenticationDerive(const std::uint8_t* secret, std::size_t length, std::uint32_t number,
                                std::vector<std::uint8_t>& key) {
  // The buffer gets its full size before the call, since the derivation writes through the raw
  // pointer. The length is compared again afterwards, so a result of another size counts as a
  // failure and is not passed on as a short key.
  key.assign(MeetingRouterAuthentication::kResponseLength, 0);
  std::uint32_t keyLength = static_cast<std::uint32_t>(key.size());
  return oxhelper::DeriveKeyFromPassword(secret, length, number, key.data(), keyLength) && keyLength == key.size();
}

}  // namespace

MeetingRouterAuthentication::MeetingRouterAuthentication(OXSessionInformation& session)
    : IMeetingRouterAuthentication(session) {}

std::int32_t MeetingRouterAuthentication::GetRequestCount() const {
  std::lock_guard lock(m_mutex);
  return m_requestCount;
}

std::vector<std::uint8_t> MeetingRouterAuthentication::DeriveResponse(const std::wstring& password, std::uint32_t salt,
                                                                      std::uint32_t deviceId, std::uint32_t challenge) {
  std::vector<std::uint8_t> k1(kResponseLength);
  std::uint32_t length = static_cast<std::uint32_t>(k1.size());
  // An empty vector is the failure value; SendRouterAuthenticationResponse recognises it by its
  // size.
  if (!oxhelper::DeriveKeyFromPassword(password, salt, k1.data(), length) || length != k1.size()) return {};
  std::vector<std::uint8_t> k2;
  std::vector<std::uint8_t> k3;
  // The second link reads the output of the first, so the && must keep this order: when K2 fails,
  // K3 is not attempted.
  const bool derived = RouterAuthenticationDerive(k1.data(), k1.size(), deviceId, k2) &&
                       RouterAuthenticationDerive(k2.data(), k2.size(), challenge, k3);
  std::fill(k1.begin(), k1.end(), 0);
  std::fill(k2.begin(), k2.end(), 0);
  if (!derived) return {};
  return k3;
}

void MeetingRouterAuthentication::Received_RouterAuthentication(oxhelper::BCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::uint32_t challenge = command.GetParamUInt(kRouterAuthChallenge).second;
  std::int32_t count = 0;
  {
    std::lock_guard lock(m_mutex);
    m_challenge = challenge;
    // Keeps the value from before the increment: the first challenge gives 0 here while
    // GetRequestCount already reports 1.
    count = m_requestCount++;
  }
  if (count == 0) {
    std::wstring password;
    {
      std::lock_guard lock(session.meetingMutex);
      // Copied out so that the lock ends with this block; SendRouterAuthenticationResponse locks
      // the same mutex again to store the password.
      password = session.meeting.password;
    }
    SendRouterAuthenticationResponse(password);
    return;
  }
  if (oxhelper::IsEditionIn2_3() || oxhelper::IsEditionIn4_12_27()) {
    oxhelper::LogFormatted(boost::wformat(L"MeetingRouterAuthentication[%1%]::Received_RouterAuthentication() Password "
                                          L"was wrong in Kindquay. Should not happend with MeetingPennyfold!") %
                               session.remoteSessionId,
                           300);
    Fail();
    return;
  }
  const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler();
  // The GUI request names its session by ID, so without an ID or a handler nobody could be asked.
  if (session.sessionId == 0 || !ipc) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingRouterAuthentication[%1%]::Received_RouterAuthentication() OXSession unknown, aborting") %
            session.remoteSessionId,
        200);
    Fail();
    return;
  }
  auto request = std::make_shared<oxhelper::BCommand>(kGuiPasswordRequest);
  request->SetCommandClass(2);
  request->AddParamInt(kRouterAuthGuiSession, static_cast<std::int32_t>(session.sessionId));
  // The first challenge was answered without the GUI, so it is subtracted: at the third challenge
  // count is 2 and the GUI reads 1 earlier request. At the second the parameter is left out.
  if (count > 1) request->AddParamInt(kRouterAuthGuiEarlier, count - 1);
  ipc->SendCommand(request, kProcessGui, false);
}

void MeetingRouterAuthentication::Received_PasswordAnswer(oxhelper::BCommand& command) {
  // These editions do not ask the GUI in Received_RouterAuthentication, so an answer has no
  // request to belong to and is ignored.
  if (oxhelper::IsEditionIn2_3() || oxhelper::IsEditionIn4_12_27()) return;
  // A missing parameter means giving up, whereas a parameter that is present is tried as a
  // password even if its text is empty.
  if (!command.HasParam(kRouterAuthGuiPassword)) {
    Fail();
    return;
  }
  SendRouterAuthenticationResponse(command.GetParamString(kRouterAuthGuiPassword).second);
}

void MeetingRouterAuthentication::SendRouterAuthenticationResponse(const std::wstring& password) {
  OXSessionInformation& session = GetSession();
  std::uint32_t challenge = 0;
  {
    std::lock_guard lock(m_mutex);
    challenge = m_challenge;
  }
  {
    // The meeting information reads it on other threads.
    std::lock_guard lock(session.meetingMutex);
    session.meeting.password = password;
  }
  const std::vector<std::uint8_t> response =
      DeriveResponse(password, session.meeting.salt, session.ownDeviceId, challenge);
  // Also catches the empty vector of a failed derivation, before the command is built.
  if (response.size() != kResponseLength) {
    oxhelper::LogFormatted(
        boost::wformat(L"MeetingRouterAuthentication[%1%]::SendRouterAuthenticationResponse(): key derivation failed") %
            session.remoteSessionId,
        300);
    Fail();
    return;
  }
  oxhelper::BCommand answer(kTypeResponse);
  answer.SetCommandClass(kClass);
  answer.AddParam(kRouterAuthResponse, response.data(), response.size());
  // Zero stands for "not set" in both fields; the parameter is then absent and not sent as 0.
  if (session.meeting.accessKey != 0) answer.AddParamInt(kRouterAuthAccessKey, session.meeting.accessKey);
  if (session.meeting.loginAtDeviceId != 0) answer.AddParamInt(kRouterAuthLoginAt, session.meeting.loginAtDeviceId);
  MeetingOwnParticipant(session).WriteParam(answer, kRouterAuthParticipant);
  answer.AddParamString(kRouterAuthDisplayName, session.meeting.participantText);
  answer.AddParamInt(kRouterAuthAccount, static_cast<std::int32_t>(session.meeting.accountId));
  // Always present, also when empty.
  if (session.meeting.additionalInfo.GetSize() > 0) {
    answer.AddParam(kRouterAuthAdditionalInfo, session.meeting.additionalInfo);
  } else {
    answer.AddEmptyParam(kRouterAuthAdditionalInfo);
  }
  // Without a sender the answer is only logged; the session is not ended for it.
  if (!session.meetingAuthenticationSender) {
    session.LogNoMember(answer);
    return;
  }
  session.meetingAuthenticationSender->ProcessCommand(answer);
}

void MeetingRouterAuthentication::Fail() {
  OXSessionInformation& session = GetSession();
  // A session that ends already is not ended again (a later challenge, the user's late answer).
  if (session.sessionControl && session.sessionControl->IsEndRequested()) return;
  // The value 0 is MeetingInfo's kStateFailed. It is sent before the end is requested, and each of
  // the two members may be missing on its own.
  if (session.meetingInformation) session.meetingInformation->SendMeetingState(0);
  if (session.sessionControl) session.sessionControl->EndSession(kEndReason);
}

}  // namespace oxnetwork
