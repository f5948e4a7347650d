// Flow records (156 bytes) and ping records (80 bytes, an MTU test longer or
// shorter) of any kind, as the partner sends them over the session and as
// anyone may send them to the device's UDP socket, into the hole puncher
// with its full protocol, in either mode and partner level, with the
// session's authentication passing at a chosen point: the sequence walks
// the machine through its main states. Fails on an exception escaping the
// machine, a read past the data (the sanitizer), a second result, or a
// datagram sent to an address the attempt never learnt (the ping
// destinations, the master's connectivity, an address the partner named in
// a flow, or a sender of a received datagram).
//
// Input: byte 0 picks the partner's level (bit 0: 39, else 38), the mode
// (bit 1) and a handshake-only session (bit 2); byte 1 is the record before
// which the authentication passes (255: before the start, 254: never); then
// records of a kind byte, a 16-bit little-endian length and that many bytes
// (fuzz/FuzzSupport.h), each the start of a record, zero-filled to its size:
//   kind % 4 == 0: a flow record as a session command
//   kind % 4 == 1: a flow record as a datagram (refused: flows come over the session)
//   kind % 4 == 2: a ping record as a datagram (an MTU test as long as the
//                  bytes, at least 80)
//   kind % 4 == 3: the clock moves on (kind * 100 ms)
// For the three record kinds, bits 2-3 of the kind byte pick the datagram's
// sender, and bits 4-7 (when below 8) put one of a few address texts into the
// record's address field, so that the punches and reports meet addresses
// the attempt knows; the first byte's value modulo 13 (flows) or 6 (pings)
// is the record's kind.

#include "fuzz/FuzzSupport.h"
#include "core/commands/CCommand.h"
#include "core/runtime/PropertyFlags.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/AsioSettings.h"
#include "core/settings/MachineSettings.h"
#include "network/records/HolePunchFlowRecord.h"
#include "network/records/HolePunchPingRecord.h"
#include "network/routing/CommandHandlerRouting.h"
#include "network/session/CarrierControl.h"
#include "network/session/OXSessionInformation.h"
#include "network/udp/HolePunchProtocol.h"
#include "network/udp/HolePunchSMFront.h"
#include "network/udp/IHolePunchProtocol.h"
#include "network/udp/UdpHolePuncher.h"
#include "support/ManualClock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/UdpFirewallConsideration.h"
#include "transport/udp/UdpSmEngine.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kHpfFuzzRecords = 256;
constexpr std::size_t kHpfFuzzMaxPing = 1100;

const std::array<const char*, 8> kHpfFuzzAddresses = {"127.0.0.1", "127.0.0.9", "10.0.0.7",  "::1",
                                                      "fe80::1%1", "127.0.0.1,10.0.0.7", "1.2.3.4.5", ""};
const std::array<const char*, 4> kHpfFuzzSenders = {"127.0.0.1", "127.0.0.9", "127.0.0.2", "127.0.0.3"};
const std::array<std::uint16_t, 4> kHpfFuzzSenderPorts = {40001, 40002, 5938, 5938};

