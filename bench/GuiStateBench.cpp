// The GUI-state manager with its three states (status line, ID label content,
// connection indicator) on the GUI's user settings:
//  - Commands per second: pairs of GUI-state commands (54, state 2 on and off)
//    and status-text commands (7) handed to the manager, the states' work run
//    on the benchmark's thread until the status line holds the pair's result.
//  - Latency: with one I/O thread doing the states' work, the time from
//    handing a status text to the manager until "CGSComplexStatus" holds it.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsKeys.h"
#include "gui/beacon/CGUIStateBeacon.h"
#include "gui/state/CGUIStateManager.h"
#include "platform/AppHome.h"

namespace oxbench::gui_state_bench {

namespace {

namespace keys = oxshared::UserSettingsKeys;

struct Home {
  Home() {
    oxhelper::SetLogLevel(1000);
    path = std::filesystem::temp_directory_path() / ("ox-bench-gui-state-" + std::to_string(::getpid()));
    oxplatform::AppHome::SetRoot(path);
  }
  ~Home() { std::filesystem::remove_all(path); }
  std::filesystem::path path;
};

void EnsureHome() { static Home home; }

std::shared_ptr<oxhelper::BCommand> StateCommand(std::int32_t id, bool active) {
  return std::make_shared<oxhelper::BCommand>(oxclientbase::CGUIStateBeacon::MakeGUIStateCommand(id, active, 0));
}

// An id the string table lacks is shown as it is: "IDS_BENCH_<n>".
std::shared_ptr<oxhelper::BCommand> TextCommand(std::int64_t n) {
  auto command = std::make_shared<oxhelper::BCommand>(oxgui::CGUIStateManager::kStatusTextCommand, 1, nullptr);
  command->AddParamString(1, L"IDS_BENCH_" + std::to_wstring(n));
  command->AddParamInt(2, 2);
  return command;
}

bool Shows(const oxgui::UserSettingsGUI& settings, const std::wstring& text) {
  const std::vector<std::wstring> status = settings.GetStringVector(keys::CGSComplexStatus);
  return status.size() == 2 && status[1] == text;
}

void BM_CommandPairsThroughTheStates(benchmark::State& state) {
  EnsureHome();
  boost::asio::io_context io;
  auto settings = oxgui::UserSettingsGUI::Create();
  oxgui::GUIStateEnvironment environment;
  environment.service = &io;
  environment.settings = settings;
  auto manager = oxgui::CreateGUIStates(nullptr, environment);
  io.poll();
  std::int64_t n = 0;
  for (auto _ : state) {
    ++n;
    manager->HandleIpcCommand(StateCommand(2, true));
    manager->HandleIpcCommand(TextCommand(n));
    manager->HandleIpcCommand(StateCommand(2, false));
    const std::wstring expected = L"IDS_BENCH_" + std::to_wstring(n);
    do {
      io.restart();
      io.poll();
    } while (!Shows(*settings, expected));
  }
  state.SetItemsProcessed(state.iterations() * 3);
  manager->ShutdownStates();
  io.restart();
  io.poll();
}
BENCHMARK(BM_CommandPairsThroughTheStates)->Unit(benchmark::kMicrosecond);

void BM_TimeUntilTheStatusLineHoldsTheText(benchmark::State& state) {
  EnsureHome();
  boost::asio::io_context io;
  auto work = boost::asio::make_work_guard(io);
  std::thread worker([&io] { io.run(); });
  auto settings = oxgui::UserSettingsGUI::Create();
  oxgui::GUIStateEnvironment environment;
  environment.service = &io;
  environment.settings = settings;
  auto manager = oxgui::CreateGUIStates(nullptr, environment);
  std::int64_t n = 0;
  for (auto _ : state) {
    ++n;
    const std::wstring expected = L"IDS_BENCH_" + std::to_wstring(n);
    manager->HandleIpcCommand(TextCommand(n));
    while (!Shows(*settings, expected)) std::this_thread::yield();
  }
  manager->ShutdownStates();
  work.reset();
  worker.join();
}
BENCHMARK(BM_TimeUntilTheStatusLineHoldsTheText)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

}  // namespace oxbench::gui_state_bench
