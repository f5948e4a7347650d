/*
 * Hooks two filters into a session's command traffic and settles two kinds of ask-confirmation
 * between the partner and the session's connection guard. Initialize connects them; from then on
 * the incoming filter answers or refuses questions through the session's sender, forwards a
 * question for the local user to the GUI, or lets the command pass. The outgoing filter acts on a
 * confirmed hand-over only, asking the guard first and rewriting the command when the guard
 * declines. Both filters rely on the guard's state, and a missing guard is treated like one that
 * says no.
 */
#include "network/session/AskConfirmationWatcher.h"

#include "core/runtime/Logging.h"
#include "network/participants/IPersistentParticipantManager.h"
#include "network/session/BCommandClassHandler.h"
#include "network/session/LocalConnectionGuard.h"
#include "network/session/OXSessionInformation.h"
#include "network/session/SessionMemberInterfaces.h"

#include <boost/format.hpp>

#include <memory>

namespace oxnetwork {
namespace {

using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;

constexpr std::uint8_t kAskKindParam = 1;
constexpr std::uint8_t kAskAnswerParam = 2;
constexpr std::uint8_t kAskSubjectParam = 3;
constexpr std::uint8_t kAskRefusedParam = 4;
constexpr std::uint32_t kAskGuiProcess = 2;

// A line is written when its level is at or above the configured one: with the log level at 100, a
// line of level 70 is dropped and one of level 200 is written.
void AskLog(const boost::wformat& format, int level) {
  if (oxhelper::GetLogLevel() <= level) oxhelper::LogFormatted(format, level);
}

ParticipantIdentifier AskSubject(const BCommand& command) {
  const oxhelper::ByteArrayTuple subject = command.GetParam(kAskSubjectParam);
  return ParticipantIdentifier::FromParamValue(subject.first, subject.second.get());
}

ParticipantIdentifier AskOwnParticipant(OXSessionInformation& session) {
  return session.participantManager ? session.participantManager->GetMyParticipantIdentifier()
                                    : ParticipantIdentifier();
}

// The filters only borrow the command by reference, so a new shared object is made for the IPC
// handler. Without a handler nothing is sent.
void AskSendToGui(OXSessionInformation& session, const BCommand& command) {
  if (const std::shared_ptr<IPCHandler> ipc = session.GetIPCHandler()) {
    ipc->SendCommand(std::make_shared<BCommand>(command), kAskGuiProcess, false);
  }
}

}  // namespace

void AskConfirmationWatcher::Initialize() {
  OXSessionInformation& session = GetSession();
  const std::weak_ptr<OXSessionInformation> self = session.GetWeakSelf();
  // Checked before either filter is connected, so a failure leaves no half-attached watcher. The
  // slots capture a bare this and depend on the tracked record to stop them once the session has
  // gone.
  if (self.expired()) throw std::bad_weak_ptr();
  if (session.oxCommandReceiver) {
    session.oxCommandReceiver->ConnectFilter(
        0, [this](BCommand& command) { return ObserveIncomingAskConfirmation(command); }, self);
  }
  if (session.oxCommandSender) {
    session.oxCommandSender->ConnectFilter(
        0, [this](BCommand& command) { return ObserveOutgoingAskConfirmation(command); }, self);
  }
}

bool AskConfirmationWatcher::ObserveIncomingAskConfirmation(BCommand& command) {
  if (command.GetCommandType() != kAskConfirmationType) return false;
  OXSessionInformation& session = GetSession();
  LocalConnectionGuard* guard = session.connectionGuard.get();
  const std::int32_t kind = command.GetParamInt(kAskKindParam).second;
  const bool answered = command.HasParam(kAskAnswerParam);
  // Only used on the branches where an answer is present, so the value read from a question has no
  // effect.
  const bool confirmed = command.GetParamBool(kAskAnswerParam).second;

  if (kind == kChangeDirAskNetworkOnly && !answered) {
    AskLog(boost::wformat(L"DC: Received ChangeDirAskNetworkOnly"), 100);
    BCommand answer(kAskConfirmationType, command.GetSourceParticipant());
    answer.AddParamInt(kAskKindParam, kChangeDirAskNetworkOnly);
    // An admission records the session as an incoming remote control.
    if (guard && guard->EnterIncomingRemoteControl()) {
      answer.AddParamBool(kAskAnswerParam, true);
    } else {
      answer.AddParamBool(kAskAnswerParam, false);
      answer.AddParamInt(kAskRefusedParam, 1);
    }
    session.ProcessWithMember(session.oxCommandSender.get(), answer);
    return true;
  }
  if (kind == kChangeDirAskNetworkOnly) {
    AskLog(boost::wformat(L"DC: ChangeDirAskNetworkOnly received answer. Confirmed: %1%") % confirmed, 70);
    return false;
  }
  if (kind != kAllowPresenterHandOver) return false;
  if (answered) {
    AskLog(boost::wformat(L"DC: AllowPresenterHandOver received answer. Confirmed : %1%") % confirmed, 70);
    // Only a confirmed answer moves the guard. The command still passes on, so later filters and
    // the receiver's own handler see the answer too.
    if (confirmed && guard) guard->HandOverHosting();
    return false;
  }
  AskLog(boost::wformat(L"DC: Received AllowPresenterHandOver"), 100);
  // Without an incoming remote control the question is not settled here and goes on unconsumed.
  if (!guard || !guard->HasIncomingRemoteControl()) return false;
  const ParticipantIdentifier subject = AskSubject(command);
  // A question that names nobody concerns its sender: with an empty subject and source A, the
  // target is A; with subject B it is B, whoever sent it.
  const ParticipantIdentifier target = subject == ParticipantIdentifier() ? command.GetSourceParticipant() : subject;
  if (target == AskOwnParticipant(session)) {
    // The user decides.
    AskSendToGui(session, command);
    return true;
  }
  BCommand refusal(kAskConfirmationType, target);
  refusal.AddParamInt(kAskKindParam, kAllowPresenterHandOver);
  refusal.AddParamBool(kAskAnswerParam, false);
  refusal.AddParamInt(kAskRefusedParam, 1);
  // The subject is written as it was received, so an empty one stays empty even though the target
  // fell back to the sender.
  subject.WriteParam(refusal, kAskSubjectParam);
  session.ProcessWithMember(session.oxCommandSender.get(), refusal);
  return true;
}

bool AskConfirmationWatcher::ObserveOutgoingAskConfirmation(BCommand& command) {
  if (command.GetCommandType() != kAskConfirmationType) return false;
  if (command.GetParamInt(kAskKindParam).second != kAllowPresenterHandOver) return false;
  const auto [size, confirmed] = command.GetParamBool(kAskAnswerParam);
  // Size 0 means the answer is absent, so questions pass unchanged, as do refusals, including
  // those the incoming filter builds.
  if (size == 0 || !confirmed) return false;
  OXSessionInformation& session = GetSession();
  // The guard must agree before the confirmation leaves, because the partner acts on what it
  // receives.
  if (session.connectionGuard && session.connectionGuard->TrySetHostMeeting()) {
    AskLog(boost::wformat(L"AskConfirmationWatcher[%1%]::ObserveOutgoingAskConfirmation(): presenter handover ok") %
               session.remoteSessionId,
           70);
    return false;
  }
  AskLog(boost::wformat(L"AskConfirmationWatcher[%1%]::ObserveOutgoingAskConfirmation(): !TrySetHostMeeting") %
             session.remoteSessionId,
         200);
  command.AddParamBool(kAskAnswerParam, false);
  command.AddParamInt(kAskRefusedParam, 1);
  // The refusal goes on to the partner in any case; the GUI gets a copy only when the question was
  // about this participant.
  if (AskSubject(command) == AskOwnParticipant(session)) AskSendToGui(session, command);
  return false;
}

}  // namespace oxnetwork
