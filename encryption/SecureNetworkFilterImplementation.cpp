/*
 * Passes received data on to its own receivers only when a predicate accepts it. Create subscribes
 * a shared implementation to the source, OnData applies the predicate, and the signal delivers
 * what passes. The three public filters differ only in their predicate: each owns one
 * implementation and forwards registrations to it.
 */
#include "encryption/SecureNetworkFilterImplementation.h"

#include "encryption/PayloadHelpers.h"

#include <utility>

namespace oxencrypt {

// Subscribing needs a weak pointer to the finished object, so it happens here; an object made by
// the constructor alone receives nothing.
std::shared_ptr<SecureNetworkFilterImplementation> SecureNetworkFilterImplementation::Create(
    ISecureNetworkReceiver& source, Predicate predicate) {
  auto filter = std::make_shared<SecureNetworkFilterImplementation>(std::move(predicate));
  filter->m_sourceRegistration =
      source.RegisterReceiver([weak = std::weak_ptr<SecureNetworkFilterImplementation>(filter)](
                                  const ReceiveCallbackData& data) {
        // The weak pointer lets the source's callback outlive the filter without keeping it alive.
        // While data is handled, the locked pointer holds the filter.
        if (const auto self = weak.lock()) self->OnData(data);
      });
  return filter;
}

SecureNetworkFilterImplementation::SecureNetworkFilterImplementation(Predicate predicate)
    : m_predicate(std::move(predicate)) {}

boost::signals2::connection SecureNetworkFilterImplementation::RegisterReceiver(ReceiveCallback callback) {
  return m_signal.connect(std::move(callback));
}

void SecureNetworkFilterImplementation::OnData(const ReceiveCallbackData& data) {
  const ReceiveCallbackData copy = data;
  // An empty predicate blocks everything. The predicate and the receivers are given the same local
  // copy.
  if (m_predicate && m_predicate(copy)) m_signal(copy);
}

bool FilterByBCommandClassFunctor::operator()(const ReceiveCallbackData& data) const {
  // The payload check comes first, so the class is read only from a payload recognised as a
  // BCommand. The class must match exactly.
  return HasBCommandPayload(data) && GetBCommandClassFromPayload(data.payload) == commandClass;
}

bool FilterBySenderIdFunctor::operator()(const ReceiveCallbackData& data) const { return data.senderID == senderID; }

// A missing payload answers false before its contents are looked at.
bool HasBCommandPayload(const ReceiveCallbackData& data) { return data.payload && IsBCommandPayload(data.payload); }

SecureNetworkBCommandClassFilter::SecureNetworkBCommandClassFilter(ISecureNetworkReceiver& source,
                                                                   std::uint8_t commandClass)
    : m_implementation(SecureNetworkFilterImplementation::Create(source, FilterByBCommandClassFunctor{commandClass})) {}

boost::signals2::connection SecureNetworkBCommandClassFilter::RegisterReceiver(ReceiveCallback callback) {
  return m_implementation->RegisterReceiver(std::move(callback));
}

SecureNetworkTargetFilter::SecureNetworkTargetFilter(ISecureNetworkReceiver& source, std::uint32_t senderID)
    : m_implementation(SecureNetworkFilterImplementation::Create(source, FilterBySenderIdFunctor{senderID})) {}

boost::signals2::connection SecureNetworkTargetFilter::RegisterReceiver(ReceiveCallback callback) {
  return m_implementation->RegisterReceiver(std::move(callback));
}

SecureNetworkBCommandFilter::SecureNetworkBCommandFilter(ISecureNetworkReceiver& source)
    : m_implementation(SecureNetworkFilterImplementation::Create(source, HasBCommandPayload)) {}

boost::signals2::connection SecureNetworkBCommandFilter::RegisterReceiver(ReceiveCallback callback) {
  return m_implementation->RegisterReceiver(std::move(callback));
}

}  // namespace oxencrypt
