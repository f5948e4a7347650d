#pragma once
// The scenes of a remote-support session in one process, shared by the
// end-to-end scenarios: a run's home, log and world; the partner's login and
// set-up up to a step; what the device sent on its streams; the hub's and
// the program's accounts of the session; the chat screen as the user reads
// it; files to transfer; the statistics the application writes. Used on the
// test's main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/signals2/connection.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/IncomingSessions.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "ipc/CBCommandCallback.h"
#include "platform/ui/NavigationController.h"
#include "statistics/BCommandWriter.h"
#include "statistics/ClientStatisticsEvent.h"
#include "statistics/StatisticsConfiguration.h"
#include "statistics/StatisticsHelper.h"
#include "tests/app/endtoend/RemoteSupportRoad.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/statistics/StatisticsTestDoubles.h"
#include "tests/support/LogCapture.h"
#include "ui/chat/ChatCell.h"
#include "ui/chat/ChatViewController.h"
#include "ui/chat/EventCell.h"

namespace oxtest::remote_support_road {

inline constexpr std::chrono::seconds kBound{60};
inline constexpr std::uint8_t kCompressionParam = 105;

struct RemoteSupportRun {
  explicit RemoteSupportRun(int negotiation) : world(negotiation) {}

  ScenarioHome home;
  LogCapture log;
  RemoteSupportWorld world;
  GuiDevice& device = world.device;
};

// Online, the partner's route, its login, the prompt tapped, the meeting
// joined and handed over, until the device offers its remote-support stream.
// With "IDS_CANCEL" tapped (deny) the road ends at the refused login (none).
// The partner logs in with `script` (Ann's by default).
inline std::optional<PartnerMeeting> LoginAndJoinUntilTheStreamIsOffered(RemoteSupportRun& run,
                                                                         const char* tap = "IDS_FT_ALLOW",
                                                                         LoginScript script = AnnScript()) {
  run.device.GrantRoutes();
  EXPECT_TRUE(run.device.ConnectPartnerByItsOwnRequest());
  std::future<LoginOutcome> login = PartnerLogin(run.device, std::move(script));
  EXPECT_TRUE(run.world.screen.WaitForPrompt());
  EXPECT_TRUE(run.world.screen.Tap(tap));
  const LoginOutcome outcome = Outcome(run.device, login);
  if (outcome.end != LoginOutcome::End::Accepted) {
    EXPECT_STREQ(tap, "IDS_CANCEL") << outcome.failure;
    return std::nullopt;
  }
  const std::uint32_t session = GuiDevice::SessionId();
  EXPECT_TRUE(run.device.Eventually(
      [&] { return run.log.Contains(L"::StartPseudoRouter(): PseudoRouter has been started", 100); }));

  PartnerMeeting joined = remote_support_road::JoinUntilTheStreamIsOffered(run.device, session, kBound);
  if (!joined.failure.empty()) {
    ADD_FAILURE() << joined.failure;
    return std::nullopt;
  }
  EXPECT_EQ(joined.device, (peers::WireParticipant{session, milestone_b::kDevice}));
  return joined;
}

// The partner's set-up: RS 1 {1: 2, 2: 0x3F}.
inline peers::RsPartnerScript::Options ScriptOptions() {
  return PartnerSetUp(milestone_b::kPartner, GuiDevice::SessionId(), kBound);
}

// The device's remote-support commands of a type that came in data packets
// of its stream 14.
inline std::vector<oxhelper::BCommand> OnTheStream(const PartnerMeeting& joined, std::uint8_t type) {
  std::vector<oxhelper::BCommand> found;
  // Read in the compression the device's registration of the stream gave.
  std::uint32_t compression = 1;
  for (const peers::WireBCommand& command : joined.meeting->MeetingCommands()) {
    if (command.type == peers::kWireMeetingRegisterStream &&
        command.GetUInt(peers::kWireMeetingStreamId) == joined.stream) {
      compression = command.GetUInt(kCompressionParam).value_or(1);
    }
  }
  const std::optional<std::vector<peers::WireBCommand>> commands =
      joined.meeting->StreamCommands(joined.stream, compression);
  EXPECT_TRUE(commands) << "the device's stream 14 does not read";
  if (!commands) return found;
  for (const peers::WireBCommand& wire : *commands) {
    if (wire.Class() != 12 || wire.type != type) continue;
    const peers::WireBytesT bytes = wire.Serialize();
    oxhelper::BCommand command;
    if (command.DeserializeComplete(oxhelper::MakeByteArrayTuple(bytes.data(), bytes.size()))) found.push_back(command);
  }
  return found;
}

// What the device's event hub tells of one session (of every session with
// kAnySession, for a journal begun before the session): its remote-support
// messages and its state changes, told on the device's threads.
class SessionJournalOnTheHub {
 public:
  static constexpr std::int32_t kAnySession = -1;

