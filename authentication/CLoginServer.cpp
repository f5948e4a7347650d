/*
 * Takes an incoming connection from the version banners to the admission verdict, then goes on to
 * RunAfterAdmission. Each step on the login thread fills members the next one needs: the banner
 * gives the version, the session information gives the connection type, names and features, and
 * CheckIfConnectionIsAllowed judges these against settings, lists and the GUI. Two questions leave
 * the thread, one to the secure network about the partner's account and one to the GUI about
 * visibility. For both, the thread blocks on an event that a callback sets after storing the
 * answer under m_replyMutex. ReadLoginParameters has to run before runServer, because the
 * requested video and audio flags go into the session information.
 */
#include "authentication/CLoginServer.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/format.hpp>

#include <string>
#include <utility>

#include "authentication/AuthenticationInfoStatisticsServer.h"
#include "authentication/BlackWhiteListReadOnly.h"
#include "authentication/IRemoteSupportAccessFunctions.h"
#include "authentication/ReconnectTokenInformation.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/Logging.h"
#include "core/runtime/PlatformDescriptors.h"
#include "core/settings/AutoRecordingSettings.h"
#include "core/settings/ClientSettingsKeys.h"
#include "core/settings/GlobalSettingsKeys.h"
#include "core/settings/ISettings.h"
#include "core/settings/UserSettingsKeys.h"
#include "encryption/securenetwork/ISecureNetwork.h"
#include "ipc/CGUIStateBeaconCommon.h"
#include "ipc/CGeneralSocket.h"
#include "ipc/INetworkSideChannel.h"
#include "network/session/CConnectParam.h"
#include "platform/Locale.h"

