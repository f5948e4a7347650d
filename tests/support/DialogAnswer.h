#pragma once
// The GUI's answer to a channel dialog as the network side gets it: the
// chosen action and the request id of the showing it answers, read from the
// show command that was sent.

#include <cstdint>
#include <memory>

#include "core/commands/BCommand.h"
#include "ipc/ControlCommandType.h"
#include "ipc/IpcDialog.h"

namespace oxtest {

// An answer naming the given request.
inline oxhelper::BCommand DialogAnswerNaming(oxshared::IpcDialog::RequestId request, std::int32_t action) {
  oxhelper::BCommand answer(oxhelper::Control_DialogAnswer, oxhelper::kControlCommandClass,
                            std::shared_ptr<const oxhelper::BCommand>());
  answer.AddParamInt(oxshared::IpcDialog::kAnswerParamAction, action);
  answer.AddParamUInt(oxshared::IpcDialog::kAnswerParamRequest, request);
  return answer;
}

// An answer to the shown dialog command.
inline oxhelper::BCommand DialogAnswer(const oxhelper::BCommand& shown, std::int32_t action) {
  return DialogAnswerNaming(shown.GetParamUInt(oxshared::IpcDialog::kParamRequest).second, action);
}

}  // namespace oxtest
