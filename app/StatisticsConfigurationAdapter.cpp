/*
 * Bridges the statistics configuration's adapter interface to a configuration adapter on the hub.
 * A factory bound to the hub makes one bridge per request; the bridge translates the requested
 * keys into the hub's kinds, builds an inner adapter over that table and forwards reads, the
 * change callback and registration to it.
 */
#include "app/StatisticsConfigurationAdapter.h"

#include <utility>

#include "ipc/ConfigurationAdapter.h"
#include "ipc/ConfigurationHub.h"

namespace oxapplication {

namespace {

// A configuration adapter over a key table given at construction.
class KeyTableAdapter final : public oxconfiguration::ConfigurationAdapter {
 public:
  // The base is constructed before m_keys, so the key table is readable only once construction has
  // finished.
  KeyTableAdapter(std::uint32_t feature, KeyValueTypes keys, std::shared_ptr<oxconfiguration::ConfigurationHub> hub)
      : ConfigurationAdapter(feature, std::move(hub)), m_keys(std::move(keys)) {}
  KeyValueTypes GetKeyValueTypes() const override { return m_keys; }

 private:
  const KeyValueTypes m_keys;
};

oxconfiguration::ConfigurationAdapter::KeyValueTypes KeyTableOf(
    const std::map<std::uint32_t, oxclientbase::ConfigurationValueKind>& keys) {
  oxconfiguration::ConfigurationAdapter::KeyValueTypes table;
  for (const auto& [key, kind] : keys) {
    // The kinds are converted by number alone, so both enumerations must keep equal values for
    // equal meanings; renumbering one would silently make keys be read as another kind.
    table[key] = static_cast<oxconfiguration::ConfigurationValue::Kind>(static_cast<std::uint32_t>(kind));
  }
  return table;
}

}  // namespace

oxclientbase::StatisticsConfigurationAdapterFactory StatisticsConfigurationAdapter::MakeFactory(
    std::shared_ptr<oxconfiguration::ConfigurationHub> hub) {
  // The factory returned here is empty, so the caller must test it before calling it.
  if (!hub) return {};
  // The lambda holds its own shared pointer, so the hub lives at least as long as the factory.
  return [hub](std::uint32_t feature, const std::map<std::uint32_t, oxclientbase::ConfigurationValueKind>& keys)
             -> std::shared_ptr<oxclientbase::IStatisticsConfigurationAdapter> {
    return std::make_shared<StatisticsConfigurationAdapter>(feature, keys, hub);
  };
}

StatisticsConfigurationAdapter::StatisticsConfigurationAdapter(
    std::uint32_t feature, const std::map<std::uint32_t, oxclientbase::ConfigurationValueKind>& keys,
    std::shared_ptr<oxconfiguration::ConfigurationHub> hub)
    : m_adapter(std::make_shared<KeyTableAdapter>(feature, KeyTableOf(keys), std::move(hub))) {}

StatisticsConfigurationAdapter::~StatisticsConfigurationAdapter() = default;

bool StatisticsConfigurationAdapter::TryGetBytesValue(std::uint32_t key, oxhelper::ByteArrayTuple& bytes) const {
  return m_adapter->TryGetBytesValue(key, bytes);
}

void StatisticsConfigurationAdapter::SetChangedCallback(ChangedCallback callback) {
  m_adapter->SetChangedCallback(std::move(callback));
}

// The constructor only builds the inner adapter; registering is a separate call left to the owner.
void StatisticsConfigurationAdapter::Register() { m_adapter->Register(); }

}  // namespace oxapplication
