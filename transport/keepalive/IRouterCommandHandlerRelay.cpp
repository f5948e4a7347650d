/*
 * Keeps one process-wide relay factory behind a mutex and makes relays by calling a copy of it.
 */
#include "transport/keepalive/IRouterCommandHandlerRelay.h"

#include <mutex>
#include <utility>

namespace oxasiolib {
namespace {

std::mutex g_routerRelayFactoryMutex;

CRouterCommandHandlerRelayFactory::Factory& RouterRelayFactorySlot() {
  // Allocated once and never deleted, so the slot stays usable during static destruction.
  static auto* slot = new CRouterCommandHandlerRelayFactory::Factory();
  return *slot;
}

}  // namespace

IRouterCommandHandlerRelay::~IRouterCommandHandlerRelay() = default;

void CRouterCommandHandlerRelayFactory::SetFactory(Factory factory) {
  // Receives the old factory so that its destructor runs after the lock is released.
  Factory previous;
  {
    std::lock_guard lock(g_routerRelayFactoryMutex);
    previous = std::exchange(RouterRelayFactorySlot(), std::move(factory));
  }
}

std::unique_ptr<IRouterCommandHandlerRelay> CRouterCommandHandlerRelayFactory::Create(IProcessCommandHandler& handler) {
  Factory factory;
  {
    std::lock_guard lock(g_routerRelayFactoryMutex);
    factory = RouterRelayFactorySlot();
  }
  // Called outside the lock, so a factory may itself use this class without deadlock.
  return factory ? factory(handler) : nullptr;
}

}  // namespace oxasiolib
