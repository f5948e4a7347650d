#pragma once
// The GUI backend's root of this product: the services GUI-backend code
// finds through the model locator. It answers the application's dispatcher,
// a strand dispatcher of the I/O service and the user settings, and holds
// the master-message and invitation command handlers: made on its strand
// dispatcher with the root and registered at once with the GUI side's
// endpoint (without one they are made, and each registration says so at
// level 300). Nothing of this product subscribes to their signals. Shutdown
// lets both go (their jobs still queued then do nothing); the getters answer
// empty pointers after it.
// Made for the editions 2, 3, 10, 11, 20 and 21; in any other it says so at
// level 400 (and is made all the same).
//
// Threads: any; one mutex guards the two handlers, never held while one is
// made, registered or released.

#include <cstdint>
#include <memory>
#include <mutex>

#include "gui/dialogs/IBackendRoot.h"

namespace oxclientbase {
class IDispatcher;
}

namespace oxhelper {
class ISettings;
}

namespace oxinterprocessbase {
class IIpcCommandEndpoint;
}

namespace oxguibackend::Detail {
class InvitationCommandHandler;
class MessageLayerCommandHandler;
}  // namespace oxguibackend::Detail

namespace oxmodellocator::Detail {

class BackendRootQuick : public IBackendRoot {
 public:
  static bool IsEditionServed(std::uint32_t edition);

  BackendRootQuick(std::shared_ptr<oxclientbase::IDispatcher> dispatcher,
                   std::shared_ptr<oxclientbase::IDispatcher> strandDispatcher,
                   std::shared_ptr<oxhelper::ISettings> userSettings,
                   const std::shared_ptr<oxinterprocessbase::IIpcCommandEndpoint>& endpoint);
  BackendRootQuick(const BackendRootQuick&) = delete;
  BackendRootQuick& operator=(const BackendRootQuick&) = delete;
  ~BackendRootQuick() override;

  std::shared_ptr<oxclientbase::IDispatcher> GetDispatcher() const { return m_dispatcher; }
  std::shared_ptr<oxclientbase::IDispatcher> GetStrandDispatcher() const { return m_strandDispatcher; }
  std::shared_ptr<oxhelper::ISettings> GetUserSettings() const { return m_userSettings; }
  std::shared_ptr<oxguibackend::Detail::MessageLayerCommandHandler> GetMessageLayerCommandHandler() const;
  std::shared_ptr<oxguibackend::Detail::InvitationCommandHandler> GetInvitationCommandHandler() const;
  void Shutdown();

 private:
  const std::shared_ptr<oxclientbase::IDispatcher> m_dispatcher;
  const std::shared_ptr<oxclientbase::IDispatcher> m_strandDispatcher;
  const std::shared_ptr<oxhelper::ISettings> m_userSettings;
  mutable std::mutex m_handlersMutex;
  std::shared_ptr<oxguibackend::Detail::MessageLayerCommandHandler> m_messageLayerCommandHandler;  // under the mutex
  std::shared_ptr<oxguibackend::Detail::InvitationCommandHandler> m_invitationCommandHandler;      // under the mutex
};

}  // namespace oxmodellocator::Detail
