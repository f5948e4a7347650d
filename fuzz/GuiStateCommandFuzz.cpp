// Feeds the GUI-state manager and its three states (status line, ID label
// content, connection indicator) what the network side may send, and the
// main screen what the status setting may hold.
//
// The input is a sequence of records, each one byte of kind and one byte of
// length, then that many bytes:
//   kind % 5 == 0: a command's wire form (BCommand::TryDeserialize) of any
//                  type, handed to the manager;
//   kind % 5 == 1: a GUI-state command: state ID (byte % 12), active (low bit
//                  of the next byte), value (the next byte);
//   kind % 5 == 2: a status-text command: kind (first byte % 4), then the id
//                  and two arguments, split at 0x00 bytes (texts may hold "%");
//   kind % 5 == 3: the clock moves on by the first byte in seconds;
//   kind % 5 == 4: the bytes split at 0x00 as the status list, then the main
//                  screen reads it.
// After each record the states' work runs. The target traps when a beacon
// counter went below 0 or the status line is not two texts.

#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/settings/UserSettingsGUI.h"
#include "core/settings/UserSettingsKeys.h"
#include "fuzz/FuzzSupport.h"
#include "gui/beacon/CGUIStateBeacon.h"
#include "gui/state/CGUIStateManager.h"
#include "platform/AppHome.h"
#include "platform/MainQueue.h"
#include "platform/ui/Storyboard.h"
#include "tests/support/ManualClock.h"
#include "ui/screens/KQMainViewController.h"

namespace oxfuzz::gui_state_command_fuzz {

namespace {

namespace keys = oxshared::UserSettingsKeys;
constexpr std::size_t kMaxRecords = 64;

bool SetUpOnce() {
  QuietLogging();
  namespace fs = std::filesystem;
  const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  oxplatform::AppHome::SetRoot(base / ("ox-fuzz-gui-state-" + std::to_string(::getpid())));
  oxplatform::AdoptMainThread();
  oxgui::RegisterMainViewStoryboard();
  return true;
}

std::vector<std::wstring> SplitTexts(const std::uint8_t* bytes, std::size_t length) {
  std::vector<std::wstring> texts(1);
  for (std::size_t i = 0; i < length; ++i) {
    if (bytes[i] == 0) {
      texts.emplace_back();
    } else {
      texts.back().push_back(static_cast<wchar_t>(bytes[i]));
    }
  }
  return texts;
}

void Run(boost::asio::io_context& io) {
  for (int pass = 0; pass < 10000; ++pass) {
    io.restart();
    if (io.poll() == 0) break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool once = SetUpOnce();
  (void)once;
  boost::asio::io_context io;
  auto clock = oxtest::ManualClock::Create();
  auto settings = oxgui::UserSettingsGUI::Create();
  oxgui::GUIStateEnvironment environment;
  environment.service = &io;
  environment.settings = settings;
  environment.timers = clock->Factory();
  std::shared_ptr<oxgui::CGUIStateManager> manager = oxgui::CreateGUIStates(nullptr, environment);
  Run(io);
  // The screen reads settings of its own: the status line the states write
  // stays theirs alone.
  auto screenSettings = oxgui::UserSettingsGUI::Create();
  auto screen = std::make_shared<oxgui::KQMainViewController>(screenSettings, "KQMainViewController");
  screen->view();

  std::size_t at = 0;
  for (std::size_t records = 0; records < kMaxRecords && at + 2 <= size; ++records) {
    const std::uint8_t kind = data[at];
    const std::size_t length = std::min<std::size_t>(data[at + 1], size - at - 2);
    const std::uint8_t* bytes = data + at + 2;
    at += 2 + length;
    switch (kind % 5) {
      case 0: {
        auto command = std::make_shared<oxhelper::BCommand>();
        if (command->TryDeserialize(bytes, length) == 0) break;
        manager->HandleIpcCommand(command);
        break;
      }
      case 1:
        if (length < 3) break;
        manager->HandleIpcCommand(std::make_shared<oxhelper::BCommand>(
            oxclientbase::CGUIStateBeacon::MakeGUIStateCommand(bytes[0] % 12, bytes[1] & 1, bytes[2])));
        break;
      case 2: {
        if (length < 1) break;
        std::vector<std::wstring> texts = SplitTexts(bytes + 1, length - 1);
        texts.resize(3);
        auto command = std::make_shared<oxhelper::BCommand>(oxgui::CGUIStateManager::kStatusTextCommand, 1, nullptr);
        command->AddParamString(1, texts[0]);
        command->AddParamInt(2, bytes[0] % 4);
        command->AddParamString(3, texts[1]);
        command->AddParamString(4, texts[2]);
        manager->HandleIpcCommand(command);
        break;
      }
      case 3:
        clock->Advance(boost::posix_time::seconds(length > 0 ? bytes[0] : 8));
        break;
      case 4:
        screenSettings->SetProperty(keys::CGSComplexStatus, SettingsValue(SplitTexts(bytes, length)), true,
                                    oxhelper::ChangedByUser);
        screen->UpdateStatusText();
        break;
    }
    Run(io);
    for (std::int32_t id = 0; id < 12; ++id) {
      if (manager->ActiveCount(id) < 0) __builtin_trap();
    }
    if (settings->GetStringVector(keys::CGSComplexStatus).size() != 2) __builtin_trap();
  }

  // A pending expiry holds its state; the shutdown lets it go.
  manager->ShutdownStates();
  Run(io);
  manager.reset();
  screen.reset();
  oxplatform::RunMainQueueUntilIdle();
  Run(io);
  return 0;
}

}  // namespace oxfuzz::gui_state_command_fuzz
