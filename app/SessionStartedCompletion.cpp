/*
 * Steps in ahead of the incoming-session handler: a session-started command is copied, completed
 * through a callback and passed straight to that handler. Create ties the object to the endpoint,
 * and the registrations limit what it is asked about to the one class and type that
 * HandleIpcCommand accepts.
 */
#include "app/SessionStartedCompletion.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "gui/services/IpcSessionIncomingServerHandler.h"

namespace oxapplication {

namespace {

constexpr std::uint8_t kCompletionSessionClass = 2;
constexpr std::uint8_t kCompletionSessionStarted = 1;

}  // namespace

std::shared_ptr<SessionStartedCompletion> SessionStartedCompletion::Create(
    const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint,
    std::shared_ptr<oxgui::IpcSessionIncomingServerHandler> incoming, Completion completion) {
  auto handler = std::make_shared<SessionStartedCompletion>(std::move(incoming), std::move(completion));
  // Registration needs the shared pointer to the object, which a constructor cannot supply; hence
  // the separate factory.
  handler->RegisterForCommands(handler, endpoint);
  return handler;
}

SessionStartedCompletion::SessionStartedCompletion(std::shared_ptr<oxgui::IpcSessionIncomingServerHandler> incoming,
                                                   Completion completion)
    : m_incoming(std::move(incoming)), m_completion(std::move(completion)) {}

bool SessionStartedCompletion::HandleIpcCommand(const std::shared_ptr<oxhelper::BCommand>& command) {
  if (!command || command->GetCommandClass() != kCompletionSessionClass ||
      command->GetCommandType() != kCompletionSessionStarted) {
    return false;
  }
  auto completed = std::make_shared<oxhelper::BCommand>(*command);
  // Both steps are optional: without a completion the plain copy is passed on, and without a
  // handler the command still counts as handled.
  if (m_completion) m_completion(*completed);
  if (m_incoming) m_incoming->HandleIpcCommand(completed);
  return true;
}

void SessionStartedCompletion::GetCommandRegistrations(
    oxinterprocessbase::IpcCommandRegistrations& registrations) const {
  registrations[kCompletionSessionClass][kPriority] = {kCompletionSessionStarted};
}

}  // namespace oxapplication
