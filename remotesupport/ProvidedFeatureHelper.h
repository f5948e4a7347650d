#pragma once
// The vocabulary of provided features: fine-grained features a module offers
// the partner within its feature group, each a 32-bit value with a name. The
// configuration documents use the names as member names. In every group the
// values 1 to 99 name data fields or options and 101 and up operations; 51
// to 53 of the apps and processes groups name functions. The tables are
// built once and never changed, so they may be read from any thread.
//
// A group is selected by a tag type; ProvidedFeatureHelper<Group> looks a
// value up in that group's table.

#include <cstdint>
#include <map>
#include <string>

namespace oxremotesupport {

using ProvidedFeatureTable = std::map<std::int32_t, std::wstring>;

namespace ProvidedFeatures {
// The groups a module of this device serves.
struct ModuleMonitoring {};
struct ModuleProcesses {};
struct ModuleClipboard {};
struct ModuleWifiConfiguration {};
struct ModuleMailConfiguration {};
struct ModuleExchangeConfiguration {};

// The tables, by their prefixes: MM monitoring, MA installed apps, MP running
// processes, MSL system log, MWC Wi-Fi, MMC mail and MEC Exchange
// configuration, MC clipboard, and the screen table. MA, MSL and the screen
// table belong to no group a module of this device serves.
const ProvidedFeatureTable& MonitoringTable();
const ProvidedFeatureTable& AppsTable();
const ProvidedFeatureTable& ProcessesTable();
const ProvidedFeatureTable& SystemLogTable();
const ProvidedFeatureTable& WifiConfigurationTable();
const ProvidedFeatureTable& MailConfigurationTable();
const ProvidedFeatureTable& ExchangeConfigurationTable();
const ProvidedFeatureTable& ClipboardTable();
const ProvidedFeatureTable& ScreenTable();

template <typename Group>
struct TableOf;
template <>
struct TableOf<ModuleMonitoring> {
  static const ProvidedFeatureTable& Get() { return MonitoringTable(); }
};
template <>
struct TableOf<ModuleProcesses> {
  static const ProvidedFeatureTable& Get() { return ProcessesTable(); }
};
template <>
struct TableOf<ModuleClipboard> {
  static const ProvidedFeatureTable& Get() { return ClipboardTable(); }
};
template <>
struct TableOf<ModuleWifiConfiguration> {
  static const ProvidedFeatureTable& Get() { return WifiConfigurationTable(); }
};
template <>
struct TableOf<ModuleMailConfiguration> {
  static const ProvidedFeatureTable& Get() { return MailConfigurationTable(); }
};
template <>
struct TableOf<ModuleExchangeConfiguration> {
  static const ProvidedFeatureTable& Get() { return ExchangeConfigurationTable(); }
};
}  // namespace ProvidedFeatures

// Looks `value` up in `table`: found, the name is copied to `out`; not found,
// a Warning (200) "ProvidedFeatureHelper::GetString: ProvidedFeatureType %1%
// not known.", `out` cleared, false.
bool LookUpProvidedFeature(const ProvidedFeatureTable& table, std::int32_t value, std::wstring& out);
// The same name in UTF-8 (code points that cannot be encoded are skipped);
// `out` emptied when the value is unknown.
bool LookUpProvidedFeatureUtf8(const ProvidedFeatureTable& table, std::int32_t value, std::string& out);

template <typename Group>
class ProvidedFeatureHelper {
 public:
  static bool GetString(std::int32_t value, std::wstring& out) {
    return LookUpProvidedFeature(ProvidedFeatures::TableOf<Group>::Get(), value, out);
  }
  static bool GetStringUtf8(std::int32_t value, std::string& out) {
    return LookUpProvidedFeatureUtf8(ProvidedFeatures::TableOf<Group>::Get(), value, out);
  }
};

using MonitoringProvidedFeatureHelper = ProvidedFeatureHelper<ProvidedFeatures::ModuleMonitoring>;
using ProcessesProvidedFeatureHelper = ProvidedFeatureHelper<ProvidedFeatures::ModuleProcesses>;
using ClipboardProvidedFeatureHelper = ProvidedFeatureHelper<ProvidedFeatures::ModuleClipboard>;
using WifiConfigurationProvidedFeatureHelper = ProvidedFeatureHelper<ProvidedFeatures::ModuleWifiConfiguration>;
using MailConfigurationProvidedFeatureHelper = ProvidedFeatureHelper<ProvidedFeatures::ModuleMailConfiguration>;
using ExchangeConfigurationProvidedFeatureHelper =
    ProvidedFeatureHelper<ProvidedFeatures::ModuleExchangeConfiguration>;

}  // namespace oxremotesupport
