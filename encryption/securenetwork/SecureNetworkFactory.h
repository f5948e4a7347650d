#pragma once
// The process-wide factory of the secure networks that the network side
// hands out: a callable that makes a new facade. The GUI side may store one
// early; the network start stores its own over it. Empty until one is stored.
// Safe from any thread; the factory is called outside the slot's lock.

#include <functional>
#include <memory>

namespace oxencrypt {

class SecureNetwork;

using SecureNetworkFactory = std::function<std::shared_ptr<SecureNetwork>()>;

// Stores the factory over any earlier one (an empty one clears the slot).
void SetSecureNetworkFactory(SecureNetworkFactory factory);
// A copy of the stored factory; empty when none is stored.
SecureNetworkFactory GetSecureNetworkFactory();

}  // namespace oxencrypt
