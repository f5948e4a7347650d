// Bytes as the partner, or anyone reaching the device's UDP socket, may send
// them to the hole puncher: as datagrams (through the receive row) and as
// carrier commands over the session, into machines of either protocol and
// mode, with the session's password authentication passing at a chosen
// point. A protocol stand-in raises the events that the flows and pings of
// the full protocol raise, so that the input walks the main region through
// its states. Fails on an escaping exception, a read past the data (the
// sanitizer), a second result or finished notice, or a deferred queue longer
// than the engine's cap.
//
// Input: byte 0 picks the partner's level (bit 0: 39, else 38), the mode (bit
// 1), a handshake-only session (bit 2) and the product's protocol instead of
// the stand-in (bit 3; its master answers every request at once with a
// connectivity naming 127.0.0.9); byte 1 is the record before which
// the authentication passes (255: before the start, 254: never); then records
// of a kind byte, a 16-bit little-endian length and that many bytes
// (fuzz/FuzzSupport.h):
//   kind % 5 == 0: the bytes as one datagram from the partner's endpoint
//   kind % 5 == 1: a datagram of the legacy header and one frame of the type
//                  the first byte names (71, 97, 41 or the byte) with the rest as data
//                  (only a ping is taken from a datagram)
//   kind % 5 == 2: the same as a command over the session
//   kind % 5 == 3: the clock moves on (kind * 100 ms)
//   kind % 5 == 4: a send of the queue completes with an error

#include "fuzz/FuzzSupport.h"
#include "core/commands/CCommand.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/udp/HolePunchEvents.h"
#include "network/udp/HolePunchProtocol.h"
#include "network/udp/HolePunchSMFront.h"
#include "network/udp/HolePunchingConnection.h"
#include "network/udp/IHolePunchProtocol.h"
#include "network/udp/UdpHolePuncher.h"
#include "support/ManualClock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/UdpFirewallConsideration.h"
#include "transport/udp/UdpSmEngine.h"

#include <boost/asio/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kHpdFuzzRecords = 256;

