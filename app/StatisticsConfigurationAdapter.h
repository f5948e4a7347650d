#pragma once
// The statistics configuration's view of a feature's configuration adapter:
// a configuration adapter of the GUI side's hub that reads the keys the
// statistics configuration asks for with their kinds. The factory gives none
// without a hub (nothing is then ever reported).

#include <cstdint>
#include <map>
#include <memory>

#include "statistics/IStatisticsConfigurationAdapter.h"

namespace oxconfiguration {
class ConfigurationAdapter;
class ConfigurationHub;
}  // namespace oxconfiguration

namespace oxapplication {

class StatisticsConfigurationAdapter final : public oxclientbase::IStatisticsConfigurationAdapter {
 public:
  // Adapters of the hub's features.
  static oxclientbase::StatisticsConfigurationAdapterFactory MakeFactory(
      std::shared_ptr<oxconfiguration::ConfigurationHub> hub);

  StatisticsConfigurationAdapter(std::uint32_t feature,
                                 const std::map<std::uint32_t, oxclientbase::ConfigurationValueKind>& keys,
                                 std::shared_ptr<oxconfiguration::ConfigurationHub> hub);
  ~StatisticsConfigurationAdapter() override;

  bool TryGetBytesValue(std::uint32_t key, oxhelper::ByteArrayTuple& bytes) const override;
  void SetChangedCallback(ChangedCallback callback) override;
  void Register() override;

 private:
  const std::shared_ptr<oxconfiguration::ConfigurationAdapter> m_adapter;
};

}  // namespace oxapplication
