#pragma once
// The base of a consumer's view of one feature's configuration: it registers
// the feature with its side's configuration hub and turns each delivered
// configuration data list into typed values, read by key.
//
// Each delivery replaces the values whole: a key the new list lacks is gone.
// A setting is read as the kind the consumer expects for its key (its key
// table, GetKeyValueTypes), whatever the bytes hold; a key the consumer does
// not expect is kept as kind 0 and reads as absent; of a key that comes twice
// the first stays. After each delivery the changed callback is posted to the
// I/O service (never run inside the delivery).
//
// Threads: the value lock and the callback lock are never held together, and
// nothing is called under either. The hub's callbacks hold the adapter weakly.

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ipc/ConfigurationHub.h"

namespace oxconfiguration {

class ConfigurationAdapter : public std::enable_shared_from_this<ConfigurationAdapter> {
 public:
  using KeyValueTypes = std::map<std::uint32_t, ConfigurationValue::Kind>;
  using ChangedCallback = std::function<void()>;

  // `service`: where the changed callback runs; the shared I/O service when null.
  ConfigurationAdapter(FeatureID feature, std::shared_ptr<ConfigurationHub> hub,
                       boost::asio::io_context* service = nullptr);
  ConfigurationAdapter(const ConfigurationAdapter&) = delete;
  ConfigurationAdapter& operator=(const ConfigurationAdapter&) = delete;
  // Ends the registration (the last adapter of the feature unregisters it).
  virtual ~ConfigurationAdapter();

  // The kind the consumer expects for each key it reads.
  virtual KeyValueTypes GetKeyValueTypes() const = 0;

  // Registers with the hub; once, after the changed callback is set, while the
  // adapter is held by a shared pointer (std::bad_weak_ptr otherwise). Without
  // a hub nothing happens.
  void Register();
  void SetChangedCallback(ChangedCallback callback);

  // A copy of the value under the key; empty when there is none.
  std::optional<ConfigurationValue> GetValue(std::uint32_t key) const;
  // True and the value when the key holds a byte array (kind 1).
  bool TryGetBytesValue(std::uint32_t key, oxhelper::ByteArrayTuple& bytes) const;
  // True and the value when the key holds a text (kind 4).
  bool TryGetStringValue(std::uint32_t key, std::string& text) const;

  FeatureID GetFeature() const { return m_feature; }

  // The hub's two callbacks.
  void HandleFeatureRegistration(const std::shared_ptr<FeatureRegistration>& registration);
  void HandleConfigurationData(const ConfigurationDataList& list);

 private:
  const FeatureID m_feature;
  const std::shared_ptr<ConfigurationHub> m_hub;
  boost::asio::io_context* const m_service;

  std::mutex m_registrationMutex;
  std::shared_ptr<FeatureRegistration> m_registration;

  mutable std::mutex m_valueMutex;
  std::map<std::uint32_t, ConfigurationValue> m_values;

  std::mutex m_callbackMutex;
  ChangedCallback m_changed;
};

}  // namespace oxconfiguration
