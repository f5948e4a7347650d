/*
 * Forwards each call to the shared implementation and keeps no state of its own beyond that
 * pointer. Sends hand over a shared pointer to this facade along with the arguments, while
 * receiver registrations go through without it. Several facades can stand over one implementation,
 * and they then share its receivers and its shutdown.
 */
#include "encryption/securenetwork/SecureNetwork.h"

#include "encryption/payload/PayloadHelpers.h"

#include <stdexcept>
#include <utility>

namespace oxencrypt {

SecureNetwork::SecureNetwork(std::shared_ptr<SecureNetworkImplementation> implementation)
    : m_implementation(std::move(implementation)) {
  if (!m_implementation) throw std::invalid_argument("SecureNetwork: no implementation");
}

SecureNetwork::~SecureNetwork() = default;

void SecureNetwork::SendCommand(std::uint32_t targetID, const oxhelper::BCommand& command,
                                CommandCompletion completion) {
  // shared_from_this throws std::bad_weak_ptr when no shared pointer owns the facade, so sending
  // from a constructor fails.
  m_implementation->SendCommand(shared_from_this(), targetID, command, std::move(completion));
}

void SecureNetwork::SendBytes(std::uint32_t targetID, std::uint32_t payloadType,
                              const oxhelper::CByteArrayWrapper& bytes, CommandCompletion completion) {
  // Goes through the virtual SendPayload, so a derived class that overrides it also sees sends of
  // raw bytes. SendCommand does not take this path.
  SendPayload(targetID, CreatePayloadFromPayloadType(payloadType, bytes), std::move(completion));
}

void SecureNetwork::SendPayload(std::uint32_t targetID, const PayloadPtr& payload, CommandCompletion completion) {
  m_implementation->SendPayload(shared_from_this(), targetID, payload, std::move(completion));
}

boost::signals2::connection SecureNetwork::RegisterCommandClassReceiver(std::uint8_t commandClass,
                                                                        DataCallback callback) {
  return m_implementation->RegisterCommandClassReceiver(commandClass, std::move(callback));
}

boost::signals2::connection SecureNetwork::RegisterTargetReceiver(std::uint32_t targetID, DataCallback callback) {
  return m_implementation->RegisterTargetReceiver(targetID, std::move(callback));
}

// The implementation is already shut down when the hook runs, so IsStopped can be relied on there
// to tell that no new try should start.
void SecureNetwork::Shutdown() {
  m_implementation->Shutdown();
  StopRetryLogic();
}

bool SecureNetwork::IsStopped() const { return m_implementation->IsShutDown(); }

}  // namespace oxencrypt
