#pragma once
// The payload of the public-key exchange: parameter 27 of an authentication
// command holds a serialised inner command of type 90 in class 4.

#include <cstdint>
#include <memory>

#include "core/commands/BCommand.h"

namespace oxauthentication {

class AuthenticationPublicKey {
 public:
  static constexpr std::uint8_t kPayloadParam = 27;
  static constexpr std::uint8_t kPayloadType = 90;
  static constexpr std::uint8_t kPayloadClass = 4;

  // The inner command; an empty command when there is none or it does not
  // parse (logged at level 300 with the reason).
  static std::shared_ptr<oxhelper::BCommand> GetPayload(const std::shared_ptr<const oxhelper::BCommand>& command);
  // A new authentication command carrying the inner command.
  static std::shared_ptr<oxhelper::BCommand> CreateCommandWithPayload(const oxhelper::BCommand& payload);
  // Whether the command is a payload (type 90, class 4).
  static bool IsPayload(const oxhelper::BCommand& payload);
};

}  // namespace oxauthentication