  SessionJournalOnTheHub(oxshared::CEventHub& hub, std::int32_t session)
      : session_(session),
        onMessage_(hub.ConnectEvent(oxshared::EventRemoteSupportMessage,
                                    [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& p) {
                                      if (!Ours(p)) return;
                                      std::lock_guard lock(mutex_);
                                      messages_.push_back(p->GetString(oxshared::EventParam::MessageText));
                                    })),
        onState_(hub.ConnectEvent(oxshared::EventStatefulSessionStateChanged,
                                  [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& p) {
                                    if (!Ours(p)) return;
                                    std::lock_guard lock(mutex_);
                                    states_.push_back(p->GetInt(oxshared::EventParam::StatefulSessionState));
                                  })) {}

  std::vector<std::wstring> Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::int32_t> States() const {
    std::lock_guard lock(mutex_);
    return states_;
  }

 private:
  bool Ours(const std::shared_ptr<oxshared::CEventProperties>& properties) const {
    return properties && (session_ == kAnySession || properties->GetInt(oxshared::EventParam::SessionId) == session_);
  }

  const std::int32_t session_;
  mutable std::mutex mutex_;
  std::vector<std::wstring> messages_;
  std::vector<std::int32_t> states_;
  boost::signals2::scoped_connection onMessage_;
  boost::signals2::scoped_connection onState_;
};

// The lines the program prints of the device's sessions, as the session
// commands reach the GUI side.
class SessionLines {
 public:
  explicit SessionLines(GuiDevice& device)
      : state_(std::make_shared<State>()),
        reports_(oxapplication::IncomingSessions::Create(
            device.gui,
            [state = state_](const oxapplication::IncomingSessions::Report& report) {
              std::lock_guard lock(state->mutex);
              state->lines.push_back(oxapplication::IncomingSessions::Line(report));
            },
            true)) {}

  bool Has(const std::string& line) const {
    std::lock_guard lock(state_->mutex);
    return std::find(state_->lines.begin(), state_->lines.end(), line) != state_->lines.end();
  }
  std::string All() const {
    std::lock_guard lock(state_->mutex);
    std::string all;
    for (const std::string& line : state_->lines) all += line + "\n";
    return all;
  }

