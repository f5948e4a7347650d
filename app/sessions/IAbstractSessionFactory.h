#pragma once
// The register of session factories by session type, one for incoming and
// one for outgoing sessions; a type without a factory gives an empty pointer.

#include <cstdint>
#include <memory>

#include "app/sessions/ISessionFactory.h"

namespace oxbasesession {

class IAbstractSessionFactory {
 public:
  virtual ~IAbstractSessionFactory() = default;
  virtual std::shared_ptr<ISessionFactory> GetIncomingSessionFactory(std::uint32_t sessionType) const = 0;
  virtual std::shared_ptr<ISessionFactory> GetOutgoingSessionFactory(std::uint32_t sessionType) const = 0;
};

}  // namespace oxbasesession
