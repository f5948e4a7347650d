#pragma once
// Typed side data that travels with every packet through the transports of the
// secure channel: a map from a key's 16-byte ID to a value holder. A key is an
// object made once per process; its ID is a fresh random UUID, so keys made
// by different parts never meet. A Context is a value: copies share the
// stored value holders (a value is never changed once stored, only replaced).

#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>

namespace oxencrypt {

class ISecureNetwork;

class Context {
 public:
  using KeyId = boost::uuids::uuid;

  class KeyBase {
   public:
    virtual ~KeyBase() = default;
    KeyBase(const KeyBase&) = delete;
    KeyBase& operator=(const KeyBase&) = delete;
    // The 16-byte ID drawn when the key was made.
    const KeyId& GetId() const { return m_id; }

   protected:
    KeyBase();

   private:
    const KeyId m_id;
  };

  // A key for values of type T.
  template <class T>
  class Key : public KeyBase {
   public:
    using ValueType = T;
    Key() = default;
  };

  class ValueBase {
   public:
    virtual ~ValueBase() = default;
  };

  template <class T>
  class Value : public ValueBase {
   public:
    explicit Value(T value) : m_value(std::move(value)) {}
    const T& Get() const { return m_value; }

   private:
    const T m_value;
  };

  // Stores a copy of the value under the key, replacing an earlier entry.
  template <class T>
  void Set(const Key<T>& key, const T& value) {
    m_values[key.GetId()] = std::make_shared<const Value<T>>(value);
  }

  // A copy of the value stored under the key. Throws std::out_of_range when
  // there is none.
  template <class T>
  T Get(const Key<T>& key) const {
    // Only Set(Key<T>) writes under a key's ID, so the holder is a Value<T>.
    return static_cast<const Value<T>&>(*m_values.at(key.GetId())).Get();
  }

  template <class T>
  bool Has(const Key<T>& key) const {
    return m_values.count(key.GetId()) != 0;
  }

 private:
  std::map<KeyId, std::shared_ptr<const ValueBase>> m_values;
};

// The two keys of the secure channel, made together on first use (the target
// ID's first): the target ID of a received packet, and the secure network that
// a packet belongs to.
const Context::Key<std::uint32_t>& TargetIDKey();
const Context::Key<std::shared_ptr<ISecureNetwork>>& SecureNetworkKey();

// A Context holding only the secure-network entry, as the transports and
// connections make for every packet they originate.
Context MakeSecureNetworkContext(const std::shared_ptr<ISecureNetwork>& secureNetwork);

}  // namespace oxencrypt
