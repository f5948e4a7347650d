#pragma once
// What one step of an authentication method answers: its result, the
// commands to send to the partner first, and for a denial a reason.
//
// All authentication traffic is commands of type 5 in class 4.

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"

namespace oxauthentication {

enum class AuthenticateRetVal : std::uint32_t {
  // The method could not go on; the attempt ends without counting as failed.
  Error = 0,
  Denied = 1,
  Accepted = 2,
  // The step is done; the method needs the partner's next command.
  Continue = 6,
};

// The authentication type the partner chooses (0 is none): 1, 2, 4, 5
// passwords and tokens, 3 meeting password token, 6 denied, 7 public key,
// 8 nearby access.
using AuthenticationType = std::uint32_t;
// Which retry information a challenge carries (0 none).
using AddRetryInfoType = std::uint32_t;

// Command type and class of every authentication command.
inline constexpr std::uint8_t kAuthenticationCommandType = 5;
inline constexpr std::uint8_t kAuthenticationCommandClass = 4;

// A new, empty authentication command.
std::shared_ptr<oxhelper::BCommand> MakeAuthenticationCommand();

struct AuthenticateRetStruct {
  explicit AuthenticateRetStruct(AuthenticateRetVal result) : value(result) {}
  AuthenticateRetStruct(AuthenticateRetVal result, std::shared_ptr<oxhelper::BCommand> command) : value(result) {
    outCommands.push_back(std::move(command));
  }
  AuthenticateRetStruct(AuthenticateRetVal result, std::int32_t reason, boost::posix_time::time_duration time)
      : value(result), rejectReason(reason), duration(time) {}

  AuthenticateRetVal value;
  // Sent to the partner in this order before the driver acts on `value`.
  std::vector<std::shared_ptr<oxhelper::BCommand>> outCommands;
  std::int32_t rejectReason = 0;
  boost::posix_time::time_duration duration{boost::posix_time::not_a_date_time};
};

using AuthenticateRetStructPtr = std::unique_ptr<AuthenticateRetStruct>;

inline AuthenticateRetStructPtr MakeResult(AuthenticateRetVal value) {
  return std::make_unique<AuthenticateRetStruct>(value);
}

}  // namespace oxauthentication
