// The scripted partner's leg, through the router peer, against a device
// played by the peer kit itself.
#include "tests/peers/partner/ScriptedPartner.h"

#include "tests/peers/partner/MeetingParticipant.h"
#include "tests/peers/partner/RsMeetingTransport.h"
#include "tests/peers/partner/StreamCodec.h"
#include "tests/peers/router/RouterPeer.h"
#include "tests/peers/wire/IntakeBound.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/peers/wire/PeerClient.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/support/Eventually.h"

#include "core/commands/BCommand.h"
#include "core/runtime/ByteArrayTuple.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace oxtest::scripted_partner_test {
namespace {

using namespace oxtest::peers;
namespace codec = oxtest::peers::streamcodec;

constexpr std::uint32_t kDeviceId = 100000001;
constexpr std::uint32_t kPartnerId = 100000002;
constexpr std::uint32_t kAction = 7;
constexpr WireParticipant kDevice{kDeviceId, 1};

codec::KeyBlock Key() {
  codec::KeyBlock key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 29 + 3);
  return key;
}

// The i-th command of the device's bulk: its number and a chunk whose bytes
// tell it and their place.
WireBCommand Bulk(std::uint32_t i, std::size_t size) {
  WireBCommand command(17, 12);
  command.SetUInt(1, i);
  WireBytesT& chunk = command.params[4];
  chunk.resize(size);
  for (std::size_t b = 0; b < size; ++b) chunk[b] = static_cast<std::uint8_t>(b * 7 + i * 13 + (b >> 11));
  return command;
}

// A device that sends far more than the partner's intake bound on a leg whose
// pump does not take yet: the leg stops reading once the bound is held (the
// router then stops reading the device: TCP holds both back), and what the
// partner holds stays within the bound and one read; once the pump takes,
// every command arrives whole and in order, the leg read within the bound
// throughout.
TEST(ScriptedPartner, ALegWithAnIntakeBoundReadsOnlyAsFastAsItsPumpTakes) {
  constexpr std::size_t kBound = 1u << 20;
  // A command's packets travel as one read's worth at most beyond the bound,
  // and a frame begun in the read before.
  constexpr std::size_t kOneRead = 65536 + 32768;
  constexpr std::size_t kChunk = 1u << 20;
  // 48 MiB: beyond the bound and every socket buffer on the way.
  constexpr std::uint32_t kCommands = 48;
  constexpr std::size_t kPacket = 32768;

  LoopbackBlock block;
  RouterPeer::Options routerOptions;
  routerOptions.relayBound = 256 * 1024;
  RouterPeer router(block, routerOptions);
  ASSERT_TRUE(router.Listening());
  router.Log()->KeepAtMost(16);

  PeerClient deviceSide;
  deviceSide.Log()->KeepAtMost(16);
  const std::shared_ptr<PeerConnection> device = deviceSide.Connect(router.Endpoint());
  ASSERT_TRUE(device);
  WireIdentify identify;
  identify.clientId = kDeviceId;
  device->SendIdentify(identify, false);
  WireRouteRecord record;
  record.source = kDeviceId;
  record.remote = kPartnerId;
  record.routerName = router.Address();
  record.actionId = kAction;
  device->SendV1(22, WireRouteRecordBody(record));

  ScriptedPartner::Options options;
  options.ownId = kPartnerId;
  options.deviceId = kDeviceId;
  options.actionId = kAction;
  ScriptedPartner partner(options);
  partner.Log()->KeepAtMost(16);
  ASSERT_TRUE(partner.JoinActive(router.Endpoint(), router.Address()));
  ASSERT_TRUE(router.WaitForPairing(kDeviceId, kPartnerId));
  const auto intake = std::make_shared<IntakeBound>(kBound);
  MeetingParticipant::Options meetingOptions;
  meetingOptions.key = Key();
  meetingOptions.intake = intake;
  const std::shared_ptr<MeetingParticipant> meeting = partner.OpenMeeting(meetingOptions);
  ASSERT_TRUE(meeting);

  // The device's stream, then its commands in packets of the largest size.
  WireStreamDescriptor descriptor;
  descriptor.streamId = 41;
  descriptor.source = kDevice;
  descriptor.type = RsMeetingTransport::kRemoteSupportStream;
  descriptor.opaque = 1;
  descriptor.autoSubscribe = true;
  device->SendV1(static_cast<std::uint8_t>(kWireMeetingControl), WireMeetingControlBody(WireRegisterStream(descriptor)));
  codec::StreamEncoder encoder(Key(), descriptor.streamId, 1);
  for (std::uint32_t i = 0; i < kCommands; ++i) {
    for (codec::Bytes& packet : encoder.Encode(Bulk(i, kChunk), kPacket)) {
      device->SendV1(static_cast<std::uint8_t>(kWireDataStream), std::move(packet));
    }
  }

  // Events: the leg waited for its pump, and the router stopped reading the
  // device (what it relays is not read by the partner).
  const auto deviceLeg = [&] { return router.LegOf(kDeviceId).value_or(RouterPeer::Leg{}); };
  // (A leg that reads all that comes holds the whole of it.)
  ASSERT_TRUE(Eventually([&] { return intake->Pauses() > 0 || intake->Held() >= kCommands * kChunk; }));
  ASSERT_GT(intake->Pauses(), 0u) << "held " << intake->Held() << " of " << kCommands * kChunk;
  ASSERT_TRUE(Eventually([&] { return deviceLeg().readPauses > 0; }));
  EXPECT_LE(intake->MostHeld(), kBound + kOneRead);

  // The pump takes: every command, whole and in order.
  RsMeetingTransport transport(meeting);
  transport.ReleaseWhatIsRead(true);
  for (std::uint32_t i = 0; i < kCommands; ++i) {
    const std::optional<oxhelper::BCommand> received = transport.Receive(std::chrono::seconds(120));
    ASSERT_TRUE(received) << "command " << i << " " << transport.Failure();
    const oxhelper::ByteArrayTuple bytes = received->Serialize();
    ASSERT_TRUE(bytes.second);
    const std::optional<WireBCommand> wire = WireBCommand::Parse(bytes.second.get(), bytes.first);
    ASSERT_TRUE(wire);
    ASSERT_EQ(wire->GetUInt(1), std::optional<std::uint32_t>(i));
    ASSERT_TRUE(wire->Serialize() == Bulk(i, kChunk).Serialize()) << "command " << i;
  }
  EXPECT_LE(intake->MostHeld(), kBound + kOneRead);
  EXPECT_EQ(intake->Held(), 0u);
  EXPECT_TRUE(router.Problems().empty());
}

}  // namespace
}  // namespace oxtest::scripted_partner_test
