/*
 * Creates the handler, registers it with the hub before storing it, and on destruction unregisters
 * the handler stored at that time, while the member pointer still keeps it alive.
 */
#include "core/settings/OXNotificationCenter.h"

namespace oxgui {

OXNotificationCenter::OXNotificationCenter() : OXNotificationCenter(nullptr) {}

OXNotificationCenter::OXNotificationCenter(std::shared_ptr<oxshared::CEventHub> hub) {
  auto handler = hub ? std::make_shared<OXMacEventHandler>(std::move(hub)) : std::make_shared<OXMacEventHandler>();
  OXMacEventHandler::RegisterMacEventHandler(handler);
  setEventHubHandler(std::move(handler));
}

OXNotificationCenter::~OXNotificationCenter() {
  if (m_eventHubHandler) OXMacEventHandler::UnregisterMacEventHandler(m_eventHubHandler.get());
}

}  // namespace oxgui
