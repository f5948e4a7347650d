#pragma once
// The owner of the logins of incoming connections, as a login sees it: the
// application's session manager. A login that has admitted its partner hands
// the session over with ChangeToServerMode; a login of a remote-support
// connection is given access functions that the owner makes for it.

#include <memory>

namespace oxshared {

class CConnectParam;
class CPseudoSocket;
class IRemoteSupportAccessFunctions;

class IIncomingLoginOwner {
 public:
  virtual ~IIncomingLoginOwner() = default;
  // Takes over the session of the admitted login; false when nothing took it.
  virtual bool ChangeToServerMode(const std::shared_ptr<CPseudoSocket>& socket,
                                  const std::shared_ptr<CConnectParam>& connectParam) = 0;
  // New access functions for a login of a remote-support connection; empty
  // when the owner has none to give.
  virtual std::shared_ptr<IRemoteSupportAccessFunctions> CreateRemoteSupportAccessFunctions() = 0;
};

}  // namespace oxshared