void HpfFuzzPoll(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// The addresses this attempt learnt, in the forms the protocol parses.
class HpfFuzzLearnt {
 public:
  void Add(const boost::asio::ip::address& address) { m_addresses.push_back(address); }
  // Every comma-separated piece of the text, whole and cut to 15 characters.
  void AddText(const std::string& text) {
    std::size_t pos = 0;
    while (pos <= text.size()) {
      const std::size_t comma = std::min(text.find(',', pos), text.size());
      const std::string piece = text.substr(pos, comma - pos);
      pos = comma + 1;
      AddParsed(piece);
      AddParsed(piece.substr(0, oxnetwork::HolePunchPingRecord::kAddressFieldSize - 1));
    }
  }
  bool Knows(const boost::asio::ip::address& address) const {
    return std::find(m_addresses.begin(), m_addresses.end(), address) != m_addresses.end();
  }

 private:
  void AddParsed(const std::string& text) {
    if (text.empty() || m_addresses.size() > 4096) return;
    try {
      m_addresses.push_back(oxnetwork::HolePunchProtocol::ParseAddress(text));
    } catch (const std::exception&) {
    }
  }

  std::vector<boost::asio::ip::address> m_addresses;
};

// The record's bytes: the input's start, zero-filled to `size`, with the
// kind byte reduced and an address text chosen by the kind byte's high bits.
std::vector<std::uint8_t> HpfFuzzRecord(std::uint8_t kind, const std::uint8_t* bytes, std::size_t length,
                                        std::size_t size, std::uint8_t kinds, std::size_t addressAt) {
  std::vector<std::uint8_t> record(std::max(size, length), 0);
  if (length > 0) std::memcpy(record.data(), bytes, length);
  record[0] = static_cast<std::uint8_t>(record[0] % kinds);
  const std::size_t pick = kind >> 4;
  if (pick < kHpfFuzzAddresses.size()) {
    std::fill(record.begin() + static_cast<std::ptrdiff_t>(addressAt),
              record.begin() + static_cast<std::ptrdiff_t>(addressAt + 16), 0);
    const std::string text = kHpfFuzzAddresses[pick];
    std::memcpy(record.data() + addressAt, text.data(), std::min<std::size_t>(text.size(), 16));
  }
  return record;
}

std::vector<std::uint8_t> HpfFuzzDatagram(std::uint16_t type, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> datagram = {0x34, 0x12, 0x00, 0x17, 0x24, static_cast<std::uint8_t>(type),
                                        static_cast<std::uint8_t>(data.size()),
                                        static_cast<std::uint8_t>(data.size() >> 8)};
  datagram.insert(datagram.end(), data.begin(), data.end());
  return datagram;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return oxfuzz::RunQuietly(50, [&]() {
    if (size < 2) return;
    const bool newLevel = (data[0] & 1) != 0;
    const bool mode = (data[0] & 2) != 0;
    const bool handshakeOnly = (data[0] & 4) != 0;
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

      HpfFuzzLearnt learnt;
      for (const char* text : {"127.0.0.1", "127.0.0.2", "127.0.0.9"}) learnt.AddText(text);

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
      parts.protocol = []() -> std::shared_ptr<oxnetwork::IHolePunchProtocol> {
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
      std::shared_ptr<oxasiolib::CUdpConnection> taken;
      {
        oxnetwork::UdpHolePuncher puncher(io, parts);
        puncher.Create(
            remote, mode ? 1 : 0,
            [&](oxasiolib::ConnectResult, bool, const std::shared_ptr<oxasiolib::CUdpConnection>& connection) {
              ++results;
              taken = connection;
            },
            []() {});
        if (authenticateAt == 255) record->carrierControl->SignalCarrierSwitch();
        puncher.Start();
        HpfFuzzPoll(io);
        std::size_t checkedSends = 0;
        const auto check = [&]() {
          oxfuzz::Check(results <= 1);
          oxfuzz::Check(puncher.GetMachine()->GetDeferredCount() <= oxasiolib::oxudpsm::Engine::kMaxDeferred);
          if (socket == nullptr) return;
          for (; checkedSends < socket->sent.size(); ++checkedSends) {
            oxfuzz::Check(learnt.Knows(socket->sent[checkedSends].to.address()));
          }
        };
        check();
        std::size_t index = 0;
        oxfuzz::ForEachLengthRecord(
            data + 2, size - 2, kHpfFuzzRecords, [&](std::uint8_t kind, const std::uint8_t* bytes, std::size_t length) {
              if (index++ == authenticateAt) record->carrierControl->SignalCarrierSwitch();
              const std::size_t from = (kind >> 2) & 3;
              const oxasiolib::IUdpSocket::Endpoint sender(boost::asio::ip::make_address(kHpfFuzzSenders[from]),
                                                           kHpfFuzzSenderPorts[from]);
              switch (kind % 4) {
                case 0:
                case 1: {
                  const std::vector<std::uint8_t> flow =
                      HpfFuzzRecord(kind, bytes, std::min(length, oxnetwork::HolePunchFlowRecord::kSize),
                                    oxnetwork::HolePunchFlowRecord::kSize, 13, 8);
                  if (const auto parsed = oxnetwork::HolePunchFlowRecord::FromBytes(flow.data(), flow.size())) {
                    learnt.AddText(parsed->Address());
                    learnt.AddText(parsed->LocalAddresses());
                  }
                  if (kind % 4 == 0) {
                    puncher.ProcessCommand(oxhelper::CCommand(oxnetwork::HolePunchFlowRecord::kCommandType,
                                                              flow.data(), static_cast<std::uint32_t>(flow.size())));
                  } else if (socket != nullptr) {
                    learnt.Add(sender.address());
                    socket->Inject(HpfFuzzDatagram(oxnetwork::HolePunchFlowRecord::kCommandType, flow), sender);
                  }
                  break;
                }
                case 2:
                  if (socket != nullptr) {
                    learnt.Add(sender.address());
                    const std::vector<std::uint8_t> ping =
                        HpfFuzzRecord(kind, bytes, std::min(length, kHpfFuzzMaxPing),
                                      oxnetwork::HolePunchPingRecord::kSize, 6, 12);
                    socket->Inject(HpfFuzzDatagram(oxnetwork::HolePunchPingRecord::kCommandType, ping), sender);
                  }
                  break;
                default:
                  clock->Advance(boost::posix_time::milliseconds(100 * kind));
                  break;
              }
              HpfFuzzPoll(io);
              check();
            });
        puncher.Shutdown();
        HpfFuzzPoll(io);
        check();
      }
      if (taken) taken->Close(false);
      HpfFuzzPoll(io);
      remote->SetCommandHandler(nullptr);
    }
    oxnetwork::SetGlobalMachineSettings(nullptr);
  });
}
