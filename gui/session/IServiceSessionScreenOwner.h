#pragma once
// Who shows the service-session screen (the application delegate, from its
// launch until it terminates) and closes it when asked: the GUI side reaches
// it through one process-wide slot, since it may not know the application.
// The slot holds the owner weakly; calls on the owner belong on the main
// thread.

#include <memory>

namespace oxgui {

class IServiceSessionScreenOwner {
 public:
  virtual ~IServiceSessionScreenOwner() = default;
  // Closes the service-session screen (and releases its request); nothing
  // when none is shown.
  virtual void closeKQServiceSessionViewController() = 0;

  // The owner in the slot; empty when none (or gone).
  static std::shared_ptr<IServiceSessionScreenOwner> GetInstance();
  // Fills the slot; empty clears it.
  static void Install(std::weak_ptr<IServiceSessionScreenOwner> owner);
};

}  // namespace oxgui
