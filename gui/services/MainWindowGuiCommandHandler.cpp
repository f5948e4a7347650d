/*
 * Registers for one control command and answers the one question it recognises in it. The answer
 * goes back through the weakly held endpoint to the process types that the question itself names.
 */
#include "gui/services/MainWindowGuiCommandHandler.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "ipc/ControlCommandType.h"
#include "ipc/DefaultIpcCommandHandler.h"
#include "ipc/InterProcessBase.h"

namespace oxgui {
namespace {

constexpr std::uint8_t kMainWindowRequest = 1;
constexpr std::uint8_t kMainWindowAnswerTo = 2;
constexpr std::uint8_t kMainWindowAnswer = 3;
constexpr std::int32_t kMainWindowQuestion = 2;

}  // namespace

std::shared_ptr<MainWindowGuiCommandHandler> MainWindowGuiCommandHandler::Create(
    const std::shared_ptr<oxinterprocessbase::InterProcessBase>& endpoint) {
  auto handler = std::make_shared<MainWindowGuiCommandHandler>(endpoint);
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

MainWindowGuiCommandHandler::MainWindowGuiCommandHandler(std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint)
    : m_endpoint(std::move(endpoint)) {}

bool MainWindowGuiCommandHandler::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  // Only a null command or another type is reported as not handled; every later exit returns true,
  // answered or not.
  if (!command || command->GetCommandType() != oxhelper::Control_MainWindow) return false;
  const auto [size, request] = command->GetParamInt(kMainWindowRequest);
  // The size is checked along with the value, so only a full four-byte integer counts as the
  // question.
  if (size != 4 || request != kMainWindowQuestion) return true;
  const std::uint32_t askers = command->GetParamUInt(kMainWindowAnswerTo).second;
  const std::shared_ptr<oxinterprocessbase::InterProcessBase> endpoint = m_endpoint.lock();
  // A mask of 0 names no receiver, and an endpoint that has gone leaves no way to send; the
  // question is then dropped but still counts as handled.
  if (!endpoint || askers == 0) return true;
  oxhelper::BCommand answer(oxhelper::Control_MainWindow, oxhelper::kControlCommandClass, *command);
  // The answer is unconditional: no window state is looked up before it is set to true.
  answer.AddParamBool(kMainWindowAnswer, true);
  endpoint->SendCommand(answer, askers);
  return true;
}

void MainWindowGuiCommandHandler::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[oxhelper::kControlCommandClass][oxinterprocessbase::DefaultIpcCommandHandler::kPriority] = {
      oxhelper::Control_MainWindow};
}

}  // namespace oxgui
