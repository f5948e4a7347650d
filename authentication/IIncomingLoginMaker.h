#pragma once
// Makes and starts the login of an incoming connection that the network side
// announced (session command 1): the login server for the session, given the
// concurrent-session state of parameter 13, started with the command and the
// session ID. The login holds its owner weakly.

#include <cstdint>
#include <memory>

#include "authentication/ILoginRegistryEntry.h"

namespace oxhelper {
class BCommand;
}

namespace oxshared {

class IIncomingLoginOwner;
class IRemoteSupportAccessFunctions;

class IIncomingLoginMaker {
 public:
  virtual ~IIncomingLoginMaker() = default;
  // The started login, registered before it started (a login that ends at
  // once has left the registry again); empty when none was started, also
  // when the registry refused it.
  virtual std::shared_ptr<ILoginRegistryEntry> Start(const std::shared_ptr<oxhelper::BCommand>& command,
                                                     std::int32_t sessionId, std::int32_t concurrentSessionState,
                                                     const std::weak_ptr<IIncomingLoginOwner>& owner,
                                                     const std::shared_ptr<IRemoteSupportAccessFunctions>& access) = 0;
};

}  // namespace oxshared
