/*
 * Passes stream commands straight to one connection, with no queue and no ordering by priority.
 * The connection is held weakly, so a sender does not keep it alive, and SendCommand locks it anew
 * for each command.
 */
#include "network/routing/NonprioritizedCommandSender.h"

#include "core/runtime/Logging.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/streams/PrioritizedCommand.h"

#include <utility>

namespace oxnetwork {

NonprioritizedCommandSender::NonprioritizedCommandSender(std::weak_ptr<oxasiolib::IRemoteSender> connection)
    : m_connection(std::move(connection)) {}

NonprioritizedCommandSender::~NonprioritizedCommandSender() = default;

void NonprioritizedCommandSender::SendCommand(const std::shared_ptr<oxasiolib::PrioritizedCommand>& command) {
  if (!command) return;
  const std::shared_ptr<oxasiolib::IRemoteSender> connection = m_connection.lock();
  if (!connection) {
    oxhelper::LogText(L"IPrioritizedSender::SendCommand(): RemoteSession not valid", 300);
    command->CompleteShare(oxasiolib::MakeAsioLibError(oxasiolib::AsioLib_NoRemoteSession));
    return;
  }
  // Runs only once a live connection is held and before the hand-over, so a command that ends in
  // the error path above never triggers it.
  if (command->preSend) command->preSend();
  connection->SendCommand(command->command, command->sentHandler, command->ackHandler,
                          oxhelper::CarrierType::BestCarrier);
}

std::shared_ptr<oxasiolib::IPrioritizedSender> NonprioritizedCommandSenderFactory::Create(
    const std::shared_ptr<oxasiolib::IRemoteSender>& connection) {
  return std::make_shared<NonprioritizedCommandSender>(connection);
}

}  // namespace oxnetwork
