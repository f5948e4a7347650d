#pragma once
// The device's maker of module servers: given the module type the partner
// subscribed, the feature flags agreed for it and the creating manager, it
// makes the module server of that type from its table of makers. A type
// without a maker (the screen, apps, system log, push URL and send-file
// modules, and any unknown value) gets nothing and a level-300 line naming
// the manager's operation on whose behalf the factory runs.
//
// Holds no state besides its collaborators; callable from any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

#include "core/runtime/PlatformNotifications.h"
#include "remotesupport/IRSModuleFactory.h"

namespace oxgui {

class RSModuleServerFactory : public oxremotesupport::IRSModuleFactory {
 public:
  // What the module servers are handed; each member left empty is the
  // process's own.
  struct Collaborators {
    std::shared_ptr<oxshared::IPlatformNotifications> notifications;
  };
  using Maker = std::function<std::shared_ptr<oxremotesupport::RSModule>(
      std::uint32_t flagsA, std::uint32_t flagsB, const std::shared_ptr<oxremotesupport::RSModuleManager_Base>&,
      const Collaborators&)>;

  explicit RSModuleServerFactory(Collaborators collaborators = {});

  std::shared_ptr<oxremotesupport::RSModule> CreateModule(
      std::int32_t moduleType, std::uint32_t flagsA, std::uint32_t flagsB,
      const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) override;

  // The module types with a maker.
  static const std::map<std::int32_t, Maker>& Makers();

 private:
  const Collaborators m_collaborators;
};

}  // namespace oxgui
