/*
 * Makes the two context keys of the secure channel and the context that carries a secure network.
 * A key's ID is random, so a value is found again only through the same key object.
 */
#include "encryption/securenetwork/Context.h"

#include "core/runtime/Uuid.h"

namespace oxencrypt {

Context::KeyBase::KeyBase() : m_id(oxhelper::GenerateUuid()) {}

namespace {

// One static initialiser makes both keys, in this order.
struct SecureChannelContextKeys {
  Context::Key<std::uint32_t> targetID;
  Context::Key<std::shared_ptr<ISecureNetwork>> secureNetwork;
};

const SecureChannelContextKeys& GetSecureChannelContextKeys() {
  // A local static is initialised once even when threads race to the first call, so they all share
  // these IDs.
  static const SecureChannelContextKeys keys;
  return keys;
}

}  // namespace

const Context::Key<std::uint32_t>& TargetIDKey() { return GetSecureChannelContextKeys().targetID; }

const Context::Key<std::shared_ptr<ISecureNetwork>>& SecureNetworkKey() {
  return GetSecureChannelContextKeys().secureNetwork;
}

Context MakeSecureNetworkContext(const std::shared_ptr<ISecureNetwork>& secureNetwork) {
  Context context;
  context.Set(SecureNetworkKey(), secureNetwork);
  return context;
}

}  // namespace oxencrypt
