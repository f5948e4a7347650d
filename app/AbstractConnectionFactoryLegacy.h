#pragma once
// The connection factory the session manager is linked to. This product
// makes no outgoing connections through it: every request answers an empty
// pointer. It keeps, weakly, what such connections would be made with.
//
// Threads: any; one mutex guards the links set after construction.

#include <functional>
#include <memory>
#include <mutex>

#include "app/sessions/IAbstractConnectionFactory.h"

namespace oxhelper {
class ISettings;
}

namespace oxinterprocessbase {
class InterProcessBase;
}

namespace oxapplication {

class AbstractConnectionFactoryLegacy : public oxbasesession::IAbstractConnectionFactory {
 public:
  // The account of the user; this product has none.
  using AccountProvider = std::function<std::shared_ptr<void>()>;

  // The instant-support observer and the session history are not built: held
  // as opaque objects.
  AbstractConnectionFactoryLegacy(std::weak_ptr<oxhelper::ISettings> userSettings,
                                  std::weak_ptr<void> instantSupportObserver,
                                  std::weak_ptr<void> sessionHistoryManager,
                                  std::weak_ptr<oxinterprocessbase::InterProcessBase> endpoint);
  AbstractConnectionFactoryLegacy(const AbstractConnectionFactoryLegacy&) = delete;
  AbstractConnectionFactoryLegacy& operator=(const AbstractConnectionFactoryLegacy&) = delete;

  void SetSessionManager(std::weak_ptr<oxsessionmanagement::ISessionManager> manager) override;
  void SetSessionFactory(std::weak_ptr<oxbasesession::IAbstractSessionFactory> factory) override;
  void SetExtension(std::shared_ptr<void> extension);
  std::shared_ptr<oxshared::CConnectParam> CreateConnection(std::int32_t kind, const std::wstring& partner) override {
    return nullptr;
  }

  std::shared_ptr<oxsessionmanagement::ISessionManager> GetSessionManager() const;
  std::shared_ptr<oxbasesession::IAbstractSessionFactory> GetSessionFactory() const;
  std::shared_ptr<void> GetAccount() const { return m_accountProvider(); }

 private:
  const std::weak_ptr<oxhelper::ISettings> m_userSettings;
  const std::weak_ptr<void> m_instantSupportObserver;
  const std::weak_ptr<void> m_sessionHistoryManager;
  const std::weak_ptr<oxinterprocessbase::InterProcessBase> m_endpoint;
  const AccountProvider m_accountProvider;
  mutable std::mutex m_mutex;
  std::weak_ptr<oxsessionmanagement::ISessionManager> m_sessionManager;   // under m_mutex
  std::weak_ptr<oxbasesession::IAbstractSessionFactory> m_sessionFactory;  // under m_mutex
  std::shared_ptr<void> m_extension;                                       // under m_mutex
};

}  // namespace oxapplication
