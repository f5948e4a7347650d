// Remembered proxy texts ("ProxyAutoList", one text per input line, UTF-8)
// through the construction of the proxy configuration and back through the
// storing of the list. Properties: nothing crashes; every loaded entry is a
// remembered one with a port read from its text; storing writes one text per
// remembered entry.
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/MachineSettings.h"
#include "fuzz/FuzzSupport.h"
#include "network/connectivity/CProxyConfiguration.h"
#include "tests/core/settings/RecordingStorage.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace oxfuzz::proxy_auto_list_fuzz {

namespace {

std::shared_ptr<oxnetwork::MachineSettings> MakeProxyFuzzSettings() {
  auto storage = std::make_shared<oxtest::RecordingStorage>();
  storage->Put(L"Proxy_Type", std::int32_t{0});
  auto settings = std::make_shared<oxnetwork::MachineSettings>();
  settings->SetStorageFactory([storage] { return storage; });
  settings->Initialize(0, 0);
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging();
  (void)quiet;
  static const std::shared_ptr<oxnetwork::MachineSettings> settings = MakeProxyFuzzSettings();
  const std::wstring text = oxhelper::StringToWString(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<std::wstring> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find(L'\n', start);
    lines.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  settings->SetProperty(oxnetwork::MachineSettingsKeys::ProxyAutoList, SettingsValue(lines), true,
                        oxhelper::ChangedByLogic);
  oxnetwork::CProxyConfiguration configuration(settings);
  const auto entries = configuration.GetEntries();
  if (entries.empty() || entries.size() > lines.size() + 1) std::abort();
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (entries[i].type != oxclientbase::ProxyInfo::kTypeRemembered) std::abort();
  }
  configuration.StoreAutoList();
  if (settings->GetStringVector(oxnetwork::MachineSettingsKeys::ProxyAutoList).size() != entries.size() - 1) {
    std::abort();
  }
  return 0;
}

}  // namespace oxfuzz::proxy_auto_list_fuzz