namespace oxshared {
namespace {

namespace ck = oxclientbase::ClientSettingsKeys;

constexpr std::int32_t kKindError = 2;
constexpr std::int32_t kGuiStateIncoming = 6;
constexpr std::int32_t kTypeMeeting = 9;
constexpr std::int32_t kTypeRemoteSupport = 10;
constexpr std::int32_t kTypeFileTransfer = 5;
constexpr std::int32_t kTypeRemoteControl = 1;
// Stands in when the settings are missing or lack the level property. Another value is logged, and
// 0 refuses the connection.
constexpr std::int32_t kDefaultLevel = 5;
// Tested in m_partnerFeatures. Without this bit, the partner's module list is never a reason to
// refuse.
constexpr std::int64_t kRequiresModulesBit = 32;
constexpr std::int32_t kSessionValueTooOld = 63;
constexpr std::int32_t kSessionValueNotVisible = 62;
constexpr std::int32_t kSessionValueAccount = 122;
constexpr std::uint32_t kSecureNetworkTarget = 18;
constexpr std::uint8_t kAccountClass = 26;
constexpr std::uint8_t kAccountRequestType = 9;
constexpr std::uint8_t kAccountAnswerType = 10;

const wchar_t kStatusRejected[] = L"IDS_STATUS_AUTHENTICATIONREJECTED";
const wchar_t kStatusFailed[] = L"IDS_STATUS_AUTHENTICATIONFAILED";
const wchar_t kStatusIncompatible[] = L"IDS_STATUS_INCOMPATIBLE";

// A text passes when its level is at or above the log level: with the log level at 200, a text of
// 100 is dropped and one of 300 is written.
void ServerLog(const std::wstring& text, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogText(text, level);
}

// The level is tested after the caller has built the format and fed its arguments, so a dropped
// message still costs that work.
void ServerLogF(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

const wchar_t kCheckPrefix[] = L"CLoginServer::CheckIfConnectionIsAllowed: ";

// Covers the control characters (up to 0x1F, 0x7F to 0x9F), the line and paragraph separators, and
// the marks that switch or isolate text direction. Left in a name, they could split a log line or
// make the name display in another order than it is stored.
bool IsDroppedFromName(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

std::string DecimalA(std::int64_t value) { return std::to_string(value); }

}  // namespace

// A refusal of the admission checks: the reject message (reason -1: none),
// the login result and the status text.
struct CLoginServer::Refusal {
  std::int32_t rejectReason;
  // Null when there is no reject message; Refuse turns that into an empty string, since a
  // std::wstring must not be built from null.
  const wchar_t* textId;
  // Goes to the partner in the login result and is also recorded in the statistics as the reject
  // reason.
  std::int32_t resultCode;
  // Text id for the GUI on this side; the partner does not receive it.
  const wchar_t* status;
};

std::shared_ptr<CLoginServer> CLoginServer::Create(const std::weak_ptr<IIncomingLoginOwner>& owner,
                                                   std::shared_ptr<IRemoteSupportAccessFunctions> remoteSupportAccess,
                                                   const LoginCollaborators& collaborators) {
  std::shared_ptr<CLoginServer> login(new CLoginServer(owner, std::move(remoteSupportAccess), collaborators));
  // A constructor cannot yet hand out a weak pointer to its own object, so it is stored here. The
  // timer, network and GUI callbacks lock it to reach the login, and being weak it does not keep
  // the login alive.
  login->m_self = login;
  return login;
}

CLoginServer::CLoginServer(const std::weak_ptr<IIncomingLoginOwner>& owner,
                           std::shared_ptr<IRemoteSupportAccessFunctions> remoteSupportAccess,
                           const LoginCollaborators& collaborators)
    : LoginServerBase(owner, collaborators),
      m_remoteSupportAccess(std::move(remoteSupportAccess)),
      m_statistics(std::make_shared<AuthenticationInfoStatisticsServer>()) {}

CLoginServer::~CLoginServer() = default;

// Null is accepted, which is why the refusals test the pointer before using it. The swap takes no
// lock while the login thread reads the pointer, so it belongs before the thread starts.
void CLoginServer::SetStatistics(std::shared_ptr<oxauthentication::IAuthenticationInfoStatisticsServer> statistics) {
  m_statistics = std::move(statistics);
}

void CLoginServer::Close() {
  // The wait for the GUI's reply is ended once; every Close waits for the
  // login thread, also after the login closed itself on its own thread.
  if (!m_closing.exchange(true)) m_guiReplyEvent.Set(kReplyMissing, 1);
  // Has to follow the event: the login thread may be blocked in AskGuiForVisibility, and waiting
  // for it first would last until the GUI answers or the question times out.
  CLogin::Close();
}

// Copies what later steps need out of the incoming command. The video and audio flags are sent in
// ExchangeSessionInformation and compared with the partner's abilities in
// ReadPartnerSessionInformation.
void CLoginServer::ReadLoginParameters(const oxhelper::BCommand& command) {
  // The private key that opens a control password.
  m_loginBytes = command.GetParamByteArrayWrapper(8);
  // A participant proves the meeting's password by its token (once).
  if (!m_incoming.meetingPassword.empty()) m_connectParam->SetMeetingPasswordToken(m_incoming.meetingPassword);
  if (m_incoming.instantSupportSessionId != 0) {
    m_instantSupportVerifier.verifier = command.GetParamByteArrayWrapper(20);
    m_instantSupportVerifier.salt = command.GetParamByteArrayWrapper(21);
  }
  m_videoRequested = command.GetParamBool(17).second;
  m_audioRequested = command.GetParamBool(28).second;
}

// Missing client settings count as not accepting.
bool CLoginServer::AcceptsIncoming() const {
  return m_collaborators.clientSettings && m_collaborators.clientSettings->GetBool(ck::Security_AcceptIncoming);
}

void CLoginServer::runServer() {
  // Until the hand-over the login reads the partner's commands one by one
  // (and waits for the user meanwhile): what piles up is capped, and past
  // the cap the socket closes, which ends the login.
  if (m_socket) m_socket->SetReceiveCap(CGeneralSocket::ReceiveCap{kReceiveCapCommands, kReceiveCapBytes});
  // "Incoming connection" shows for the whole run, only while incoming
  // connections are accepted.
  CGUIStateBeaconCommon incomingBeacon(kGuiStateIncoming, 0, false);
  if (AcceptsIncoming()) incomingBeacon.SetActive(true);
  // False means the login ends here. Nothing was handed over by then, so the thread body goes on
  // to cancel the login.
  if (!RunUpToAdmission()) return;
  RunAfterAdmission();
}

// The order matters: the version from the banners decides whether session information is
// exchanged, and the exchange supplies the connection type and partner ID that the later steps
// use. A partner below 5.0 skips the exchange, so the connection type stays as m_connectParam
// already held it.
bool CLoginServer::RunUpToAdmission() {
  // Step 1: the incoming connection starts to be processed.
  if (AcceptsIncoming() && IsGuiRunning()) SendMainWindowNotice(1, true);

  // Step 2: the banners.
  const int negotiated = NegotiateVersionServer();
  if (negotiated != login::kNegotiationDone) {
    if (AcceptsIncoming()) {
      SendStatusTextToGUI(kKindError, negotiated == login::kNegotiationForeign ? kStatusIncompatible
                                                                                 : L"IDS_CONNECT_PROTOCOL_ERROR");
    }
    return false;
  }

  // Step 3: the session information of both ends.
  if (PartnerVersionAtLeast(5, 0)) {
    if (!ExchangeSessionInformation()) return false;
  }

  // Step 4: a partner of the older generation.
  if (GetPartnerMajorVersion() <= 10 && m_connectParam->GetConnectionType() != kTypeMeeting) {
    // Only marks the partner, for example 10.9 but not 11.0. Whether it is refused is settled in
    // CheckIfConnectionIsAllowed, which has an exception for some remote support sessions.
    m_partnerTooOld = true;
    if (m_socket) m_socket->SendStatisticBool(kSessionValueTooOld, true);
  }

  // Step 5: the partner ID as text.
  m_connectParam->SetPartnerText(std::to_wstring(m_connectParam->GetPartnerClientID()));

  // Step 6: admission.
  if (!CheckIfConnectionIsAllowed()) {
    ServerLog(L"CLoginServer::runServer: Connection is not allowed", 100);
    return false;
  }
  return true;
}

// Sends the own information first, then takes exactly one command as the answer. Another command
// type, a failed read or a failed send ends the login.
bool CLoginServer::ExchangeSessionInformation() {
  oxhelper::BCommand own = BuildCommonSessionInformation();
  if (oxhelper::IsEditionIn2_3_21_25_27()) own.AddParamInt(14, kTypeRemoteSupport);
  if (IsClassicLogin()) {
    bool confirm = false;
    std::wstring path;
    // The call demands both output arguments, but only the returned flag goes to the partner.
    own.AddParamBool(22, oxhelper::AutoRecordingSettings::RemoteControl::IsEnabledForIncoming(confirm, path));
  } else {
    own.AddParamBool(27, m_videoRequested);
    own.AddParamBool(31, m_audioRequested);
  }
  std::shared_ptr<oxhelper::BCommand> answer;
  const bool sent = SendToPartner(own);
  // The send result is tested first so that a failed send does not start a read, which could block
  // for the whole partner-silence time.
  if (!sent || ReadFromPartner(answer) != CGeneralSocket::kReceivedCommand || !answer ||
      answer->GetCommandType() != login::kTypeSessionInformation) {
    SendStatusTextToGUI(kKindError, kStatusFailed);
    ServerLog(L"CLoginServer::runServer: Read failed", 100);
    return false;
  }
  // Absent parameters do not make this fail; a false comes from the account request alone.
  if (!ReadPartnerSessionInformation(*answer)) {
    ServerLog(L"CLoginServer::runServer: Authorization failed", 300);
    return false;
  }
  // An ID of 0 is logged but does not end the login here.
  if (m_connectParam->GetPartnerClientID() == 0) ServerLog(L"CLoginServer::runServer: Partner Oxbrindle ID == 0", 200);
  return true;
}

// Works on whole code points so that the length limit cannot cut a surrogate pair in half. The
// limit counts the characters kept, not those dropped, and with a 16-bit wchar_t the result may
// hold up to twice as many units.
std::wstring CLoginServer::SanitizePartnerName(const std::wstring& name) {
  // Code points first (wchar_t may hold UTF-16 units or whole code points).
  std::u32string points;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = static_cast<char32_t>(name[i]);
    if (sizeof(wchar_t) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() &&
        static_cast<char32_t>(name[i + 1]) >= 0xDC00 && static_cast<char32_t>(name[i + 1]) <= 0xDFFF) {
      // Example: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
      // skips the second half, which would otherwise be looked at again as a half on its own.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(name[i + 1]) - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      continue;  // half a pair on its own
    }
    if (IsDroppedFromName(c)) continue;
    points.push_back(c);
    // Tested after the push, so the name ends at exactly the limit and the rest of the input is
    // not looked at.
    if (points.size() == kPartnerNameLimit) break;
  }
  std::wstring kept;
  for (char32_t c : points) {
    if (sizeof(wchar_t) == 2 && c >= 0x10000) {
      // Reverses the joining above: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give
      // 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      kept.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      kept.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      kept.push_back(static_cast<wchar_t>(c));
    }
  }
  return kept;
}

// Stores the partner's claims for the admission checks and refuses nothing over them itself, so
// that a refusal can later reach the partner with its proper reason. The connection type has to be
// set before TakeRestoredSession, which depends on it.
bool CLoginServer::ReadPartnerSessionInformation(const oxhelper::BCommand& in) {
  // Connection type: parameter 2, or 17 when 2 is the plain remote control.
  const auto type = in.GetParamInt(2);
  const auto kind = in.GetParamInt(17);
  if (kind.first) m_partnerConnectionKind = kind.second;
  m_partnerFlag9 = in.GetParamBool(9).second;
  m_partnerValue15 = in.GetParamInt(15).second;
  // Without parameter 2 the connection type set earlier stays in force.
  if (type.first) {
    std::int32_t connectionType = type.second;
    // Example: in these editions, parameter 2 = 1 with parameter 17 = 10 gives type 10, the type
    // their admission check demands. With parameter 17 absent, the type stays 1 and is refused
    // there.
    if (oxhelper::IsEditionIn2_3_21_25_27() && type.second == kTypeRemoteControl && kind.first) {
      connectionType = kind.second;
    }
    m_connectParam->SetConnectionType(connectionType);
  }
  // The name is the partner's own text and later goes into the log and the list comparison, so it
  // is filtered before it is stored.
  m_partnerReportedName = SanitizePartnerName(in.GetParamString(4).second);
  const auto account = in.GetParamUInt(10);
  if (account.first) {
    m_partnerAccountId = account.second;
    if (oxhelper::IsEditionGlimmerkitIos() && m_socket) {
      m_socket->SendStatisticInt64(kSessionValueAccount, static_cast<std::int64_t>(account.second));
    }
  }
  m_partnerConnectionValue = in.GetParamUInt(28).second;
  m_partnerDisplayName =
      SanitizePartnerName(in.GetParamString(oxhelper::IsEditionKindquayAppOrGlimmerkitIos() ? 18 : 5).second);
  const auto partnerFlag = in.GetParamBool(19);
  if (partnerFlag.first && m_socket) m_socket->SetStatisticsFlag(partnerFlag.second);
  m_partnerFeatures = in.GetParamInt64(23).second;
  m_meetingAccessLevel = in.GetParamUInt(34).second;
  // Emptied first so that the list reflects this command alone, also when parameter 29 is absent.
  m_requiredModules.clear();
  const oxhelper::ByteArrayTuple modules = in.GetParam(29);
  // The parameter is a packed row of four-byte values, lowest byte first: 0A 00 00 00 gives 10. An
  // incomplete value at the end is ignored, so ten bytes give two values.
  for (std::uint32_t offset = 0; modules.second && offset + 4 <= modules.first; offset += 4) {
    const std::uint8_t* p = modules.second.get() + offset;
    // Putting the value together by shifts makes it independent of the machine's byte order. The
    // casts to unsigned keep the shift by 24 from overflowing a signed int.
    m_requiredModules.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                                          (static_cast<std::uint32_t>(p[1]) << 8) |
                                                          (static_cast<std::uint32_t>(p[2]) << 16) |
                                                          (static_cast<std::uint32_t>(p[3]) << 24)));
  }
  // Counts only when this side asked for video. The refusal itself comes later from
  // CheckIfConnectionIsAllowed, with a reject message.
  if (m_videoRequested && !in.GetParamBool(13).second) m_videoBlocked = true;
  if (m_audioRequested && !in.GetParamBool(30).second) m_audioBlocked = true;

