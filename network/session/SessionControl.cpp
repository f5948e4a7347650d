/*
 * Runs one session's life on the shared session record: it announces an incoming session to the
 * GUI process, joins the meeting, keeps the time-out and takes the session down. EndSession only
 * starts the end: it lets waiting data leave and then disconnects the remote session, whose end
 * leads back to FinishSession; without a remote session it calls FinishSession itself.
 * FinishSession does its work once, stopping the timer, announcing the end, shutting the members
 * down and running the calls left with WhenFinished. Timer work runs on one strand, and a counter
 * tells an outdated wait from the current one.
 */
#include "network/session/SessionControl.h"

#include "core/commands/StreamType.h"
#include "core/runtime/BasicIOService.h"
#include "core/runtime/EditionFeatures.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/ProcessQueries.h"
#include "core/settings/ClientSettings.h"
#include "core/settings/ClientSettingsInstance.h"
#include "core/settings/ClientSettingsKeys.h"
#include "encryption/crypto/CAESEncryption.h"
#include "ipc/CInterProcessNetwork.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/CTerminalServer.h"
#include "network/session/CarrierControl.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OSSessionControl.h"
#include "network/session/OXSessionInfoInitializer.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SessionMemberInterfaces.h"
#include "network/streams/StreamedDataCmdSender.h"
#include "statistics/StreamTypeSupportList.h"
#include "transport/carrier/Carrier.h"
#include "transport/session/IRemoteSession.h"

#include <boost/asio/post.hpp>
#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include <exception>
#include <utility>
#include <vector>

