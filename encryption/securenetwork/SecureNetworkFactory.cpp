#include "encryption/securenetwork/SecureNetworkFactory.h"

#include <mutex>
#include <utility>

namespace oxencrypt {

namespace {

std::mutex& SecureNetworkFactoryMutex() {
  static auto* mutex = new std::mutex();
  return *mutex;
}

// Never destroyed: a factory may be asked for from worker threads until the process ends.
SecureNetworkFactory& SecureNetworkFactorySlot() {
  static auto* slot = new SecureNetworkFactory();
  return *slot;
}

}  // namespace

void SetSecureNetworkFactory(SecureNetworkFactory factory) {
  SecureNetworkFactory previous;
  std::lock_guard lock(SecureNetworkFactoryMutex());
  previous = std::exchange(SecureNetworkFactorySlot(), std::move(factory));
}

SecureNetworkFactory GetSecureNetworkFactory() {
  std::lock_guard lock(SecureNetworkFactoryMutex());
  return SecureNetworkFactorySlot();
}

}  // namespace oxencrypt
