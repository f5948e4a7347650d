// Bytes as the router, or anyone reaching the device's UDP socket, may send
// them to the UDP-to-router connector: as datagrams (from the router's
// endpoint or from another port) and as type-72 commands over the session,
// with the machine first brought into one of its main states. Fails on an
// escaping exception, a read past the data (the sanitizer), or a second
// result or finished notice.
//
// Input: the first byte picks the main state (0: waiting for the router's
// initiation, 1: waiting for its response, 2: waiting for its
// acknowledgement); then records of a kind byte, a 16-bit little-endian
// length and that many bytes (fuzz/FuzzSupport.h):
//   kind % 5 == 0: a datagram of the router's connection number, from its endpoint
//   kind % 5 == 1: the bytes as they are, from the router's endpoint
//   kind % 5 == 2: the bytes from another port
//   kind % 5 == 3: the bytes as the data of a type-72 command over the session
//   kind % 5 == 4: the clock moves on (kind * 100 ms)

#include "fuzz/FuzzSupport.h"
#include "network/udp/UdpToRouterConnector.h"
#include "support/ManualClock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/udp/CUdpConnection.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::size_t kUtrFuzzRecords = 256;

void UtrFuzzPoll(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

oxhelper::CCommand UtrFuzzCommand(const std::vector<std::uint8_t>& data) {
  return oxhelper::CCommand(72, data.data(), static_cast<std::uint32_t>(data.size()));
}

// The router's response naming 127.0.0.1:40000, connection number 0x1234.
std::vector<std::uint8_t> UtrFuzzResponse() {
  std::vector<std::uint8_t> record(32, 0);
  record[0] = 32;
  record[2] = 0x40;
  record[3] = 0x9C;
  record[4] = 2;
  record[8] = 0x34;
  record[9] = 0x12;
  record[10] = 0xF0;
  record[11] = 0x03;
  record[28] = 0x01;
  record[31] = 0x7F;
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(50);
  (void)quiet;
  if (size == 0) return 0;
  const int state = data[0] % 3;
  {
    boost::asio::io_context io;
    auto clock = oxtest::ManualClock::Create();
    oxtest::udptest::ScriptedUdpSocket* socket = nullptr;
    auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io);
    int results = 0;
    int finished = 0;
    std::shared_ptr<oxasiolib::CUdpConnection> taken;
    oxnetwork::UdpToRouterConnector connector(
        io,
        [&io, &socket](const std::shared_ptr<oxasiolib::CUdpConnection>&, oxasiolib::CUdpConnection::Strand&) {
          auto made = std::make_unique<oxtest::udptest::ScriptedUdpSocket>(io);
          socket = made.get();
          return made;
        },
        clock->Factory());
    connector.Create(
        session, state == 0 ? 0 : 1,
        [&](oxasiolib::ConnectResult, bool, const std::shared_ptr<oxasiolib::CUdpConnection>& connection) {
          ++results;
          taken = connection;
        },
        [&]() { ++finished; });
    connector.Start();
    UtrFuzzPoll(io);
    if (state == 2) {
      connector.ProcessCommand(UtrFuzzCommand(UtrFuzzResponse()));
      UtrFuzzPoll(io);
    }
    const oxasiolib::IUdpSocket::Endpoint router(boost::asio::ip::make_address("127.0.0.1"), 40000);
    const oxasiolib::IUdpSocket::Endpoint stranger(router.address(), 40001);

    oxfuzz::ForEachLengthRecord(data + 1, size - 1, kUtrFuzzRecords,
                                [&](std::uint8_t kind, const std::uint8_t* bytes, std::size_t length) {
                                  std::vector<std::uint8_t> input(bytes, bytes + length);
                                  switch (kind % 5) {
                                    case 0:
                                      if (input.size() >= 11) {
                                        input[8] = 0x34;
                                        input[9] = 0x12;
                                      }
                                      socket->Inject(input, router);
                                      break;
                                    case 1:
                                      socket->Inject(input, router);
                                      break;
                                    case 2:
                                      socket->Inject(input, stranger);
                                      break;
                                    case 3:
                                      connector.ProcessCommand(UtrFuzzCommand(input));
                                      break;
                                    default:
                                      clock->Advance(boost::posix_time::milliseconds(100 * kind));
                                      break;
                                  }
                                  UtrFuzzPoll(io);
                                  oxfuzz::Check(results <= 1 && finished <= 1);
                                });
    connector.Shutdown();
    UtrFuzzPoll(io);
    oxfuzz::Check(results <= 1 && finished <= 1);
    if (taken) taken->Close(false);
    UtrFuzzPoll(io);
  }
  return 0;
}
