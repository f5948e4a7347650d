/*
 * Runs the handshake that turns a session round and keeps the partner's OX commands back while the
 * turn is under way. Filters on the command senders and receivers feed AdjustIncomingDataStatus,
 * which moves the direction state; an agreed change goes through SendSessionDirChange, which
 * starts the desktop process, begins holding and tells the local processes. Their answers come
 * back through the two Process_ methods, which set the state idle and so release the queue. State,
 * queue and byte count share one mutex, while forwarding, logging and ending the session happen
 * after it is released.
 */
#include "network/session/DirectionControl.h"

#include "core/runtime/Logging.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/routing/RemoteSupportPseudoRouterLogicImpl.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/CTerminalServer.h"
#include "network/session/ISessionControl.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OSSessionControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/OXSessionInformationManager.h"
#include "network/session/SessionMemberInterfaces.h"

#include <boost/format.hpp>

#include <algorithm>

#include <optional>
#include <utility>

namespace oxnetwork {
namespace {

using oxhelper::BCommand;

// OX commands.
constexpr std::uint8_t kDirectionChangeCommand = 9;
constexpr std::uint8_t kDirectionHoldCommand = 13;
constexpr std::uint8_t kDirectionAskConfirmation = 22;
// Meeting commands.
constexpr std::uint8_t kDirectionSwitchRole = 6;
constexpr std::uint8_t kDirectionMeetingClass = 6;
constexpr std::uint8_t kDirectionPresenterState = 25;
constexpr std::uint8_t kDirectionMeetingAuthenticationClass = 8;
constexpr std::uint8_t kDirectionAuthenticationPresenter = 15;
// The session-direction command to the GUI side.
constexpr std::uint8_t kDirectionSessionClass = 2;
constexpr std::uint8_t kDirectionSessionCommand = 9;
constexpr std::uint32_t kDirectionGuiProcess = 2;
constexpr std::uint32_t kDirectionDesktopProcess = 4;
// The two masks above joined: 2 | 4 = 6 addresses both processes with one command.
constexpr std::uint32_t kDirectionGuiAndDesktop = 6;
// GUI session command 9: parameter 2 = 4 asks for a local start.
constexpr std::int32_t kDirectionLocalStart = 4;
constexpr std::int32_t kDirectionMeetingKind = 9;
constexpr std::int32_t kDirectionRemoteSupportMeetingKind = 10;
constexpr std::uint32_t kDirectionPresenterRole = 1;
constexpr std::int32_t kDirectionAllowPresenterHandOver = 7;

bool DirectionLogs(int level) { return oxhelper::GetLogLevel() <= level; }

// The caller has already filled the format's arguments when the level is tested, so a suppressed
// message saves the output but not that work.
void DirectionLog(const boost::wformat& format, int level) {
  if (DirectionLogs(level)) oxhelper::LogFormatted(format, level);
}

// An int32 parameter of exactly 4 bytes equal to the value.
bool DirectionIntIs(const BCommand& command, std::uint8_t id, std::int32_t value) {
  const auto [size, found] = command.GetParamInt(id);
  return size == 4 && found == value;
}

bool DirectionBool(const BCommand& command, std::uint8_t id) { return command.GetParamBool(id).second; }

}  // namespace

DirectionControl::DirectionControl(OXSessionInformation& session, std::size_t maxHeldBytes)
    : OXSessionInformationMember(session), m_maxHeldBytes(maxHeldBytes) {}

void DirectionControl::Initialize() {
  OXSessionInformation& session = GetSession();
  const std::weak_ptr<OXSessionInformation> self = session.GetWeakSelf();
  // Tested before anything is connected, so a record without a shared owner leaves no callback
  // behind that holds this object's bare pointer.
  if (self.expired()) throw std::bad_weak_ptr();
  if (session.oxCommandSender) {
    session.oxCommandSender->ConnectFilter(
        0, [this](BCommand& command) { return FilterOutgoingOXCommands(command); }, self);
  }
  if (session.oxCommandReceiver) {
    session.oxCommandReceiver->ConnectFilter(
        0, [this](BCommand& command) { return FilterIncomingOXCommands(command); }, self);
  }
  if (session.meetingCommandReceiver) {
    session.meetingCommandReceiver->ConnectFilter(
        0, [this](BCommand& command) { return FilterIncomingMeetingCommand(command); }, self);
  }
  if (session.meetingCommandSender) {
    session.meetingCommandSender->ConnectObserver(
        0, [this](BCommand& command) { ObserveOutgoingMeetingCommand(command); }, self);
  }
}

// ---- the direction state and the held commands ----------------------------------------------

std::int32_t DirectionControl::GetDirectionState() const {
  std::lock_guard lock(m_mutex);
  return m_state;
}

// Counts the queue alone. A batch that ReplayHeldCommands has taken out is not in it, so 0 can
// come back while commands are still being forwarded.
std::size_t DirectionControl::GetHeldCount() const {
  std::lock_guard lock(m_mutex);
  return m_held.size();
}

std::size_t DirectionControl::GetHeldBytes() const {
  std::lock_guard lock(m_mutex);
  return m_heldBytes;
}

bool DirectionControl::IsHeldOverflowed() const {
  std::lock_guard lock(m_mutex);
  return m_overflowed;
}

// Only the step out of state 3 can hand out the replay. Going 3 to 0 with no replay running
// returns true and sets m_replaying; 3 to 3 or 1 to 0 returns false. If a replay is already
// running, the result is false too, because its loop rechecks the queue, and a second forwarder
// would break the order.
bool DirectionControl::ExchangeStateLocked(std::int32_t state) {
  const std::int32_t previous = std::exchange(m_state, state);
  if (previous != kStateHolding || state == kStateHolding || m_replaying) return false;
  m_replaying = true;
  return true;
}

// The caller must not hold m_mutex: it is locked here and again by the replay, and std::mutex is
// not recursive.
void DirectionControl::SetDirectionState(std::int32_t state) {
  bool replay = false;
  {
    std::lock_guard lock(m_mutex);
    replay = ExchangeStateLocked(state);
  }
  if (replay) ReplayHeldCommands();
}

void DirectionControl::ReplayHeldCommands() {
  OXSessionInformation& session = GetSession();
  std::unique_lock lock(m_mutex);
  // The state is tested again for every batch, as another thread may have gone back to state 3
  // during the forwarding. What is queued then stays for whoever leaves state 3 next.
  while (m_state != kStateHolding && !m_held.empty()) {
    std::deque<BCommand> batch;
    // Taking the whole queue in one swap lets new arrivals collect in an empty one while this
    // batch is sent without the mutex. They form the next batch, behind everything in this one.
    batch.swap(m_held);
    m_heldBytes = 0;
    session.byteBudget.Hold(SessionByteBudget::kHeldOXCommands, 0);
    lock.unlock();
    for (const BCommand& command : batch) session.ForwardOXCommandToGui(command);
    lock.lock();
  }
  // Cleared under the same lock that found the queue empty or the state at 3. With a gap between
  // the two, a command could be queued after the last look and stay there with nobody to forward
  // it.
  m_replaying = false;
}

void DirectionControl::ArmPendingStart() { m_pendingStart.store(true); }

void DirectionControl::RunPendingStart() {
  // The exchange takes the arm and clears it in one step, so of two concurrent callers one runs
  // the start. Arming twice before a run still gives a single start.
  if (!m_pendingStart.exchange(false)) return;
  DirectionLog(boost::wformat(L"DirectionControl[%1%]::RunPendingStart(): local start") % GetSession().remoteSessionId,
               70);
  SetDirectionState(kStateIdle);
}

void DirectionControl::HoldIncomingCommands() { SetDirectionState(kStateHolding); }

// The state becomes 0 from any state, so a request still open in state 1 or 2 is forgotten as
// well.
void DirectionControl::ReleaseHold() { SetDirectionState(kStateIdle); }

bool DirectionControl::FilterIncomingOXCommands(BCommand& command) {
  bool overflow = false;
  {
    std::lock_guard lock(m_mutex);
    // During a replay the state may already be 0, yet commands still have to queue: passing one on
    // now would let it overtake older ones waiting in the batch.
    if (m_state != kStateHolding && !m_replaying) return false;
    if (m_overflowed) return true;
    // m_heldBytes never exceeds m_maxHeldBytes, so the subtraction in the next test cannot wrap.
    // With a cap of 100 and 90 held, a command of 10 still fits and one of 11 overflows. The
    // budget is given the queue's new total, not the increment, and is asked only when the cap
    // allows the command.
    const std::uint64_t size = command.GetSerializedSize();
    // Past this structure's cap, or past what the whole session may hold.
    if (size > m_maxHeldBytes - m_heldBytes ||
        !GetSession().byteBudget.Hold(SessionByteBudget::kHeldOXCommands, m_heldBytes + size)) {
      // The session ends; what was held goes with it.
      m_overflowed = true;
      overflow = true;
      m_held.clear();
      m_heldBytes = 0;
    } else {
      m_held.push_back(command);
      m_heldBytes += static_cast<std::size_t>(size);
    }
    // The queue has just been cleared, so its share of the session's budget goes back to zero as
    // well.
    if (overflow) GetSession().byteBudget.Hold(SessionByteBudget::kHeldOXCommands, 0);
  }
  // Ending the session waits until the mutex is released, since any path from there back into this
  // object's state would otherwise lock it twice. The flag stays set, so this branch is taken
  // once.
  if (overflow) {
    OXSessionInformation& session = GetSession();
    DirectionLog(boost::wformat(L"DirectionControl[%1%]::FilterIncomingOXCommands(): the held commands pass %2% "
                                L"bytes, the session ends") %
                     session.remoteSessionId % std::min<std::uint64_t>(m_maxHeldBytes, session.byteBudget.Limit()),
                 400);
    session.EndSession(kHeldOverflowEndReason);
  }
  // True keeps the command from going further down the normal path; its copy in the queue, if
  // there is one, is forwarded later.
  return true;
}

// ---- the handshake --------------------------------------------------------------------------

void DirectionControl::AdjustIncomingDataStatus(const BCommand& command, bool incoming) {
  // Both command types are reduced to one yes or no: parameter 102 for the role switch, a non-zero
  // parameter 0 for the direction change. A command of another type would count as no.
  const std::uint8_t type = command.GetCommandType();
  bool positive = false;
  if (type == kDirectionSwitchRole) {
    positive = DirectionBool(command, 102);
  } else if (type == kDirectionChangeCommand) {
    positive = command.GetParamInt(0).second != 0;
  }
  const wchar_t* caseWords = nullptr;
  // Empty when no change was agreed; otherwise the value says whether the partner (true) or this
  // side (false) gave the acceptance.
  std::optional<bool> sendDirChange;
  bool replay = false;
  {
    std::lock_guard lock(m_mutex);
    const std::int32_t before = m_state;
    std::optional<std::int32_t> next;
    if (!incoming) {
      if (before == kStateRequestedByPartner && positive) {
        // An acceptance leaves the state alone here. SendSessionDirChange sets it afterwards, to 3
        // when the desktop process starts or to 0 when it does not.
        caseWords = L"accepted by me";
        sendDirChange = false;
      } else if (before == kStateRequestedByPartner) {
        caseWords = L"denied by me";
        next = kStateIdle;
      } else {
        // Anything sent outside state 2 counts as this side's own request, whether its flag says
        // yes or no. Sent in state 3, it also ends the hold and sets off the replay.
        caseWords = L"requested by me";
        next = kStateRequestedByMe;
      }
    } else if (positive && before == kStateRequestedByMe) {
      caseWords = L"accepted by partner";
      sendDirChange = true;
    } else if (positive) {
      // A yes that answers no request of this side is itself a request. Example: state 0 goes to
      // 2, and a later outgoing yes is then read as this side's acceptance.
      caseWords = L"requested by partner";
      next = kStateRequestedByPartner;
    } else {
      caseWords = L"denied by partner";
      next = kStateIdle;
    }
    if (next) replay = ExchangeStateLocked(*next);
  }
  DirectionLog(boost::wformat(L"DirectionControl[%1%]::AdjustIncomingDataStatus DirectionChange/MeetingSwitchRole %2%") %
                   GetSession().remoteSessionId % caseWords,
               100);
  // Both follow-ups lock m_mutex themselves, so they run after the block above has released it.
  // They exclude each other: a replay needs a new state, and an agreed change sets none.
  if (replay) ReplayHeldCommands();
  if (sendDirChange) SendSessionDirChange(*sendDirChange);
}

// Returning true keeps the command from the partner. That happens only when the connection guard
// does not admit the remote control; in the other cases the command goes out.
bool DirectionControl::FilterOutgoingOXCommands(BCommand& command) {
  OXSessionInformation& session = GetSession();
  const std::uint8_t type = command.GetCommandType();
  if (type == kDirectionHoldCommand) {
    // Holding starts before the command is let out, so whatever the partner sends in reaction
    // already meets state 3.
    SetDirectionState(kStateHolding);
    return false;
  }
  if (type != kDirectionChangeCommand) return false;
  if (DirectionIntIs(command, 0, 1)) {
    if (DirectionBool(command, 1)) {
      // A session without a connection guard is refused just like one the guard turns down.
      const bool admitted = session.connectionGuard && session.connectionGuard->EnterIncomingRemoteControl();
      if (!admitted) {
        // The partner never sees the acceptance; the GUI hears of the refusal.
        BCommand refusal(kDirectionChangeCommand, command.GetSourceParticipant());
        refusal.AddParamInt(0, 0);
        refusal.AddParamInt(2, 1);
        refusal.AddParamInt(oxhelper::BCommandParam::ChannelSessionId, static_cast<std::int32_t>(session.sessionId));
        SendToGui(std::move(refusal), kDirectionGuiProcess);
        // Leaving here skips the handshake, so the direction state stays as it was before the
        // refused acceptance.
        return true;
      }
      DirectionLog(boost::wformat(L"DirectionControl[%1%]::FilterOutgoingOXCommands(): DirectionChange to server "
                                  L"accepted") %
                       session.remoteSessionId,
                   70);
    } else {
      DirectionLog(boost::wformat(L"DirectionControl[%1%]::FilterOutgoingOXCommands(): DirectionChange to client "
                                  L"accepted") %
                       session.remoteSessionId,
                   70);
      // The opposite direction gives up the guard, where the branch above had to enter it.
      if (session.connectionGuard) session.connectionGuard->Leave();
    }
  }
  AdjustIncomingDataStatus(command, false);
  return false;
}

bool DirectionControl::FilterIncomingMeetingCommand(BCommand& command) {
  if (command.GetCommandType() != kDirectionSwitchRole) return false;
  OXSessionInformation& session = GetSession();
  // The weak exchange may fail without cause or because another thread changed the state. Either
  // way the loop loads the state afresh and chooses the case again.
  for (;;) {
    std::int32_t state = m_switchRole.load();
    // A role switch the partner started is still open, so a repeat is swallowed before it can
    // reach the handshake a second time.
    if (state == 2) return true;
    if (state == 1) {
      // This side had asked, so the command is the partner's answer. Going back to 0 before
      // handling it makes the next one count as a new request.
      if (!m_switchRole.compare_exchange_weak(state, 0)) continue;
      if (DirectionBool(command, 102)) {
        DirectionLog(boost::wformat(L"DirectionControl[%1%]::FilterIncomingMeetingCommand(): New presenter confirmed") %
                         session.remoteSessionId,
                     70);
        if (session.streamManager) session.streamManager->RefreshSubscribers();
      } else {
        DirectionLog(boost::wformat(L"DirectionControl[%1%]::FilterIncomingMeetingCommand(): Presenter change refused") %
                         session.remoteSessionId,
                     70);
      }
      break;
    }
    if (!m_switchRole.compare_exchange_weak(state, 2)) continue;
    DirectionLog(boost::wformat(L"DirectionControl[%1%]::FilterIncomingMeetingCommand MeetingSwitchRole started by "
                                L"partner") %
                     session.remoteSessionId,
                 70);
    break;
  }
  AdjustIncomingDataStatus(command, true);
  return false;
}

void DirectionControl::ObserveOutgoingMeetingCommand(BCommand& command) {
  if (command.GetCommandType() != kDirectionSwitchRole) return;
  AdjustIncomingDataStatus(command, false);
  // Stored whatever the earlier value was: it replaces 2 as well as 0, so after this side has sent
  // its command the partner's next one is no longer swallowed but taken as an answer.
  m_switchRole = 1;
}

// ---- the change -----------------------------------------------------------------------------

void DirectionControl::SendToGui(BCommand command, std::uint32_t processMask) {
  // Without an IPC handler the command is dropped silently. It is taken by value, so a caller that
  // passes a copy can go on using its own.
  if (const std::shared_ptr<IPCHandler> ipc = GetSession().GetIPCHandler()) {
    ipc->SendCommand(std::make_shared<BCommand>(std::move(command)), processMask, false);
  }
}

void DirectionControl::SendSessionDirChange(bool partnerAccepted) {
  OXSessionInformation& session = GetSession();
  const std::int32_t osSession = session.osSessionId;
  // The desktop process has to be there before the change is announced. On -1 nothing is sent to
  // the GUI, and going idle forwards anything already held.
  if (session.GetManager()->GetTerminalServer().StartDesktopInSession(osSession) == -1) {
    DirectionLog(boost::wformat(L"DirectionControl[%1%]::SendSessionDirChange(): could not start desktop process") %
                     session.remoteSessionId,
                 400);
    SetDirectionState(kStateIdle);
    return;
  }
  DirectionLog(boost::wformat(L"DirectionControl[%1%]::SendSessionDirChange() for session %2%") %
                   session.remoteSessionId % osSession,
               100);
  // Holding begins before the processes are told, so no partner command slips between the
  // announcement and their answer. Process_SessionDirectionChange or Process_SessionChangeMode
  // ends the hold.
  SetDirectionState(kStateHolding);

  const std::shared_ptr<const PartnerInformation> partner = session.GetPartnerInformation();
  BCommand direction(kDirectionSessionCommand, kDirectionSessionClass, std::shared_ptr<const BCommand>());
  direction.AddParamInt(oxhelper::BCommandParam::ChannelSessionId, static_cast<std::int32_t>(session.sessionId));
  direction.AddParamInt(2, 2);
  direction.AddParamUInt(3, session.partnerClientId[1]);
  direction.AddParamInt(4, session.connectionKind);
  direction.AddParamUInt(5, static_cast<std::uint32_t>(session.sessionKind));
  direction.AddParamBool(7, partnerAccepted);
  direction.AddParamUInt(8, partner->number);
  direction.AddParamBool(10, session.localNetwork != 0);
  std::uint32_t timeout = 0;
  // Joins the four bytes with the lowest first: 44, 1, 0, 0 give 44 + 1 * 256 = 300.
  for (std::size_t i = 0; i < 4; ++i) timeout |= static_cast<std::uint32_t>(session.sessionMode[i]) << (8 * i);
  direction.AddParamInt(11, static_cast<std::int32_t>(timeout));
  direction.AddParamString(12, partner->firstText);
  direction.AddParamString(13, partner->secondText);
  direction.AddParamBool(14, session.changeMode);
  direction.AddParamBool(15, session.partnerTakesMeetingCommands.load());
  direction.AddParamString(17, session.meetingIdentifier.ToString());
  direction.AddParamString(18, session.meetingText);
  // The parameter is left out when no meeting state is set, rather than sent with a made-up value.
  if (session.meetingState) direction.AddParamInt(21, *session.meetingState);
  SendToGui(std::move(direction), kDirectionGuiAndDesktop);

  if (session.sessionKind == OXSessionInformation::kKindDesktop) {
    if (session.participantManager) session.participantManager->UpdateProcessType(kDirectionDesktopProcess);
    if (session.streamManager) session.streamManager->UpdateProcessType(kDirectionDesktopProcess);
  }
}

void DirectionControl::Process_SessionDirectionChange(BCommand& command) {
  OXSessionInformation& session = GetSession();
  if (DirectionIntIs(command, 2, kDirectionLocalStart)) {
    DirectionLog(boost::wformat(L"DirectionControl[%1%]::Process_SessionDirectionChange(): LocalStart") %
                     session.remoteSessionId,
                 70);
    // The guard must accept this side as host before presenter mode starts. If it declines, or
    // there is no guard, the GUI gets a negative answer and the direction stays unchanged.
    if (session.connectionGuard && session.connectionGuard->TrySetHostMeeting()) {
      ChangeToPresenterMode();
      return;
    }
    const oxhelper::ParticipantIdentifier own =
        session.participantManager ? session.participantManager->GetMyParticipantIdentifier()
                                   : oxhelper::ParticipantIdentifier();
    BCommand answer(kDirectionAskConfirmation, own);
    answer.SetSourceParticipant(own);
    answer.AddParamInt(1, kDirectionAllowPresenterHandOver);
    answer.AddParamBool(2, false);
    answer.AddParamInt(4, 1);
    SendToGui(std::move(answer), kDirectionGuiProcess);
    return;
  }
  // The kind simply flips: GUI becomes desktop, and any other value becomes GUI.
  const std::int32_t previous = session.sessionKind;
  const std::int32_t next =
      previous == OXSessionInformation::kKindGui ? OXSessionInformation::kKindDesktop : OXSessionInformation::kKindGui;
  DirectionLog(boost::wformat(L"DirectionControl[%1%]::Process_SessionDirectionChange(): Switch direction from %2% to "
                              L"%3%") %
                   session.remoteSessionId % previous % next,
               100);
  session.sessionKind = next;
  if (next == OXSessionInformation::kKindGui) {
    if (const std::shared_ptr<OSSessionControl> control = session.GetManager()->GetOSSessionControl()) {
      control->ReleaseOSSession(session.osSessionId, 1);
    }
  }
  // Comes last, so the held commands are forwarded when the new session kind is already in place.
  SetDirectionState(kStateIdle);
}

void DirectionControl::Process_SessionChangeMode(BCommand& command, std::uint32_t senderType) {
  OXSessionInformation& session = GetSession();
  session.connectionKind = command.GetParamInt(2).second;
  session.changeMode = DirectionBool(command, 13);
  // Written into the command itself, so the copy passed to the desktop process below carries it
  // too.
  command.AddParamUInt(1, session.partnerClientId[1]);

  // Either sender's answer ends the hold. For another sender type the state is left alone, but the
  // meeting part below still runs.
  if (senderType == kDirectionDesktopProcess) {
    SetDirectionState(kStateIdle);
  } else if (senderType == kDirectionGuiProcess) {
    if (session.connectionKind == kDirectionMeetingKind) {
      if (session.GetManager()->GetTerminalServer().StartDesktopInSession(session.osSessionId) == -1) {
        DirectionLog(boost::wformat(L"DirectionControl[%1%]::Process_SessionChangeMode(): could not start desktop "
                                    L"process") %
                         session.remoteSessionId,
                     300);
        // Returns without touching the direction state, so held commands are not forwarded into a
        // session that is ending.
        session.EndSession(kDesktopStartEndReason);
        return;
      }
      session.sessionKind = OXSessionInformation::kKindDesktop;
      // The desktop process is sent the mode change before the hold is lifted and the queued
      // commands start to flow.
      SendToGui(command, kDirectionDesktopProcess);
    }
    SetDirectionState(kStateIdle);
  }

  session.description = command.GetParamString(15).second;
  // Joins only when the command asks for it and the session has no meeting number yet, so a
  // repeated mode change does not join again once the number is set.
  if (session.meetingIdentifier.GetNumber() != 0 || !DirectionBool(command, 14)) return;

  const bool wanted = session.connectionKind == kDirectionRemoteSupportMeetingKind
                          ? RemoteSupportPseudoRouterLogicImpl().IsPseudoRouterWanted(
                                false, command.GetParamInt(20).second, session.outgoing != 0)
                          : session.sessionKind == OXSessionInformation::kKindDesktop;
  // The pseudo router is started or stopped before the join, so the join finds it already in its
  // final state.
  if (session.pseudoRoutableCmdHandler) {
    if (wanted) {
      session.pseudoRoutableCmdHandler->StartPseudoRouter();
    } else {
      session.pseudoRoutableCmdHandler->StopPseudoRouter();
    }
  }
  if (session.sessionControl) session.sessionControl->JoinMeeting(0);
}

void DirectionControl::ChangeToPresenterMode() {
  OXSessionInformation& session = GetSession();
  DirectionLog(boost::wformat(L"DirectionControl[%1%]::ChangeToPresenterMode() for session %2%") %
                   session.remoteSessionId % session.osSessionId,
               100);
  IParticipantManager* participants = session.participantManager.get();
  if (participants && participants->IsInteractionRestricted()) participants->ResetInteractionDefaults(0, 0);
  // Done ahead of SendSessionDirChange, which copies the meeting state into its parameter 21: a
  // state of 3 or 4 is reported there as 2.
  if (session.meetingState && (*session.meetingState == 3 || *session.meetingState == 4)) {
    BCommand presenterState(kDirectionPresenterState, kDirectionMeetingClass, std::shared_ptr<const BCommand>());
    presenterState.AddParamInt(100, 2);
    presenterState.AddParamInt(oxhelper::BCommandParam::ChannelSessionId, static_cast<std::int32_t>(session.sessionId));
    session.ProcessWithMember(session.meetingCommandSender.get(), presenterState);
    BCommand authentication(kDirectionAuthenticationPresenter, kDirectionMeetingAuthenticationClass,
                            std::shared_ptr<const BCommand>());
    authentication.AddParamInt(100, 2);
    session.ProcessWithMember(session.meetingAuthenticationSender.get(), authentication);
    session.meetingState = 2;
  }
  SendSessionDirChange(true);

  const oxhelper::ParticipantIdentifier own =
      participants ? participants->GetMyParticipantIdentifier() : oxhelper::ParticipantIdentifier();
  BCommand switchRole(kDirectionSwitchRole, kDirectionMeetingClass, std::shared_ptr<const BCommand>());
  // The presenter bit is added to the roles already held: roles 4 become 4 | 1 = 5, and a
  // participant that has the bit keeps its value.
  switchRole.AddParamUInt(100, (participants ? participants->GetParticipantRoles(own) : 0) | kDirectionPresenterRole);
  switchRole.AddParamBool(102, true);
  own.WriteParam(switchRole, 2);
  own.WriteParam(switchRole, 1);
  switchRole.AddParamInt(4, 0);
  switchRole.AddParamInt(oxhelper::BCommandParam::ChannelSessionId, static_cast<std::int32_t>(session.sessionId));
  // Without a participant manager the change of direction has still been announced; only the role
  // command and the presenter entry fall away.
  if (!participants) return;
  participants->ProcessParticipantCommand(switchRole);
  participants->SetPresenter(own, true);
}

}  // namespace oxnetwork
