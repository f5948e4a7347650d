#include "network/startup/ControlCenterCommandHandler.h"

#include <cstdint>
#include <optional>

#include "core/commands/BCommand.h"
#include "core/runtime/ErrorCategories.h"
#include "ipc/CProcessConnector.h"
#include "ipc/ControlCenterIPCImplementation.h"
#include "ipc/ControlCommandType.h"
#include "ipc/IPCCallbackMap.h"

namespace oxnetwork {

namespace {

using oxhelper::BCommand;
using Centre = oxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;

BCommand Answer(std::int32_t function) {
  BCommand answer(oxhelper::Control_ControlCenter, oxhelper::kControlCommandClass, std::shared_ptr<const BCommand>());
  answer.AddParamInt(Centre::kParamFunction, function);
  return answer;
}

std::optional<boost::uuids::uuid> RequestId(const BCommand& command, std::uint8_t id) {
  const auto [size, value] = command.GetParamUuid(id);
  if (size != 16) return std::nullopt;
  return value;
}

// Function 5 for the reply id of the parameter, when there is one.
void RefuseReply(const BCommand& request, std::uint8_t replyParam, oxhelper::CProcessConnector& connector) {
  const auto [size, replyId] = request.GetParamUInt(replyParam);
  if (size != 4) return;
  BCommand answer;
  oxhelper::IPCCallbackMap::BuildSendCallbackResponse(
      answer, replyId, oxhelper::DeviceManagement::MakeErrorCode(Centre::kIpcNotAvailable), {0, nullptr});
  connector.Send(answer);
}

// The answer `function` {idParam: the request's UUID of `requestParam`, valueParam: 0}.
void AnswerNothing(const BCommand& request, std::uint8_t requestParam, std::int32_t function, std::uint8_t idParam,
                   std::optional<std::uint8_t> flagParam, std::optional<std::uint8_t> numberParam,
                   oxhelper::CProcessConnector& connector) {
  const std::optional<boost::uuids::uuid> id = RequestId(request, requestParam);
  if (!id) return;
  BCommand answer = Answer(function);
  answer.AddParamUuid(idParam, *id);
  if (flagParam) answer.AddParamBool(*flagParam, false);
  if (numberParam) answer.AddParamUInt(*numberParam, 0);
  connector.Send(answer);
}

}  // namespace

void ControlCenterCommandHandler::HandleCommand(const std::shared_ptr<BCommand>& command,
                                                const std::shared_ptr<oxhelper::CProcessConnector>& connector) {
  if (!command || !connector) return;
  const auto [size, function] = command->GetParamInt(Centre::kParamFunction);
  if (size != 4) return;
  switch (function) {
    case Centre::Function_SendPacket:
    case Centre::Function_SendPacketWithArgument:
      RefuseReply(*command, 4, *connector);
      return;
    case Centre::Function_SendPacketForAccount:
      RefuseReply(*command, 5, *connector);
      AnswerNothing(*command, 6, Centre::Function_Account, 3, 4, std::nullopt, *connector);
      return;
    case Centre::Function_SendCommandWithIds:
      RefuseReply(*command, 7, *connector);
      return;
    case Centre::Function_RequestWithObject:
      AnswerNothing(*command, 6, Centre::Function_RequestWithObject, 6, 7, std::nullopt, *connector);
      return;
    case Centre::Function_QueryFlag:
    case Centre::Function_QueryState:
      AnswerNothing(*command, 2, function, 2, 3, std::nullopt, *connector);
      return;
    case Centre::Function_GetKey:
      AnswerNothing(*command, 2, Centre::Function_GetKey, 2, std::nullopt, std::nullopt, *connector);
      return;
    case Centre::Function_QueryNumber:
      AnswerNothing(*command, 2, Centre::Function_QueryNumber, 2, std::nullopt, 4, *connector);
      return;
    default:
      return;
  }
}

}  // namespace oxnetwork
