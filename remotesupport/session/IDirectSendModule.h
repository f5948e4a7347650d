#pragma once
// A module of the partner's side that sends its commands straight on the
// session's socket instead of through the remote-support stream: the session
// gives it the function that queues each command there once the session runs.

#include <functional>

namespace oxhelper {
class BCommand;
}

namespace oxremotesupportsession {

class IDirectSendModule {
 public:
  // False when the socket could not take the command.
  using SendFunction = std::function<bool(oxhelper::BCommand& command)>;

  virtual ~IDirectSendModule() = default;
  virtual void SetSendFunction(SendFunction send) = 0;
};

}  // namespace oxremotesupportsession
