// The session on data streams, end to end: after the user allows the
// partner, the login's hand-over (2: 10, 14: true) makes the streamed sender
// the session's data sender and the device joins the meeting that its own
// pseudo router runs. The scripted partner, a participant of that meeting,
// sees the device's add and its Chat registration; what the GUI sends on the
// stream reaches the partner in data-stream packets that the partner's own
// stream codec reads; the GUI's subscription to the partner's stream reaches
// the device's stream manager through the meeting.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "ipc/CPseudoSocket.h"
#include "tests/gui/endtoend/MilestoneCScreen.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/wire/WireMeeting.h"

namespace oxtest::stream_manager_peer_test {

namespace {

using namespace oxtest::milestone_c;
using peers::MeetingParticipant;
using peers::WireBCommand;
using peers::WireParticipant;

constexpr std::chrono::milliseconds kBound{20000};
// The partner's command on its stream: an OX command of a type that the
// device hands to the GUI process only (there, to the session's socket).
constexpr std::uint8_t kDataClass = 4;
constexpr std::uint8_t kDataType = 81;

std::optional<std::int32_t> WireInt(const WireBCommand& command, std::uint8_t id) {
  const auto value = command.GetUInt(id);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}
std::optional<std::uint8_t> WireByte(const WireBCommand& command, std::uint8_t id) {
  const auto it = command.params.find(id);
  if (it == command.params.end() || it->second.size() != 1) return std::nullopt;
  return it->second[0];
}
std::wstring WireText(const WireBCommand& command, std::uint8_t id) {
  const auto it = command.params.find(id);
  std::wstring text;
  if (it == command.params.end()) return text;
  for (std::size_t i = 0; i + 1 < it->second.size(); i += 2) {
    const wchar_t c = static_cast<wchar_t>(it->second[i] | it->second[i + 1] << 8);
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

// The device's meeting commands of a type among what the partner got.
std::vector<WireBCommand> FromDeviceOfType(const std::vector<MeetingParticipant::Received>& received,
                                           std::uint8_t type, const WireParticipant& device) {
  std::vector<WireBCommand> found;
  for (const MeetingParticipant::Received& command : received) {
    if (!command.meeting || command.meeting->type != type) continue;
    if (WireGetParticipant(*command.meeting, 1) != device) continue;
    found.push_back(*command.meeting);
  }
  return found;
}

// The device's stream manager took a subscription to the stream.
bool DeviceSawSubscription(const MilestoneCRun& run, std::uint32_t streamId) {
  const std::wstring line = L"::StreamSubscribed(): StreamID=" + std::to_wstring(streamId) + L" ";
  for (const auto& [level, text] : run.log.Lines()) {
    if (text.find(line) != std::wstring::npos && text.find(L"subscribed=1") != std::wstring::npos) return true;
  }
  return false;
}

void StreamsRun() {
  MilestoneCRun run;
  ASSERT_TRUE(run.Ready());
  ASSERT_TRUE(run.device.ConnectPartner());
  const std::uint32_t sessionId = GuiDevice::SessionId();
  const auto keys = run.device.partner->Keys();
  ASSERT_TRUE(keys.has_value());
  MeetingParticipant::Options options;
  options.self.session = sessionId;
  options.key = keys->sending;
  const std::shared_ptr<MeetingParticipant> meeting = run.device.partner->OpenMeeting(options);
  ASSERT_NE(meeting, nullptr);

  LoginScript script = AnnScript();
  script.sessionInformation.AddParamBool(9, true);
  std::future<LoginOutcome> login;
  ASSERT_TRUE(run.PromptShownFor(login, script));
  ASSERT_TRUE(run.screen.Tap("IDS_FT_ALLOW"));
  const LoginOutcome outcome = Outcome(run.device, login);
  ASSERT_EQ(outcome.end, LoginOutcome::End::Accepted) << outcome.failure;
  ASSERT_TRUE(run.device.Eventually([&] { return !run.device.sessionSeen.OfType(3).empty(); }));
  const BCommand handOver = run.device.sessionSeen.OfType(3).at(0);
  EXPECT_EQ(handOver.GetParamInt(2).second, 10);
  EXPECT_TRUE(handOver.GetParamBool(14).second);

  // The partner joins the meeting that the device's pseudo router runs.
  ASSERT_TRUE(run.device.Eventually([&] { return run.log.Contains(L"PseudoRouter has been started", 100); }));
  meeting->Join();

  // The device's add: roles 3 and the display name of the hand-over.
  std::optional<WireParticipant> device;
  ASSERT_TRUE(meeting->WaitFor(
      [&](const std::vector<MeetingParticipant::Received>& received) {
        for (const auto& command : received) {
          if (!command.meeting || command.meeting->type != 4) continue;
          const auto source = WireGetParticipant(*command.meeting, 1);
          if (source && *source != meeting->Self()) {
            device = source;
            return true;
          }
        }
        return false;
      },
      kBound));
  ASSERT_TRUE(device.has_value());
  const std::vector<WireBCommand> adds = FromDeviceOfType(meeting->Commands(), 4, *device);
  ASSERT_FALSE(adds.empty());
  EXPECT_EQ(WireInt(adds[0], 100), 3);
  EXPECT_EQ(WireText(adds[0], 101), handOver.GetParamString(15).second);

  // Its Chat registration, with the ID that the meeting control gave.
  ASSERT_TRUE(meeting->WaitFor(
      [&](const std::vector<MeetingParticipant::Received>& received) {
        for (const WireBCommand& registration : FromDeviceOfType(received, 1, *device)) {
          if (registration.GetUInt(3).value_or(0) != 0) return true;
        }
        return false;
      },
      kBound));
  std::optional<WireBCommand> chat;
  for (const WireBCommand& registration : FromDeviceOfType(meeting->Commands(), 1, *device)) {
    if (registration.GetUInt(3).value_or(0) != 0) chat = registration;
  }
  ASSERT_TRUE(chat.has_value());
  const std::uint32_t chatId = *chat->GetUInt(3);
  EXPECT_EQ(WireInt(*chat, 100), 5);
  EXPECT_EQ(WireByte(*chat, 101), 128);
  EXPECT_EQ(WireByte(*chat, 102), 0);
  EXPECT_EQ(WireByte(*chat, 103), 1);
  EXPECT_EQ(WireInt(*chat, 105), 1);
  EXPECT_EQ(chat->params.at(107), (peers::WireBytesT{1, 0, 0, 0, 0, 0, 0, 0}));

  // The partner, the meeting's organizer, hands the participant state over;
  // the GUI side asks for it, as a GUI-side participant manager of the
  // session does (this world has none): the device's Chat registration
  // reaches the GUI with its standard slot (6).
  meeting->FinishManagerHandOver(*device);
  const auto seen = std::make_shared<GuiCommandRecorder>(
      oxinterprocessbase::IpcCommandRegistrations{{6, {{GuiCommandRecorder::kPriority, {1}}}}});
  seen->RegisterForCommands(seen, run.device.gui);
  BCommand ask(17, 2, std::shared_ptr<const BCommand>());
  ask.AddParamUInt(252, sessionId);
  run.device.gui->SendCommand(ask, 1);
  ASSERT_TRUE(run.device.Eventually([&] {
    for (const BCommand& registration : seen->Of(6, 1)) {
      if (registration.GetParamUInt(3).second == chatId) return true;
    }
    return false;
  }));
  for (const BCommand& registration : seen->Of(6, 1)) {
    if (registration.GetParamUInt(3).second != chatId) continue;
    EXPECT_EQ(registration.GetParamInt(108).second, 6);
    EXPECT_EQ(registration.GetParamInt(100).second, 5);
  }

  // A command of the GUI on that stream reaches the partner, which subscribed to it, in CMD 107.
  meeting->Subscribe(chatId);
  ASSERT_TRUE(run.device.Eventually([&] { return DeviceSawSubscription(run, chatId); }));
  BCommand message(77, 4, std::shared_ptr<const BCommand>());
  message.AddParamString(1, L"hello partner");
  message.AddParamInt(246, static_cast<std::int32_t>(chatId));
  message.AddParamUInt(252, sessionId);
  run.device.gui->SendCommand(message, 1);
  ASSERT_TRUE(meeting->WaitFor(
      [&](const std::vector<MeetingParticipant::Received>& received) {
        for (const auto& command : received) {
          if (command.type == 107 && command.data && command.data->header.streamId == chatId) return true;
        }
        return false;
      },
      kBound));
  const auto onStream = meeting->StreamCommands(chatId);
  ASSERT_TRUE(onStream.has_value());
  ASSERT_EQ(onStream->size(), 1u);
  EXPECT_EQ(onStream->at(0).type, 77);
  EXPECT_EQ(WireText(onStream->at(0), 1), L"hello partner");

  // The partner's own stream, registered through the control and subscribed by the GUI.
  peers::WireStreamDescriptor descriptor;
  descriptor.source = meeting->Self();
  descriptor.type = 14;
  descriptor.opaque = 1;  // compression 1: as it is
  const std::uint32_t asked = meeting->RegisterStream(descriptor);
  const auto answer = meeting->WaitForAnswer(asked, kBound);
  ASSERT_TRUE(answer.has_value());
  const std::uint32_t partnerStream = answer->GetUInt(3).value_or(0);
  ASSERT_NE(partnerStream, 0u);
  BCommand subscribe(3, 6, std::shared_ptr<const BCommand>());
  subscribe.AddParamUInt(3, partnerStream);
  subscribe.AddParamInt(4, 0);
  subscribe.AddParamBool(100, true);
  subscribe.AddParamUInt(252, sessionId);
  run.device.gui->SendCommand(subscribe, 1);
  // The control confirms the GUI's subscription to the device's stream manager.
  ASSERT_TRUE(run.device.Eventually([&] { return DeviceSawSubscription(run, partnerStream); }));

  // The partner's data on its stream reaches the GUI side's socket of the
  // session, from the partner (248) on that stream (246).
  const auto handOvers = run.device.owner->HandOvers();
  ASSERT_EQ(handOvers.size(), 1u);
  const std::shared_ptr<oxshared::CPseudoSocket> socket = handOvers[0].socket;
  ASSERT_TRUE(socket);
  WireBCommand data(kDataType, kDataClass);
  data.params[1] = {'h', 0, 'i', 0, 0, 0};
  meeting->SendData(partnerStream, data);
  std::shared_ptr<BCommand> found;
  ASSERT_TRUE(run.device.Eventually([&] {
    std::shared_ptr<BCommand> next;
    while (!found && socket->Receive(next, false, boost::posix_time::time_duration()) ==
                         oxshared::CGeneralSocket::kReceivedCommand) {
      if (next && next->GetCommandClass() == kDataClass && next->GetCommandType() == kDataType) found = next;
    }
    return found != nullptr;
  }));
  const BCommand& delivered = *found;
  EXPECT_EQ(delivered.GetParamString(1).second, L"hi");
  EXPECT_EQ(delivered.GetParamInt(246).second, static_cast<std::int32_t>(partnerStream));
  const auto from = oxhelper::GetParamParticipantIdentifier(delivered, 248);
  EXPECT_EQ(from.GetSessionNumber(), static_cast<std::int32_t>(meeting->Self().session));
  EXPECT_EQ(static_cast<std::uint32_t>(from.GetClientNumber()), meeting->Self().client);
}

}  // namespace

TEST(StreamManagerPeer, AllowedSessionJoinsItsMeetingAndSendsOnItsChatStream) {
  startworld::InChild([] { StreamsRun(); });
}

}  // namespace oxtest::stream_manager_peer_test