  TakeRestoredSession();

  // The account request.
  if (m_collaborators.editionUsesBlackWhiteList() && in.HasParam(25) && in.HasParam(26) &&
      BlackWhiteListReadOnly(m_collaborators.clientSettings).HasAccountOrCompanyEntries()) {
    // Built only when the lists hold account or company entries and the partner sent both
    // parameters; otherwise the network is not asked. The partner's parameters 26 and 25 are
    // passed on unchanged as 2 and 3.
    oxhelper::BCommand request(kAccountRequestType);
    request.SetCommandClass(kAccountClass);
    request.AddParamStringA(1, "OXCmdInfoBeforeAuthentication" + DecimalA(m_incoming.statisticsSessionValue));
    request.AddParam(2, in.GetParamByteArrayWrapper(26));
    request.AddParam(3, in.GetParamByteArrayWrapper(25));
    m_accountRequest = request;
    if (!RequestPartnerBuddyAuth()) return false;
  }
  return true;
}

// Uses a stored session token once: it is taken for a remote control connection from the very
// partner it was stored for, then wiped from the settings.
void CLoginServer::TakeRestoredSession() {
  const auto& settings = m_collaborators.clientSettings;
  if (!settings || m_connectParam->GetConnectionType() != kTypeRemoteControl) return;
  const std::uint32_t notifyId = settings->GetUInt(ck::Restore_Session_Notify_ID);
  // An ID of 0 means that nothing is stored. Testing it separately keeps a partner whose ID is
  // also 0 from matching an empty entry.
  if (notifyId == 0 || notifyId != m_connectParam->GetPartnerClientID()) return;
  m_restoredSessionToken = settings->GetInt(ck::Restore_Session_Token);
  m_connectParam->SetReconnectToken(m_restoredSessionToken);
  m_reconnectToken = std::make_shared<ReconnectTokenInformation>(
      m_connectParam, notifyId, settings->GetString(ck::Restore_Session_Token_Time), boost::posix_time::hours(1),
      nullptr);
  // The collaborators hand out the settings as read-only, so the cast is needed to clear the
  // entries.
  auto writable = std::const_pointer_cast<oxhelper::ISettings>(settings);
  // With the ID back at 0, a second connection from the same partner returns early above and gets
  // no token.
  writable->SetProperty(ck::Restore_Session_Notify_ID, SettingsValue(0), false, oxhelper::ChangedByLogic);
  writable->SetProperty(ck::Restore_Session_Token, SettingsValue(0), false, oxhelper::ChangedByLogic);
  writable->SetProperty(ck::Restore_Session_Token_Time, SettingsValue(std::wstring()), false, oxhelper::ChangedByLogic);
}

