/*
 * Guards one identifier with a mutex and builds connection parameters from a copy of it, so the
 * lock is not held while the parameters are made.
 */
#include "app/OXPreConnectServiceQueueParamStorage.h"

#include "network/session/CConnectParam.h"

namespace oxapplication {

oxhelper::SupportSessionIdentifier OXPreConnectServiceQueueParamStorage::sessionIdentifier() const {
  std::lock_guard lock(m_mutex);
  return m_sessionIdentifier;
}

void OXPreConnectServiceQueueParamStorage::setSessionIdentifier(const oxhelper::SupportSessionIdentifier& identifier) {
  std::lock_guard lock(m_mutex);
  m_sessionIdentifier = identifier;
}

std::shared_ptr<oxshared::CConnectParam> OXPreConnectServiceQueueParamStorage::getConnectionParams(
    const std::shared_ptr<oxshared::IConnectParamOwner>& sessionManager) const {
  // One copy serves both the name and the identifier below, so a setter on another thread cannot
  // make the two differ.
  const oxhelper::SupportSessionIdentifier identifier = sessionIdentifier();
  std::shared_ptr<oxshared::CConnectParam> param =
      oxshared::CConnectParam::CreateWithPartner(identifier.ToString(), 0, sessionManager, 0);
  if (param) param->SetSessionIdentifier(identifier);
  return param;
}

}  // namespace oxapplication
