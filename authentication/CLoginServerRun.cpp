// The accepting login after the admission: the authentication driver with
// its blocking of partners that failed, the partner's connection mode and
// the hand-over of the session.

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <string>
#include <utility>

#include "authentication/AuthenticationAccepted_Passive.h"
#include "authentication/AuthenticationChallengeSettings.h"
#include "authentication/AuthenticationCreateChallenge_Passive.h"
#include "authentication/AuthenticationDenied_Passive.h"
#include "authentication/AuthenticationFallbackTypeSelector.h"
#include "authentication/AuthenticationInstantSupport_Passive.h"
#include "authentication/AuthenticationLoop_Passive.h"
#include "authentication/AuthenticationMeetingWithLimitedAccess_Passive.h"
#include "authentication/AuthenticationPasswordList_Passive.h"
#include "authentication/AuthenticationPasswordLogin_Passive.h"
#include "authentication/AuthenticationPasswordTry_Passive.h"
#include "authentication/AuthenticationControlPassword_Passive.h"
#include "authentication/AuthenticationSelectType_Passive.h"
#include "authentication/AuthenticationSmartAccess_Passive.h"
#include "authentication/AuthenticationTokenOrPassword_Passive.h"
#include "authentication/AuthenticationTokens_Passive.h"
#include "authentication/AuthenticationLoginToken_Passive.h"
#include "authentication/AuthenticationMeetingPasswordToken_Passive.h"
#include "authentication/AuthenticationPublicKey_Passive.h"
#include "authentication/AuthenticationReconnectToken_Passive.h"
#include "authentication/ControlPasswordDecryptor.h"
#include "authentication/LoginTokenInformation.h"
#include "authentication/LookupPublicKey.h"
#include "authentication/MeetingPasswordTokenInformation.h"
#include "authentication/ReconnectTokenInformation.h"
#include "authentication/BlockAttempt.h"
#include "authentication/CAuthenticationSRP_Passive.h"
#include "authentication/CLoginServer.h"
#include "authentication/IAuthenticationInfoStatisticsServer.h"
#include "authentication/IIncomingLoginOwner.h"
#include "authentication/IUserConfirmationHandler.h"
#include "authentication/PasswordAccess.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformHelpers.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/SettingsSRPAdapter.h"
#include "core/settings/UserSettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "encryption/crypto/AESHelpers.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "ipc/BlockInformationStore.h"
#include "ipc/CGUIStateBeaconCommon.h"
#include "ipc/CGeneralSocket.h"
#include "ipc/CIPCMessageBox.h"
#include "ipc/CPseudoSocket.h"
#include "ipc/ControlCenterImplementationInterface.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/CConnectParam.h"