// Turns an asynchronous request into a blocking one: the login thread sleeps until the answer or
// the timer sets the event. False ends the login, whether no answer came or its content was not
// accepted.
bool CLoginServer::RequestPartnerBuddyAuth() {
  std::shared_ptr<oxencrypt::ISecureNetwork> network = m_collaborators.secureNetwork();
  // Cleared before the request goes out; clearing it afterwards could wipe a quick answer and
  // leave the thread waiting for the timer.
  m_accountReplyEvent.Reset();
  std::unique_ptr<oxhelper::IDeadlineTimer> timer;
  if (network) {
    std::weak_ptr<CLogin> weak = m_self;
    timer = oxhelper::MakeDeadlineTimer(*m_collaborators.timerService, m_collaborators.timers);
    timer->AsyncWait(boost::posix_time::seconds(kAccountRequestSeconds), [weak](const boost::system::error_code& ec) {
      // A cancelled timer also calls back, with an error set; that must not be reported as a
      // missing answer.
      if (ec) return;
      if (auto self = std::static_pointer_cast<CLoginServer>(weak.lock())) self->OnAccountAnswer({}, false);
    });
    network->SendBCommand(kSecureNetworkTarget, m_accountRequest,
                          [weak](const boost::system::error_code& ec, const oxhelper::BCommand& answer) {
                            // The login may be gone when the answer comes, so the callback does
                            // nothing unless the weak pointer still locks.
                            if (auto self = std::static_pointer_cast<CLoginServer>(weak.lock())) {
                              self->OnAccountAnswer(answer, !ec);
                            }
                          });
  } else {
    // Without a network the event is set right here, so the shared wait below returns at once with
    // kReplyMissing.
    OnAccountAnswer({}, false);
  }
  // The wait has no limit of its own; the timer above bounds it.
  const std::int32_t state = m_accountReplyEvent.Wait(boost::posix_time::time_duration(boost::posix_time::pos_infin));
  if (timer) timer->Cancel();
  if (state != kReplyArrived) {
    ServerLog(L"CLoginServer::RequestPartnerBuddyAuth: error receiving buddy provider response", 300);
    return false;
  }
  oxhelper::BCommand answer;
  {
    // Copied under the lock because the answer callback writes the same member; the check then
    // runs on the copy with the lock released.
    std::lock_guard lock(m_replyMutex);
    answer = m_accountReply;
  }
  return CheckOnlineAuthTokenResponse(answer);
}

