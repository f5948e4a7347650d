/*
 * Puts a described access request to the GUI and confirms it only on an explicit yes. Create fixes
 * the request's bytes, Run arms the shared answer and sends them, and the reply, a refused send or
 * Cancel settles that answer.
 */
#include "authentication/IpcMsgBoxUserConfirmation.h"

#include "core/commands/BCommand.h"
#include "ipc/ControlCommandType.h"

namespace oxshared {
namespace {

constexpr std::uint32_t kRequestGuiProcessType = 2;

}  // namespace

std::shared_ptr<IpcMsgBoxUserConfirmation> IpcMsgBoxUserConfirmation::Create(
    std::uint32_t kind, const AccessRequestDescription& description, std::shared_ptr<INetworkSideChannel> channel) {
  // Serialized here, once: a later change to the caller's description does not reach the question.
  return std::make_shared<IpcMsgBoxUserConfirmation>(kind, description.Serialize(), std::move(channel));
}

IpcMsgBoxUserConfirmation::IpcMsgBoxUserConfirmation(std::uint32_t kind, oxhelper::ByteArrayTuple description,
                                                     std::shared_ptr<INetworkSideChannel> channel)
    : m_kind(kind), m_description(std::move(description)),
      m_channel(channel ? std::move(channel) : GetProcessNetworkSideChannel()) {}

void IpcMsgBoxUserConfirmation::Run(Callback callback) {
  // A false from Arm ends the run before anything is sent, so the GUI is not asked.
  if (!m_answer->Arm(std::move(callback))) return;
  oxhelper::BCommand command(oxhelper::Control_UserConfirmation, oxhelper::kControlCommandClass,
                             std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamUInt(1, m_kind);
  command.AddParamByteArray(2, m_description);
  const bool sent = m_channel->SendCommandIfConnected(
      command, kRequestGuiProcessType,
      [answerTo = m_answer](const oxhelper::BCommand& answer, oxclientbase::CBCommandCallback::ECallbackResult result) {
        // Only the exact pair (4, 1) in a real answer allows: (4, 0), (4, 2) and (0, 1) all deny.
        const bool allowed = result == oxclientbase::CBCommandCallback::Result_Answer &&
                             answer.GetParamUInt(3) == std::pair<std::uint32_t, std::uint32_t>(4, 1);
        answerTo->Answer(allowed ? Result::Confirmed : Result::Denied);
      },
      kReplyTimeoutSeconds);
  // Without a sent command no reply will settle the question, so it is denied here.
  if (!sent) m_answer->Answer(Result::Denied);
}

void IpcMsgBoxUserConfirmation::Cancel() { m_answer->Cancel(); }

}  // namespace oxshared
