// Milestone B end to end with the legacy data channel: after the partner's
// route request became an encrypted incoming session (first or second
// version of the negotiation), the scripted partner's own channel end and the
// GUI side's pseudo socket of the session exchange their banners and class-4
// commands through the device and the router peer. The partner drops,
// repeats and holds back packets of its own and loses one of the device's on
// the way in; everything still arrives once and in order at both ends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ipc/CPseudoSocket.h"
#include "tests/network/endtoend/MilestoneBWorld.h"
#include "tests/peers/partner/LegacyChannel.h"
#include "tests/support/RequiredTool.h"

namespace oxtest::legacy_channel_peer_test {

namespace {

using namespace oxtest::milestone_b;
using oxhelper::BCommand;
using peers::LegacyChannel;

// A type the device hands to the GUI process.
constexpr std::uint8_t kGuiType = 6;
constexpr std::uint8_t kNumberParam = 9;
constexpr std::uint8_t kLoginClass = 4;
constexpr int kCommands = 8;
constexpr std::uint32_t kFlagsV2 = 0x1679F;
const std::string kGuiBanner("OX 011.000\0\0", 12);
const std::string kPartnerBanner("OX 015.000\0\0", 12);

BCommand Numbered(int number) {
  BCommand command(kGuiType, kLoginClass, std::shared_ptr<const BCommand>());
  command.AddParamInt(kNumberParam, number);
  return command;
}

std::vector<std::uint8_t> WireForm(const BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  if (!bytes.second) return {};
  return std::vector<std::uint8_t>(bytes.second.get(), bytes.second.get() + bytes.first);
}

// The device's data packets that reached the partner (lost ones included).
std::size_t DeviceDataFrames(const peers::ScriptedPartner& partner) {
  std::size_t count = 0;
  for (const FrameRecord& frame : partner.Log()->Frames(FrameDirection::In)) {
    if (frame.Type() == LegacyChannel::kData || frame.Type() == LegacyChannel::kEncryptedData) ++count;
  }
  return count;
}

// What Python's zlib makes of the bytes (one decompressor, as a reader that
// follows the stream from its start); none when python3 gave nothing.
std::optional<std::vector<std::uint8_t>> PythonInflate(const std::vector<std::uint8_t>& deflated) {
  char path[] = "/tmp/oxlegacy136XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  const bool written = ::write(fd, deflated.data(), deflated.size()) == static_cast<ssize_t>(deflated.size());
  ::close(fd);
  std::string hex;
  if (written) {
    const std::string command = std::string("python3 -c 'import sys, zlib; "
                                            "print(zlib.decompressobj().decompress(open(sys.argv[1], \"rb\").read()).hex())' ") +
                                path;
    hex = oxtest::ToolOutput(command);
  }
  ::unlink(path);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  }
  return bytes;
}

void BothWays(int negotiation, std::uint32_t protocolVersion) {
  Peers peers;
  ASSERT_TRUE(peers.master.Listening());
  Device device(peers, [negotiation, protocolVersion](ScriptedPartner::Options& options) {
    options.protocolVersion = protocolVersion;
    if (negotiation == 2) {
      options.identifyFlags = kFlagsV2;
      options.version = 2;
    }
  });
  ASSERT_TRUE(device.started);
  ASSERT_TRUE(device.loggedIn);
  ASSERT_TRUE(device.keysSet);
  const std::optional<std::uint32_t> sessionId = EncryptedIncomingSession(peers, device);
  ASSERT_TRUE(sessionId) << device.partner->Log()->Dump();
  // The GUI endpoint is the process's client endpoint, as in the GUI's own start.
  oxinterprocessbase::InterProcessBase::SetSharedInstance(device.gui);
  const std::shared_ptr<oxshared::CPseudoSocket> socket =
      oxshared::CPseudoSocket::GetOrCreate(static_cast<std::int32_t>(*sessionId));

  ScriptedPartner& partner = *device.partner;
  const std::shared_ptr<LegacyChannel> channel = partner.OpenLegacyChannel();
  ASSERT_TRUE(channel);
  // Its banner is packet 1, its commands 2 to 9.
  channel->Script(3, LegacyChannel::Fate::Drop);
  channel->Script(5, LegacyChannel::Fate::Repeat);
  channel->Script(7, LegacyChannel::Fate::HoldForNext);
  channel->LoseIncoming(3);
  for (int n = 1; n <= kCommands; ++n) ASSERT_TRUE(channel->Send(Numbered(100 + n)));

  // The GUI side: its banner, then its commands, each in a packet of its own
  // (so that a later packet shows the partner the one it lost).
  BCommand banner(53, kLoginClass, std::shared_ptr<const BCommand>());
  banner.AddParam(1, kGuiBanner.data(), kGuiBanner.size());
  ASSERT_TRUE(socket->Send(banner, oxshared::CGeneralSocket::kDefaultPriorityClass, 1));
  ASSERT_TRUE(oxtest::Eventually([&] { return DeviceDataFrames(partner) >= 1; }));
  std::vector<std::uint8_t> sentWireForms;
  for (int n = 1; n <= kCommands; ++n) {
    const std::size_t before = DeviceDataFrames(partner);
    BCommand command = Numbered(n);
    const std::vector<std::uint8_t> wire = WireForm(command);  // before the socket stamps it
    sentWireForms.insert(sentWireForms.end(), wire.begin(), wire.end());
    ASSERT_TRUE(socket->Send(command, oxshared::CGeneralSocket::kDefaultPriorityClass, 1));
    ASSERT_TRUE(oxtest::Eventually([&] { return DeviceDataFrames(partner) > before; }));
  }

  // At the partner: the GUI's banner and commands 1..8, once and in order.
  ASSERT_TRUE(oxtest::Eventually([&] {
    int ofType = 0;
    for (const auto& received : channel->Commands()) ofType += received.command->GetCommandType() == kGuiType;
    return ofType >= kCommands;
  })) << partner.Log()->Dump();
  EXPECT_EQ(channel->DeviceBanner(), kGuiBanner);
  std::vector<int> atPartner;
  for (const auto& received : channel->Commands()) {
    if (received.command->GetCommandType() == kGuiType) atPartner.push_back(received.command->GetParamInt(kNumberParam).second);
  }
  std::vector<int> expected;
  for (int n = 1; n <= kCommands; ++n) expected.push_back(n);
  EXPECT_EQ(atPartner, expected);

  // At the GUI: the partner's banner as the channel's first command, then 101..108.
  std::vector<std::shared_ptr<BCommand>> atGui;
  for (int i = 0; i < 1 + kCommands; ++i) {
    std::shared_ptr<BCommand> command;
    if (socket->Receive(command, true, boost::posix_time::seconds(10)) != 1) break;
    atGui.push_back(command);
  }
  ASSERT_EQ(atGui.size(), static_cast<std::size_t>(1 + kCommands));
  EXPECT_EQ(atGui[0]->GetCommandType(), 53);
  EXPECT_EQ(atGui[0]->GetParamStringA(1).second, kPartnerBanner);
  std::vector<int> numbers;
  for (std::size_t i = 1; i < atGui.size(); ++i) numbers.push_back(atGui[i]->GetParamInt(kNumberParam).second - 100);
  EXPECT_EQ(numbers, expected);
  std::shared_ptr<BCommand> more;
  EXPECT_NE(socket->Receive(more, true, boost::posix_time::milliseconds(300)), 1) << "a command came twice";

  // The partner's misfortunes were mended: its dropped packet asked for and
  // sent again, the device's lost one asked for and sent again.
  const LegacyChannel::Counters counters = channel->Count();
  EXPECT_EQ(counters.lostOnPurpose, 1u);
  EXPECT_GE(counters.resendsDone, 1u);
  EXPECT_GE(counters.resendsAsked, 1u);
  EXPECT_EQ(counters.unreadable, 0u);
  EXPECT_TRUE(GuiSessionCommands(*device.gui, kSessionEnded).empty());
  for (const std::string& problem : device.router.Problems()) {
    // The router peer holds every identify to today's version: the old partner's own is no fault.
    if (problem.find("CMD_IDENTIFY names version 2." + std::to_string(protocolVersion)) != std::string::npos &&
        protocolVersion < LegacyChannel::kOldVersions) {
      continue;
    }
    ADD_FAILURE() << problem;
  }

  // Python's zlib reads the deciphered class-136 bytes as the commands sent.
  if (ToolPresent("python3", "python3 --version")) {
    const std::optional<std::vector<std::uint8_t>> inflated = PythonInflate(channel->DecipheredBytes(136));
    ASSERT_TRUE(inflated);
    EXPECT_EQ(*inflated, sentWireForms);
  }
  socket->Close(false);
  oxinterprocessbase::InterProcessBase::SetSharedInstance(nullptr);
}

// Both negotiations with a partner of today's protocol version (CMD 106,
// classes of their own), and the first with one of version 34 (CMD 99,
// everything after the banner in class 136).
TEST(LegacyChannelPeer, BannersAndCommandsCrossBothWaysOnceAndInOrder) {
  struct Case {
    int negotiation;
    std::uint32_t protocolVersion;
  };
  for (const Case c : {Case{1, 41}, Case{2, 41}, Case{1, 34}}) {
    SCOPED_TRACE("negotiation version " + std::to_string(c.negotiation) + ", protocol version " +
                 std::to_string(c.protocolVersion));
    InChild([c] { BothWays(c.negotiation, c.protocolVersion); });
  }
}

}  // namespace

}  // namespace oxtest::legacy_channel_peer_test
