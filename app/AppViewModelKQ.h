#pragma once
// The view model between the application delegate and the application
// object: it owns the product's application object, initialises it when the
// application has started, starts the network side on the next pass of the
// main queue (after the delegate's launch has returned), tells the delegate
// when the start is done, and stops the application object at termination.
//
// Main thread only.

#include <functional>
#include <memory>

#include "app/OXApplicationKQ.h"

namespace oxapplication {

class AppViewModelKQ : public std::enable_shared_from_this<AppViewModelKQ> {
 public:
  // The product's edition.
  static constexpr std::uint32_t kEdition = 21;
  // What the delegate is told once the start is done.
  using StartupFinished = std::function<void()>;

  explicit AppViewModelKQ(OXApplication::NetworkSettingsAdjustment adjust = {},
                          DeviceWiring::Parameters wiring = {});

  void setApplicationStateDelegate(StartupFinished finished) { m_finished = std::move(finished); }
  // The edition, the application object's Init, and the network start posted
  // to the main queue.
  void applicationStarted();
  // The application object's Shutdown, then the interface's shared instances
  // are reset.
  void applicationWillTerminate();
  void applicationWillResign() {}
  void applicationDidBecomeActive() {}

  const std::shared_ptr<OXApplicationKQ>& oxapplication() const { return m_application; }

 private:
  void startupWendrake();

  std::shared_ptr<OXApplicationKQ> m_application;
  StartupFinished m_finished;
  bool m_terminated = false;
};

}  // namespace oxapplication