// Stores the answer before setting the event, so that a thread woken with kReplyArrived finds it
// in place. A missing answer leaves the stored one untouched.
void CLoginServer::OnAccountAnswer(const oxhelper::BCommand& answer, bool arrived) {
  if (arrived) {
    std::lock_guard lock(m_replyMutex);
    m_accountReply = answer;
  }
  m_accountReplyEvent.Set(arrived ? kReplyArrived : kReplyMissing, 1);
}

// Checks the shape of the answer first and the provider's error code second, since the code means
// nothing in an answer of another kind. The confirmed IDs are written only after both pass, so
// m_accountConfirmed never goes with the values of a failed answer.
bool CLoginServer::CheckOnlineAuthTokenResponse(const oxhelper::BCommand& answer) {
  const bool typeCorrect = answer.GetCommandType() == kAccountAnswerType;
  const bool classCorrect = answer.GetCommandClass() == kAccountClass;
  const auto error = answer.GetParamInt(1);
  const bool errorCorrect = error.first == 4;
  if (!typeCorrect || !classCorrect || !errorCorrect) {
    ServerLogF(boost::wformat(L"CLoginServer::CheckOnlineAuthTokenResponse: buddy provider response sanity check failed, "
                        L"commandTypeCorrect=%1%, commandClassCorrect=%2%, errorParameterCorrect=%3%") %
             BoolText(typeCorrect) % BoolText(classCorrect) % BoolText(errorCorrect),
         400);
    return false;
  }
  if (error.second != 0) {
    ServerLogF(boost::wformat(L"CLoginServer::CheckOnlineAuthTokenResponse: buddy provider error code %1%") % error.second,
         300);
    return false;
  }
  m_confirmedAccountId = answer.GetParamUInt(2).second;
  m_confirmedCompanyId = answer.GetParamInt(9).second;
  m_accountConfirmed = true;
  return true;
}

// The reject message with its text goes out before the login result. Failed sends are ignored, as
// the connection is refused either way. With reason -1 the partner gets the result alone.
void CLoginServer::RejectWithReason(std::int32_t rejectReason, const std::wstring& textId, std::int32_t resultCode) {
  if (rejectReason >= 0) {
    oxhelper::BCommand reject(login::kTypeRejectMessage);
    reject.AddParamInt(1, rejectReason);
    // The text is looked up on this side, so the partner receives finished text and not an id.
    reject.AddParamString(2, oxhelper::LoadLocalizedString(std::wstring_view(textId)));
    SendToPartner(reject);
  }
  SendLoginResult(resultCode);
  if (m_statistics) m_statistics->SetRejectReason(resultCode);
}

