#pragma once
// The user interface's subscription to the core's event hub: while it lives,
// the hub's events of the handler's 48 types become platform notifications,
// posted on the thread that fired them. Releasing it ends the subscription.

#include <memory>

#include "core/settings/OXMacEventHandler.h"

namespace oxgui {

class OXNotificationCenter {
 public:
  // Over the process-wide hub, or a given one.
  OXNotificationCenter();
  explicit OXNotificationCenter(std::shared_ptr<oxshared::CEventHub> hub);
  ~OXNotificationCenter();
  OXNotificationCenter(const OXNotificationCenter&) = delete;
  OXNotificationCenter& operator=(const OXNotificationCenter&) = delete;

  std::shared_ptr<OXMacEventHandler> eventHubHandler() const { return m_eventHubHandler; }
  void setEventHubHandler(std::shared_ptr<OXMacEventHandler> handler) { m_eventHubHandler = std::move(handler); }

 private:
  std::shared_ptr<OXMacEventHandler> m_eventHubHandler;
};

}  // namespace oxgui
