#pragma once
// The remote-support session behind a session's server endpoint.

#include <memory>

namespace oxremotesupport {
class CSessionIncomingRemoteSupport;
}

namespace oxremotesupportsession {

class IRemoteSupportEndpointServer {
 public:
  virtual ~IRemoteSupportEndpointServer() = default;
  virtual std::shared_ptr<oxremotesupport::CSessionIncomingRemoteSupport> GetRemoteSupportSession() const = 0;
};

}  // namespace oxremotesupportsession
