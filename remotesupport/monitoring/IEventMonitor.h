#pragma once
// A monitor driven by the platform's notifications instead of a timer: it
// registers for named notifications of the default centre (the registration
// itself is made on the Monitoring Thread) and runs its handler on the thread
// that posts each one.
//
// The handler lives in the observer that embeds the monitor. A registration
// holds that observer only weakly (keepAlive) and holds it for the length of
// the handler, so that a notification under way when the observer is ended
// finishes on a live object; it finds the monitor stopped and the observer's
// callback empty, and its value is swallowed. UnregisterEvents empties the
// registrations' callbacks at once and hands their removal to the Monitoring
// Thread without waiting: the centre's removal waits for a notification in
// flight, and the caller (ending the observer) must not wait on it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "remotesupport/monitoring/IMonitor.h"

namespace oxhelper {
class CPlatformEventWrapper;
}

namespace oxremotesupport {

class IEventMonitor : public IMonitor {
 public:
  ~IEventMonitor() override;

  // For tests: runs inside every notification handler, once the observer is
  // held, before the handler's work; an empty function removes it.
  static void SetNotificationHookForTesting(std::function<void()> hook);

 protected:
  void RegisterEvents(const std::vector<std::string>& names, std::weak_ptr<const void> keepAlive,
                      std::function<void()> handler);
  void UnregisterEvents();

 private:
  std::vector<std::shared_ptr<oxhelper::CPlatformEventWrapper>> m_registrations;
};

}  // namespace oxremotesupport
