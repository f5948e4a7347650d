// The scripted partner's legacy channel against the device's own channel end
// (the product's sender, receiver and accumulator over a record, in memory).
#include "tests/peers/partner/LegacyChannel.h"
#include "tests/peers/partner/LegacyLoginTransport.h"

#include "tests/network/streams/LegacyChannelWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::legacy_channel_test {
namespace {

using legacytest::LegacyEnd;
using oxhelper::CarrierType;
using peers::LegacyChannel;
using Fate = LegacyChannel::Fate;

const std::string kPartnerBanner("OX 015.000\0\0", 12);
const std::vector<std::uint8_t> kDeviceBanner = {0x4F, 0x58, 0x20, 0x30, 0x31, 0x31, 0x2E, 0x30, 0x30, 0x30, 0x00, 0x00};
constexpr std::uint8_t kNumberParam = 9;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  char digits[4];
  for (const std::uint8_t byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02X ", byte);
    text += digits;
  }
  if (!text.empty()) text.pop_back();
  return text;
}

// A class-4 command of type 7 numbered by its parameter 9; `padding` bytes make it long.
oxhelper::BCommand Numbered(std::int32_t number, std::size_t padding = 0) {
  oxhelper::BCommand command(7, 4, std::shared_ptr<const oxhelper::BCommand>());
  command.AddParamInt(kNumberParam, number);
  if (padding) {
    std::vector<std::uint8_t> bytes(padding);
    for (std::size_t i = 0; i < padding; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + number);
    command.AddParam(3, bytes.data(), bytes.size());
  }
  return command;
}

// The partner's channel joined to the device's end: what one sends reaches
// the other when the test pumps (each of the device's sends completed as it
// is handed over).
class Joined {
 public:
  Joined(streamstest::StreamsWorld& world, LegacyEnd& device, LegacyChannel::Options options)
      : channel(std::make_shared<LegacyChannel>(
            options, Keys(), [this](std::uint8_t type, const std::vector<std::uint8_t>& payload) {
              std::lock_guard lock(mutex_);
              toDevice_.emplace_back(type, payload);
            })),
        world_(world),
        device_(device) {}

  // The device reads with 00..2F and sends with 40..6F.
  static LegacyChannel::Keys Keys() {
    LegacyChannel::Keys keys;
    const auto send = legacytest::KeyBlock(0x40);
    const auto receive = legacytest::KeyBlock();
    std::copy(send.begin(), send.end(), keys.sending.begin());
    std::copy(receive.begin(), receive.end(), keys.receiving.begin());
    return keys;
  }

  void Pump(int rounds = 50) {
    for (int round = 0; round < rounds; ++round) {
      for (;;) {
        std::unique_lock lock(mutex_);
        if (toDevice_.empty()) break;
        auto [type, payload] = std::move(toDevice_.front());
        toDevice_.pop_front();
        lock.unlock();
        device_.Receive(type, payload);
      }
      const auto& sends = device_.sent->sends;
      while (fromDevice_ < sends.size()) {
        const std::size_t index = fromDevice_++;
        channel->FromDevice(sends[index].command.GetCommandType(), legacytest::Payload(sends[index].command));
        if (auto handler = std::move(device_.sent->sends[index].handler)) {
          device_.sent->sends[index].handler = nullptr;
          handler(boost::system::error_code());
          world_.Pump();
        }
      }
    }
  }

  const std::shared_ptr<LegacyChannel> channel;

 private:
  // The partner's channel sends from any thread (the login client's too).
  std::mutex mutex_;
  std::deque<std::pair<std::uint8_t, std::vector<std::uint8_t>>> toDevice_;
  streamstest::StreamsWorld& world_;
  LegacyEnd& device_;
  std::size_t fromDevice_ = 0;
};

class LegacyChannelTest : public ::testing::Test {
 protected:
  legacytest::PlatformClockScope platformClock;
  streamstest::StreamsWorld world;
};

