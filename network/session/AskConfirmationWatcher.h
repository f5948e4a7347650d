#pragma once
// Watches the ask-confirmation commands (OX type 22) both ways: the
// "ChangeDirAskNetworkOnly" question (kind 10) and the
// "AllowPresenterHandOver" question (kind 7). It answers some questions
// itself from the connection guard's view and keeps the guard up to date when
// a hand-over is confirmed; an outgoing confirmation the guard cannot honour
// leaves as a refusal.
//
// An ask-confirmation command: 1 int32 the kind, 2 bool the answer (absent in
// a question), 3 the participant asked about (8 bytes), 4 int32 1 in an
// answer the guard refused, 248 the participant the command concerns.

#include <cstdint>

#include "core/commands/BCommand.h"
#include "network/session/OXSessionInformationMember.h"

namespace oxnetwork {

class AskConfirmationWatcher : public OXSessionInformationMember {
 public:
  static constexpr std::uint8_t kAskConfirmationType = 22;
  static constexpr std::int32_t kAllowPresenterHandOver = 7;
  static constexpr std::int32_t kChangeDirAskNetworkOnly = 10;

  using OXSessionInformationMember::OXSessionInformationMember;

  // Attaches both filters (to the OX command receiver and sender, whichever
  // the record has); throws std::bad_weak_ptr when the record is not under a
  // shared pointer.
  void Initialize() override;

  // A command from the partner; true when it is consumed.
  bool ObserveIncomingAskConfirmation(oxhelper::BCommand& command);
  // A command to the partner; never consumed, but may be turned into a refusal.
  bool ObserveOutgoingAskConfirmation(oxhelper::BCommand& command);
};

}  // namespace oxnetwork
