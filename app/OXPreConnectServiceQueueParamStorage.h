#pragma once
// Keeps the session identifier of an instant-support request that waits for
// the login, and makes the connection parameters of that request once the
// session manager asks for them. A new storage holds the support
// identifier with number 0.
//
// Threads: any; one mutex guards the identifier.

#include <memory>
#include <mutex>

#include "core/runtime/GenericSessionIdentifier.h"

namespace oxshared {
class CConnectParam;
class IConnectParamOwner;
}  // namespace oxshared

namespace oxapplication {

class OXPreConnectServiceQueueParamStorage {
 public:
  OXPreConnectServiceQueueParamStorage() = default;

  oxhelper::SupportSessionIdentifier sessionIdentifier() const;
  void setSessionIdentifier(const oxhelper::SupportSessionIdentifier& identifier);
  // New connection parameters named by the identifier's text, owned by the
  // session manager, carrying the identifier.
  std::shared_ptr<oxshared::CConnectParam> getConnectionParams(
      const std::shared_ptr<oxshared::IConnectParamOwner>& sessionManager) const;

 private:
  mutable std::mutex m_mutex;
  oxhelper::SupportSessionIdentifier m_sessionIdentifier;  // under m_mutex
};

}  // namespace oxapplication