// The partner's banner leaves first under the partner's own cipher: with the
// key block 00..2F the bytes the device's own sender makes of the same
// plaintext (they differ from the device's "OX 011.000" in one byte).
TEST_F(LegacyChannelTest, TheBannerLeavesFirstInTheHeaderOfThePartnersVersion) {
  struct Case {
    std::uint32_t version;
    std::uint8_t type;
    std::string header;
  };
  const std::string cipher = "2E FE B3 5E 7F BA 3E 2C 2C F1 F9 93";
  for (const Case& c : {Case{41, 106, "01 00 00 00 00 00 00 00 01 C0 00 00"}, Case{34, 99, "01 00 00 00 00 00 00 00"}}) {
    SCOPED_TRACE(c.version);
    LegacyChannel::Keys keys;
    const auto block = legacytest::KeyBlock();
    std::copy(block.begin(), block.end(), keys.sending.begin());
    LegacyChannel::Options options;
    options.version = c.version;
    std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> frames;
    LegacyChannel channel(options, keys, [&](std::uint8_t type, const std::vector<std::uint8_t>& payload) {
      frames.emplace_back(type, payload);
    });
    channel.Send(Numbered(1));
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first, c.type);
    EXPECT_EQ(Hex(frames[0].second), c.header + " " + cipher);
    EXPECT_EQ(frames[1].first, c.type);
    EXPECT_EQ(frames[1].second[0], 2);
    if (c.type == 106) EXPECT_EQ(frames[1].second[9], 136);
    EXPECT_EQ(channel.LastSent(), 2u);
  }
}

// Both ways at once, between the partner's channel and the device's: the
// partner's packets dropped, repeated and held back, the device's packets
// lost on the way in; every command arrives once and in order at both ends,
// the banners first. A long command spans several packets.
TEST_F(LegacyChannelTest, BannersAndCommandsArriveOnceAndInOrderBothWays) {
  for (const std::uint32_t version : {41u, 34u}) {
    SCOPED_TRACE(version);
    LegacyEnd device(world, CarrierType::Router, version);
    device.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
    LegacyChannel::Options options;
    options.version = version;
    options.maxData = 600;
    Joined joined(world, device, options);
    LegacyChannel& partner = *joined.channel;
    partner.Script(3, Fate::Drop);
    partner.Script(5, Fate::Repeat);
    partner.Script(7, Fate::HoldForNext);
    partner.Script(12, Fate::Drop);
    partner.LoseIncoming(2);
    partner.LoseIncoming(6);

    device.SendRaw(kDeviceBanner);
    for (std::int32_t n = 1; n <= 20; ++n) {
      partner.Send(Numbered(n, n == 9 ? 3000 : 0));
      device.Send(Numbered(100 + n, n == 4 ? 2500 : 0));
      joined.Pump(1);
    }
    joined.Pump();

    // At the device: the partner's banner as the channel's first command, then 1..20.
    ASSERT_FALSE(device.received.empty());
    EXPECT_EQ(device.received[0].GetCommandType(), 53);
    const oxhelper::ByteArrayTuple banner = device.received[0].GetParam(1);
    ASSERT_EQ(banner.first, 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(banner.second.get()), 12), kPartnerBanner);
    std::vector<std::int32_t> atDevice;
    for (std::size_t i = 1; i < device.received.size(); ++i) {
      atDevice.push_back(device.received[i].GetParamInt(kNumberParam).second);
    }
    std::vector<std::int32_t> expected(20);
    for (std::int32_t n = 0; n < 20; ++n) expected[static_cast<std::size_t>(n)] = n + 1;
    EXPECT_EQ(atDevice, expected);
    EXPECT_EQ(device.received.size() > 10 ? device.received[9].GetParam(3).first : 0u, 3000u);

    // At the partner: the device's banner, then 101..120.
    EXPECT_EQ(partner.DeviceBanner(), std::string(kDeviceBanner.begin(), kDeviceBanner.end()));
    std::vector<std::int32_t> atPartner;
    for (const auto& received : partner.Commands()) atPartner.push_back(received.command->GetParamInt(kNumberParam).second - 100);
    EXPECT_EQ(atPartner, expected);

    const LegacyChannel::Counters counters = partner.Count();
    EXPECT_EQ(counters.lostOnPurpose, 2u);
    EXPECT_GE(counters.resendsAsked, 2u);   // the device's 2 and 6, each asked for
    EXPECT_GE(counters.resendsDone, 2u);    // its own 3 and 12, asked for by the device
    EXPECT_EQ(counters.unreadable, 0u);
    EXPECT_EQ(partner.LastReceived(), device.Tracer().lastSent);
    EXPECT_EQ(device.Tracer().lastReceived, partner.LastSent());
    EXPECT_TRUE(device.Receiver().GetReorderBuffer().empty());
    EXPECT_TRUE(device.Control().ends.empty());
  }
}

