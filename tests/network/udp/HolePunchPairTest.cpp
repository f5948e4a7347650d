// Two hole punchers in one process, each over its own loopback socket, with
// their sessions joined in memory and two ping destinations that answer each
// master ping with the address and port they saw: both protocols and both
// sides' modes reach their results, the side that asked with the partner's
// prepare-switch flow, the other once both directions work.

#include "network/udp/HolePunchProtocol.h"
#include "network/udp/HolePunchSMFront.h"
#include "network/udp/HolePunchingConnection.h"
#include "network/udp/UdpHolePuncher.h"

#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/StringConversion.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TransportFixture.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/NativeUdpSocket.h"
#include "transport/udp/UdpFirewallConsideration.h"

#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::hole_punch_pair_test {
namespace {

using oxnetwork::HolePunchPingRecord;
using oxnetwork::HolePunchSMFront;
using Endpoint = boost::asio::ip::udp::endpoint;

// Answers every master ping with a ping OK naming the sender as seen here.
class HolePunchPairDestination {
 public:
  HolePunchPairDestination(boost::asio::io_context& io, const boost::asio::ip::address& address)
      : socket_(io, Endpoint(address, oxnetwork::HolePunchProtocol::kPingDestinationPort)) {
    Receive();
  }
  int answered = 0;

 private:
  void Receive() {
    socket_.async_receive_from(boost::asio::buffer(buffer_), from_, [this](const boost::system::error_code& error,
                                                                           std::size_t n) {
      if (error) return;
      // The legacy header (3 bytes) or, once the handshake chose flow control
      // v2, the 11-byte one; then the frame header (5) and the record. The
      // answer goes back with a header of the same size.
      for (const std::size_t header : {std::size_t{3}, std::size_t{11}}) {
        if (n < header + 5 + HolePunchPingRecord::kSize || buffer_[header] != 0x17 || buffer_[header + 1] != 0x24 ||
            buffer_[header + 2] != HolePunchPingRecord::kCommandType) {
          continue;
        }
        HolePunchPingRecord::PingOkValues values;
        values.address = from_.address().to_string();
        values.ports = {from_.port()};
        const auto answer = HolePunchPingRecord::PingOk(values);
        std::vector<std::uint8_t> datagram(header, 0);
        const std::uint8_t frame[] = {0x17, 0x24, HolePunchPingRecord::kCommandType, HolePunchPingRecord::kSize, 0};
        datagram.insert(datagram.end(), std::begin(frame), std::end(frame));
        datagram.insert(datagram.end(), answer.Bytes().begin(), answer.Bytes().end());
        socket_.send_to(boost::asio::buffer(datagram), from_);
        ++answered;
        break;
      }
      Receive();
    });
  }

  boost::asio::ip::udp::socket socket_;
  std::array<std::uint8_t, 2048> buffer_{};
  Endpoint from_;
};

struct HolePunchPairSide {
  HolePunchPairSide(boost::asio::io_context& io, std::int32_t level)
      : remote(std::make_shared<transporttest::RecordingRemoteSession>(io)) {
    record->carrierControl = std::make_unique<oxnetwork::CarrierControl>(*record);
    record->partnerIdentifyWords[0] = static_cast<std::uint32_t>(level);
    routing = std::make_unique<oxnetwork::CommandHandlerRouting>(*remote, oxnetwork::RoutingHandlerParts{});
    remote->SetCommandHandler(routing.get());
    routing->AttachSessionInformation(record);
  }
  ~HolePunchPairSide() { remote->SetCommandHandler(nullptr); }

  std::shared_ptr<oxnetwork::OXSessionInformation> record = oxnetwork::OXSessionInformation::Create();
  std::shared_ptr<transporttest::RecordingRemoteSession> remote;
  std::unique_ptr<oxnetwork::CommandHandlerRouting> routing;
  std::unique_ptr<oxnetwork::UdpHolePuncher> puncher;
  std::optional<oxasiolib::ConnectResult> result;
  bool switchFlag = false;
  std::shared_ptr<oxasiolib::CUdpConnection> connection;
};

class HolePunchPairTest : public transporttest::TransportFixture {
 protected:
  HolePunchPairTest() {
    oxhelper::SetLogLevel(100);
    // No interface addresses: the punch initiations name no local addresses,
    // so every punch stays on the test's loopback block.
    oxhelper::SetInterfaceEnumerator([]() { return std::optional<std::vector<oxhelper::InterfaceEntry>>(
                                                  std::vector<oxhelper::InterfaceEntry>{}); });
    oxnetwork::SetGlobalMachineSettings(settings);
    const auto set = [this](const wchar_t* key, const std::wstring& value) {
      settings->SetProperty(key, SettingsValue(value), false, oxhelper::ChangedByLogic);
    };
    set(oxasiolib::AsioSettingsKeys::UDPPingdestination1, oxhelper::StringToWString(block.Address(3).to_string()));
    set(oxasiolib::AsioSettingsKeys::UDPPingdestination2, oxhelper::StringToWString(block.Address(4).to_string()));
  }
  ~HolePunchPairTest() override {
    for (HolePunchPairSide* side : {&a, &b}) {
      if (side->puncher) side->puncher->Shutdown();
    }
    Poll();
    for (HolePunchPairSide* side : {&a, &b}) {
      if (side->connection) side->connection->Close(false);
    }
    Poll();
    a.puncher.reset();
    b.puncher.reset();
    Poll();
    oxnetwork::SetGlobalMachineSettings(nullptr);
    oxhelper::SetInterfaceEnumerator({});
    oxhelper::SetLogLevel(previousLogLevel);
  }

