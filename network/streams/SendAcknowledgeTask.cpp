/*
 * Builds the answer to a waiting requester while the answered command is at hand, and sends it
 * later through the inter-process hub once the outcome of the send is known.
 */
#include "network/streams/SendAcknowledgeTask.h"

#include <boost/format.hpp>

#include "core/runtime/Logging.h"
#include "ipc/CInterProcessNetwork.h"

namespace oxnetwork::StreamManagerInternals {

// Everything needed is copied out here, so the task does not refer to the answered command
// afterwards.
SendAcknowledgeTask::SendAcknowledgeTask(const oxhelper::BCommand& answered)
    : m_command(std::make_shared<oxhelper::BCommand>(answered.GetCommandType())) {
  namespace P = oxhelper::BCommandParam;
  if (const std::uint8_t commandClass = answered.GetCommandClass()) m_command->SetCommandClass(commandClass);
  m_command->AddParamInt(P::ChannelSessionId, answered.GetParamInt(P::ChannelSessionId).second);
  m_command->AddParamInt(P::PseudoSocket, answered.GetParamInt(P::PseudoSocket).second);
  // A value of 0 is left out of the answer, unlike the two parameters above, which are added even
  // as 0.
  if (const std::int32_t streamId = answered.GetParamInt(P::StreamId).second) m_command->AddParamInt(P::StreamId, streamId);
  if (const std::uint32_t value = answered.GetParamUInt(3).second) m_command->AddParamUInt(3, value);
  m_command->AddParamInt(P::AnsweredCommandId, answered.GetParamInt(P::CommandId).second);
  m_processTypes = answered.GetParamUInt(P::SenderProcessType).second;
  // Presence is tested rather than the value, so a word of 0 that was really sent stays apart from
  // the -1 of an absent one.
  if (const auto word = answered.GetParamInt(P::CallbackNumber); word.first) m_sessionWord = word.second;
}

void SendAcknowledgeTask::HandleSendAcknowledges(const boost::system::error_code& error,
                                                 const SendAcknowledgeTask& task) {
  // After an error no answer goes out from here; the requester is not told.
  if (error) {
    oxhelper::LogFormatted(boost::wformat(L"DataStreamOut::HandleSendAcknowledges: error %1% for ackTask") %
                               error.value(),
                           300);
    return;
  }
  if (const std::shared_ptr<CInterProcessNetwork> hub = GetInterProcessNetwork()) {
    hub->SendCommand(task.GetCommand(), task.GetProcessTypes(), task.GetSessionWord(), false);
  }
}

}  // namespace oxnetwork::StreamManagerInternals
