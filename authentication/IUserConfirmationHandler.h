#pragma once
// Asks the device's user to confirm something (a connection, a nearby
// partner, a smart-access partner) and answers once through the callback,
// possibly later and on the command channel's thread. The GUI side's
// question classes implement it.
//
// A login whose partner has gone cancels the question it is waiting for:
// Cancel answers a running (or not yet run) question once, with the
// handler's own cancel result, and an answer that comes later is dropped.

#include <cstdint>
#include <functional>

namespace oxauthentication {

class IUserConfirmationHandler {
 public:
  // A handler may answer any 32-bit value; above 3 is no known answer.
  enum class Result : std::uint32_t {
    // The question could not be asked or answered.
    Error = 0,
    Denied = 1,
    // A refusal of the second kind (told apart only by the connection warning).
    DeniedOther = 2,
    Confirmed = 3,
  };
  using Callback = std::function<void(Result result)>;

  IUserConfirmationHandler() = default;
  IUserConfirmationHandler(const IUserConfirmationHandler&) = delete;
  IUserConfirmationHandler& operator=(const IUserConfirmationHandler&) = delete;
  virtual ~IUserConfirmationHandler() = default;

  virtual void Run(Callback callback) = 0;
  // Withdraws a running question; it answers as its kind answers a withdrawal.
  virtual void Cancel() = 0;
};

}  // namespace oxauthentication
