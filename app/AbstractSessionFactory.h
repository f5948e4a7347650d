#pragma once
// The register of the session factories by session type, one map for
// incoming and one for outgoing sessions; a later factory of a type replaces
// an earlier one. This product registers the remote-support factory under
// type 4 for incoming sessions and nothing for outgoing ones.
//
// Threads: SetFactories and the lookups may be called from any thread; one
// mutex guards the maps, never held while a factory is called.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/sessions/IAbstractSessionFactory.h"

namespace oxapplication {

class AbstractSessionFactory : public oxbasesession::IAbstractSessionFactory {
 public:
  using FactoryList = std::vector<std::shared_ptr<oxbasesession::ISessionFactory>>;

  AbstractSessionFactory() = default;
  AbstractSessionFactory(const AbstractSessionFactory&) = delete;
  AbstractSessionFactory& operator=(const AbstractSessionFactory&) = delete;

  // Enters each factory under the session type it names; empty ones are skipped.
  void SetFactories(const FactoryList& incoming, const FactoryList& outgoing);

  std::shared_ptr<oxbasesession::ISessionFactory> GetIncomingSessionFactory(std::uint32_t sessionType) const override;
  std::shared_ptr<oxbasesession::ISessionFactory> GetOutgoingSessionFactory(std::uint32_t sessionType) const override;

 private:
  using FactoryMap = std::map<std::uint32_t, std::shared_ptr<oxbasesession::ISessionFactory>>;

  static FactoryMap ByType(const FactoryList& factories);

  mutable std::mutex m_mutex;
  FactoryMap m_incoming;  // under m_mutex
  FactoryMap m_outgoing;  // under m_mutex
};

}  // namespace oxapplication
