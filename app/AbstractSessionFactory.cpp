/*
 * Sorts lists of factories into maps keyed by session type and answers lookups from them.
 * SetFactories builds new maps first, then swaps their entries into the shared ones under the
 * mutex that the lookups take too.
 */
#include "app/AbstractSessionFactory.h"

#include <utility>

namespace oxapplication {

AbstractSessionFactory::FactoryMap AbstractSessionFactory::ByType(const FactoryList& factories) {
  FactoryMap byType;
  for (const auto& factory : factories) {
    if (factory) byType[factory->GetSessionType()] = factory;
  }
  return byType;
}

void AbstractSessionFactory::SetFactories(const FactoryList& incoming, const FactoryList& outgoing) {
  // The factories are asked for their types before the lock is taken.
  FactoryMap incomingByType = ByType(incoming);
  FactoryMap outgoingByType = ByType(outgoing);
  // Replaced factories go after the lock is released.
  std::lock_guard lock(m_mutex);
  // This merges: a type missing from the new list keeps its earlier factory. The swap leaves the
  // replaced factory in the local map, which is declared before the lock and so destroyed after
  // it.
  for (auto& [type, factory] : incomingByType) std::swap(m_incoming[type], factory);
  for (auto& [type, factory] : outgoingByType) std::swap(m_outgoing[type], factory);
}

std::shared_ptr<oxbasesession::ISessionFactory> AbstractSessionFactory::GetIncomingSessionFactory(
    std::uint32_t sessionType) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_incoming.find(sessionType);
  // The copy made under the lock keeps the factory alive for the caller even if it is replaced
  // meanwhile.
  return found == m_incoming.end() ? nullptr : found->second;
}

std::shared_ptr<oxbasesession::ISessionFactory> AbstractSessionFactory::GetOutgoingSessionFactory(
    std::uint32_t sessionType) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_outgoing.find(sessionType);
  return found == m_outgoing.end() ? nullptr : found->second;
}

}  // namespace oxapplication
