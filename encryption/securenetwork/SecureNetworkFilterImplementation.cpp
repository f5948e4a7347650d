/*
 * Narrows a stream of received data with a predicate. A filter connects one weakly bound slot to
 * its source when made; each delivery runs the predicate and, if accepted, goes out on the
 * filter's own signal. The public filter classes differ only in the predicate they pass to their
 * shared base, and since each is itself a receiver source, filters can be stacked.
 */
#include "encryption/securenetwork/SecureNetworkFilterImplementation.h"

#include "encryption/payload/PayloadHelpers.h"

#include <utility>

namespace oxencrypt {

std::shared_ptr<SecureNetworkFilterImplementation> SecureNetworkFilterImplementation::Create(
    ISecureNetworkReceiver& source, Predicate predicate) {
  auto filter = std::make_shared<SecureNetworkFilterImplementation>(std::move(predicate));
  // The slot is connected after make_shared, because the weak pointer needs an owner to point at.
  // A strong capture would let the source keep the filter alive as long as it holds the slot.
  filter->m_sourceRegistration =
      source.RegisterReceiver([weak = std::weak_ptr<SecureNetworkFilterImplementation>(filter)](
                                  const ReceiveCallbackData& data) {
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
  // An empty predicate drops everything; without the first test, calling the empty std::function
  // would throw.
  if (m_predicate && m_predicate(copy)) m_signal(copy);
}

bool FilterByBCommandClassFunctor::operator()(const ReceiveCallbackData& data) const {
  // The order matters: the class is read only from a payload already known to be a command.
  return HasBCommandPayload(data) && GetBCommandClassFromPayload(data.payload) == commandClass;
}

bool FilterBySenderIdFunctor::operator()(const ReceiveCallbackData& data) const { return data.senderID == senderID; }

bool HasBCommandPayload(const ReceiveCallbackData& data) { return data.payload && IsBCommandPayload(data.payload); }

SecureNetworkPredicateFilter::SecureNetworkPredicateFilter(ISecureNetworkReceiver& source,
                                                           SecureNetworkFilterImplementation::Predicate predicate)
    : m_implementation(SecureNetworkFilterImplementation::Create(source, std::move(predicate))) {}

boost::signals2::connection SecureNetworkPredicateFilter::RegisterReceiver(ReceiveCallback callback) {
  return m_implementation->RegisterReceiver(std::move(callback));
}

SecureNetworkBCommandClassFilter::SecureNetworkBCommandClassFilter(ISecureNetworkReceiver& source,
                                                                   std::uint8_t commandClass)
    : SecureNetworkPredicateFilter(source, FilterByBCommandClassFunctor{commandClass}) {}

SecureNetworkTargetFilter::SecureNetworkTargetFilter(ISecureNetworkReceiver& source, std::uint32_t senderID)
    : SecureNetworkPredicateFilter(source, FilterBySenderIdFunctor{senderID}) {}

SecureNetworkBCommandFilter::SecureNetworkBCommandFilter(ISecureNetworkReceiver& source)
    : SecureNetworkPredicateFilter(source, HasBCommandPayload) {}

}  // namespace oxencrypt
