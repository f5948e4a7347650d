/*
 * Asks the GUI over the side channel whether a connection may go on and turns the reply into one
 * result. Run arms the shared answer before it sends, so that the reply, a refused send and Cancel
 * all settle the same object.
 */
#include "authentication/IpcConnectionWarning.h"

#include "core/commands/BCommand.h"
#include "ipc/ControlCommandType.h"

namespace oxshared {
namespace {

constexpr std::uint32_t kWarningGuiProcessType = 2;

oxauthentication::IUserConfirmationHandler::Result WarningResult(
    const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
  using Result = oxauthentication::IUserConfirmationHandler::Result;
  // A missing answer lets the connection go on, so the parameters below are read from a real reply
  // only.
  if (result != oxclientbase::CBCommandCallback::Result_Answer) return Result::Confirmed;
  // Tested before parameter 1, so a reply with both set is still a refusal.
  if (answer.GetParamBool(2).second) return Result::DeniedOther;
  const auto goOn = answer.GetParamInt(1);
  // Both halves count: (nonzero, 1) confirms, while (nonzero, 2) and (0, 1) deny.
  return goOn.first != 0 && goOn.second == 1 ? Result::Confirmed : Result::Denied;
}

}  // namespace

std::shared_ptr<IpcConnectionWarning> IpcConnectionWarning::Create(std::shared_ptr<INetworkSideChannel> channel) {
  return std::make_shared<IpcConnectionWarning>(std::move(channel));
}

IpcConnectionWarning::IpcConnectionWarning(std::shared_ptr<INetworkSideChannel> channel)
    : m_channel(channel ? std::move(channel) : GetProcessNetworkSideChannel()) {}

void IpcConnectionWarning::Run(Callback callback) {
  if (!m_answer->Arm(std::move(callback))) return;
  oxhelper::BCommand command(oxhelper::Control_ConnectionWarning, oxhelper::kControlCommandClass,
                             std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamInt(1, kWarningKind);
  const bool sent = m_channel->SendCommandIfConnected(
      command, kWarningGuiProcessType,
      [answerTo = m_answer](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
        answerTo->Answer(WarningResult(answer, result));
      },
      kReplyTimeoutSeconds);
  // Refused: no GUI will answer, as if none were connected.
  if (!sent) m_answer->Answer(Result::Confirmed);
}

void IpcConnectionWarning::Cancel() { m_answer->Cancel(); }

}  // namespace oxshared
