#pragma once
// Where the session manager asks for outgoing connections. This product
// makes none through it: every request answers an empty pointer.

#include <cstdint>
#include <memory>
#include <string>

namespace oxshared {
class CConnectParam;
}

namespace oxsessionmanagement {
class ISessionManager;
}

namespace oxbasesession {

class IAbstractSessionFactory;

class IAbstractConnectionFactory {
 public:
  virtual ~IAbstractConnectionFactory() = default;
  virtual void SetSessionManager(std::weak_ptr<oxsessionmanagement::ISessionManager> manager) = 0;
  virtual void SetSessionFactory(std::weak_ptr<IAbstractSessionFactory> factory) = 0;
  // The connection parameters of a new outgoing connection of the kind to
  // the partner; empty when none is made.
  virtual std::shared_ptr<oxshared::CConnectParam> CreateConnection(std::int32_t kind,
                                                                    const std::wstring& partner) = 0;
};

}  // namespace oxbasesession