 private:
  // Held by the observer too: a report told while this object goes finds it.
  struct State {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  const std::shared_ptr<State> state_;
  const std::shared_ptr<oxapplication::IncomingSessions> reports_;
};

// The device's next remote-support command of the type on its stream, taken
// while the main queue runs; none within the bound.
inline std::optional<oxhelper::BCommand> AwaitFromTheDevice(GuiDevice& device, peers::RsMeetingTransport& transport,
                                                            std::uint8_t type) {
  return WhileTheMainQueueRuns(device, [&]() -> std::optional<oxhelper::BCommand> {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < until) {
      std::optional<oxhelper::BCommand> next = transport.Receive(
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
      if (!next) return std::nullopt;
      if (next->GetCommandClass() == 12 && next->GetCommandType() == type) return next;
    }
    return std::nullopt;
  });
}

// The road until the stream is offered, then the partner's set-up (the
// stream subscribed first) up to `step`; none when it did not get there.
// The partner logs in with `login`; `adjust` changes its set-up's options.
inline std::unique_ptr<peers::RsPartnerScript> PlayUntil(
    RemoteSupportRun& run, std::optional<PartnerMeeting>& joined, peers::RsPartnerScript::Step step,
    const std::function<void(peers::RsPartnerScript::Options&)>& adjust = {}, LoginScript login = AnnScript()) {
  joined = LoginAndJoinUntilTheStreamIsOffered(run, "IDS_FT_ALLOW", std::move(login));
  if (!joined) return nullptr;
  peers::RsPartnerScript::Options options = ScriptOptions();
  options.stopAfter = step;
  // The clipboard transceiver's commands are addressed to the device as the meeting knows it.
  options.device = oxhelper::ParticipantIdentifier::FromClientAndSession(
      static_cast<std::int32_t>(joined->device.client), static_cast<std::int32_t>(joined->device.session));
  if (adjust) adjust(options);
  auto script = std::make_unique<peers::RsPartnerScript>(*joined->transport, options);
  if (!joined->transport->Subscribe(peers::RsMeetingTransport::kRemoteSupportStream)) {
    ADD_FAILURE() << "the stream could not be subscribed";
    return nullptr;
  }
  if (!WhileTheMainQueueRuns(run.device, [&] { return script->Run(); })) {
    ADD_FAILURE() << script->Failure() << " " << joined->transport->Failure();
    return nullptr;
  }
  return script;
}

// The road until the partner confirmed its modules and the device answered
// that it started them (RS 50); none when it did not get there.
inline std::unique_ptr<peers::RsPartnerScript> PlayUntilTheModulesStarted(RemoteSupportRun& run,
                                                                          std::optional<PartnerMeeting>& joined) {
  std::unique_ptr<peers::RsPartnerScript> script = PlayUntil(run, joined, peers::RsPartnerScript::Step::Confirmation);
  if (script && script->ReceivedOf(50).size() != 1u) {
    ADD_FAILURE() << "RS 50 came " << script->ReceivedOf(50).size() << " times";
    return nullptr;
  }
  return script;
}

// The device's module stream of the type, once the device offered it,
// subscribed by the partner; false (with a failure) when it did not get there.
inline bool SubscribeTheDevicesStream(RemoteSupportRun& run, peers::RsMeetingTransport& transport,
                                      std::int32_t streamType) {
  if (!WhileTheMainQueueRuns(run.device, [&] { return transport.AwaitStream(streamType, kBound); }) ||
      !transport.Subscribe(streamType)) {
    ADD_FAILURE() << "the device's stream of type " << streamType << " was not offered or not subscribed";
    return false;
  }
  return true;
}

// The road until the modules are started, then the device's module stream of
// the type subscribed and the module's features asked for (RS 22), which it
// must accept all; none when it did not get there.
inline std::unique_ptr<peers::RsPartnerScript> SubscribeAModule(RemoteSupportRun& run,
                                                                std::optional<PartnerMeeting>& joined,
                                                                std::int32_t streamType, std::int32_t moduleType,
                                                                const std::vector<std::int32_t>& features) {
  std::unique_ptr<peers::RsPartnerScript> script = PlayUntil(run, joined, peers::RsPartnerScript::Step::Confirmation);
  if (!script || !SubscribeTheDevicesStream(run, *joined->transport, streamType)) return nullptr;
  const std::optional<std::vector<std::int32_t>> accepted =
      WhileTheMainQueueRuns(run.device, [&] { return script->RequestProvidedFeatures(moduleType, features); });
  if (accepted != features) {
    ADD_FAILURE() << "module " << moduleType << " did not accept the features asked for: " << script->Failure();
    return nullptr;
  }
  return script;
}

// The chat screen on top of the device's navigation; null when another
// screen is there.
inline std::shared_ptr<oxgui::ChatViewController> ShownChat(GuiDevice& device) {
  const auto navigation = device.application.Wiring().Delegate().rootNavigationController();
  return navigation ? std::dynamic_pointer_cast<oxgui::ChatViewController>(navigation->topViewController()) : nullptr;
}

// The chat screen's entries as the user reads them: "in SENDER: TEXT" for
// the partner's message, "out: TEXT" for the user's, "event: TEXT".
inline std::vector<std::string> Entries(const oxgui::ChatViewController& chat) {
  const auto text = [](const oxplatform::PlatformStringRef& t) { return t ? t->ToUtf8() : std::string(); };
  std::vector<std::string> entries;
  for (std::size_t row = 0; row < chat.entryCount(); ++row) {
    const auto cell = chat.entryAt(row);
    if (const auto message = std::dynamic_pointer_cast<oxgui::ChatCell>(cell)) {
      const std::string sender = text(message->senderLabel->text());
      entries.push_back(message->isIncoming
                            ? "in " + sender.substr(0, sender.find(' ')) + ": " + text(message->messageView->text())
                            : "out: " + text(message->messageView->text()));
    } else if (const auto event = std::dynamic_pointer_cast<oxgui::EventCell>(cell)) {
      entries.push_back("event: " + text(event->messageLabel->text()));
    }
  }
  return entries;
}

inline bool Shows(const oxgui::ChatViewController& chat, const std::string& entry) {
  const std::vector<std::string> entries = Entries(chat);
  return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

inline void WriteFileTransferFile(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The usage statistics as the application starts them, with the
// configuration from the recording adapter enabling the events given (the
// black-screen event by default) and a recording statistic sender under the
// queued writer.
struct WrittenStatistics {
  explicit WrittenStatistics(const std::shared_ptr<oxhelper::ISettings>& settings,
                             const oxhelper::StatisticsEvent& event = oxclientbase::kEventNetBlkscr1)
      : WrittenStatistics(settings, std::vector<const oxhelper::StatisticsEvent*>{&event}) {}
  WrittenStatistics(const std::shared_ptr<oxhelper::ISettings>& settings,
                    const std::vector<const oxhelper::StatisticsEvent*>& events)
      : handle(oxclientbase::StatisticsHelper::Start('N', settings, sender, nullptr, adapters.Factory(), {})) {
    std::vector<std::vector<std::string_view>> list;
    for (const oxhelper::StatisticsEvent* event : events) {
      const oxhelper::StatisticsHeader& codes = event->GetHeader();
      list.push_back({codes.at("N"), codes.at("L"), codes.at("G"), codes.at("E")});
    }
    adapters.adapter->Deliver(EventListPayload(list));
  }
  WrittenStatistics(const WrittenStatistics&) = delete;
  WrittenStatistics& operator=(const WrittenStatistics&) = delete;
  ~WrittenStatistics() {
    oxhelper::StatisticsEvent::Uninstall(handle);
    oxclientbase::StatisticsConfiguration::Shutdown();
  }
  std::shared_ptr<oxclientbase::BCommandWriter> Writer() const {
    return std::dynamic_pointer_cast<oxclientbase::BCommandWriter>(handle.writer);
  }

  AdapterFactoryRecord adapters;
  const std::shared_ptr<RecordingStatisticSender> sender = std::make_shared<RecordingStatisticSender>();
  oxhelper::StatisticsHandle handle;
};

// The answer to a session count the GUI side sends the network side says
// that the hub has handled what the GUI side sent before it.
inline bool HubHasHandledWhatWasSent(GuiDevice& device) {
  auto answered = std::make_shared<std::atomic<bool>>(false);
  oxhelper::BCommand count(64, 1, std::shared_ptr<const oxhelper::BCommand>());
  device.gui->SendCommand(
      count, 1,
      [answered](const oxhelper::BCommand&, oxclientbase::CBCommandCallback::ECallbackResult) { *answered = true; },
      60);
  return device.Eventually([&] { return answered->load(); });
}

}  // namespace oxtest::remote_support_road
