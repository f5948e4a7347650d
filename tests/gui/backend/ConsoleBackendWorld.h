#pragma once
// What the console addresses and the launcher need around them in a test: a
// string table of their own, the GUI's user settings, the main-thread call
// (the test's thread is the main thread) and the GUI side's configuration
// hub without an endpoint, fed as the network side delivers feature data
// (action 7). The hub's change notices run on the world's own I/O service:
// Poll runs them on the test's thread, PollElsewhere on another thread.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsInstance.h"
#include "gui/services/MainThreadCallSetup.h"
#include "ipc/ConfigurationCommand.h"
#include "ipc/InterProcessConfigurationHub.h"
#include "platform/Bundle.h"
#include "tests/support/TemporaryBundle.h"
#include "tests/support/UiDriver.h"

namespace oxtest::console_backend {

// A page record: class 52, type 1 {0: key, 1: address}.
inline std::string PageRecord(const std::string& key, const std::string& address, std::uint8_t type = 1) {
  oxhelper::BCommand record(type, 52, nullptr);
  record.AddParamStringA(0, key);
  record.AddParamStringA(1, address);
  const oxhelper::ByteArrayTuple bytes = record.Serialize();
  return std::string(reinterpret_cast<const char*>(bytes.second.get()), bytes.first);
}

// The records as key 1's list: each a 32-bit little-endian length and the bytes.
inline std::string PageList(const std::vector<std::string>& records) {
  std::string list;
  for (const std::string& record : records) {
    const auto n = static_cast<std::uint32_t>(record.size());
    for (int i = 0; i < 4; ++i) list += static_cast<char>((n >> (8 * i)) & 0xFF);
    list += record;
  }
  return list;
}

struct ConsoleBackendWorld {
  static constexpr char kBaseFormat[] = "https://%1%.oxbrindle.invalid/";

  void SetUp(const std::string& language = "de", const std::string& baseFormat = kBaseFormat) {
    oxhelper::SetLogLevel(0);
    texts.WriteTable("en.lproj", {{"IDS_LNG", language},
                                  {"IDS_CONSOLE_URL_PREFIX", baseFormat},
                                  {"IDS_TFA_CHALLENGE_DLG_RECOVERY_LINK", "https://console.oxbrindle.invalid/tfa-recovery"}});
    oxplatform::Bundle::SetMainBundleForTesting(texts.MakeBundle());
    settings = oxgui::UserSettingsGUI::Create();
    UserSettingsInstance.Set(settings);
    oxgui::InstallMainThreadCall();
    hub = std::make_shared<oxconfiguration::InterProcessConfigurationHub>(
        []() -> std::shared_ptr<oxinterprocessbase::InterProcessBase> { return nullptr; });
  }
  void TearDown() {
    Poll();
    driver.Pump();
    oxgui::ResetMainThreadCall();
    UserSettingsInstance.Reset();
    oxplatform::Bundle::SetMainBundleForTesting(nullptr);
  }

  // Feature 9's data as the network side delivers them: key 1 the list (when
  // given), keys 2 and 3 the texts (when given).
  void Deliver(const std::optional<std::string>& list, const std::optional<std::string>& path = std::nullopt,
               const std::optional<std::string>& format = std::nullopt) {
    std::vector<oxhelper::ByteArrayTuple> settingsList;
    const auto add = [&](std::uint32_t key, const std::string& value) {
      oxhelper::BCommand setting(6, 37, nullptr);
      setting.AddParamUInt(1, key);
      setting.AddParamStringAOrEmpty(2, value);
      settingsList.push_back(setting.Serialize());
    };
    if (list) add(1, *list);
    if (path) add(2, *path);
    if (format) add(3, *format);
    oxhelper::BCommand command =
        oxconfiguration::ConfigurationCommand::Make(oxconfiguration::ConfigurationCommand::ConfigurationData);
    command.AddParamUInt(4, 9);
    command.AddParamVectorOfByteArray(5, settingsList);
    hub->HandleIPCResponse(command);
  }
  // The hub's change notices, on the test's thread (the main thread).
  void Poll() {
    io.restart();
    io.poll();
  }
  // The same on another thread: what they hand to the main thread waits for Pump.
  void PollElsewhere() {
    std::thread([this] { Poll(); }).join();
  }

  UiDriver driver;
  TemporaryBundle texts;
  std::shared_ptr<oxgui::UserSettingsGUI> settings;
  std::shared_ptr<oxconfiguration::InterProcessConfigurationHub> hub;
  boost::asio::io_context io;
};

}  // namespace oxtest::console_backend
