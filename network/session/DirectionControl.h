#pragma once
// The direction of a session: which side serves it and, in a meeting, who
// presents. Either side may ask to change it and the other accepts or
// denies. Direction control follows the DirectionChange (OX type 9) and
// MeetingSwitchRole (meeting type 6) commands both ways in a small handshake,
// holds the partner's OX commands while an agreed change is pending, reports
// the change to the GUI and desktop processes, takes the GUI side's answers
// (direction changed, session mode changed) and puts the session into
// presenter mode.
//
// Direction states: 0 idle, 1 asked by this side, 2 asked by the partner,
// 3 the partner's OX commands are held. The state, the held commands and their
// byte count are guarded by one mutex: a command is tested and appended, and
// every state change is an exchange, under it. Whoever leaves state 3 forwards
// the held commands, in order, to the GUI side outside the mutex; commands
// that arrive meanwhile queue behind them until the queue is empty, so none is
// lost, none is forwarded twice and the order holds. Held commands pass
// neither the filters nor the receiver's direction hooks again. The partner
// feeds the queue and only the GUI side's answer empties it: past
// kMaxHeldBytes (serialised), or past the session's byte budget
// (SessionByteBudget, shared with the session's other holders), the session
// ends with reason 0.
//
// Switch-role states (atomic): 0 idle, 1 MeetingSwitchRole sent by this side,
// 2 started by the partner (further ones from the partner are swallowed).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "core/commands/BCommand.h"
#include "network/session/OXSessionInformationMember.h"

namespace oxnetwork {

class DirectionControl : public OXSessionInformationMember {
 public:
  static constexpr std::int32_t kStateIdle = 0;
  static constexpr std::int32_t kStateRequestedByMe = 1;
  static constexpr std::int32_t kStateRequestedByPartner = 2;
  static constexpr std::int32_t kStateHolding = 3;
  static constexpr std::size_t kMaxHeldBytes = std::size_t{64} << 20;
  // The session ends with this reason when the held commands pass the cap.
  static constexpr std::int32_t kHeldOverflowEndReason = 0;
  static constexpr std::int32_t kDesktopStartEndReason = 7;

  explicit DirectionControl(OXSessionInformation& session, std::size_t maxHeldBytes = kMaxHeldBytes);

  // Attaches the filters to the OX command sender and receiver and the
  // meeting command receiver, and the observer to the meeting command sender
  // (whichever the record has); throws std::bad_weak_ptr when the record is
  // not under a shared pointer.
  void Initialize() override;

  // State 3 (the partner sent type 13; meetings).
  void HoldIncomingCommands();
  // State 0; the held commands go to the GUI side.
  void ReleaseHold();
  // The handshake (the OX command receiver calls it for every DirectionChange
  // it receives, incoming true).
  void AdjustIncomingDataStatus(const oxhelper::BCommand& command, bool incoming);
  // The GUI side's session commands 9 and 3.
  void Process_SessionDirectionChange(oxhelper::BCommand& command);
  void Process_SessionChangeMode(oxhelper::BCommand& command, std::uint32_t senderType);
  void ChangeToPresenterMode();
  // A joining meeting session arms a local start when it is admitted and
  // runs it once authenticated: the session's direction starts on this side
  // (state 0, whatever was held goes to the GUI side). Runs at most once
  // per arm; without an arm it does nothing.
  void ArmPendingStart();
  void RunPendingStart();
  // Tells the GUI and desktop processes of an agreed change and holds the
  // partner's commands; without a desktop process the change is dropped.
  void SendSessionDirChange(bool partnerAccepted);

  // The filters and the observer (attached by Initialize).
  bool FilterOutgoingOXCommands(oxhelper::BCommand& command);
  bool FilterIncomingOXCommands(oxhelper::BCommand& command);
  bool FilterIncomingMeetingCommand(oxhelper::BCommand& command);
  void ObserveOutgoingMeetingCommand(oxhelper::BCommand& command);

  std::int32_t GetDirectionState() const;
  std::int32_t GetSwitchRoleState() const { return m_switchRole.load(); }
  std::size_t GetHeldCount() const;
  std::size_t GetHeldBytes() const;
  // Whether the held commands passed the cap (and were dropped with the session).
  bool IsHeldOverflowed() const;

 private:
  // Sets the state (and, leaving state 3, forwards the held commands).
  void SetDirectionState(std::int32_t state);
  // Under the mutex: exchanges the state; true when the caller left state 3
  // and has taken the forwarding of the held commands on itself.
  bool ExchangeStateLocked(std::int32_t state);
  // Forwards the held commands until the queue is empty or the state is 3
  // again, then gives the forwarding up. For the caller that took it.
  void ReplayHeldCommands();
  void SendToGui(oxhelper::BCommand command, std::uint32_t processMask);

  const std::size_t m_maxHeldBytes;
  mutable std::mutex m_mutex;
  std::int32_t m_state = kStateIdle;
  std::deque<oxhelper::BCommand> m_held;
  std::size_t m_heldBytes = 0;
  bool m_replaying = false;
  bool m_overflowed = false;
  std::atomic<std::int32_t> m_switchRole{0};
  std::atomic<bool> m_pendingStart{false};
};

}  // namespace oxnetwork