// The partner's misdeeds on demand: a packet marked plain after the streams
// exist and a number far ahead are refused by the device with their lines and
// change nothing; an old number is a repeat the device acknowledges.
TEST_F(LegacyChannelTest, PlainAndForgedPacketsAreRefusedAndTheChannelGoesOn) {
  LegacyEnd device(world, CarrierType::Router);
  device.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
  Joined joined(world, device, LegacyChannel::Options());
  LegacyChannel& partner = *joined.channel;
  partner.Send(Numbered(1));
  joined.Pump();
  ASSERT_EQ(device.Tracer().lastReceived, 2u);

  oxtest::LogCapture log;
  partner.SendPlain(Numbered(66));
  joined.Pump();
  EXPECT_TRUE(log.Contains(L"CmdData(): encryption status = 1", 300));
  partner.SendForged(2 + 25, std::vector<std::uint8_t>(20, 0x5A));
  joined.Pump();
  EXPECT_TRUE(log.Contains(L"packet dropped because PacketID=27, LastPacketReceived()=2", 300));
  const std::size_t acks = device.SentOfType(101).size();
  partner.SendForged(1, std::vector<std::uint8_t>(20, 0x5A));
  joined.Pump();
  EXPECT_EQ(device.SentOfType(101).size(), acks + 1);

  partner.Send(Numbered(2));
  joined.Pump();
  ASSERT_EQ(device.received.size(), 3u);
  EXPECT_EQ(device.received[1].GetParamInt(kNumberParam).second, 1);
  EXPECT_EQ(device.received[2].GetParamInt(kNumberParam).second, 2);
  EXPECT_TRUE(device.Control().ends.empty());
  // The device's 101 told the partner about nothing missing: nothing asked.
  EXPECT_EQ(partner.Count().resendsAsked, 0u);
}

// The partner's login client (its fourth version) over the channel, against
// the device's channel end: the banners cross as the channel's first bytes
// and come back to the client as banner commands; the device's 49 and
// verdict reach the client, the client's 49 and mode reach the device, each
// once, in order, although the device's first packet is lost on the way
// (asked for again when the second shows the gap) and the partner's second
// comes twice.
TEST_F(LegacyChannelTest, ThePartnersLoginRunsOverTheChannel) {
  LegacyEnd device(world, CarrierType::Router);
  device.Encrypt(legacytest::KeyBlock(), legacytest::KeyBlock(0x40));
  LegacyChannel::Options options;
  options.banner.clear();
  Joined joined(world, device, options);
  joined.channel->Script(2, Fate::Repeat);
  joined.channel->LoseIncoming(1);
  peers::LegacyLoginTransport transport(joined.channel);

  peers::LoginOutcome outcome;
  std::atomic<bool> done{false};
  std::thread partner([&] {
    peers::LoginScript script;
    script.receiveTimeout = std::chrono::seconds(10);
    outcome = peers::LoginClient(transport, script).Run();
    done = true;
  });

  // The device's side of the exchange, played here.
  auto has = [&](std::uint8_t type) {
    return std::any_of(device.received.begin(), device.received.end(),
                       [type](const oxhelper::BCommand& command) { return command.GetCommandType() == type; });
  };
  bool answered = false;
  bool decided = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!(done && has(13)) && std::chrono::steady_clock::now() < until) {
    joined.Pump(1);
    if (!answered && has(53)) {
      answered = true;
      device.SendRaw(kDeviceBanner);
      oxhelper::BCommand information(49, 4, std::shared_ptr<const oxhelper::BCommand>());
      information.AddParamInt(2, 10);
      device.Send(information);
    }
    if (answered && !decided && has(49)) {
      decided = true;
      oxhelper::BCommand verdict(5, 4, std::shared_ptr<const oxhelper::BCommand>());
      verdict.AddParamInt(2, 1);
      device.Send(verdict);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  joined.channel->Close();
  partner.join();

  EXPECT_EQ(outcome.end, peers::LoginOutcome::End::Accepted) << outcome.failure;
  EXPECT_EQ(outcome.deviceBanner, std::string(kDeviceBanner.begin(), kDeviceBanner.end()));
  EXPECT_EQ(outcome.deviceMinor, 0);
  ASSERT_TRUE(outcome.deviceSessionInformation);
  EXPECT_EQ(outcome.deviceSessionInformation->GetParamInt(2).second, 10);
  EXPECT_EQ(outcome.authenticated, 1);
  std::vector<int> atDevice;
  for (const auto& command : device.received) atDevice.push_back(command.GetCommandType());
  EXPECT_EQ(atDevice, (std::vector<int>{53, 49, 13}));
  ASSERT_EQ(device.received.size(), 3u);
  const oxhelper::ByteArrayTuple banner = device.received[0].GetParam(1);
  ASSERT_EQ(banner.first, 12u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(banner.second.get()), 12), kPartnerBanner);
  EXPECT_EQ(device.received[1].GetParamString(18).second, L"Scripted partner");
  EXPECT_EQ(device.received[2].GetParamInt(0).second, 10);
  EXPECT_EQ(joined.channel->Count().lostOnPurpose, 1u);
  EXPECT_EQ(joined.channel->Count().resendsAsked, 1u);
}

}  // namespace
}  // namespace oxtest::legacy_channel_test
