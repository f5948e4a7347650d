#pragma once
// Two hole punchers in one process, each over its own loopback socket, with
// their sessions joined in memory (what one sends over its session reaches
// the other's producer on the next turn of the service) and two ping
// destinations on port 5938 that answer each master ping with the address
// and port they saw. The interface enumeration is emptied, so that no punch
// initiation names an address outside the test's loopback block. The
// protocol's master answers nothing; every side's password authentication
// has passed when it starts. The tests and the benchmark use it.

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "core/runtime/NetworkUtilities.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/runtime/StringConversion.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "network/records/HolePunchFlowRecord.h"
#include "network/records/HolePunchPingRecord.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/udp/HolePunchProtocol.h"
#include "network/udp/HolePunchSMFront.h"
#include "network/udp/HolePunchingConnection.h"
#include "network/udp/UdpHolePuncher.h"
#include "support/ManualClock.h"
#include "tests/peers/wire/LoopbackBlock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/NativeUdpSocket.h"
#include "transport/udp/UdpFirewallConsideration.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

namespace oxtest::holepunch {

using oxnetwork::HolePunchPingRecord;
using PairEndpoint = boost::asio::ip::udp::endpoint;

// Answers every master ping with a ping OK naming the sender as seen here.
class HolePunchPairDestination {
 public:
  HolePunchPairDestination(boost::asio::io_context& io, const boost::asio::ip::address& address)
      : socket_(io, PairEndpoint(address, oxnetwork::HolePunchProtocol::kPingDestinationPort)) {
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
  PairEndpoint from_;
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
  int results = 0;
  bool switchFlag = false;
  std::shared_ptr<oxasiolib::CUdpConnection> connection;
};

class HolePunchPair {
 public:
  using Clock = std::chrono::steady_clock;

  HolePunchPair() {
    // No interface addresses: the punch initiations name no local addresses,
    // so every punch stays on the loopback block.
    oxhelper::SetInterfaceEnumerator([]() {
      return std::optional<std::vector<oxhelper::InterfaceEntry>>(std::vector<oxhelper::InterfaceEntry>{});
    });
    oxnetwork::SetGlobalMachineSettings(settings);
    const auto set = [this](const wchar_t* key, const std::wstring& value) {
      settings->SetProperty(key, SettingsValue(value), false, oxhelper::ChangedByLogic);
    };
    set(oxasiolib::AsioSettingsKeys::UDPPingdestination1, oxhelper::StringToWString(block.Address(3).to_string()));
    set(oxasiolib::AsioSettingsKeys::UDPPingdestination2, oxhelper::StringToWString(block.Address(4).to_string()));
  }
  HolePunchPair(const HolePunchPair&) = delete;
  HolePunchPair& operator=(const HolePunchPair&) = delete;
  ~HolePunchPair() {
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
  }

  // Both sides made and started: the partners' level, A's mode (B has the other).
  void Start(std::int32_t level, bool aMode) {
    a.record->partnerIdentifyWords[0] = static_cast<std::uint32_t>(level);
    b.record->partnerIdentifyWords[0] = static_cast<std::uint32_t>(level);
    Make(a, b, 1, aMode);
    Make(b, a, 2, !aMode);
    a.record->carrierControl->SignalCarrierSwitch();
    b.record->carrierControl->SignalCarrierSwitch();
    a.puncher->Start();
    b.puncher->Start();
  }
  // Runs the service until the condition holds; bounded (10 s of quiet).
  template <class Condition>
  bool RunUntil(Condition condition) {
    for (int i = 0; i < 1000 && !condition(); ++i) {
      io.restart();
      io.run_one_for(std::chrono::milliseconds(10));
    }
    return condition();
  }
  void Poll() {
    io.restart();
    io.poll();
  }
  // The side has answered its first punch (its main region is past Punching).
  static bool Punched(const HolePunchPairSide& side) {
    const std::type_info& state = side.puncher->GetMachine()->GetMainState();
    return state == typeid(oxnetwork::HolePunchSMFront::PunchReceived) ||
           state == typeid(oxnetwork::HolePunchSMFront::SendPossible) ||
           state == typeid(oxnetwork::HolePunchSMFront::ReceivePossible) ||
           state == typeid(oxnetwork::HolePunchSMFront::SendReceivePossible) || side.result.has_value();
  }
  // Left in SendReceivePossible without a result: it waits for the partner's
  // report of the switch, which the partner's carrier would send.
  static bool Waiting(const HolePunchPairSide& side) {
    return !side.result &&
           side.puncher->GetMachine()->GetMainState() == typeid(oxnetwork::HolePunchSMFront::SendReceivePossible);
  }
  bool Settled() const { return (a.result || Waiting(a)) && (b.result || Waiting(b)) && (a.result || b.result); }
  // The partner's report of the switch, to every side that waits for it.
  void ReportSwitch() {
    for (HolePunchPairSide* side : {&a, &b}) {
      if (!Waiting(*side)) continue;
      side->puncher->ProcessCommand(
          oxnetwork::HolePunchFlowRecord::Plain(oxnetwork::HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP)
              .ToCommand());
    }
  }

  boost::asio::io_context io;
  std::shared_ptr<oxtest::ManualClock> clock = oxtest::ManualClock::Create();
  peers::LoopbackBlock block;
  std::shared_ptr<oxnetwork::MachineSettings> settings = std::make_shared<oxnetwork::MachineSettings>();
  HolePunchPairDestination destination1{io, block.Address(3)};
  HolePunchPairDestination destination2{io, block.Address(4)};
  HolePunchPairSide a{io, 41};
  HolePunchPairSide b{io, 41};

 private:
  void Make(HolePunchPairSide& side, HolePunchPairSide& partner, std::uint8_t host, bool mode) {
    oxnetwork::UdpHolePuncher::Parts parts;
    const boost::asio::ip::address address = block.Address(host);
    parts.sockets = [this, address](const std::shared_ptr<oxasiolib::CUdpConnection>&,
                                    oxasiolib::CUdpConnection::Strand&) -> std::unique_ptr<oxasiolib::IUdpSocket> {
      return std::make_unique<oxasiolib::NativeUdpSocket>(io, address);
    };
    parts.timers = clock->Factory();
    parts.consideration = []() { return std::make_shared<oxasiolib::UdpFirewallConsideration>(); };
    parts.protocol = []() {
      return std::make_shared<oxnetwork::HolePunchProtocol>(
          [](std::int32_t, std::int32_t, oxnetwork::HolePunchProtocol::ConnectivityAnswer) {}, []() { return true; });
    };
    side.puncher = std::make_unique<oxnetwork::UdpHolePuncher>(io, parts);
    side.puncher->Create(
        side.remote, mode ? 1 : 0,
        [&side](oxasiolib::ConnectResult result, bool flag, const std::shared_ptr<oxasiolib::CUdpConnection>& c) {
          ++side.results;
          side.result = result;
          side.switchFlag = flag;
          side.connection = c;
        },
        []() {});
    side.remote->SetSendHook([this, &partner](const oxhelper::CCommand& command, oxhelper::CarrierType) {
      boost::asio::post(io, [&partner, command]() {
        if (partner.puncher) partner.puncher->ProcessCommand(command);
      });
    });
  }
};

}  // namespace oxtest::holepunch
