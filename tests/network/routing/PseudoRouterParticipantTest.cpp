// The partner's meeting participant (the scripted peer) against the device's
// pseudo router in one process: what the participant sends is what the
// device receives from the partner, and what the device sends towards the
// partner reaches the participant.

#include "core/commands/CCommand.h"
#include "tests/meetings/MeetingControlWorld.h"
#include "tests/network/routing/PseudoRouterWorld.h"
#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/peers/wire/WireMeeting.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace oxtest::routingtest {
namespace {

using namespace std::chrono_literals;

// Joins the two sides without a network: the participant's output is fed to RouteReceivedCommand,
// and the sender's onSend hook passes what leaves the device to FromDevice of the participant.
class PseudoRouterParticipantTest : public ::testing::Test {
 protected:
  PseudoRouterParticipantTest() {
    peers::MeetingParticipant::Options options;
    options.self = meetingstest::Wire(kPartner);
    // The stream test below builds its encoder with this same key fill; the two must stay equal
    // for the participant to read the data.
    options.key.fill(0x5A);
    participant = std::make_shared<peers::MeetingParticipant>(
        options, [this](std::uint8_t type, const peers::WireBytesT& body) {
          world.Handler().RouteReceivedCommand(
              oxhelper::CCommand(type, body.data(), static_cast<std::uint32_t>(body.size())));
        });
    // Hooked up before the start, so nothing the router sends can leave unnoticed. The hook runs
    // inside the sender's SendCommand, ahead of the posted completion.
    world.sender->onSend = [this](const oxhelper::CCommand& command) {
      participant->FromDevice(command.GetCommandType(),
                              peers::WireBytesT(command.GetData(), command.GetData() + command.GetLength()));
    };
    world.Handler().StartPseudoRouter();
  }
  // Sends as the device with no handler and runs all posted work, so the participant's reaction
  // can be checked on return.
  void FromDevice(const peers::WireBCommand& command) {
    world.Handler().SendCommand(meetingstest::Carrier(command), {});
    world.Run();
  }

  PseudoRouterWorld world;
  std::shared_ptr<peers::MeetingParticipant> participant;
};

TEST_F(PseudoRouterParticipantTest, ThePartnerJoinsRegistersAStreamAndItsDataReachesTheDevice) {
  FromDevice(meetingstest::AddParticipantCommand(kDevice, meetingstest::kOrganizer));
  const std::uint32_t join = participant->Join();
  world.Run();
  // The add comes back as the meeting's broadcast: no error, from the meeting control.
  bool broadcast = false;
  // The participant may hold other meeting commands too, so its own add is picked out by type 4,
  // by itself as the source and by the number Join returned, carried in parameter 255.
  for (const peers::WireBCommand& command : participant->MeetingCommands()) {
    if (command.type == 4 && peers::WireGetParticipant(command, peers::kWireMeetingSource) == participant->Self() &&
        command.GetUInt(255) == join) {
      broadcast = peers::WireMeetingErrorOf(command) == 0 &&
                  peers::WireGetBool(command, peers::kWireMeetingFromControl) == true;
    }
  }
  EXPECT_TRUE(broadcast);

  peers::WireStreamDescriptor descriptor;
  descriptor.type = 14;
  const std::uint32_t registration = participant->RegisterStream(descriptor);
  world.Run();
  const std::optional<peers::WireBCommand> answer = participant->AnswerTo(registration);
  ASSERT_TRUE(answer);
  EXPECT_EQ(peers::WireMeetingErrorOf(*answer), 0);
  // The first stream registered gets id 1, which the subscription and the data below rely on.
  EXPECT_EQ(answer->GetUInt(peers::kWireMeetingStreamId), 1u);

  FromDevice(peers::WireSubscribeStream(1, meetingstest::Wire(kDevice), true));
  // Cleared after the subscription, so the stream entries below stem from SendData alone.
  world.journal->Clear();
  peers::WireBCommand payload(7, 4);
  payload.SetUInt(100, 42);
  participant->SendData(1, payload);
  world.Run();
  const std::vector<JournalEntry> data = world.journal->At("streams");
  ASSERT_FALSE(data.empty());
  EXPECT_EQ(data[0].command.GetCommandType(), 107);
  const auto packet = peers::ReadWireDataStreamBody(
      107, peers::WireBytesT(data[0].command.GetData(), data[0].command.GetData() + data[0].command.GetLength()));
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->header.streamId, 1u);
}

TEST_F(PseudoRouterParticipantTest, TheDevicesStreamDataReachesTheSubscribedPartner) {
  FromDevice(meetingstest::AddParticipantCommand(kDevice, meetingstest::kOrganizer));
  participant->Join();
  world.Run();
  peers::WireStreamDescriptor descriptor;
  // Here the device owns the stream, so it is named as the source and the registration is built by
  // hand, with its own request number 9 in parameter 255.
  descriptor.source = meetingstest::Wire(kDevice);
  descriptor.type = 14;
  peers::WireBCommand registration = peers::WireRegisterStream(descriptor);
  registration.SetUInt(255, 9);
  FromDevice(registration);
  participant->Subscribe(1);
  world.Run();

  // Serves only to hold a key of the right type, filled like the participant's.
  peers::MeetingParticipant::Options deviceSide;
  deviceSide.key.fill(0x5A);
  peers::streamcodec::StreamEncoder encoder(deviceSide.key, 1, 1);
  peers::WireBCommand payload(7, 4);
  payload.SetUInt(100, 43);
  // One command may be encoded into several packets, and each travels as its own 107.
  for (const peers::streamcodec::Bytes& packet : encoder.Encode(payload)) {
    world.Handler().SendCommand(oxhelper::CCommand(107, packet.data(), static_cast<std::uint32_t>(packet.size())), {});
  }
  world.Run();
  const auto received = participant->StreamCommands(1);
  ASSERT_TRUE(received);
  // However many packets were sent, the participant must put them together into one command with
  // the value 43 intact.
  ASSERT_EQ(received->size(), 1u);
  EXPECT_EQ((*received)[0].GetUInt(100), 43u);
}

}  // namespace
}  // namespace oxtest::routingtest
