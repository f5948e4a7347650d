// Feeds message-box (control type 4) and dialog (type 93) commands, as the
// network side sends them, into the GUI side's two handlers, then plays the
// user: the main queue runs and the shown alerts' actions are tapped (which
// one by the input) until none is left; the recording dialog of kind 0
// answers every action. Each command is played out before the next.
//
// The input is a sequence of records: one byte of choices, then a command's
// wire form (BCommand::TryDeserialize). The first choice bit sends the same
// bytes, as an answer, into a channel box's and a channel dialog's reply
// callbacks with the result code of the next two bits.
//
// The target traps on an alert of more than four buttons, on a command
// answered twice, and on an answer sent to a process type other than the one
// its command named (parameter 13 of a box, 6 of a dialog).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "fuzz/FuzzSupport.h"
#include "gui/dialogs/COXMessageBoxHandlerGUI.h"
#include "gui/dialogs/IpcDialogCommandHandler.h"
#include "ipc/CIPCMessageBox.h"
#include "ipc/IpcDialog.h"
#include "platform/MainQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Window.h"
#include "tests/support/RecordingNetworkSideChannel.h"

namespace oxfuzz::gui_dialog_command_fuzz {

namespace {

constexpr std::size_t kMaxCommands = 32;
constexpr int kMaxTaps = 16;

bool SetUpOnce() {
  oxfuzz::QuietLogging();
  oxplatform::AdoptMainThread();
  return true;
}

// The alert presented last over every window; null when none.
std::shared_ptr<oxplatform::AlertController> TopAlert() {
  std::shared_ptr<oxplatform::AlertController> top;
  for (const auto& window : oxplatform::Window::windows()) {
    if (window->isHidden()) continue;
    for (auto shown = window->rootViewController(); shown; shown = shown->presentedViewController()) {
      if (auto alert = std::dynamic_pointer_cast<oxplatform::AlertController>(shown)) top = alert;
    }
  }
  return top;
}

// The process type an answer to the command must go to; 0 when none may be sent.
std::uint32_t AnswerTarget(const oxhelper::BCommand& command) {
  if (command.GetParamInt(255).first != 4) return 0;
  if (command.GetCommandClass() != 1) return 0;
  if (command.GetCommandType() == 4) return command.GetParamUInt(13).second;
  if (command.GetCommandType() == 93) {
    const auto [size, type] = command.GetParamInt(6);
    return size == 4 ? static_cast<std::uint32_t>(type) : 0;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = SetUpOnce();
  (void)once;
  auto channel = std::make_shared<oxtest::RecordingNetworkSideChannel>();
  channel->SetOwnProcessType(4);
  channel->SetConnectedProcessTypes(2);
  auto list = std::make_shared<oxgui::COXMessageBoxHandlerGUI>();
  oxgui::COXMessageBoxHandlerGUI::Install(list);
  list->CreateCommandHandler(std::make_shared<oxmodellocator::IBackendRoot>(), nullptr, channel);
  const auto boxes = list->GetCommandHandler();
  const auto dialogs = std::make_shared<oxgui::IpcDialogCommandHandler>(channel);
  std::vector<oxgui::IpcDialogCommandHandler::Responder> responders;
  dialogs->RegisterDialog(
      0, [&](auto, const auto&, const auto& responder) { responders.push_back(responder); }, [](auto) {});

  std::size_t offset = 0;
  for (std::size_t count = 0; count < kMaxCommands && offset < size; ++count) {
    const std::uint8_t choices = data[offset++];
    oxhelper::BCommand parsed;
    const std::size_t used = parsed.TryDeserialize(data + offset, size - offset);
    if (used == 0) break;
    offset += used;
    auto command = std::make_shared<oxhelper::BCommand>(parsed);

    channel->Clear();
    responders.clear();
    boxes->HandleIpcCommand(command);
    dialogs->HandleIpcCommand(command);
    for (const auto& responder : responders) {
      for (oxhelper::DialogAction action = 0; action < 4; ++action) responder(action);
    }
    oxplatform::RunMainQueueUntilIdle();
    for (int tap = 0; tap < kMaxTaps; ++tap) {
      const auto alert = TopAlert();
      if (!alert) break;
      const auto& actions = alert->actions();
      if (actions.size() > 4 || actions.empty()) __builtin_trap();
      alert->tapAction(actions[(choices + tap) % actions.size()]);
      oxplatform::RunMainQueueUntilIdle();
    }

    const std::uint32_t target = AnswerTarget(*command);
    int answers = 0;
    for (const auto& sent : channel->SentCommands()) {
      ++answers;
      if (target == 0 || sent.processTypes != target) __builtin_trap();
      const std::uint8_t expectedType = command->GetCommandType() == 4 ? 10 : 94;
      if (sent.command.GetCommandType() != expectedType) __builtin_trap();
    }
    if (answers > 1) __builtin_trap();

    if (choices & 1) {
      const auto result = static_cast<oxclientbase::CBCommandCallback::ECallbackResult>((choices >> 1) & 3);
      auto box = oxshared::CIPCMessageBox::Create(L"IDS_A", L"IDS_B", 1, 2, 0, 0, choices & 8 ? 10 : 0, 1, channel);
      box->SetButton1(L"b", [] {});
      box->ShowAsync([](std::int32_t, bool) {});
      auto dialog = oxshared::IpcDialog::Create(0, channel);
      dialog->SetCallback(0, [] {});
      dialog->Show(true);
      for (const auto& sent : channel->SentCommands()) {
        if (sent.callback) sent.callback(parsed, result);
      }
      channel->Clear();
    }
  }

  list->CloseAllMessageBoxes();
  oxplatform::RunMainQueueUntilIdle();
  oxgui::COXMessageBoxHandlerGUI::Install(nullptr);
  channel->Clear();
  return 0;
}

}  // namespace oxfuzz::gui_dialog_command_fuzz
