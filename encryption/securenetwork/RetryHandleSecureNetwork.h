#pragma once
// One command sent through the secure network with resends: at most two more
// tries, at once, while the failure is one that a new try can cure.
//
//   "SecureNetwork" 3 could not connect, 5 connection error,
//                   6 connection reset, 7 connection not found
//   "RCommand"      1 timeout
//
// Every other code (success, the other "SecureNetwork" codes, the packet
// transports' category of the same name) ends the command with that code.

#include "core/commands/RetryHandle.h"

namespace oxencrypt {

class RetryHandleSecureNetwork : public oxhelper::RetryHandle {
 public:
  static constexpr std::int32_t kMaxRetries = 2;

  RetryHandleSecureNetwork(SendFunction send, std::uint32_t targetID, const oxhelper::BCommand& command,
                           CompletionHandler completion, boost::asio::io_context& service);

  bool ShouldRetry(const boost::system::error_code& ec, const oxhelper::BCommand& reply) override;
  // The predicate itself, for callers that only ask.
  static bool IsRetryable(const boost::system::error_code& ec);
};

}  // namespace oxencrypt
