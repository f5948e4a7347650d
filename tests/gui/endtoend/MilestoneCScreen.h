#pragma once
// Milestone C's additions to the GUI side's end-to-end world: the device's
// screen as the wiring's delegate launched it (its prompt is the one the
// login asks through), recorders of what the login sends the GUI, the
// completion of the session-started command, and the partner's side of the
// login played on a thread of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/OXAppDelegate.h"
#include "app/SessionStartedCompletion.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/runtime/LocalizedTextFormat.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/SRP.h"
#include "network/session/CConnectionGuard.h"
#include "ipc/IpcCommandHandlerBase.h"
#include "platform/UserInfo.h"
#include "platform/ui/AlertController.h"
#include "tests/gui/endtoend/GuiEndToEndWorld.h"
#include "tests/peers/partner/LegacyLoginTransport.h"
#include "tests/peers/partner/LoginClient.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingSessionManager.h"

namespace oxtest::milestone_c {

using namespace oxtest::gui_endtoend;
using oxhelper::BCommand;
using peers::LoginClient;
using peers::LoginOutcome;
using peers::LoginScript;

inline std::string Utf8(const std::wstring& text) { return oxhelper::WStringToString(text); }
inline std::string Id(const char* id) { return Utf8(oxhelper::LoadLocalizedString(std::string_view(id))); }
inline std::string Text(const oxplatform::PlatformStringRef& text) { return text ? text->ToUtf8() : std::string("(nil)"); }

// The device's screen over the world's GUI side, as the wiring's delegate
// launched it, with a recorder of the prompts the network side asked for.
class DeviceScreen {
 public:
  explicit DeviceScreen(GuiDevice& device) : device_(device) {
    launched_ = device_.application.Wiring().Delegate().window() != nullptr;
    dialogs_->RegisterForCommands(dialogs_, device_.gui);
    device_.ui.Pump();
  }

  bool Launched() const { return launched_; }
  // How often the network side asked the GUI to show the prompt (dialog
  // kind 0, shown).
  std::size_t PromptsAsked() const {
    std::size_t asked = 0;
    for (const BCommand& dialog : dialogs_->Of(1, 93)) {
      asked += dialog.GetParamInt(1).second == 0 && dialog.GetParamInt(7).second == 1;
    }
    return asked;
  }
  std::shared_ptr<oxplatform::AlertController> Prompt() const { return device_.ui.TopAlert(); }
  bool WaitForPrompt() { return device_.Eventually([&] { return Prompt() != nullptr; }); }
  bool WaitForNoPrompt() { return device_.Eventually([&] { return Prompt() == nullptr; }); }
  // The prompt as the user reads it: title/message|actions, the cancel
  // style marked.
  std::string Shown() const {
    const auto alert = Prompt();
    if (!alert) return "none";
    std::string text = Text(alert->title()) + "/" + Text(alert->message());
    for (const auto& action : alert->actions()) {
      text += "|" + Text(action->title()) + (action->style() == oxplatform::AlertActionStyle::Cancel ? "(cancel)" : "");
    }
    return text;
  }
  static std::string PromptFor(const std::wstring& partner) {
    return Id("IDS_KQ_ALLOW_REMOTE_SUPPORT") + "/" +
           Utf8(oxhelper::FormatLocalizedText("test", "IDS_ASK_FOR_REMOTE_SUPPORT_ACCESS_TEXT", {partner})) + "|" +
           Id("IDS_CANCEL") + "|" + Id("IDS_FT_ALLOW") + "(cancel)";
  }
  bool Tap(const char* textId) {
    const bool tapped = device_.ui.TapAlertAction(Id(textId));
    device_.ui.Pump();
    return tapped;
  }