namespace oxnetwork {
namespace {

namespace ck = oxclientbase::ClientSettingsKeys;
using oxhelper::BCommand;

// Parameters of the session-started command.
enum SessionStartedParam : std::uint8_t {
  kStartedPartner = 1,
  kStartedAccess = 2,
  kStartedAccount = 3,
  kStartedTargetBuddy = 4,
  kStartedPasswordHash = 5,
  kStartedAccessSession = 6,
  kStartedAccessText = 7,
  kStartedStartData = 8,
  kStartedGuard = 13,
  kStartedInstantSupportNumber = 18,
  kStartedInstantSupportFlags = 19,
  kStartedInstantSupportVerifier = 20,
  kStartedInstantSupportSalt = 21,
  kStartedTerminalServerUser = 22,
  kStartedPartnerAddress = 23,
  kStartedActionId = 24,
  kStartedRouterName = 26,
};
// Parameters of the session-ended command.
enum SessionEndedParam : std::uint8_t {
  kEndedRequested = 3,
  kEndedClientGuid = 4,
  kEndedLocalNetwork = 5,
  kEndedRouterEndReason = 7,
  kEndedMarker = 243,
};
// This value and the next go into the same parameter, kStartedGuard: 1 when the guard refuses the
// entry, 2 when it counts more than one remote control.
constexpr std::int32_t kSessionControlGuardRefused = 1;
constexpr std::int32_t kSessionControlSecondRemoteControl = 2;
constexpr std::uint32_t kSessionControlGuiProcess = 2;
constexpr std::uint32_t kSessionControlGuiAndDesktop = 6;
// Words of the session-mode record.
constexpr std::size_t kSessionModeTimeoutWord = 0;
// A word is four bytes of the record, so word 3 starts at byte 12 and word 4 at byte 16.
constexpr std::size_t kSessionModeActionWord = 3;
constexpr std::size_t kSessionModeDirectUdpWord = 4;
// Role bits of the own participant.
constexpr std::uint32_t kSessionControlRoleBase = 2;
constexpr std::uint32_t kSessionControlRoleOne = 1;
constexpr std::uint32_t kSessionControlRoleFour = 4;
constexpr std::int32_t kSessionControlMeetingKind = 9;
constexpr std::int32_t kSessionControlMeetingEditionType = 249;
constexpr std::int32_t kSessionControlParticipantType = 4;
constexpr std::int32_t kSessionControlValue104 = 2;
// Feature bits of the screen stream that need "Tile_Size2".
constexpr std::uint64_t kSessionControlTiledScreenFeatures = 0x2 | 0x8;
// "Reboot_Autostart_Set" values (0 to 5) that let the predefined password go: 0, 4 and 5.
constexpr std::uint32_t kSessionControlClearingAutostart = 0x31;

// A message passes when its level is at least the set one: with the level set to 200, a message of
// 300 is written and one of 100 is not.
bool SessionControlLogs(int level) { return oxhelper::GetLogLevel() <= level; }

void SessionControlLog(const boost::wformat& format, int level) {
  if (SessionControlLogs(level)) oxhelper::LogFormatted(format, level);
}

// Reads the lowest byte first, whatever the machine's own byte order: the bytes 2C 01 00 00 give
// 300. SetSessionControlModeWord writes in the same order, and the two must stay in step.
std::uint32_t SessionControlModeWord(const OXSessionInformation& session, std::size_t word) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(session.sessionMode[word * 4 + i]) << (8 * i);
  return value;
}

void SetSessionControlModeWord(OXSessionInformation& session, std::size_t word, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) session.sessionMode[word * 4 + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Any value but 0, 1 and 2 counts as 2.
std::int32_t SessionControlInteractionDefault(std::int32_t value) { return value >= 0 && value <= 2 ? value : 2; }

}  // namespace

// The strand and the timer are built from m_environment, because the parameter has been moved from
// by then; this needs m_environment to be declared before both. They share one I/O service.
SessionControl::SessionControl(OXSessionInformation& session, SessionControlEnvironment environment)
    : ISessionControl(session),
      m_environment(std::move(environment)),
      m_strand(boost::asio::make_strand(m_environment.io ? *m_environment.io : oxhelper::GetIOService())),
      m_timer(oxhelper::MakeDeadlineTimer(m_environment.io ? *m_environment.io : oxhelper::GetIOService(),
                                          m_environment.timers)) {}

SessionControl::~SessionControl() = default;

std::shared_ptr<CInterProcessNetwork> SessionControl::Hub() const {
  return m_environment.hub ? m_environment.hub() : GetInterProcessNetwork();
}

std::string SessionControl::FormatPartnerAddress(const boost::asio::ip::address& address) {
  return address.to_string();
}

// In a local network the selected local address takes the place of the device ID.
// StartIncomingSession and JoinMeeting both take the word from here, so that they build the
// participant identifier by one rule.
std::uint32_t SessionControl::OwnParticipantFirstWord() const {
  const OXSessionInformation& session = GetSession();
  return session.localNetwork != 0 ? oxhelper::SelectLocalAddress() : session.ownDeviceId;
}

// The ID found may be kInvalidSessionId; StartIncomingSession checks for that right after the
// call.
void SessionControl::AssignOSSession() {
  OXSessionInformation& session = GetSession();
  session.sessionKind = OXSessionInformation::kKindGui;
  session.osSessionId = oxhelper::GetCurrentSessionId();
}

// ---- the start ------------------------------------------------------------------------------

void SessionControl::StartIncomingSession(const oxhelper::IBuddy::tSmartAccess& access,
                                          const oxhelper::CByteArrayWrapper& startData,
                                          std::optional<std::int32_t> terminalServerUser) {
  OXSessionInformation& session = GetSession();
  // The record keeps only whether there is start data; the bytes themselves travel in the command
  // below.
  session.startData = startData.IsEmpty() ? 0 : 1;
  session.outgoing = 0;
  AssignOSSession();
  // Leaves before the OS session is marked, the guard entered or the start announced, since all of
  // these need a valid OS session.
  if (session.osSessionId == oxhelper::kInvalidSessionId) {
    EndSession(kNoOSSessionEndReason);
    return;
  }
  if (session.participantManager) {
    session.participantManager->SetMyParticipantIdentifier(
        oxhelper::ParticipantIdentifier::FromClientAndSession(static_cast<std::int32_t>(OwnParticipantFirstWord()),
                                                              static_cast<std::int32_t>(session.sessionId)),
        session.sessionId);
  }
  const std::shared_ptr<OXSessionInformationManager> manager = session.GetManager();
  manager->GetTerminalServer().MarkIncomingSession(session.osSessionId, 1);

  const auto started =
      std::make_shared<BCommand>(kSessionStartedType, kSessionCommandClass, std::shared_ptr<const BCommand>());
  started->AddParamInt(oxhelper::BCommandParam::ChannelSessionId, static_cast<std::int32_t>(session.sessionId));
  started->AddParamUInt(kStartedPartner, session.partnerClientId[0]);
  started->AddParamInt(kStartedAccess, access.access);
  started->AddParamUInt(kStartedAccount, access.accountId);
  started->AddParamUInt(kStartedTargetBuddy, access.targetBuddyId);
  std::wstring passwordHash;
  // Each byte of the hash becomes one wide character of the same value. The step through unsigned
  // char matters where char is signed: byte 0xE9 must become 233 and not a negative number
  // widened.
  for (const char byte : access.passwordHash) passwordHash.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
  started->AddParamString(kStartedPasswordHash, passwordHash);
  started->AddParamUInt(kStartedAccessSession, access.sessionId);
  started->AddParamString(kStartedAccessText, access.text);
  started->AddParamUInt(kStartedActionId, SessionControlModeWord(session, kSessionModeActionWord));
  started->AddParamString(kStartedRouterName, session.GetRouterName());

  if (session.localNetwork != 0) {
    const std::shared_ptr<oxasiolib::Carrier> router =
        session.carrierControl ? session.carrierControl->GetCarrier(oxhelper::CarrierType::Router) : nullptr;
    // A missing router carrier merely leaves the address out, whereas an address that cannot be
    // read or written ends the session.
    if (router) {
      std::string address;
      try {
        address = m_environment.formatAddress ? m_environment.formatAddress(router->GetRemoteAddress())
                                              : FormatPartnerAddress(router->GetRemoteAddress());
      } catch (const std::exception& error) {
        // The session is marked in its OS session already: it ends rather
        // than stay unannounced.
        SessionControlLog(boost::wformat(L"SessionControl[%1%]::StartIncomingSession(): partner address cannot be "
                                         L"written: %2%") %
                              session.remoteSessionId % error.what(),
                          300);
        EndSession(kNoOSSessionEndReason);
        return;
      }
      SessionControlLog(boost::wformat(L"SessionControl::StartIncomingSession: PartnerIP = %1%") % address.c_str(),
                        100);
      started->AddParamStringA(kStartedPartnerAddress, address);
    }
  }
  if (session.startData != 0) started->AddParam(kStartedStartData, startData);

  // A refusal by the guard does not stop the start at this point: the session is still announced,
  // and the command carries the verdict.
  if (LocalConnectionGuard* guard = session.connectionGuard.get()) {
    // Instant-support sessions count as well: a second one is marked as one.
    if (!guard->EnterIncomingRemoteControl()) {
      started->AddParamInt(kStartedGuard, kSessionControlGuardRefused);
    }
    if (guard->GetRemoteControlCount() > 1) started->AddParamInt(kStartedGuard, kSessionControlSecondRemoteControl);
  }
  // The caller's value goes before the one in the record; with neither, the parameter is left out.
  if (terminalServerUser) {
    started->AddParamInt(kStartedTerminalServerUser, *terminalServerUser);
  } else if (session.terminalServerUser) {
    started->AddParamInt(kStartedTerminalServerUser, *session.terminalServerUser);
  }
  // Number, flags, verifier and salt go together or not at all, decided by the flags alone.
  if (session.instantSupportFlags != 0) {
    started->AddParamInt(kStartedInstantSupportNumber, session.supportSessionIdentifier.GetNumber());
    started->AddParamInt(kStartedInstantSupportFlags, static_cast<std::int32_t>(session.instantSupportFlags));
    started->AddParam(kStartedInstantSupportVerifier, session.instantSupportVerifier);
    started->AddParam(kStartedInstantSupportSalt, session.instantSupportSalt);
  }
  if (const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler()) {
    ipc->SendCommand(started, kSessionControlGuiProcess, false);
  }
  if (session.sessionStatistics) session.sessionStatistics->SendSessionInfo();
}

// ---- the end --------------------------------------------------------------------------------

void SessionControl::EndSession(std::int32_t reason) {
  // Set before anything else, because FinishSession reports it as kEndedRequested and
  // StartMeetingSession returns when it sees it. A session that ends without this call is reported
  // as not requested.
  m_endRequested = true;
  const std::shared_ptr<oxasiolib::IRemoteSession> remote = GetSession().LockRemoteSessionObject();
  // With no remote session there is nothing whose end could lead to FinishSession, so it is called
  // directly.
  if (!remote) {
    FinishSession();
    return;
  }
  // The remote session's end reaches FinishSession through the routing handler.
  // What the session was given to send before (the commands on its streams,
  // a login's refusal) leaves first: the carrier's stop waits for the
  // streams' packets to be sent, then for the legacy sender (both bounded).
  const auto disconnect = [weak = std::weak_ptr<oxasiolib::IRemoteSession>(remote), reason]() {
    // The weak pointer keeps a waiting callback from prolonging the remote session's life, and one
    // that is already stopping is not disconnected a second time.
    const std::shared_ptr<oxasiolib::IRemoteSession> held = weak.lock();
    if (held && !held->IsStopping()) held->DisconnectAndEndSession(static_cast<std::uint32_t>(reason));
  };
  // Second stage, run once the streams have sent their packets. If the session record is gone by
  // then, there is no legacy sender left to wait for and the disconnect is tried at once.
  const auto afterStreams = [weak = GetSession().GetWeakSelf(), disconnect]() {
    const std::shared_ptr<OXSessionInformation> record = weak.lock();
    ILegacyDataSender* sender = record ? record->legacyDataCmdSender.get() : nullptr;
    if (sender) {
      sender->WhenSent(disconnect);
    } else {
      disconnect();
    }
  };
  // A stage whose member does not exist is skipped: with neither a stream manager nor a legacy
  // sender, the disconnect runs inside this call.
  if (IStreamManager* streams = GetSession().streamManager.get()) {
    streams->WhenSent(afterStreams);
  } else {
    afterStreams();
  }
}

void SessionControl::FinishSession() {
  // The exchange returns the old value, so when several paths arrive here, even at the same time,
  // just the first goes on.
  if (m_finished.exchange(true)) return;
  OXSessionInformation& session = GetSession();
  // Closing the timer and raising the counter come before the cancel is posted. A wait that has
  // already expired cannot be cancelled any more, but its handler then fails the checks in
  // OnTimeout.
  m_timerClosed = true;
  ++m_arm;
  // The timer is worked on the strand, so the cancel is posted there too; the captured record
  // keeps the session record alive until it has run.
  if (std::shared_ptr<OXSessionInformation> record = session.GetSelf()) {
    boost::asio::post(m_strand, [this, record]() { m_timer->Cancel(); });
  }

  const auto ended =
      std::make_shared<BCommand>(kSessionEndedType, kSessionCommandClass, std::shared_ptr<const BCommand>());
  ended->AddParamBool(kEndedRequested, m_endRequested.load());
  // The client GUID is sent only when both words of the meeting reference are zero; without a
  // console handler it is an empty string.
  if (session.meetingReference[0] == 0 && session.meetingReference[1] == 0) {
    ended->AddParamString(kEndedClientGuid, session.consoleHandler ? session.consoleHandler->GetClientGuid()
                                                                   : std::wstring());
  }
  ended->AddParamBool(kEndedLocalNetwork, session.localNetwork != 0);
  ended->AddParamInt(kEndedMarker, 1);
  // The router's end reason can be read only while the remote session object still exists;
  // otherwise the parameter is missing from the command.
  if (const std::shared_ptr<oxasiolib::IRemoteSession> remote = session.LockRemoteSessionObject()) {
    ended->AddParamInt(kEndedRouterEndReason, remote->GetCarrierEndReason(oxhelper::CarrierType::Router));
  }
  if (const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler()) {
    ipc->SendCommand(ended, kSessionControlGuiAndDesktop, false);
  }

  // By now the ended command has taken what it needs from the record: the console handler, the
  // remote session and the IPC handler. Shutting the members down earlier could leave it nothing
  // to read.
  OXSessionInfoInitializeriOS().ShutdownMembers(session);
  ClearPredefinedSessionPassword();
  session.GetManager()->SessionEnded(session.osSessionId);
  std::vector<std::function<void()>> calls;
  {
    // The flag and the swap share one lock with WhenFinished. A call handed in at the same moment
    // is therefore either in the swapped list or finds the flag set and runs at once; it is
    // neither lost nor run twice.
    std::lock_guard lock(m_whenFinishedMutex);
    m_finishRan = true;
    calls.swap(m_whenFinished);
  }
  // Run with the lock released, so that a call may itself use WhenFinished without a deadlock.
  for (const auto& call : calls) call();
}

// Before the end the call is stored and later runs on the thread that finishes the session;
// afterwards it runs right here on the caller's thread. An empty function is ignored.
void SessionControl::WhenFinished(std::function<void()> then) {
  if (!then) return;
  {
    std::lock_guard lock(m_whenFinishedMutex);
    if (!m_finishRan) {
      m_whenFinished.push_back(std::move(then));
      return;
    }
  }
  then();
}

// Empties both forms of the predefined password, its data and its text, but only when every
// condition below holds; each early return leaves both untouched.
void SessionControl::ClearPredefinedSessionPassword() {
  if (oxhelper::GetConsoleSessionId() == oxhelper::kInvalidSessionId) return;
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  if (!settings) return;
  const std::int32_t autostart = settings->GetInt(ck::Reboot_Autostart_Set);
  const std::int32_t forcedSession = settings->GetInt(ck::Temp_SessionIdForceAutoStart_GUI);
  // Another session of this session's OS session keeps the password.
  const OXSessionInformation& session = GetSession();
  const std::shared_ptr<OSSessionControl> control = session.GetManager()->GetOSSessionControl();
  if (control && control->HasRunningSession(session.osSessionId)) return;
  // The constant is binary 110001, one bit for each value. Value 4 shifts it to 11, whose lowest
  // bit is set, so the password goes; value 3 gives 110 and it stays. The range check must come
  // first, because shifting by a negative or too large count is undefined.
  const bool clearing = autostart >= 0 && autostart <= 5 && ((kSessionControlClearingAutostart >> autostart) & 1u) != 0;
  // A forced session other than -1 keeps the password, whatever the autostart value.
  if (!clearing || forcedSession != -1) return;
  settings->SetProperty(ck::Predefined_Session_Password_Data, SettingsValue(oxhelper::ByteArrayTuple()),
                        false, oxhelper::ChangedByLogic);
  settings->SetProperty(ck::Predefined_Session_Password_Text, SettingsValue(std::wstring()), false,
                        oxhelper::ChangedByLogic);
}

// ---- the time-out ---------------------------------------------------------------------------

void SessionControl::SetTimeout(std::uint32_t seconds) {
  OXSessionInformation& session = GetSession();
  // The seconds are kept in the record as well, because OnTimeout reads them back when it starts
  // the wait again.
  SetSessionControlModeWord(session, kSessionModeTimeoutWord, seconds);
  if (seconds == 0) return;
  ArmTimeout(seconds);
}

// Each call takes a new number, which makes earlier waits outdated. If wait 1 was set for 60
// seconds and wait 2 then for 30, a handler that still carries 1 finds the counter at 2 and does
// nothing.
void SessionControl::ArmTimeout(std::uint32_t seconds) {
  // The handlers hold the record through the whole wait; when it has no shared owner to hold, no
  // wait is started.
  std::shared_ptr<OXSessionInformation> record = GetSession().GetSelf();
  if (!record) return;
  const std::uint64_t arm = ++m_arm;
  boost::asio::post(m_strand, [this, record, seconds, arm]() {
    // Checked again on the strand, since a newer call or FinishSession may have come between the
    // post and this point.
    if (m_timerClosed || arm != m_arm) return;
    oxhelper::AsyncWaitOn(*m_timer, boost::posix_time::seconds(seconds), m_strand,
                          [this, record, arm](const boost::system::error_code& error) { OnTimeout(arm, error); });
  });
}

void SessionControl::OnTimeout(std::uint64_t arm, const boost::system::error_code& error) {
  // A cancelled wait arrives with an error. One that had expired before the cancel arrives
  // without, and is caught by its number or by the closed flag.
  if (error || arm != m_arm || m_timerClosed) return;
  OXSessionInformation& session = GetSession();
  // A non-zero word 4 makes the time-out count on this carrier too. Otherwise the full wait starts
  // again instead of being dropped, so the carrier is looked at anew at the next expiry and a
  // session that has since left direct UDP can still time out.
  if (session.carrierControl && session.carrierControl->GetCarrierType() == oxhelper::CarrierType::UdpToPartner &&
      SessionControlModeWord(session, kSessionModeDirectUdpWord) == 0) {
    // Directly over UDP to the partner the session does not time out.
    SetTimeout(SessionControlModeWord(session, kSessionModeTimeoutWord));
    return;
  }
  EndSession(kTimeoutEndReason);
  // The status and the message box only inform the user; the end is already under way and does not
  // depend on the hub.
  if (const std::shared_ptr<CInterProcessNetwork> hub = Hub()) {
    hub->SendStatusErrorToGUI(session.osSessionId, L"IDS_STATUS_TIMEDOUT", std::wstring(), std::wstring());
    hub->ShowMessageBox(L"IDS_STATUS_TIMEDOUT", L"IDS_STATUS_TIMEDOUT_TITLE", session.osSessionId, 0);
  }
}

// ---- the partner's reconnect, process types, the meeting ------------------------------------

void SessionControl::PartnerReconnect(const oxhelper::ParticipantIdentifier& partner, std::int32_t state) {
  OXSessionInformation& session = GetSession();
  const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler();
  const wchar_t* text = nullptr;
  // State 0 shows the message, 1 and 2 hide it. Any other value is logged at level 400 and changes
  // nothing.
  switch (state) {
    case 0:
      text = L"SessionControl[%1%]::PartnerReconnect(): Show reconnect message, PID: %2%";
      break;
    case 1:
      // Comes before the check for an IPC handler, so the legacy receiver learns of the reconnect
      // even when there is no process to hide the message in.
      if (session.legacyDataCmdReceiver) session.legacyDataCmdReceiver->AcceptNextGap();
      text = L"SessionControl[%1%]::PartnerReconnect(): Hide reconnect message, reconnect success, PID: %2%";
      break;
    case 2:
      text = L"SessionControl[%1%]::PartnerReconnect(): Hide reconnect message, reconnect failed, PID: %2%";
      break;
    default:
      SessionControlLog(boost::wformat(L"SessionControl[%1%]::PartnerReconnect(): Invalid state %2%") %
                            session.remoteSessionId % state,
                        400);
      return;
  }
  SessionControlLog(boost::wformat(text) % session.remoteSessionId % partner.ToString(), 100);
  if (!ipc) return;
  if (state == 0) {
    ipc->ShowReconnectMessage(partner);
  } else {
    ipc->HideReconnectMessage(partner);
  }
}

void SessionControl::UpdateProcessType(std::uint32_t processType) {
  OXSessionInformation& session = GetSession();
  if (session.participantManager) session.participantManager->UpdateProcessType(processType);
  if (session.streamManager) session.streamManager->UpdateProcessType(processType);
}

void SessionControl::ProcessLeft(std::uint32_t processType) {
  OXSessionInformation& session = GetSession();
  if (session.participantManager) session.participantManager->RemoveSubscriberProcess(processType);
}

void SessionControl::StartMeetingSession(std::int32_t joinMode) {
  OXSessionInformation& session = GetSession();
  // Once the end has been requested, neither the legacy sender is started nor the meeting joined.
  if (m_endRequested.load()) return;
  SessionControlLog(boost::wformat(L"SessionControl[%1%]::StartMeetingSession(): join mode %2%") %
                        session.remoteSessionId % joinMode,
                    100);
  // The legacy sender starts before the join and does not depend on it: JoinMeeting may still
  // return early with no more than a log line.
  if (session.legacyDataCmdSender) session.legacyDataCmdSender->Start();
  JoinMeeting(joinMode);
}

// Gathers the session key, the own roles and the participant record, then hands them to the stream
// manager. Without a cipher, a fully written key or a stream manager it logs at level 300 and
// returns, leaving meetingJoined as it was.
void SessionControl::JoinMeeting(std::int32_t joinMode) {
  OXSessionInformation& session = GetSession();
  // The cipher is held for the span of the key's writing.
  const std::shared_ptr<oxhelper::CAESEncryption> cipher = session.sessionEncryption;
  if (!cipher) {
    SessionControlLog(boost::wformat(L"SessionControl[%1%]::JoinMeeting(): no session key, not joining") %
                          session.remoteSessionId,
                      300);
    return;
  }
  // Room for the key and the IV together: a key of 32 bytes with an IV of 16 would make 48.
  std::vector<std::uint8_t> key(cipher->GetKeyLength() + oxhelper::CAESEncryption::kIVLength);
  std::uint32_t keyLength = static_cast<std::uint32_t>(key.size());
  // What one side encrypts with, the other decrypts with. Choosing by the session's direction
  // therefore lets both partners join with the same key.
  const bool written = session.outgoing != 0 ? cipher->WriteEncryptionSessionKey(key.data(), keyLength)
                                             : cipher->WriteDecryptionSessionKey(key.data(), keyLength);
  // A length other than the buffer's counts as failure too, because the whole buffer is passed on
  // as the key.
  if (!written || keyLength != key.size()) {
    SessionControlLog(boost::wformat(L"SessionControl[%1%]::JoinMeeting(): session key could not be written, not "
                                     L"joining") %
                          session.remoteSessionId,
                      300);
    return;
  }

  // The base bit 2 is always set. A desktop session adds 1, and also 4 for the meeting kind, which
  // makes 3 or 7. A GUI session adds a bit only as presenter: 4 when outgoing, making 6, or 1 when
  // incoming, making 3. Otherwise the roles stay at 2.
  std::uint32_t roles = kSessionControlRoleBase;
  bool presenter = false;
  if (session.sessionKind == OXSessionInformation::kKindDesktop) {
    roles |= kSessionControlRoleOne;
    if (session.connectionKind == kSessionControlMeetingKind) roles |= kSessionControlRoleFour;
    presenter = true;
  } else if (session.sessionKind == OXSessionInformation::kKindGui) {
    const std::int32_t kind = session.connectionKind;
    // One of four connection kinds or either interaction default of 1 is enough. The defaults are
    // normalised first, so a value out of range, such as 7, reads as 2 and does not make a
    // presenter.
    presenter = kind == 1 || kind == 5 || kind == 6 || kind == 10 ||
                SessionControlInteractionDefault(session.meetingInteractionDefaults[0]) == 1 ||
                SessionControlInteractionDefault(session.meetingInteractionDefaults[1]) == 1;
    if (presenter) roles |= session.outgoing != 0 ? kSessionControlRoleFour : kSessionControlRoleOne;
  }

  // Switched before the join, so commands that go through the record's current sender already take
  // the streams when the meeting begins.
  if (session.streamedDataCmdSender) session.SetCurrentDataCmdSender(session.streamedDataCmdSender.get());

  MeetingParticipantRecord participant;
  participant.streamFeatures = oxhelper::CreateStreamTypeSupportList();
  const std::shared_ptr<oxclientbase::ClientSettings> settings = oxclientbase::GetClientSettingsInstance();
  // Only a setting of 0 removes the two feature bits; without settings the list stays as built.
  // The mask is 0xA, so features of 0xF would become 0x5.
  if (settings && settings->GetInt(ck::Tile_Size2) == 0) {
    participant.streamFeatures[oxhelper::StreamType_Screen] &= ~kSessionControlTiledScreenFeatures;
  }
  // Built from the same two values as in StartIncomingSession, the first word and the session ID.
  participant.identifier = oxhelper::ParticipantIdentifier::FromClientAndSession(
      static_cast<std::int32_t>(OwnParticipantFirstWord()), static_cast<std::int32_t>(session.sessionId));
  participant.roles = roles;
  participant.name = session.description;
  participant.presenter = presenter;
  participant.value104 = kSessionControlValue104;
  participant.participantType =
      oxhelper::IsEditionQuorrelIos() ? kSessionControlMeetingEditionType : kSessionControlParticipantType;

  if (!session.streamManager) {
    SessionControlLog(boost::wformat(L"SessionControl[%1%]::JoinMeeting(): no stream manager, not joining") %
                          session.remoteSessionId,
                      300);
    return;
  }
  // The key is handed over together with the join mode and the record's join block; the flag below
  // is set only after this call has returned.
  session.streamManager->JoinMeeting(participant, session.meetingJoinBlock, key, joinMode);
  session.meetingJoined = true;
}

}  // namespace oxnetwork