void CLoginServer::Refuse(const Refusal& refusal) {
  // The GUI side hears the verdict before the partner, who may leave at once
  // and so have the session ended before the verdict was known.
  SendStatusTextToGUI(kKindError, refusal.status);
  RejectWithReason(refusal.rejectReason, refusal.textId ? refusal.textId : L"", refusal.resultCode);
}

bool CLoginServer::IsCovered() const {
  // Without access functions nothing is known to be served.
  if (!m_remoteSupportAccess) return false;
  std::vector<std::int32_t> supported;
  m_remoteSupportAccess->GetSupportedModules(supported);
  return m_remoteSupportAccess->HasCommonModule(m_requiredModules, supported);
}

// Runs the checks one after another, and the first that fails decides the codes the partner and
// the statistics get, so reordering them changes what is reported. The question to the GUI comes
// last because it blocks the login thread and is pointless for a connection already refused.
bool CLoginServer::CheckIfConnectionIsAllowed() {
  ServerLog(L"CLoginServer::CheckIfConnectionIsAllowed()", 100);
  const std::int32_t connectionType = m_connectParam->GetConnectionType();
  const auto& settings = m_collaborators.clientSettings;

  // Edition gate.
  if (oxhelper::IsEditionMeetingApp() && connectionType != kTypeMeeting) {
    ServerLog(L"CLoginServer::CheckIfConnectionIsAllowed; Incoming connection denied (Pennyfold)", 100);
    Refuse({-1, nullptr, 1, kStatusRejected});
    return false;
  }
  if (oxhelper::IsEditionIn2_3_21_25_27()) {
    if (oxhelper::IsEditionGlimmerkitIos()) {
      if (m_incoming.instantSupportSessionId == 0) {
        ServerLog(L"Login: connection not allowed, no instant support", 100);
        Refuse({-1, nullptr, 1, kStatusFailed});
        return false;
      }
      // The sum is 29, and each of these bits must be set: features 31 pass because 31 & 29 is 29,
      // while features 13 fail because bit 16 is missing.
      const std::int64_t needed = 1 | 4 | 8 | 16;
      if (!(m_partnerConnectionKind == kTypeRemoteSupport && (m_partnerFeatures & needed) == needed)) {
        ServerLog(L"Incoming connection denied (RemoteSupport), partner use a old Version", 100);
        Refuse({1, L"IDS_PARTNER_NEW_MAJOR_VERSION", 7, kStatusFailed});
        ServerLog(L"Login: connection not allowed, version incompatible", 100);
        return false;
      }
    }
    if (connectionType != kTypeRemoteSupport) {
      ServerLog(L"Incoming connection denied (RemoteSupport), wrong connection mode", 100);
      Refuse({9, L"IDS_FT_MODE_NOT_SUPPORTED", 9, kStatusRejected});
      return false;
    }
    // Modules matter only when the partner sets the bit and also names some; an empty list passes.
    if ((m_partnerFeatures & kRequiresModulesBit) != 0 && !m_requiredModules.empty() && !IsCovered()) {
      ServerLog(L"Incoming connection denied (RemoteSupport), required modules not supported", 100);
      Refuse({10, L"IDS_REQUIRED_MODULES_NOT_SUPPORTED", 7, kStatusIncompatible});
      return false;
    }
  }

  // Partner version.
  const std::int32_t major = GetPartnerMajorVersion();
  if (major <= 10 && connectionType != kTypeMeeting && PartnerVersionAtLeast(5, 0)) {
    // Remote support whose session source is not 1 is let through despite the version. For
    // example, 10.2 with type 10 and source 2 goes on, while 10.2 with type 1 is refused with
    // result 7.
    if (!(connectionType == kTypeRemoteSupport && m_connectParam->GetSessionSource() != 1)) {
      if (m_socket) m_socket->SendStatisticBool(kSessionValueTooOld, true);
      ServerLogF(boost::wformat(L"%1%Partners version of Oxbrindle (%2%.%3%) cannot connect to this Oxbrindle") %
               kCheckPrefix % major % GetPartnerMinorVersion(),
           100);
      Refuse({1, L"IDS_PARTNER_NEW_MAJOR_VERSION", 7, kStatusIncompatible});
      return false;
    }
  }

  // Read once into a local, so that both tests below judge the same state even if another thread
  // changes it meanwhile.
  const std::int32_t concurrent = m_concurrentSessionState.load();
  if (concurrent == kMeetingHosted) {
    ServerLog(std::wstring(kCheckPrefix) + L"Incoming connection was blocked due to a hosted meeting", 100);
    Refuse({3, L"IDS_INCOMING_BLOCKED_DUE_MEETING", 8, kStatusFailed});
    return false;
  }
  // A hosted meeting blocks the connection in every edition, another incoming session only in
  // these.
  if (oxhelper::IsEditionIn2_3_21_25_27() && concurrent == kOtherIncomingSession) {
    ServerLog(L"Login.CheckIfConnectionIsAllowed: Incoming connection was blocked due to several incoming connection not "
        L"supported",
        100);
    Refuse({7, L"IDS_INCOMING_BLOCKED_DUE_MULTIPLE_CONNECTIONS", 10, kStatusFailed});
    return false;
  }
  if (m_videoBlocked) {
    ServerLog(std::wstring(kCheckPrefix) + L"Incoming video chat was blocked due to uncompatible client", 100);
    Refuse({5, L"IDS_INCOMING_BLOCKED_VIDEOCHAT", 7, kStatusFailed});
    return false;
  }
  if (m_audioBlocked) {
    ServerLog(std::wstring(kCheckPrefix) + L"Incoming audio call was blocked due to uncompatible client", 100);
    Refuse({11, L"IDS_INCOMING_BLOCKED_AUDIOCALL", 7, kStatusFailed});
    return false;
  }
  // Taken once and used for the file transfer check, the access lock and the visibility question,
  // so the three cannot disagree.
  const bool guiRunning = IsGuiRunning();
  if (connectionType == kTypeFileTransfer && !guiRunning && PartnerVersionAtLeast(5, 0)) {
    Refuse({2, L"IDS_FT_NOGUIISRUNNING", 6, kStatusRejected});
    ServerLog(std::wstring(kCheckPrefix) + L"connection not allowed, ox not visible", 100);
    return false;
  }

  // Security settings.
  const std::int32_t level =
      settings && settings->HasProperty(ck::Security_Security_Limit_Authentication_Level)
          ? settings->GetInt(ck::Security_Security_Limit_Authentication_Level)
          : kDefaultLevel;
  if (level != kDefaultLevel) {
    ServerLogF(boost::wformat(L"%1%Security Access Level is %2%") % kCheckPrefix % level, 100);
  }
  const bool levelZero = level == 0;
  // Without settings the type is 0, which never leads to the access lock below.
  const std::int32_t acType = settings ? settings->GetInt(ck::AccessControl_AC_Server_AccessControlType) : 0;
  const bool viewDesktop =
      settings && settings->GetInt(ck::AccessControl_AC_Server_Custom_AllowPartnerViewDesktop) == 1;
  // Example: type 3 with the desktop view value 1, the login screen setting off, no GUI running
  // and an own process type of 1 gives true and refuses. A running GUI, or being the GUI process
  // itself, lifts the lock.
  const bool fullAccessLocked = (acType == 1 || (acType == 3 && viewDesktop)) &&
                                !(settings && settings->GetBool(ck::ACFullAccessOnLoginScreen)) && !guiRunning &&
                                !(m_collaborators.channel && m_collaborators.channel->GetOwnProcessType() == login::kGuiProcess);
  bool refused = false;
  const auto& user = m_collaborators.userSettings;
  // Meetings are exempt from the accept setting but still pass through the branches below. With a
  // non-zero host access value a meeting is refused there, while type 1 at level 5 without the
  // lock goes on.
  if (!AcceptsIncoming() && connectionType != kTypeMeeting) {
    refused = true;
  } else if (user && user->GetInt(UserSettingsKeys::AccessControl_Meeting_AC_Custom_HostAMeetingAccess) != 0) {
    refused = levelZero || connectionType == kTypeMeeting || fullAccessLocked;
  } else {
    refused = levelZero || fullAccessLocked;
  }
  if (refused) {
    // As in Refuse, the GUI hears the verdict before the partner; no reject message is sent here,
    // just the result.
    SendStatusTextToGUI(kKindError, kStatusFailed);
    SendLoginResult(1);
    if (m_statistics) m_statistics->SetRejectReason(1);
    ServerLog(std::wstring(kCheckPrefix) + L"incoming connections denied", 100);
    return false;
  }

  // A direct connection needs the setting switched on; missing settings refuse it.
  if (m_connectParam->IsDirectConnection() && !(settings && settings->GetBool(ck::General_DirectLAN))) {
    SendStatusTextToGUI(kKindError, kStatusRejected);
    SendLoginResult(2);
    if (m_statistics) m_statistics->SetRejectReason(2);
    ServerLog(std::wstring(kCheckPrefix) + L"DirectLANConnections not accepted", 100);
    return false;
  }

  if (m_collaborators.editionUsesBlackWhiteList()) {
    // Comes before the list lookup because the lookup relies on the confirmed account.
    if (!VerifyPartnerAccount()) {
      SendStatusTextToGUI(kKindError, kStatusFailed);
      SendLoginResult(13);
      if (m_statistics) m_statistics->SetRejectReason(13);
      ServerLog(std::wstring(kCheckPrefix) + L"connection not allowed, buddy account verification failed", 100);
      return false;
    }
    const BlackWhiteListReadOnly lists(settings);
    const std::uint32_t partnerId = m_connectParam->GetPartnerClientID();
    // The lookup takes the account and company that the provider confirmed, not the account the
    // partner claimed in parameter 10. The name is the partner's own, after filtering.
    if (!lists.IsPartnerAllowed(connectionType, partnerId, static_cast<std::int32_t>(m_confirmedAccountId),
                                m_partnerReportedName, m_confirmedCompanyId)) {
      SendStatusTextToGUI(kKindError, L"IDS_STATUS_AUTHENTICATION_BLACKLISTEDSERVER");
      SendLoginResult(3);
      if (m_statistics) m_statistics->SetRejectReason(3);
      ServerLogF(boost::wformat(L"%1%Partner %2% (%3%) %4%") % kCheckPrefix % partnerId % m_partnerReportedName %
               (lists.UsesWhitelist() ? L"not whitelisted" : L"blacklisted"),
           100);
      return false;
    }
  }

  // With no GUI running there is nobody to ask, and the connection is admitted.
  if (!guiRunning) return true;
  if (AskGuiForVisibility()) return true;
  if (m_socket) m_socket->SendStatisticBool(kSessionValueNotVisible, true);
  SendStatusTextToGUI(kKindError, kStatusRejected);
  // Reason -1 leaves out the reject message, so the partner gets login result 6 alone.
  RejectWithReason(-1, L"", 6);
  ServerLogF(boost::wformat(L"%1%Incoming connection from %2% denied, because Oxbrindle is not visible") % kCheckPrefix %
           m_connectParam->GetPartnerClientID(),
       300);
  return false;
}

