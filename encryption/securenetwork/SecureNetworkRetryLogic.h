#pragma once
// Sends commands of the secure network with resends (RetryHandleSecureNetwork),
// one handle per command, on the given I/O service. Stop (the secure
// network's shutdown) cancels every live handle; a Send after it sends
// nothing and completes at once with "RCommand" 3 ("Cancel"), so that no
// caller waits for an answer that cannot come.

#include "core/commands/RetryLogic.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>

namespace oxencrypt {

class SecureNetworkRetryLogic : public oxhelper::RetryLogic {
 public:
  static std::shared_ptr<SecureNetworkRetryLogic> Create(boost::asio::io_context& service) {
    return std::make_shared<SecureNetworkRetryLogic>(service);
  }

  explicit SecureNetworkRetryLogic(boost::asio::io_context& service) : m_service(service) {}

  // The send function is called with (target ID, command, result function)
  // for every try; the completion gets the first success or the last
  // failure, once. The logic must be owned by a shared pointer.
  virtual void Send(std::uint32_t targetID, const oxhelper::BCommand& command,
                    oxhelper::RetryHandle::SendFunction send, UserHandler completion);

 private:
  boost::asio::io_context& m_service;
};

}  // namespace oxencrypt
