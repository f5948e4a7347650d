#pragma once
// The receive filters of the secure network: each passes on only the data of
// its source (the multiplexer, the connection map or another filter) that its
// predicate accepts, so that every user receives only its own traffic.
//
//   SecureNetworkBCommandClassFilter  a parameter command of the class
//   SecureNetworkTargetFilter         data whose sender ID is the ID
//   SecureNetworkBCommandFilter       a parameter command of any class
//
// A filter registers with its source when made and keeps the registration
// while it lives. No lock; delivery is the signal library's.

#include "encryption/securenetwork/ISecureNetworkReceiver.h"

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <memory>

namespace oxencrypt {

class SecureNetworkFilterImplementation : public ISecureNetworkReceiver,
                                          public std::enable_shared_from_this<SecureNetworkFilterImplementation> {
 public:
  using Predicate = std::function<bool(const ReceiveCallbackData&)>;

  // Registers with the source at once.
  static std::shared_ptr<SecureNetworkFilterImplementation> Create(ISecureNetworkReceiver& source,
                                                                   Predicate predicate);

  explicit SecureNetworkFilterImplementation(Predicate predicate);
  boost::signals2::connection RegisterReceiver(ReceiveCallback callback) override;

 private:
  void OnData(const ReceiveCallbackData& data);

  const Predicate m_predicate;
  boost::signals2::scoped_connection m_sourceRegistration;
  boost::signals2::signal<void(const ReceiveCallbackData&)> m_signal;
};

// The data has a parameter-command payload of the class.
struct FilterByBCommandClassFunctor {
  std::uint8_t commandClass;
  bool operator()(const ReceiveCallbackData& data) const;
};

// The data's sender ID is the ID.
struct FilterBySenderIdFunctor {
  std::uint32_t senderID;
  bool operator()(const ReceiveCallbackData& data) const;
};

// The data has a parameter-command payload.
bool HasBCommandPayload(const ReceiveCallbackData& data);

// What the three filters share: one implementation over the source, to
// which RegisterReceiver is forwarded.
class SecureNetworkPredicateFilter : public ISecureNetworkReceiver {
 public:
  boost::signals2::connection RegisterReceiver(ReceiveCallback callback) override;

 protected:
  SecureNetworkPredicateFilter(ISecureNetworkReceiver& source, SecureNetworkFilterImplementation::Predicate predicate);

 private:
  const std::shared_ptr<SecureNetworkFilterImplementation> m_implementation;
};

class SecureNetworkBCommandClassFilter : public SecureNetworkPredicateFilter {
 public:
  SecureNetworkBCommandClassFilter(ISecureNetworkReceiver& source, std::uint8_t commandClass);
};

class SecureNetworkTargetFilter : public SecureNetworkPredicateFilter {
 public:
  SecureNetworkTargetFilter(ISecureNetworkReceiver& source, std::uint32_t senderID);
};

class SecureNetworkBCommandFilter : public SecureNetworkPredicateFilter {
 public:
  explicit SecureNetworkBCommandFilter(ISecureNetworkReceiver& source);
};

}  // namespace oxencrypt