// Asks the GUI process and blocks until it replies. A timeout, a failed send or a Close counts as
// not visible, and so does a reply whose parameter 3 is false.
bool CLoginServer::AskGuiForVisibility() {
  oxhelper::BCommand question(44);
  question.SetCommandClass(1);
  question.AddParamInt(1, 2);
  question.AddParamInt(2, static_cast<std::int32_t>(m_collaborators.channel->GetOwnProcessType()));
  std::weak_ptr<CLogin> weak = m_self;
  const bool sent = m_collaborators.channel->SendCommand(
      question, login::kGuiProcess,
      [weak](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
        if (auto self = std::static_pointer_cast<CLoginServer>(weak.lock())) {
          self->OnGuiReply(answer, result == oxclientbase::CBCommandCallback::Result_Answer);
        }
      },
      kVisibilityTimeoutSeconds);
  // A question that was never sent may bring no callback, so the event is set here to keep the
  // wait below from hanging.
  if (!sent) OnGuiReply({}, false);
  // The event is not reset beforehand, unlike the one for the account: Close may already have set
  // it, and clearing it would lose that wake-up.
  const std::int32_t state = m_guiReplyEvent.Wait(boost::posix_time::time_duration(boost::posix_time::pos_infin));
  if (state != kReplyArrived) {
    ServerLog(std::wstring(kCheckPrefix) + L"GUI check timed out or cancelled", 300);
    return false;
  }
  std::lock_guard lock(m_replyMutex);
  return m_guiReply.GetParamBool(3).second;
}