  void Make(HolePunchPairSide& side, HolePunchPairSide& partner, std::uint8_t host, bool mode) {
    oxnetwork::UdpHolePuncher::Parts parts;
    const boost::asio::ip::address address = block.Address(host);
    parts.sockets = [this, address](const std::shared_ptr<oxasiolib::CUdpConnection>&,
                                    oxasiolib::CUdpConnection::Strand&) -> std::unique_ptr<oxasiolib::IUdpSocket> {
      return std::make_unique<oxasiolib::NativeUdpSocket>(io_, address);
    };
    parts.timers = clock_->Factory();
    parts.consideration = []() { return std::make_shared<oxasiolib::UdpFirewallConsideration>(); };
    parts.protocol = []() {
      return std::make_shared<oxnetwork::HolePunchProtocol>(
          [](std::int32_t, std::int32_t, oxnetwork::HolePunchProtocol::ConnectivityAnswer) {}, []() { return true; });
    };
    side.puncher = std::make_unique<oxnetwork::UdpHolePuncher>(io_, parts);
    side.puncher->Create(
        side.remote, mode ? 1 : 0,
        [&side](oxasiolib::ConnectResult result, bool flag, const std::shared_ptr<oxasiolib::CUdpConnection>& c) {
          EXPECT_FALSE(side.result) << "one result";
          side.result = result;
          side.switchFlag = flag;
          side.connection = c;
        },
        []() {});
    // What one side sends over the session reaches the other's producer.
    side.remote->SetSendHook([this, &partner](const oxhelper::CCommand& command, oxhelper::CarrierType) {
      boost::asio::post(io_, [&partner, command]() {
        if (partner.puncher) partner.puncher->ProcessCommand(command);
      });
    });
  }

  // Runs the service until the condition holds; bounded, the exchange takes
  // a few dozen datagrams and flows.
  template <class Condition>
  bool RunPairUntil(Condition condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) {
      io_.restart();
      io_.run_one_for(std::chrono::milliseconds(10));
    }
    return condition();
  }
  void DumpLog() {
    for (const auto& [level, text] : log.Lines()) ADD_FAILURE() << level << " " << std::string(text.begin(), text.end());
  }

  void Run(std::int32_t level, bool aMode) {
    a.record->partnerIdentifyWords[0] = static_cast<std::uint32_t>(level);
    b.record->partnerIdentifyWords[0] = static_cast<std::uint32_t>(level);
    Make(a, b, 1, aMode);
    Make(b, a, 2, !aMode);
    a.record->carrierControl->SignalCarrierSwitch();
    b.record->carrierControl->SignalCarrierSwitch();
    a.puncher->Start();
    b.puncher->Start();
    // A side succeeds when the partner tells it to prepare the switch, or
    // on reaching SendReceivePossible when the partner announced observed
    // endpoints; a side left in SendReceivePossible waits for the partner's
    // report of the switch, which its carrier would send.
    const auto waiting = [](HolePunchPairSide& side) {
      return !side.result &&
             side.puncher->GetMachine()->GetMainState() == typeid(HolePunchSMFront::SendReceivePossible);
    };
    const bool settled = RunPairUntil([&]() {
      return (a.result || waiting(a)) && (b.result || waiting(b)) && (a.result || b.result);
    });
    if (!settled) {
      DumpLog();
      FAIL() << "A in " << a.puncher->GetMachine()->GetMainState().name() << ", B in "
             << b.puncher->GetMachine()->GetMainState().name();
    }
    for (HolePunchPairSide* side : {&a, &b}) {
      if (side->result) continue;
      side->puncher->ProcessCommand(
          oxnetwork::HolePunchFlowRecord::Plain(oxnetwork::HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP)
              .ToCommand());
      ASSERT_TRUE(RunPairUntil([side]() { return side->result.has_value(); }));
      EXPECT_EQ(side->puncher->GetCarrierOption(), 1);
    }
    EXPECT_EQ(*a.result, oxasiolib::ConnectResult::Connected);
    EXPECT_EQ(*b.result, oxasiolib::ConnectResult::Connected);
    // Each side's peer is the other's socket, and both may carry 1008 bytes.
    boost::system::error_code error;
    for (HolePunchPairSide* side : {&a, &b}) {
      HolePunchPairSide& other = side == &a ? b : a;
      EXPECT_EQ(side->puncher->GetMachine()->GetConnection()->GetRemoteEndpoint(),
                other.puncher->GetMachine()->GetConnection()->GetLocalEndpoint(error));
      EXPECT_EQ(side->connection->GetMaxPayload(), 1008);
    }
    EXPECT_GE(destination1.answered + destination2.answered, 2);
    if (::testing::Test::HasFailure()) DumpLog();
  }

  const int previousLogLevel = oxhelper::GetLogLevel();
  LogCapture log;
  peers::LoopbackBlock block;
  std::shared_ptr<oxnetwork::MachineSettings> settings = std::make_shared<oxnetwork::MachineSettings>();
  HolePunchPairDestination destination1{io_, block.Address(3)};
  HolePunchPairDestination destination2{io_, block.Address(4)};
  HolePunchPairSide a{io_, 41};
  HolePunchPairSide b{io_, 41};
};

TEST_F(HolePunchPairTest, TheHandshakeProtocolReachesBothResults) { Run(41, true); }

TEST_F(HolePunchPairTest, TheHandshakeProtocolWithTheOtherSideAsking) { Run(41, false); }

TEST_F(HolePunchPairTest, TheOldProtocolReachesBothResults) { Run(38, true); }

}  // namespace
}  // namespace oxtest::hole_punch_pair_test
