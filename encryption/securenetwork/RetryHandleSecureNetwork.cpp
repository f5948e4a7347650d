/*
 * Supplies the retry decision and the limits for the general retry handle: the base class gets the
 * retry count and a zero delay, and ShouldRetry looks only at the error code, never at the reply.
 */
#include "encryption/securenetwork/RetryHandleSecureNetwork.h"

#include "core/commands/RCommandErrorCategory.h"
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"

#include <utility>

namespace oxencrypt {

RetryHandleSecureNetwork::RetryHandleSecureNetwork(SendFunction send, std::uint32_t targetID,
                                                   const oxhelper::BCommand& command, CompletionHandler completion,
                                                   boost::asio::io_context& service)
    : RetryHandle(std::move(send), targetID, command, std::move(completion), kMaxRetries, service,
                  boost::posix_time::time_duration(0, 0, 0)) {}

bool RetryHandleSecureNetwork::ShouldRetry(const boost::system::error_code& ec, const oxhelper::BCommand&) {
  return IsRetryable(ec);
}

// The category is compared before the value, because the same number means different things in
// different categories: 3 is retried under the secure network's category but not under the command
// category. Categories compare by identity and not by name, so another category with an equal name
// does not match. Success matches neither test and gives false.
bool RetryHandleSecureNetwork::IsRetryable(const boost::system::error_code& ec) {
  if (ec.category() == GetSecureNetworkErrorCategory()) {
    switch (ec.value()) {
      case SecureNetworkErrorCategory::CouldNotConnect:
      case SecureNetworkErrorCategory::ConnectionError:
      case SecureNetworkErrorCategory::ConnectionReset:
      case SecureNetworkErrorCategory::ConnectionNotFound: return true;
      default: return false;
    }
  }
  return ec.category() == oxrcmd::GetErrorCategory() && ec.value() == oxrcmd::Error_Timeout;
}

}  // namespace oxencrypt