void HpdFuzzPoll(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// Raises what the full protocol's flows and pings raise.
class HpdFuzzProtocol : public oxnetwork::IHolePunchProtocol {
 public:
  void SendMasterPings(oxnetwork::HolePunchSMFront& machine, const std::string&, const std::string&) override {
    machine.Raise(oxasiolib::oxudpsm::SendingStarted(std::make_shared<oxasiolib::oxudpsm::NextPacket::Queue>()));
  }
  void RequestUdpConn(oxnetwork::HolePunchSMFront& machine) override {
    oxhelper::oxudp::UdpConnectivity connectivity;
    connectivity.firstField = "127.0.0.1";
    connectivity.ports = {40001};
    machine.Raise(oxnetwork::UdpConnReceived(connectivity));
  }
  void StartPunching(oxnetwork::HolePunchSMFront&) override {}
  void SendUdpPunches(oxnetwork::HolePunchSMFront&, const oxnetwork::HolePunchFlowRecord&) override {}
  void SendHandshake2Flow(oxnetwork::HolePunchSMFront&) override {}
  void HandlePing(oxnetwork::HolePunchSMFront& machine, const oxnetwork::HolePunchPingRecord& ping, std::size_t,
                  const Endpoint&) override {
    if (ping.Kind() == oxnetwork::HolePunchPingRecord::UDPPING_PINGOK) machine.Raise(oxnetwork::ReceivedPingOk());
    if (ping.Kind() == oxnetwork::HolePunchPingRecord::UDPPING_PUNCH) {
      machine.Raise(oxnetwork::ReceivedFirstPunch(oxnetwork::HolePunchFlowRecord()));
    }
  }
  void HandleFlow(oxnetwork::HolePunchSMFront& machine, const oxnetwork::HolePunchFlowRecord& flow) override {
    switch (flow.Kind()) {
      case oxnetwork::HolePunchFlowRecord::UDPFLOW_HANDSHAKE: machine.Raise(oxnetwork::FirstHandshakeHandled()); break;
      case oxnetwork::HolePunchFlowRecord::UDPFLOW_HANDSHAKE2: machine.Raise(oxnetwork::SecondHandshakeHandled()); break;
      case oxnetwork::HolePunchFlowRecord::UDPFLOW_MTUTESTRECEIVED: machine.Raise(oxnetwork::PartnerCanReceive()); break;
      case oxnetwork::HolePunchFlowRecord::UDPFLOW_UDPSENDPOSSIBLE: machine.Raise(oxnetwork::PartnerCanSend()); break;
      case oxnetwork::HolePunchFlowRecord::UDPFLOW_DISCONNECT_SWITCHEDTOUDP:
        machine.GetConnection()->SetPartnerSwitchedToUdp();
        machine.RecordSuccess();
        machine.Raise(oxasiolib::oxudpsm::Succeeded());
        break;
      default: break;
    }
  }
};

std::vector<std::uint8_t> HpdFuzzFrame(const std::uint8_t* bytes, std::size_t length, std::uint16_t& type) {
  static const std::uint16_t kTypes[] = {71, 97, 41};
  type = length == 0 ? 97 : (bytes[0] % 4 < 3 ? kTypes[bytes[0] % 4] : bytes[0]);
  const std::size_t dataLength = length == 0 ? 0 : length - 1;
  std::vector<std::uint8_t> frame = {0x17, 0x24, static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(dataLength),
                                     static_cast<std::uint8_t>(dataLength >> 8)};
  if (dataLength > 0) frame.insert(frame.end(), bytes + 1, bytes + length);
  return frame;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&]() {
    if (size < 2) return;
    const bool newLevel = (data[0] & 1) != 0;
    const bool mode = (data[0] & 2) != 0;
    const bool handshakeOnly = (data[0] & 4) != 0;
    const bool product = (data[0] & 8) != 0;
    const std::size_t authenticateAt = data[1];

    auto settings = std::make_shared<oxnetwork::MachineSettings>();
    settings->SetProperty(oxasiolib::AsioSettingsKeys::UDPPingdestination1, SettingsValue(std::wstring(L"127.0.0.1")),
                          false, oxhelper::ChangedByLogic);
    settings->SetProperty(oxasiolib::AsioSettingsKeys::UDPPingdestination2, SettingsValue(std::wstring(L"127.0.0.2")),
                          false, oxhelper::ChangedByLogic);
    oxnetwork::SetGlobalMachineSettings(settings);
    {
      boost::asio::io_context io;
      auto clock = oxtest::ManualClock::Create();
      auto remote = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io);
      auto record = oxnetwork::OXSessionInformation::Create();
      record->carrierControl = std::make_unique<oxnetwork::CarrierControl>(*record);
      record->partnerIdentifyWords[0] = newLevel ? 39 : 38;
      record->connectionKind = handshakeOnly ? 9 : 0;
      oxnetwork::CommandHandlerRouting routing(*remote, oxnetwork::RoutingHandlerParts{});
      remote->SetCommandHandler(&routing);
      routing.AttachSessionInformation(record);

      oxtest::udptest::ScriptedUdpSocket* socket = nullptr;
      oxnetwork::UdpHolePuncher::Parts parts;
      parts.sockets = [&io, &socket](const std::shared_ptr<oxasiolib::CUdpConnection>&,
                                     oxasiolib::CUdpConnection::Strand&) {
        auto made = std::make_unique<oxtest::udptest::ScriptedUdpSocket>(io);
        socket = made.get();
        return made;
      };
      parts.timers = clock->Factory();
      parts.consideration = []() { return std::make_shared<oxasiolib::UdpFirewallConsideration>(); };
      parts.protocol = [product]() -> std::shared_ptr<oxnetwork::IHolePunchProtocol> {
        if (!product) return std::make_shared<HpdFuzzProtocol>();
        return std::make_shared<oxnetwork::HolePunchProtocol>(
            [](std::int32_t, std::int32_t, oxnetwork::HolePunchProtocol::ConnectivityAnswer answer) {
              oxhelper::oxudp::UdpConnectivity connectivity;
              connectivity.isDefault = false;
              connectivity.firstField = "127.0.0.9";
              connectivity.ports = {40001, 40002};
              answer(connectivity);
            },
            []() { return true; });
      };
      int results = 0;
      int finished = 0;
      std::shared_ptr<oxasiolib::CUdpConnection> taken;
      {
        oxnetwork::UdpHolePuncher puncher(io, parts);
        puncher.Create(
            remote, mode ? 1 : 0,
            [&](oxasiolib::ConnectResult, bool, const std::shared_ptr<oxasiolib::CUdpConnection>& connection) {
              ++results;
              taken = connection;
            },
            [&]() { ++finished; });
        if (authenticateAt == 255) record->carrierControl->SignalCarrierSwitch();
        puncher.Start();
        HpdFuzzPoll(io);
        const auto check = [&]() {
          oxfuzz::Check(results <= 1 && finished <= 1);
          oxfuzz::Check(puncher.GetMachine()->GetDeferredCount() <= oxasiolib::oxudpsm::Engine::kMaxDeferred);
        };
        const oxasiolib::IUdpSocket::Endpoint partner(boost::asio::ip::make_address("127.0.0.1"), 40001);
        std::size_t index = 0;
        oxfuzz::ForEachLengthRecord(
            data + 2, size - 2, kHpdFuzzRecords, [&](std::uint8_t kind, const std::uint8_t* bytes, std::size_t length) {
              if (index++ == authenticateAt) record->carrierControl->SignalCarrierSwitch();
              std::uint16_t type = 0;
              switch (kind % 5) {
                case 0:
                  socket->Inject(std::vector<std::uint8_t>(bytes, bytes + length), partner);
                  break;
                case 1: {
                  std::vector<std::uint8_t> datagram = {0x34, 0x12, 0x00};
                  const std::vector<std::uint8_t> frame = HpdFuzzFrame(bytes, length, type);
                  datagram.insert(datagram.end(), frame.begin(), frame.end());
                  socket->Inject(datagram, partner);
                  break;
                }
                case 2: {
                  HpdFuzzFrame(bytes, length, type);
                  puncher.ProcessCommand(length > 1 ? oxhelper::CCommand(type, bytes + 1,
                                                                         static_cast<std::uint32_t>(length - 1))
                                                    : oxhelper::CCommand(type));
                  break;
                }
                case 3:
                  clock->Advance(boost::posix_time::milliseconds(100 * kind));
                  break;
                default:
                  socket->sendErrors.push_back(boost::asio::error::connection_refused);
                  break;
              }
              HpdFuzzPoll(io);
              check();
            });
        puncher.Shutdown();
        HpdFuzzPoll(io);
        check();
      }
      if (taken) taken->Close(false);
      HpdFuzzPoll(io);
      remote->SetCommandHandler(nullptr);
    }
    oxnetwork::SetGlobalMachineSettings(nullptr);
  });
}
