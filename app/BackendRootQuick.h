#pragma once
// The GUI backend's root of this product: the services GUI-backend code
// finds through the model locator. It answers the application's dispatcher,
// a strand dispatcher of the I/O service and the user settings; the
// message-layer and invitation command handlers are not built and answer
// empty pointers. Its shutdown has nothing to do. Made for the editions
// 2, 3, 10, 11, 20 and 21; in any other it says so at level 400 (and is made
// all the same).

#include <cstdint>
#include <memory>

#include "gui/dialogs/IBackendRoot.h"

namespace oxclientbase {
class IDispatcher;
}

namespace oxhelper {
class ISettings;
}

namespace oxmodellocator::Detail {

class BackendRootQuick : public IBackendRoot {
 public:
  static bool IsEditionServed(std::uint32_t edition);

  BackendRootQuick(std::shared_ptr<oxclientbase::IDispatcher> dispatcher,
                   std::shared_ptr<oxclientbase::IDispatcher> strandDispatcher,
                   std::shared_ptr<oxhelper::ISettings> userSettings);
  BackendRootQuick(const BackendRootQuick&) = delete;
  BackendRootQuick& operator=(const BackendRootQuick&) = delete;
  ~BackendRootQuick() override;

  std::shared_ptr<oxclientbase::IDispatcher> GetDispatcher() const { return m_dispatcher; }
  std::shared_ptr<oxclientbase::IDispatcher> GetStrandDispatcher() const { return m_strandDispatcher; }
  std::shared_ptr<oxhelper::ISettings> GetUserSettings() const { return m_userSettings; }
  std::shared_ptr<void> GetMessageLayerCommandHandler() const { return m_messageLayerCommandHandler; }
  std::shared_ptr<void> GetInvitationCommandHandler() const { return m_invitationCommandHandler; }
  void Shutdown() {}

 private:
  const std::shared_ptr<oxclientbase::IDispatcher> m_dispatcher;
  const std::shared_ptr<oxclientbase::IDispatcher> m_strandDispatcher;
  const std::shared_ptr<oxhelper::ISettings> m_userSettings;
  const std::shared_ptr<void> m_messageLayerCommandHandler;
  const std::shared_ptr<void> m_invitationCommandHandler;
};

}  // namespace oxmodellocator::Detail
