/*
 * Turns each hub send into one SendCommand on a sender made just for it, and answers unusable
 * input with an error.
 */
#include "network/session/SecureNetworkHubSender.h"

#include "core/runtime/BasicIOService.h"
#include "network/session/SecureNetworkSender.h"

#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <memory>
#include <utility>

namespace oxnetwork {

void SecureNetworkHubSender::SendBCommand(oxhelper::WendrakeID senderId, const CommandPtr& command, std::int32_t code,
                                          Completion completion) {
  if (!command || code <= 0) {
    if (completion) {
      // Posting keeps the completion from running inside the caller's own call, where it could
      // meet a lock the caller still holds.
      boost::asio::post(oxhelper::GetIOService(), [completion = std::move(completion)]() {
        completion(boost::system::errc::make_error_code(boost::system::errc::invalid_argument),
                   oxhelper::BCommand());
      });
    }
    return;
  }
  const auto sender = std::make_shared<SecureNetworkSender>(senderId);
  sender->SendCommand(static_cast<std::uint32_t>(code), *command, std::move(completion));
}

}  // namespace oxnetwork
