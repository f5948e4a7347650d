#pragma once
// What the statistics configuration needs of the configuration hub's adapter
// for its feature: the byte value of one key, a callback after each change of
// the feature's data, and the registration with the hub. The configuration
// hub side fills it; the configuration makes its adapter through the factory.

#include "core/runtime/ByteArrayTuple.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace oxclientbase {

class IStatisticsConfigurationAdapter {
 public:
  using ChangedCallback = std::function<void()>;

  virtual ~IStatisticsConfigurationAdapter() = default;
  // True and the bytes when the key holds a byte array; false when the key is
  // absent or holds a value of another kind.
  virtual bool TryGetBytesValue(std::uint32_t key, oxhelper::ByteArrayTuple& bytes) const = 0;
  // Called after each change of the feature's data, never inside this call.
  virtual void SetChangedCallback(ChangedCallback callback) = 0;
  // Registers the feature with the hub; called once, after the callback is set.
  virtual void Register() = 0;
};

// Value kinds of the keys a feature reads.
enum class ConfigurationValueKind : std::uint32_t { None = 0, ByteArray = 1, Bool = 2, UInt32 = 3, Text = 4 };

// Makes the adapter of the feature, reading the keys with their kinds.
using StatisticsConfigurationAdapterFactory = std::function<std::shared_ptr<IStatisticsConfigurationAdapter>(
    std::uint32_t feature, const std::map<std::uint32_t, ConfigurationValueKind>& keys)>;

}  // namespace oxclientbase
