// The console addresses on the program's wiring, end to end: the device of
// milestone C (the real network start, the GUI side) with the lab's
// configuration service on the keep-alive server, which holds feature 9 (two
// page records and the log-on path). The application's console launcher
// registers feature 9 on the GUI side's hub; the device asks the service for
// it and the launcher's console addresses load what it answers. The
// scenario runs in a child process of its own with a home of its own; the
// test's thread is the main thread.

#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "gui/backend/ConsoleLauncherHelper.h"
#include "gui/backend/ConsoleURLAdapter.h"
#include "ipc/ConfigurationHub.h"
#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/peers/configuration/BackendServices.h"
#include "tests/support/LogCapture.h"

namespace oxtest::console_addresses_end_to_end_test {
namespace {

using namespace oxtest::milestone_c;
using peers::ConfigurationService;
using peers::WireBytesT;

// A page record with its length in front, as key 1's list holds it.
void AddPageRecord(WireBytesT& list, const std::string& key, const std::string& address) {
  oxhelper::BCommand record(1, 52, nullptr);
  record.AddParamStringA(0, key);
  record.AddParamStringA(1, address);
  const oxhelper::ByteArrayTuple bytes = record.Serialize();
  for (int i = 0; i < 4; ++i) list.push_back(static_cast<std::uint8_t>((bytes.first >> (8 * i)) & 0xFF));
  list.insert(list.end(), bytes.second.get(), bytes.second.get() + bytes.first);
}

ConfigurationService::Features ConsoleFeature() {
  WireBytesT pages;
  AddPageRecord(pages, "Console_MainPage", "main");
  AddPageRecord(pages, "Console_ServiceQueue", "queue/%1%");
  const std::string path = "Custom/LogOn?";
  return {{9, {{1, pages}, {2, WireBytesT(path.begin(), path.end())}}}};
}

struct ConsoleRun {
  ScenarioHome home;
  LogCapture log;
  Peers peers;
  peers::BackendServices backend{peers.keepAlive, ConsoleFeature(), {}, [] {
                                   return boost::posix_time::from_iso_string(startworld::kRouterTime);
                                 }};
  GuiDevice device{peers};
};

void ConsoleRoad() {
  ConsoleRun run;
  ASSERT_TRUE(run.device.Ready());
  const std::shared_ptr<oxguibackend::ConsoleLauncherHelper> launcher = run.device.application.GetConsoleLauncher();
  ASSERT_TRUE(launcher);
  const auto hub = std::dynamic_pointer_cast<oxconfiguration::ConfigurationHub>(run.device.gui->GetConfigurationHub());
  ASSERT_TRUE(hub);
  EXPECT_TRUE(hub->GetRegistrationId(9)) << "the launcher's console addresses registered feature 9";

  const std::shared_ptr<oxguibackend::ConsoleURLAdapter> addresses = launcher->GetURLAdapter();
  ASSERT_TRUE(run.device.Eventually([&] {
    run.device.world.clock->Advance(boost::posix_time::seconds(0));
    return addresses->IsLoaded();
  }));
  EXPECT_EQ(addresses->GetPageURL(L"Console_MainPage"), L"main");
  EXPECT_EQ(addresses->GetPageURL(L"Console_ServiceQueue"), L"queue/%1%");
  EXPECT_EQ(addresses->GetLogOnPath(), L"Custom/LogOn?");
  EXPECT_EQ(addresses->GetLogOnQueryFormat(), oxguibackend::kDefaultLogOnQueryFormat);

  bool asked = false;
  for (const ConfigurationService::Request& request : run.backend.Configuration().Requests()) {
    asked = asked || std::find(request.features.begin(), request.features.end(), 9u) != request.features.end();
  }
  EXPECT_TRUE(asked) << "the device asked the service for feature 9";
}

}  // namespace

TEST(ConsoleAddressesEndToEnd, TheLaunchersConsoleAddressesLoadWhatTheConfigurationServiceHolds) {
  startworld::InChild(ConsoleRoad);
}

}  // namespace oxtest::console_addresses_end_to_end_test
