#pragma once
// The transfer socket over the session's command socket, which may be empty:
// every operation then answers 0 and does nothing.
//
// Threads: any; the socket pointer is fixed at construction, and the command
// socket is as thread-safe as it is.

#include <memory>

#include "datatransceiver/ITransferSocket.h"

namespace oxshared {
class CGeneralSocket;
}

namespace oxdatatransceiver {

class TransferSocket : public ITransferSocket {
 public:
  static std::shared_ptr<TransferSocket> Create(std::shared_ptr<oxshared::CGeneralSocket> sender);

  explicit TransferSocket(std::shared_ptr<oxshared::CGeneralSocket> sender);
  TransferSocket(const TransferSocket&) = delete;
  TransferSocket& operator=(const TransferSocket&) = delete;
  ~TransferSocket() override;

  // The command socket's Send(command, priorityClass, processTypes, a copy
  // of the callback, no time-out).
  std::int32_t SendCommand(oxhelper::BCommand& command, const ReplyCallback& callback, std::int32_t priorityClass,
                           std::uint32_t processTypes) override;
  // 1 while the command socket is neither closing nor closed.
  std::int32_t IsConnected() const override;

 private:
  const std::shared_ptr<oxshared::CGeneralSocket> m_sender;
};

}  // namespace oxdatatransceiver