namespace oxshared {
namespace {

namespace auth = oxauthentication;
using auth::AuthenticateRetVal;
namespace rk = oxclientbase::ClientSettingsKeys;
namespace uk = oxshared::UserSettingsKeys;

// The run kinds go with each text sent to the GUI: success is reported with 0, rejection, failure
// and incompatibility with 2.
constexpr std::int32_t kRunKindInfo = 0;
constexpr std::int32_t kRunKindError = 2;
constexpr std::int32_t kGuiStateAuthenticating = 7;
constexpr std::int32_t kAccessKindAsk = 2;
constexpr std::int32_t kAccessKindRemoteSupport = 4;
constexpr std::int32_t kTypeRemoteControlSession = 1;
constexpr std::int32_t kTypeMeetingSession = 9;
constexpr std::int32_t kTypeRemoteSupportSession = 10;
constexpr std::int32_t kModePresentation = 1;
constexpr std::int32_t kModeFileTransfer = 5;
// The levels are bits of the value that SecurityLevel() returns, so they are tested with & and can
// be set together.
constexpr std::int32_t kLevelPasswords = 1;
constexpr std::int32_t kLevelSmartAccess = 4;
// 5 is 1 + 4, so a login without client settings has both the password bit and the smart-access
// bit set.
constexpr std::int32_t kDefaultSecurityLevel = 5;
constexpr std::int32_t kReasonBlocked = 1;
constexpr std::int32_t kReasonSmartAccessRejected = 4;
constexpr std::int32_t kSessionValueWarningAnswer = 117;
constexpr std::uint32_t kBlockedReportTarget = 20;
constexpr std::uint8_t kBlockedReportClass = 1;
constexpr std::uint8_t kBlockedReportType = 27;
constexpr std::uint8_t kSessionCommandClass = 2;
constexpr std::uint8_t kHandOverType = 3;
constexpr std::uint8_t kParticipantHandOverType = 8;
constexpr unsigned kMeetingKeyIterations = 1000;
constexpr std::size_t kMeetingKeyLength = 48;

const wchar_t kRunStatusRejected[] = L"IDS_STATUS_AUTHENTICATIONREJECTED";
const wchar_t kRunStatusFailed[] = L"IDS_STATUS_AUTHENTICATIONFAILED";

// A text is written when its level is at least the log level: with a log level of 200, a text of
// level 100 is dropped and one of 300 is kept.
void RunLog(const std::wstring& text, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(text, level);
}

// The caller has already fed the arguments into the format, so they are evaluated even when the
// level filter drops the text.
void RunLogF(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

// The primary method of an instant-support session, watched: an error of
// the password check after the partner spoke counts as a failed attempt.
class WatchedPrimary : public auth::IAuthenticationMethodNew {
 public:
  // The flag is shared with the login, which reads it in CountInstantSupportFailure after the
  // method itself may be gone.
  WatchedPrimary(std::shared_ptr<auth::IAuthenticationMethodNew> inner, std::shared_ptr<std::atomic<bool>> failed)
      : m_inner(std::move(inner)), m_failed(std::move(failed)) {}

  // Passes each step on to the inner method and looks at its result on the way back. A step
  // without a command is one the partner has not answered yet, so an error there is not held
  // against the partner.
  void NextStep(Command command, Callback callback) override {
    // This is read before the command is moved into the inner method, because the pointer can't be
    // relied on afterwards.
    const bool partnerSpoke = command != nullptr;
    // The callback holds the flag itself and not the wrapper, so an answer that comes late does
    // not need this object to be alive.
    m_inner->NextStep(std::move(command), [failed = m_failed, partnerSpoke,
                                           callback = std::move(callback)](auth::AuthenticateRetStructPtr result) {
      // The flag is set before the result is passed on, so whoever acts on the result already sees
      // it. A denial, such as the user saying no, leaves it unset, and nothing here clears it
      // again.
      if (partnerSpoke && result && result->value == AuthenticateRetVal::Error) failed->store(true);
      callback(std::move(result));
    });
  }

 private:
  std::shared_ptr<auth::IAuthenticationMethodNew> m_inner;
  std::shared_ptr<std::atomic<bool>> m_failed;
};

// The denied method in the form of the type table (it takes the nonce).
auth::NonceMethodFactory DeniedForNonce() {
  // The denying factory is made once and kept in the closure. The nonce is ignored, because the
  // answer does not depend on it.
  return [denied = auth::AuthenticationDenied_Passive::CreateFactory()](const oxhelper::CByteArrayWrapper&) {
    return denied();
  };
}

// Gives the text as UTF-16 bytes, low byte first, with no terminator and no byte order mark,
// whatever the width of wchar_t. The bytes are the password input of the meeting key in HandOver,
// so any change here changes that key.
std::string ToUtf16Le(const std::wstring& text) {
  std::string bytes;
  auto unit = [&bytes](std::uint32_t value) {
    bytes.push_back(static_cast<char>(value & 0xFF));
    bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
  };
  for (wchar_t c : text) {
    const auto point = static_cast<std::uint32_t>(c);
    // Where wchar_t has 32 bits, a character beyond the 16-bit range needs a surrogate pair. For
    // 0x1F600 the rest is 0xF600, which gives 0xD83D and 0xDE00, hence the bytes 3D D8 00 DE.
    // Where wchar_t has 16 bits the pair is already in the text and passes through the other
    // branch.
    if (point > 0xFFFF) {
      const std::uint32_t rest = point - 0x10000;
      unit(0xD800 + (rest >> 10));
      unit(0xDC00 + (rest & 0x3FF));
    } else {
      unit(point);
    }
  }
  return bytes;
}

}  // namespace

// Reads the setting anew at each call, so the checks of one login each see the value of their own
// moment.
std::int32_t CLoginServer::SecurityLevel() const {
  if (!m_collaborators.clientSettings) return kDefaultSecurityLevel;
  return m_collaborators.clientSettings->GetInt(rk::Security_Security_Limit_Authentication_Level);
}

// Runs the authentication, reads the partner's mode, applies the limits on that mode and then
// hands the session over. Each early return leaves the session without a hand-over, so a new check
// belongs before SetHandedOver.
void CLoginServer::RunAfterAdmission() {
  // Step 7: authentication.
  const AuthenticateRetVal result = AuthenticateServer();
  // The outcome goes into the statistics before the branch below, so refused and failed logins are
  // counted as well as accepted ones.
  if (m_statistics) {
    m_statistics->SendStatistics(static_cast<std::uint32_t>(m_incoming.statisticsSessionValue),
                                 m_connectParam->GetPartnerClientID(), static_cast<std::uint32_t>(result));
  }
  // Step 8.
  if (result != AuthenticateRetVal::Accepted) {
    // The window notice follows every outcome but acceptance, while the failure text is kept for
    // Error. The main loop and the smart-access questions have already sent their own rejection
    // text when they deny.
    if (IsGuiRunning()) SendMainWindowNotice(6, true);
    if (AcceptsIncoming() && result == AuthenticateRetVal::Error) SendStatusTextToGUI(kRunKindError, kRunStatusFailed);
    RunLogF(boost::wformat(L"CLoginServer::runServer: AuthenticateServer failed, result=%1%") %
                static_cast<std::uint32_t>(result),
            100);
    return;
  }
  // Steps 9 and 10: the partner's mode.
  if (!ReadConnectionMode()) return;
  // From here on the connection type is the mode the partner chose. The authentication picks its
  // methods by the earlier type, so this must not move ahead of AuthenticateServer. HandOver sends
  // the new value as parameter 2.
  m_connectParam->SetConnectionType(m_connectionMode);
  RunLogF(boost::wformat(L"CLoginServer::runServer: ConnectionMode == %1%") % m_connectionMode, 100);
  if (m_connectionMode == kModePresentation) m_presentation = true;

  // Step 11: a partner of the older generation may only support.
  if (m_partnerTooOld && m_connectionMode != kTypeRemoteSupportSession) {
    std::wstring text;
    // boost::format throws when the placeholders of the localized text don't fit the two version
    // numbers. The catch keeps a bad translation from ending the login thread, and the message box
    // still appears with a fixed text.
    try {
      text = (boost::wformat(oxhelper::LoadLocalizedString(L"IDS_LOGIN_PARTNER_OLD_VERSION_TEXT")) %
              GetPartnerMajorVersion() % GetPartnerMinorVersion())
                 .str();
    } catch (const std::exception& e) {
      RunLogF(boost::wformat(L"CLoginServer::runServer: wformat-Exception %1% ") % e.what(), 300);
      text = L"Error: wformat-Exception";
    }
    std::shared_ptr<IMessageBox> box = CIPCMessageBox::Create(L"IDS_PARTNER_HAS_OLD_VERSION_CAPTION", text, 0, 0, 0, 0,
                                                              0, 0, m_collaborators.channel);
    if (box) box->Show();
    SendStatusTextToGUI(kRunKindError, L"IDS_STATUS_INCOMPATIBLE");
    // Mode 10 does not get into this block at all. Mode 1 shows the notice and still goes on,
    // while any other mode, such as 5, ends the login here.
    if (m_connectionMode != kModePresentation) return;
  }
  // Step 12: a file transfer needs a GUI.
  if (m_connectionMode == kModeFileTransfer && !IsGuiRunning()) return;
  // Steps 13 and 14.
  SetHandedOver();
  // The cap limits what the socket queues while the login is the reader. It is lifted before the
  // hand-over so that the session's own traffic is not held to the login's limit.
  if (m_socket) m_socket->SetReceiveCap(std::nullopt);
  HandOver();
}

// Reads from the partner until a mode arrives, and returns true with m_connectionMode set. It
// returns false when reading fails, which is also the way out after the timer has closed the
// socket.
bool CLoginServer::ReadConnectionMode() {
  // The mode must come within a bounded time, however many other commands
  // the partner sends meanwhile.
  std::unique_ptr<oxhelper::IDeadlineTimer> deadline =
      oxhelper::MakeDeadlineTimer(*m_collaborators.timerService, m_collaborators.timers);
  // The timer holds the login weakly, so a pending wait does not keep a finished login alive for
  // up to 300 seconds.
  std::weak_ptr<CLogin> weak = m_self;
  deadline->AsyncWait(boost::posix_time::seconds(kConnectionModeSeconds), [weak](const boost::system::error_code& ec) {
    // A cancelled wait also calls back, with an error code, and must not close the socket.
    if (ec) return;
    if (auto self = std::static_pointer_cast<CLoginServer>(weak.lock())) self->OnConnectionModeOverdue();
  });
  while (true) {
    std::shared_ptr<oxhelper::BCommand> command;
    const int status = ReadFromPartner(command);
    // A good status without a command counts as a failed read too, since the lines below use the
    // command.
    if (status != CGeneralSocket::kReceivedCommand || !command) {
      deadline->Cancel();
      SendStatusTextToGUI(kRunKindError, kRunStatusFailed);
      RunLogF(boost::wformat(L"CLoginServer::runServer: Read failed, status=%1%") % status, 100);
      return false;
    }
    // A command of another type is logged and dropped, not kept for the session. The deadline goes
    // on running and is not started again.
    if (command->GetCommandType() != login::kTypeConnectionMode) {
      RunLogF(boost::wformat(L"CLoginServer::runServer: expected OXCmdConnectionMode, received %1%") %
                  static_cast<int>(command->GetCommandType()),
              300);
      continue;
    }
    // The first half of the pair tells whether the parameter was there. A command without it is
    // skipped, and the partner may still send a complete one within the same deadline.
    const auto mode = command->GetParamInt(0);
    if (!mode.first) {
      RunLog(L"CLoginServer::runServer: OXCmdConnectionMode: OXCmdConnectionMode_Mode missing", 300);
      continue;
    }
    // The timer has to be stopped before the login goes on, because its callback would otherwise
    // close the socket of a session that is already handed over.
    deadline->Cancel();
    m_connectionMode = mode.second;
    return true;
  }
}

// Called from the timer's callback while the login thread may be waiting in ReadFromPartner. It
// touches none of the login-thread values: it closes the socket and leaves the status text and the
// return value to the read loop.
void CLoginServer::OnConnectionModeOverdue() {
  RunLogF(boost::wformat(L"CLoginServer::runServer: no OXCmdConnectionMode within %1% s, closing") %
              kConnectionModeSeconds,
          300);
  if (m_socket) m_socket->Close(false);
}

// Picks the name that the hand-over carries as parameter 15. The result is empty when there are no
// user settings or when every source tried is empty.
std::wstring CLoginServer::OwnDisplayName() const {
  const auto& user = m_collaborators.userSettings;
  if (!user) return {};
  // In these editions an instant-support session takes the meeting name as it is, even an empty
  // one, with no fallback to the account or user name.
  if (oxhelper::IsEditionIn2_3_4_12_27() && m_incoming.instantSupportSessionId != 0) {
    return user->GetString(uk::Meeting_UserName);
  }
  std::wstring name;
  // The account's display name counts only in login state 1. In another state, or when that name
  // is empty, the login name is tried next and then the plain user name.
  if (user->GetInt(uk::BuddyLoginState) == 1) name = user->GetString(uk::BuddyDisplayName);
  if (name.empty()) name = user->GetString(uk::BuddyLoginName);
  if (name.empty()) name = user->GetString(uk::Username);
  return name;
}

// Tells the network side about the session in one of two forms: a classic login sends type 3 and
// may then pass its socket to the owner, any other login sends type 8 and is done. The caller has
// marked the login as handed over and lifted the receive cap before this.
void CLoginServer::HandOver() {
  // The socket's number is preferred, and the connection parameters serve when the login has no
  // socket.
  const std::int32_t sessionId = m_socket ? m_socket->GetSessionID() : m_connectParam->GetSessionID();
  if (IsClassicLogin()) {
    oxhelper::BCommand handOver(kHandOverType);
    handOver.SetCommandClass(kSessionCommandClass);
    handOver.AddParamInt(252, sessionId);
    handOver.AddParamInt(2, m_connectParam->GetConnectionType());
    handOver.AddParamUInt(6, m_incoming.instantSupportSessionId);
    handOver.AddParamUInt(7, m_incoming.supportSessionNumber);
    handOver.AddParamUInt(18, m_incoming.handBackValue);
    handOver.AddParamBool(8, m_connectParam->IsDirectConnection());
    // The member is sent because the connection parameters may have lost their copy by now:
    // checking the reconnect token uses it up.
    handOver.AddParamInt(9, m_restoredSessionToken);
    handOver.AddParamString(11, m_connectParam->GetLocalGUID());
    handOver.AddParamString(12, m_incoming.text15);
    handOver.AddParamBool(13, m_authenticatedWithSessionPassword);
    handOver.AddParamBool(14, m_partnerFlag9);
    handOver.AddParamInt(20, m_partnerValue15);
    // The source goes out as yes or no, so the receiver can't tell one non-zero source from
    // another.
    handOver.AddParamBool(21, m_connectParam->GetSessionSource() != 0);
    handOver.AddParamString(15, OwnDisplayName());
    SendToNetworkSide(handOver);
    // The network side has the message in either case. With source 0 this process also tells the
    // main window and lets the owner take over the socket; for other sources the message is the
    // whole hand-over.
    if (m_connectParam->GetSessionSource() == 0) {
      SendMainWindowNotice(5, false);
      // The owner is held weakly and may be gone by now. The login then logs this and does not
      // switch the mode, although the network side has already been told.
      if (std::shared_ptr<IIncomingLoginOwner> owner = m_owner.lock()) {
        // The cast gives null when the socket is of another class, and the owner is called with
        // that null.
        owner->ChangeToServerMode(std::dynamic_pointer_cast<CPseudoSocket>(m_socket), m_connectParam);
      } else {
        RunLog(L"CLoginServer::runServer: Server object invalid. ChangeToServerMode() not processed.", 400);
      }
    }
    return;
  }
  oxhelper::BCommand handOver(kParticipantHandOverType);
  handOver.SetCommandClass(kSessionCommandClass);
  handOver.AddParamInt(252, sessionId);
  handOver.AddParamInt(100, 3);
  handOver.AddParamUInt(108, m_incoming.handBackValue);
  handOver.AddParamInt(109, m_incoming.participantHandBack);
  // The account and the access level are left out when they are 0, so a missing parameter says
  // that there is none.
  if (m_confirmedAccountId != 0) handOver.AddParamUInt(112, m_confirmedAccountId);
  if (m_meetingAccessLevel != 0) handOver.AddParamUInt(113, m_meetingAccessLevel);
  // Just a browser partner without a limited access level gets the derived key as parameter 106.
  // For the others neither the password nor a key is in the message.
  if (oxhelper::IsBrowserClientId(m_connectParam->GetPartnerClientID()) && m_meetingAccessLevel == 0) {
    // The salt is the meeting number's four bytes as they are, unhashed.
    const std::string password = ToUtf16Le(m_incoming.meetingPassword);
    // The number is cut to 32 bits and laid out low byte first, independent of the machine's byte
    // order. Meeting 123456789 is 0x075BCD15 and gives the salt 15 CD 5B 07.
    const std::uint32_t number = static_cast<std::uint32_t>(m_incoming.meeting.GetNumber());
    const std::uint8_t salt[4] = {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
                                  static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)};
    std::uint8_t key[kMeetingKeyLength] = {};
    // SHA-1 yields 20 bytes per block, so the 48 bytes come from three blocks, the last one cut to
    // 8. Password bytes, salt, iteration count and length all shape the key, and a change to one
    // of them gives a key that no longer matches one derived in the old way.
    oxhelper::Pbkdf2HmacSha1(reinterpret_cast<const std::uint8_t*>(password.data()), password.size(), salt,
                              sizeof(salt), kMeetingKeyIterations, key, sizeof(key));
    handOver.AddParam(106, key, sizeof(key));
  }
  SendToNetworkSide(handOver);
}

void CLoginServer::ReportLoginSucceeded() {
  // The GUI side hears every verdict before the partner does: a partner that
  // leaves at once must not have its session end before the verdict is known.
  SendStatusTextToGUI(kRunKindInfo, L"IDS_STATUS_AUTHENTICATED");
  oxhelper::BCommand result(login::kTypeLoginResult);
  result.AddParamInt(2, 1);
  SendToPartner(result);
}

void CLoginServer::ReportLoginFailed(std::int32_t reason) {
  // Callers pass on the reject reason of the method as it is. Zero means that the method gave
  // none, and the partner then gets the plain negative result below.
  if (reason != 0) {
    SendLoginResult(reason);
    return;
  }
  oxhelper::BCommand result(login::kTypeLoginResult);
  result.AddParamInt(2, 0);
  SendToPartner(result);
}

std::shared_ptr<auth::IUserConfirmationHandler> CLoginServer::MakeWarningQuestion() {
  // The question is made when a factory is wrapped, not when the user is asked, so it carries the
  // partner's connection value of that moment. One is made for each wrapped factory.
  return TrackConfirmation(m_collaborators.connectionWarning(m_partnerConnectionValue));
}

// Reached through the weak pointer in CreateConnectionWarningIfNecessary, so it runs while the
// login still exists. Each answer is recorded as session value 117, and answer 1 is also reported
// to the account service.
void CLoginServer::ConnectionWarningResultCallback(std::uint32_t result) {
  if (m_socket) m_socket->SendStatisticInt64(kSessionValueWarningAnswer, result);
  if (result != 1) return;
  oxhelper::BCommand report(kBlockedReportType);
  report.SetCommandClass(kBlockedReportClass);
  report.AddParamInt(1, m_incoming.statisticsSessionValue);
  report.AddParamUInt(2, m_connectParam->GetPartnerClientID());
  // Both the getter and the network it returns may be missing. The report is then dropped with a
  // log entry, and the login's result does not depend on it.
  std::shared_ptr<oxencrypt::ISecureNetwork> network =
      m_collaborators.secureNetwork ? m_collaborators.secureNetwork() : nullptr;
  if (!network) {
    RunLog(L"CLoginServer::ConnectionWarningResultCallback: ScammerBlocked command error: no secure network", 200);
    return;
  }
  // The completion handler captures nothing of the login, so it may run after the login has ended.
  // It does no more than log an error.
  network->SendBCommand(kBlockedReportTarget, report,
                        [](const boost::system::error_code& ec, const oxhelper::BCommand&) {
                          if (!ec) return;
                          RunLogF(boost::wformat(L"CLoginServer::ConnectionWarningResultCallback: ScammerBlocked "
                                                 L"command error: %1%") %
                                      ec.value(),
                                  200);
                        });
}

std::wstring CLoginServer::PartnerNameForUser() const {
  if (!m_partnerDisplayName.empty()) return m_partnerDisplayName;
  if (!m_partnerReportedName.empty()) return m_partnerReportedName;
  return std::to_wstring(m_connectParam->GetPartnerClientID());
}

// The login's main path (no variant selector): the request is named after the
// partner and asks for remote control unless the partner presents.
AccessRequestInputs CLoginServer::DescribeAccessRequest() const {
  AccessRequestInputs request;
  request.connectionType = m_connectParam->GetConnectionType();
  request.sessionMode = m_presentation ? AccessRequestInputs::kSessionModePresentation
                                       : AccessRequestInputs::kSessionModeRemoteControl;
  // This name falls back to the partner's ID and so is not empty, while the two display names
  // below are passed as they came and may be.
  request.requestName = PartnerNameForUser();
  request.firstDisplayName = m_partnerDisplayName;
  request.secondDisplayName = m_partnerReportedName;
  request.identifierText = m_connectParam->GetSessionIdentifierText();
  request.firstInteger = m_connectParam->GetPartnerClientID();
  request.secondInteger = m_connectParam->GetPartnerClientID();
  return request;
}

// The access kind goes to both the question and the method, so the two must be made together. The
// question is built at once from the state of the login at this point, and the methods this
// factory makes share it.
auth::MethodFactory CLoginServer::CreateSmartAccessFactory(std::int32_t accessKind) {
  auto question = TrackConfirmation(
      m_collaborators.messageBoxConfirmation(accessKind, DescribeAccessRequest(), m_partnerConnectionValue));
  return auth::AuthenticationSmartAccess_Passive::CreateFactory(static_cast<oxhelper::IBuddy::SmartAccess>(accessKind),
                                                                question);
}

auth::MethodFactory CLoginServer::CreateInstantSupportSrpFactory() {
  // The closure gets its own copy of the verifier and shares the flag, so the factory does not
  // refer back to the login.
  const auth::SRPPasswordVerifier verifier = m_instantSupportVerifier;
  auto failed = std::make_shared<std::atomic<bool>>(false);
  // Each call installs a new flag in place of the former one. CountInstantSupportFailure therefore
  // looks at the factory made last, and a failure from an earlier one does not carry over.
  m_instantSupportFailed = failed;
  return [verifier, failed]() -> std::shared_ptr<auth::IAuthenticationMethodNew> {
    return std::make_shared<WatchedPrimary>(auth::CAuthenticationSRP_Passive::CreateFactory(verifier)(), failed);
  };
}

// Does nothing unless the password check itself failed after the partner spoke. A user who turns
// the partner down after a correct password thus costs the partner no attempt. It must run while
// m_block is set, that is before AuthenticateServer returns.
void CLoginServer::CountInstantSupportFailure() {
  if (!m_instantSupportFailed || !m_instantSupportFailed->load() || !m_block) return;
  // The count is read first because the failed attempt may itself block the partner. If it was 2
  // and this attempt leads to a block, the statistics get 3; without a block nothing is recorded.
  const std::uint32_t blocks = m_block->GetBlockCount();
  m_block->AddFailedAttempt();
  if (m_block->HasBlocked() && m_statistics) m_statistics->SetBlockCount(blocks + 1);
}

// First claims the partner's attempt, then picks one way by session kind. Without instant support,
// the order is the user's confirmation, meetings that need no password, remote-support sessions
// and last the challenge loop. Instant support checks its own password, usually together with a
// question to the user. The order matters, since the first match decides.
auth::AuthenticateRetVal CLoginServer::AuthenticateServer() {
  RunLog(L"CLoginServer::AuthenticateServer()", 100);
  const std::uint32_t partnerId = m_connectParam->GetPartnerClientID();
  // The store grants this login the partner's one attempt under way, or
  // refuses it; an attempt without an outcome ends when the call returns.
  m_block = std::make_shared<BlockAttempt>(partnerId, m_collaborators.channel);
  // Holds the member by reference and clears it on every return below, the early ones too.
  // Anything that uses m_block has to happen before the return.
  struct Release {
    std::shared_ptr<BlockAttempt>& block;
    ~Release() { block.reset(); }
  } release{m_block};

  if (!m_block->IsGranted()) {
    oxhelper::BCommand blocked(login::kTypeLoginResult);
    const std::uint32_t value = kReasonBlocked;
    // The reason travels as four bytes, low byte first: 1 becomes 01 00 00 00. Just the first byte
    // is filled from the value, which is enough for reasons up to 255. Parameter 5 adds the
    // seconds given by the store.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), 0, 0, 0};
    blocked.AddParam(4, bytes, sizeof(bytes));
    blocked.AddParamUInt(5, m_block->GetRefusalSeconds());
    SendToPartner(blocked);
    if (m_statistics) m_statistics->SetRejectReason(kReasonBlocked);
    // The states differ in the log alone. The partner has already been sent the same kind of
    // answer for each, with the seconds that apply.
    switch (m_block->GetState()) {
      case BlockAttempt::State::Blocked:
        RunLog(L"CLoginServer.AuthenticateServer: still blocked", 100);
        break;
      case BlockAttempt::State::Busy:
        RunLog(L"CLoginServer.AuthenticateServer: another login of the partner is under way, try later", 100);
        break;
      default:
        RunLog(L"CLoginServer.AuthenticateServer: the block record cannot be read, try later", 300);
        break;
    }
    // Error, not Denied, makes RunAfterAdmission show the failure text. No method has run, and no
    // failed attempt is added for the refused login.
    return AuthenticateRetVal::Error;
  }
  // The object lives until the function returns and so spans the questions to the user. It stands
  // after the refusal, so a partner that got no attempt does not reach it.
  CGUIStateBeaconCommon authenticatingBeacon(kGuiStateAuthenticating, 0, true);

  const std::int32_t connectionType = m_connectParam->GetConnectionType();
  const std::int32_t accessKind = m_connectParam->GetSmartAccess().access;
  const bool instantSupport = m_incoming.instantSupportSessionId != 0;
  // An instant-support login that brings a reconnect token takes the ordinary way here instead of
  // the instant-support password further down.
  if (!instantSupport || m_connectParam->GetReconnectToken() != 0) {
    if (accessKind == kAccessKindAsk || accessKind == kAccessKindRemoteSupport) {
      // With level 1 the test is 1 & 4 = 0 and the login is denied before the user is asked; with
      // 5 it goes on. An instant-support login that got here by its reconnect token is exempt.
      if (!instantSupport && (SecurityLevel() & kLevelSmartAccess) == 0) return AuthenticateRetVal::Denied;
      auth::MethodFactory factory = CreateSmartAccessFactory(accessKind);
      if (accessKind == kAccessKindRemoteSupport) {
        // A refused warning answers Error in this place, so the branch for denials below, with its
        // rejection text and login result, is not taken.
        factory = CreateConnectionWarningIfNecessary(factory, kWarningSmartAccess, AuthenticateRetVal::Error);
      }
      auth::AuthenticateRetStructPtr result = RunAuthenticationMethod(factory ? factory() : nullptr);
      if (result->value == AuthenticateRetVal::Accepted) {
        ReportLoginSucceeded();
        m_block->Succeed();
      } else if (result->value == AuthenticateRetVal::Denied) {
        SendStatusTextToGUI(kRunKindError, kRunStatusRejected);
        ReportLoginFailed(result->rejectReason);
      }
      // Continue is an intermediate step and not an outcome, so a method that stops there counts
      // as an error for the caller.
      return result->value == AuthenticateRetVal::Continue ? AuthenticateRetVal::Error : result->value;
    }
    // A meeting gets here without a password or with a limited access level. If both a password
    // and a level are set, the level wins and the password is not asked for.
    if (connectionType == kTypeMeetingSession &&
        (m_incoming.meetingPassword.empty() || m_meetingAccessLevel != 0)) {
      auth::MethodFactory factory =
          m_meetingAccessLevel != 0
              ? auth::AuthenticationMeetingWithLimitedAccess_Passive::CreateFactory(
                    static_cast<oxhelper::MeetingAccessLevel>(m_meetingAccessLevel))
              : auth::AuthenticationAccepted_Passive::CreateFactory();
      auth::AuthenticateRetStructPtr result = RunAuthenticationMethod(factory());
      if (result->value == AuthenticateRetVal::Accepted) {
        ReportLoginSucceeded();
      } else {
        ReportLoginFailed(result->rejectReason);
      }
      return result->value;
    }
    // In these editions a remote-support session has no password step: the user's answer decides
    // alone.
    if (oxhelper::IsEditionIn2_3_21_25_27() && connectionType == kTypeRemoteSupportSession) {
      return AuthenticateSmartAccess(false);
    }
    return RunMainAuthenticationLoop(m_block);
  }

  if (oxhelper::IsEditionIn2_3_21_25_27() && connectionType == kTypeRemoteSupportSession) {
    const AuthenticateRetVal result = AuthenticateSmartAccess(true);
    // AuthenticateSmartAccess turns each outcome but acceptance into Denied, so the result can't
    // tell a wrong password from a refusal by the user. The shared flag can, and the count relies
    // on it.
    if (result != AuthenticateRetVal::Accepted) CountInstantSupportFailure();
    return result;
  }
  // In the other editions a remote-support session gets an empty second factory, while other
  // session types get a confirmation of kind 4 to go with the password.
  auth::MethodFactory secondary = connectionType == kTypeRemoteSupportSession
                                      ? auth::MethodFactory()
                                      : CreateSmartAccessFactory(kAccessKindRemoteSupport);
  // The warning wraps the password and the confirmation as a whole, so it holds back their joint
  // acceptance and not each part.
  auth::MethodFactory factory = CreateConnectionWarningIfNecessary(
      auth::AuthenticationInstantSupport_Passive::CreateFactory(CreateInstantSupportSrpFactory(), secondary),
      kWarningSmartAccess, AuthenticateRetVal::Denied);
  auth::AuthenticateRetStructPtr result = RunAuthenticationMethod(factory());
  if (result->value == AuthenticateRetVal::Accepted) {
    m_block->Succeed();
    ReportLoginSucceeded();
  } else {
    ReportLoginFailed(result->rejectReason);
    CountInstantSupportFailure();
  }
  return result->value;
}

// Returns Accepted or Denied and nothing else: an error or a cancelled question also ends as
// Denied with reject reason 4. Counting a wrong password is left to the caller.
auth::AuthenticateRetVal CLoginServer::AuthenticateSmartAccess(bool instantSupport) {
  auto question = TrackConfirmation(m_collaborators.remoteSupportConfirmation(PartnerNameForUser()));
  auth::MethodFactory factory = auth::AuthenticationSmartAccess_Passive::CreateFactory(
      static_cast<oxhelper::IBuddy::SmartAccess>(kAccessKindRemoteSupport), question);
  // With instant support the confirmation becomes the second part of a method whose first part is
  // the password check. Without it the confirmation is the whole method.
  if (instantSupport) {
    factory = auth::AuthenticationInstantSupport_Passive::CreateFactory(CreateInstantSupportSrpFactory(), factory);
  }
  auth::AuthenticateRetStructPtr result = RunAuthenticationMethod(factory());
  if (result->value == AuthenticateRetVal::Accepted) {
    ReportLoginSucceeded();
    if (m_block) m_block->Succeed();
    return AuthenticateRetVal::Accepted;
  }
  SendStatusTextToGUI(kRunKindError, kRunStatusRejected);
  SendLoginResult(kReasonSmartAccessRejected);
  if (m_statistics) m_statistics->SetRejectReason(kReasonSmartAccessRejected);
  RunLog(L"Login.AuthenticateServer: smart access rejected", 100);
  return AuthenticateRetVal::Denied;
}

// Builds the table of methods, runs the loop with it and settles the block record: acceptance
// clears the attempt through Succeed, denial blocks the partner. An error or a cancelled login
// does neither.
auth::AuthenticateRetVal CLoginServer::RunMainAuthenticationLoop(const std::shared_ptr<BlockAttempt>& block) {
  auth::AuthenticationSelectType_Passive::TypeTable table;
  const auth::NonceMethodFactory tokenOrPassword = CreateTokenOrPasswordAuthenticationMethod();
  // These four types share one factory, which offers tokens and passwords alike, so a change to it
  // reaches all four.
  for (auth::AuthenticationType type : {1u, 2u, 4u, 5u}) table[type] = {tokenOrPassword, 0, 3, false};
  table[3] = {CreateMeetingPasswordAuthenticationMethod(), 0, 3, false};
  // Type 6 has an entry that denies, so the choice is known to the table and still leads to no
  // access.
  table[6] = {DeniedForNonce(), 0, 3, false};
  // The manager's request comes with its choice of type 7, or on its own after it.
  table[7] = {CreatePublicKeyAuthenticationMethod(), 0, 4, true, true};
  table[8] = {CreateNearbyAccessAuthenticationMethod(), 1, 0, true};

  // The lambda below shares ownership of the selector, so it stays alive as long as the method
  // that may call it, beyond this scope if need be.
  auto fallback = std::make_shared<AuthenticationFallbackTypeSelector>(m_connectParam);
  // The factories nest from the inside out: the selection takes the partner's choice, the
  // challenge puts a nonce around it, and the loop repeats the challenge and keeps the attempts in
  // the block record.
  auto loop = auth::AuthenticationLoop_Passive::CreateFactory(
      auth::AuthenticationCreateChallenge_Passive::CreateFactory(
          auth::AuthenticationSelectType_Passive::CreateFactory(
              table, [fallback](const auth::IAuthenticationMethodNew::Command& command) { return (*fallback)(command); },
              m_statistics),
          auth::ChallengeNonceGenerator(), std::make_shared<AuthenticationChallengeSettings>(m_collaborators.clientSettings),
          m_statistics),
      block, m_statistics);
  auth::AuthenticateRetStructPtr result = RunAuthenticationMethod(loop());
  if (result->value == AuthenticateRetVal::Denied) {
    SendStatusTextToGUI(kRunKindError, kRunStatusRejected);
    // Reason 0 gives the partner the plain negative result, without telling it which method or
    // step failed.
    ReportLoginFailed(0);
    RunLog(L"CLoginServer::RunMainAuthenticationLoop: authentication failed", 100);
    // The store blocked the partner with its last failure, or blocks it now.
    const std::uint32_t count = block->GetBlockCount();
    // The time doubles with each earlier block: a count of 0 gives the first duration, 1 twice and
    // 3 eight times that. The limit on the exponent bounds the time and keeps the shift within
    // range. The count has to be read before Block() for this to hold.
    const std::uint32_t seconds = oxnetwork::BlockInformationStore::kFirstBlockSeconds
                                  << std::min(count, oxnetwork::BlockInformationStore::kMaxBlockExponent);
    block->Block();
    if (m_statistics) {
      m_statistics->SetBlockCount(count + 1);
      m_statistics->SetBlockDuration(seconds);
    }
  } else if (result->value == AuthenticateRetVal::Accepted) {
    ReportLoginSucceeded();
    const auth::SRPPasswordVerifier dynamic = UserSettings::GetDynamicPassword();
    if (!dynamic.verifier.IsEmpty() && m_connectParam->GetConnectionType() != kTypeMeetingSession) {
      m_authenticatedWithSessionPassword = true;
    }
    block->Succeed();
  }
  return result->value == AuthenticateRetVal::Continue ? AuthenticateRetVal::Error : result->value;
}

// Offers login and reconnect tokens, but just for a remote-control session with the password bit
// set. Otherwise it returns a denying factory, not an empty one, so the combined method can use it
// without a check.
auth::NonceMethodFactory CLoginServer::CreateTokenAuthenticationMethod() {
  if (m_connectParam->GetConnectionType() != kTypeRemoteControlSession || (SecurityLevel() & kLevelPasswords) == 0) {
    RunLog(L"CLoginServer::CreateTokenAuthenticationMethod: authentication using tokens is disabled", 70);
    return DeniedForNonce();
  }
  const std::uint32_t partnerId = m_connectParam->GetPartnerClientID();
  // Each kind of token has its own warning bit. With a mask of 32 the login token waits for the
  // user's answer and the reconnect token does not.
  auth::NonceMethodFactory loginToken = CreateConnectionWarningIfNecessary(
      auth::AuthenticationLoginToken_Passive::CreateFactory(
          std::make_shared<LoginTokenInformation>(m_connectParam, partnerId)),
      kWarningLoginToken, AuthenticateRetVal::Denied);
  // Only a restored session of this very partner brings a reconnect token.
  auth::NonceMethodFactory reconnectToken =
      m_reconnectToken ? CreateConnectionWarningIfNecessary(
                             auth::AuthenticationReconnectToken_Passive::CreateFactory(m_reconnectToken, partnerId),
                             kWarningReconnectToken, AuthenticateRetVal::Denied)
                       : DeniedForNonce();
  return auth::AuthenticationTokens_Passive::CreateFactory(std::move(loginToken), std::move(reconnectToken),
                                                           m_statistics);
}

// Puts together the predefined, dynamic, listed and control passwords. They all use the same SRP
// identifier of this installation, and clearing the password bit turns all four off at once.
auth::MethodFactory CLoginServer::CreatePasswordAuthenticationMethod() {
  if ((SecurityLevel() & kLevelPasswords) == 0) {
    RunLog(L"CLoginServer::CreatePasswordAuthenticationMethod: authentication using Oxbrindle passwords is disabled",
           70);
    return auth::AuthenticationDenied_Passive::CreateFactory();
  }
  // The adapter wants settings that can be written, hence the cast. It is needed just long enough
  // to get the identifier, which is kept as a string of its own.
  oxhelper::SettingsSRPAdapter srpSettings(std::const_pointer_cast<oxhelper::ISettings>(m_collaborators.clientSettings));
  const std::wstring identifier = oxclientbase::CSRPPasswordHelper::GetMyIdentifier(srpSettings);
  // The verifier is known only when a password is tried, so this makes a new SRP method for each
  // one and keeps no state in between.
  auth::VerifierMethodFactory srp = [](const auth::SRPPasswordVerifier& verifier)
      -> std::shared_ptr<auth::IAuthenticationMethodNew> {
    return auth::CAuthenticationSRP_Passive::CreateFactory()(verifier);
  };
  auth::VerifierMethodFactory passwordTry = auth::AuthenticationPasswordTry_Passive::CreateFactory(srp, identifier);
  // The same try is wrapped twice with different bits, so the warnings can be set apart. A mask of
  // 65, which is 64 + 1, makes the predefined and the dynamic password wait for the user, but not
  // the list.
  auth::VerifierMethodFactory predefined =
      CreateConnectionWarningIfNecessary(passwordTry, kWarningPredefinedPassword, AuthenticateRetVal::Denied);
  auth::VerifierMethodFactory dynamic =
      CreateConnectionWarningIfNecessary(passwordTry, kWarningDynamicPassword, AuthenticateRetVal::Denied);
  // The list is wrapped as a whole and its single tries are not, so the user is asked once about
  // the list and not for each password in it.
  auth::VerifierListMethodFactory list = CreateConnectionWarningIfNecessary(
      auth::AuthenticationPasswordList_Passive::CreateFactory(passwordTry, m_statistics), kWarningPasswordList,
      AuthenticateRetVal::Denied);
  // The control password opens with the private key that came with the
  // incoming connection; without one every control password is refused.
  auth::VerifierListMethodFactory control =
      auth::AuthenticationControlPassword_Passive::CreateFactory(identifier, auth::ControlPasswordDecryptor(m_loginBytes));
  // The control password is passed without a warning, as no warning kind exists for it.
  return auth::AuthenticationPasswordLogin_Passive::CreateFactory(
      predefined, dynamic, list, control, std::make_shared<PasswordAccess>(m_collaborators.clientSettings), m_statistics);
}

auth::NonceMethodFactory CLoginServer::CreateTokenOrPasswordAuthenticationMethod() {
  // Both halves check the security level for themselves, and the token half checks the session
  // type too. For a session that is not remote control the tokens are denied while passwords stay
  // open.
  return auth::AuthenticationTokenOrPassword_Passive::CreateFactory(CreateTokenAuthenticationMethod(),
                                                                    CreatePasswordAuthenticationMethod());
}

// Depends on the same level bit as the other passwords: a level of 4 allows the user's
// confirmation but denies type 3.
auth::NonceMethodFactory CLoginServer::CreateMeetingPasswordAuthenticationMethod() {
  if ((SecurityLevel() & kLevelPasswords) == 0) {
    RunLog(L"CLoginServer::CreateMeetingPasswordAuthenticationMethod: authentication using a meeting password is "
           L"disabled",
           70);
    return DeniedForNonce();
  }
  return auth::AuthenticationMeetingPasswordToken_Passive::CreateFactory(
      std::make_shared<MeetingPasswordTokenInformation>(m_connectParam, m_connectParam->GetPartnerClientID()));
}

auth::NonceMethodFactory CLoginServer::CreatePublicKeyAuthenticationMethod() {
  const auto& settings = m_collaborators.clientSettings;
  // Without settings each ID is 0. The helper refers to a local name, so it is for use inside this
  // function and must not go into the lookup below.
  auto id = [&settings](const wchar_t* key) { return settings ? settings->GetUInt(key) : 0u; };
  // The control centre is asked when the partner names its manager; its
  // answer is awaited on the login's timers.
  boost::asio::io_context& service = *m_collaborators.timerService;
  const oxhelper::DeadlineTimerFactory timers = m_collaborators.timers;
  // The lookup captures the timer service by reference and the timer factory by value, but not the
  // login. The service therefore has to outlive a lookup under way.
  auth::AuthenticationPublicKey_Passive::KeyLookup lookup =
      [&service, timers](const boost::uuids::uuid& managementID, PublicKeyLookupContinuation continuation) {
        // The instance is fetched when a lookup runs and not when the method is built, so a login
        // that does not use the manager's key does not ask for it.
        LookupPublicKeyThrough(oxclientbase::DeviceManagement::ControlCenterImplementationInterface::GetInstance(),
                               service, timers, managementID,
                               std::move(continuation));
      };
  return auth::AuthenticationPublicKey_Passive::CreateFactory(id(rk::ClientIdOfSession), id(rk::ClientIDOfServer),
                                                              id(rk::ClientIDOfTSUser),
                                                              m_connectParam->GetPartnerClientID(), std::move(lookup));
}

auth::NonceMethodFactory CLoginServer::CreateNearbyAccessAuthenticationMethod() {
  // No edition of this app allows nearby access.
  RunLog(L"CLoginServer::CreateNearbyAccessAuthenticationMethod: authentication using nearby access is disabled", 70);
  // Denying here, and not leaving type 8 out of the table, gives a partner that chooses it a
  // regular denial.
  return DeniedForNonce();
}

}  // namespace oxshared
