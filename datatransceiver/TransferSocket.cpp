/*
 * Adapts a general socket to the transfer socket interface, turning its answers into 1 or 0.
 * Without a sender, sending fails and the socket counts as not connected.
 */
#include "datatransceiver/TransferSocket.h"

#include <utility>

#include "core/commands/BCommand.h"
#include "ipc/CGeneralSocket.h"

namespace oxdatatransceiver {

std::shared_ptr<TransferSocket> TransferSocket::Create(std::shared_ptr<oxshared::CGeneralSocket> sender) {
  return std::make_shared<TransferSocket>(std::move(sender));
}

TransferSocket::TransferSocket(std::shared_ptr<oxshared::CGeneralSocket> sender) : m_sender(std::move(sender)) {}

TransferSocket::~TransferSocket() = default;

std::int32_t TransferSocket::SendCommand(oxhelper::BCommand& command, const ReplyCallback& callback,
                                         std::int32_t priorityClass, std::uint32_t processTypes) {
  if (!m_sender) return 0;
  // A 0 does not tell a missing sender from a Send that returned false.
  return m_sender->Send(command, priorityClass, processTypes, callback, 0) ? 1 : 0;
}

std::int32_t TransferSocket::IsConnected() const {
  if (!m_sender) return 0;
  // A socket that is still closing already counts as not connected.
  return m_sender->IsClosingOrClosed() ? 0 : 1;
}

}  // namespace oxdatatransceiver