 private:
  GuiDevice& device_;
  const std::shared_ptr<GuiCommandRecorder> dialogs_ = std::make_shared<GuiCommandRecorder>(
      oxinterprocessbase::IpcCommandRegistrations{{1, {{GuiCommandRecorder::kPriority, {93}}}}});
  bool launched_ = false;
};

// A status text the login sent the GUI (class 1, type 7 {1: text id, 2: kind}).
inline bool GuiGotStatus(const GuiDevice& device, const std::wstring& textId, std::int32_t kind) {
  for (const BCommand& text : device.guiSeen->Of(1, 7)) {
    if (text.GetParamString(1).second == textId && text.GetParamInt(2).second == kind) return true;
  }
  return false;
}

// Adds to the network side's session-started command (class 2, type 1) what
// it does not send yet, through the application's completion of that
// command (asked before the wiring's incoming-session handler).
inline std::shared_ptr<oxapplication::SessionStartedCompletion> CompleteSessionStarted(
    GuiDevice& device, oxapplication::SessionStartedCompletion::Completion completion) {
  return oxapplication::SessionStartedCompletion::Create(device.gui, device.incoming, std::move(completion));
}

// The partner's session information naming it "Ann".
inline BCommand Ann() {
  BCommand information = LoginScript::DefaultSessionInformation();
  information.RemoveParam(18);
  information.AddParamString(18, L"Ann");
  return information;
}

// The identifier and password of the instant-support session the tests
// complete the session-started command with.
inline const wchar_t* const kInstantSupportIdentifier = L"ident";
inline const wchar_t* const kInstantSupportPassword = L"1234";

// The login script of "Ann"; with a password, it logs in to the
// instant-support session with it.
inline LoginScript AnnScript(const wchar_t* instantSupportPassword = nullptr) {
  LoginScript script;
  script.sessionInformation = Ann();
  if (instantSupportPassword) {
    script.authentication = LoginScript::Authentication::InstantSupport;
    script.instantSupportIdentifier = kInstantSupportIdentifier;
    script.instantSupportPassword = instantSupportPassword;
  }
  return script;
}

// What the network side does not send yet for an instant-support session:
// 19 = 42, the verifier (20) and salt (21) of its password.
inline std::shared_ptr<oxapplication::SessionStartedCompletion> AddInstantSupport(GuiDevice& device) {
  BCommand saltHolder(1);
  const std::uint8_t saltBytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  saltHolder.AddParam(1, saltBytes, sizeof(saltBytes));
  const oxhelper::CByteArrayWrapper salt = saltHolder.GetParamByteArrayWrapper(1);
  const oxhelper::CByteArrayWrapper verifier =
      oxencrypt::SRP::CreatePasswordVerifier(salt, kInstantSupportIdentifier, kInstantSupportPassword);
  return CompleteSessionStarted(device, [salt, verifier](BCommand& started) {
    started.AddParamUInt(19, 42);
    started.AddParam(20, verifier);
    started.AddParam(21, salt);
  });
}

// A new partner for the next session: the last one goes (its leg closes, so
// the device's session ends); `adjust` as for the world's first partner.
inline bool NewPartner(GuiDevice& device, const std::function<void(ScriptedPartner::Options&)>& adjust = {}) {
  if (!device.partner) return false;
  device.partner.reset();
  // Gone, and no longer counted as an incoming remote control (the next one
  // would be refused as a second).
  const auto guard = oxnetwork::CConnectionGuard::GetInstance();
  const auto osSession = static_cast<std::uint32_t>(oxplatform::GetUserId());
  if (!device.Eventually([&] { return GuiDevice::SessionId() == 0 && guard->GetRemoteControlCount(osSession) == 0; })) {
    return false;
  }
  bool keysSet = false;
  device.partner = milestone_b::MakePartner(device.peers.master, adjust, keysSet);
  return keysSet;
}

// The partner's side of the login, played on a thread of its own over the
// legacy channel of the partner's session (opened here, once per partner).
inline std::future<LoginOutcome> PartnerLogin(GuiDevice& device, LoginScript script) {
  peers::LegacyChannel::Options options;
  options.banner.clear();
  std::shared_ptr<peers::LegacyChannel> channel = device.partner->OpenLegacyChannel(options);
  return std::async(std::launch::async, [channel, script = std::move(script)] {
    if (!channel) {
      LoginOutcome none;
      none.failure = "the partner's legacy channel could not be opened";
      return none;
    }
    peers::LegacyLoginTransport transport(channel);
    return LoginClient(transport, script).Run();
  });
}

// What a refused partner hears: the login result with the reason (the
// session ends only after what the login sent has gone), never an admission.
inline void ExpectRefused(const LoginOutcome& outcome, std::int32_t reason) {
  EXPECT_EQ(outcome.end, LoginOutcome::End::Refused) << outcome.failure;
  EXPECT_EQ(outcome.refusal, reason);
  EXPECT_FALSE(outcome.authenticated.has_value() && *outcome.authenticated == 1);
}

// Waits for the partner's outcome while the main queue runs.
inline LoginOutcome Outcome(GuiDevice& device, std::future<LoginOutcome>& login) {
  device.Eventually([&] { return login.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; });
  return login.get();
}

// The scenario's application home: a folder of its own inside the test's,
// empty, gone at the end. The scenarios of one test run in child processes
// of their own, each with new peers: what one stored (the machine certificate
// its keep-alive peer signed, say) must not meet the next one's peers.
class ScenarioHome {
 public:
  ScenarioHome() {
    const char* test = std::getenv("OX_HOME");
    path_ = std::filesystem::path(test && *test ? test : std::filesystem::temp_directory_path().string()) /
            ("scenario-" + std::to_string(getpid()));
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_, ignored);
    if (test) previous_ = test;
    setenv("OX_HOME", path_.c_str(), 1);
  }
  ~ScenarioHome() {
    if (previous_) {
      setenv("OX_HOME", previous_->c_str(), 1);
    } else {
      unsetenv("OX_HOME");
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScenarioHome(const ScenarioHome&) = delete;
  ScenarioHome& operator=(const ScenarioHome&) = delete;

 private:
  std::filesystem::path path_;
  std::optional<std::string> previous_;
};

// One run's world: its home, the log, the peers, the device with its GUI
// side and its screen, in the order they are made.
struct MilestoneCRun {
  MilestoneCRun() = default;
  // `adjust` changes the partner's options before it is made.
  explicit MilestoneCRun(const std::function<void(ScriptedPartner::Options&)>& adjust) : device(peers, {}, adjust) {}

  bool Ready() const { return peers.master.Listening() && device.Ready() && screen.Launched(); }
  // The partner's login starts (after its session stands); true once the
  // prompt shows.
  bool PromptShownFor(std::future<LoginOutcome>& login, LoginScript script = AnnScript()) {
    login = PartnerLogin(device, std::move(script));
    return screen.WaitForPrompt();
  }

  ScenarioHome home;
  LogCapture log;
  Peers peers;
  GuiDevice device{peers};
  DeviceScreen screen{device};
};

}  // namespace oxtest::milestone_c
