#pragma once
// Where the session manager hands an admitted incoming session over: the
// incoming remote-support session handler, which makes and registers the
// running session.

#include <memory>

namespace oxshared {
class CConnectParam;
class CPseudoSocket;
}  // namespace oxshared

namespace oxsessionmanagement {

class IServerModeHandler {
 public:
  virtual ~IServerModeHandler() = default;
  // False when no session was made.
  virtual bool ChangeToServerMode(const std::shared_ptr<oxshared::CPseudoSocket>& socket,
                                  const std::shared_ptr<oxshared::CConnectParam>& connectParam) = 0;
};

}  // namespace oxsessionmanagement