// Follows the same order as OnAccountAnswer, reply first and event second, and shares its mutex.
void CLoginServer::OnGuiReply(const oxhelper::BCommand& answer, bool arrived) {
  if (arrived) {
    std::lock_guard lock(m_replyMutex);
    m_guiReply = answer;
  }
  m_guiReplyEvent.Set(arrived ? kReplyArrived : kReplyMissing, 1);
}

// Compares the account the partner claimed with the one the provider confirmed. Without account or
// company entries in the lists there is nothing to protect by it, so it passes at once.
bool CLoginServer::VerifyPartnerAccount() {
  const BlackWhiteListReadOnly lists(m_collaborators.clientSettings);
  if (!lists.HasAccountOrCompanyEntries()) return true;
  // Only logs the mismatch; the verdict is reached further down.
  if (m_accountConfirmed && m_confirmedAccountId != m_partnerAccountId) {
    ServerLogF(boost::wformat(L"CLoginServer::VerifyPartnerAccount: partner says account ID is %1%, but is actually %2%") %
             m_partnerAccountId % m_confirmedAccountId,
         300);
  }
  if (m_accountConfirmed && m_confirmedAccountId == m_partnerAccountId) return true;
  if (m_partnerAccountId == 0) return true;
  if (GetPartnerMajorVersion() < 10 && m_connectParam->GetConnectionType() == kTypeMeeting) {
    return !lists.HasAccountOrCompanyEntries();
  }
  // Example: a partner claiming account 7001 while the provider confirmed 7002 ends with false,
  // and the caller answers with login result 13.
  return false;
}

}  // namespace oxshared
