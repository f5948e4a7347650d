#pragma once
// Turns events of the event hub into notifications of the platform's default
// notification centre for the user interface: a notification name per event
// type, and the event's parameters copied into the user info under fixed keys.
// The notification is posted synchronously on the thread that fired the event.
//
// The user interface's notification centre owns the handler through a shared
// pointer, registers it once after creating it and unregisters it when it goes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/settings/CEventHub.h"
#include "platform/NotificationCenter.h"

namespace oxgui {

class OXMacEventHandler : public oxshared::IEventHandler, public std::enable_shared_from_this<OXMacEventHandler> {
 public:
  // With the process-wide hub, or a given one.
  OXMacEventHandler();
  explicit OXMacEventHandler(std::shared_ptr<oxshared::CEventHub> hub);
  ~OXMacEventHandler() override;

  // The 48 event types the handler registers for, in registration order.
  static const std::vector<std::int32_t>& RegisteredEventTypes();
  // The notification name of an event type; empty when the type posts nothing.
  static std::string NotificationNameForEvent(std::int32_t eventType);
  // The user-info key of a parameter id; empty when the id has none.
  static std::string UserInfoKeyForParameter(std::int32_t parameterId);

  // Registers the handler for every type of RegisteredEventTypes. Throws
  // std::bad_weak_ptr when the handler is no longer owned by a shared pointer.
  static void RegisterMacEventHandler(const std::shared_ptr<OXMacEventHandler>& handler);
  // Removes those registrations silently.
  static void UnregisterMacEventHandler(OXMacEventHandler* handler);

  // Posts the notification of the event type, if it has one.
  void HandleEvent(oxshared::eEventType type, std::shared_ptr<oxshared::CEventProperties> properties) override;

  // Adds the user-info entry of one parameter id: nothing for an id without a
  // key (an error line for the ids 1000 to 1050 that should have one), for a
  // parameter the event does not carry, or for a value kind without a form.
  static void AddParameterToUserInfo(oxplatform::UserInfo& userInfo, const oxshared::CEventProperties& properties,
                                     std::int32_t parameterId);
};

}  // namespace oxgui
