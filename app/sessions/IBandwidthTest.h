#pragma once
// A bandwidth test that a session endpoint runs for its session: it is
// handed the endpoint's tray-notification signal, through which it tells the
// user interface what it found. Nothing in this program sets one yet.

#include <boost/signals2/signal.hpp>

#include <memory>

namespace oxshared {

// What a tray notification carries (nothing yet).
struct TrayNotificationData {};

}  // namespace oxshared

namespace oxbasesession {

class IBandwidthTest {
 public:
  using TrayNotificationSignal = boost::signals2::signal<void(const std::shared_ptr<oxshared::TrayNotificationData>&)>;

  virtual ~IBandwidthTest() = default;

  // The signal stays alive as long as the test holds it.
  virtual void SetTrayNotificationSignal(std::shared_ptr<TrayNotificationSignal> signal) = 0;
};

}  // namespace oxbasesession
