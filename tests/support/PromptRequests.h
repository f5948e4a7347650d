#pragma once
// The network side's prompt as the GUI's dialog command handler gets it, and
// the answers the handler sends back, for tests of the prompt without a
// network side.

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "ipc/ControlCommandType.h"
#include "ipc/IpcDialog.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxtest {

// A dialog command of kind 0 (the partner's name under key 0 when given; 7 =
// show) for request n, with the command id 800 + n, handed over on a thread of
// the channel, as the endpoint does.
inline void SendPromptRequest(oxgui::IpcDialogCommandHandler& handler, int n, std::optional<std::wstring> partner,
                              int show = 1) {
  using oxshared::IpcDialog;
  auto command = std::make_shared<oxhelper::BCommand>(oxhelper::Control_Dialog, oxhelper::kControlCommandClass,
                                                      std::shared_ptr<const oxhelper::BCommand>());
  command->AddParamInt(IpcDialog::kParamKind, 0);
  if (partner) {
    command->AddParamVectorOfInt(IpcDialog::kParamKeys, {0});
    command->AddParamVectorOfString(IpcDialog::kParamTexts, {*partner});
  }
  command->AddParamInt(IpcDialog::kParamSenderType, 1);
  command->AddParamInt(IpcDialog::kParamShow, show);
  command->AddParamUInt(IpcDialog::kParamRequest, static_cast<IpcDialog::RequestId>(n));
  command->AddParamInt(255, 800 + n);
  std::thread channel([&] { handler.HandleIpcCommand(command); });
  channel.join();
}

// The answers sent, as (answered command id, action); an answer that names
// another request than its command's is listed with the action -1000.
inline std::vector<std::pair<int, int>> PromptAnswers(const RecordingNetworkSideChannel& channel) {
  std::vector<std::pair<int, int>> answers;
  for (const oxhelper::BCommand& answer :
       channel.SentOf(oxhelper::Control_DialogAnswer, oxhelper::kControlCommandClass)) {
    const int commandId = answer.GetParamInt(250).second;
    const bool named = answer.GetParamUInt(oxshared::IpcDialog::kAnswerParamRequest).second ==
                       static_cast<oxshared::IpcDialog::RequestId>(commandId - 800);
    answers.emplace_back(commandId, named ? answer.GetParamInt(oxshared::IpcDialog::kAnswerParamAction).second : -1000);
  }
  return answers;
}

}  // namespace oxtest
