// Datagrams as anyone may send them to a UDP connection with the version-2
// controls, through its whole receive path (sender check, connection number,
// control commands, loss control and receive caches, the hold at 64
// outstanding datagrams, the undecodable run) up to a carrier that records
// what it is handed and takes it when the input says so. Fails on an
// escaping exception, a read past the data (the sanitizer), a numbered
// datagram handed on twice, or more outstanding than the connection allows.
//
// Input: records of a kind byte, a 16-bit little-endian length and that many
// bytes (fuzz/FuzzSupport.h):
//   kind % 5 == 0: a datagram from the partner's endpoint, its connection
//                  number set to the partner's (when it has a PLC header)
//   kind % 5 == 1: the bytes as they are, from the partner's endpoint
//   kind % 5 == 2: the bytes from another port of the partner's address
//   kind % 5 == 3: the carrier takes everything it holds
//   kind % 5 == 4: the clock moves on (kind * 10 ms)

#include "fuzz/FuzzSupport.h"
#include "platform/Clock.h"
#include "support/ManualClock.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/udp/ScriptedUdpSocket.h"
#include "transport/carrier/ICarrier.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/IUdpCmdBuffer.h"

#include <boost/asio/io_context.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kReceiveFuzzRecords = 512;
constexpr std::uint16_t kReceiveFuzzPartner = 0x3344;

class ReceiveFuzzCarrier : public oxasiolib::ICarrier {
 public:
  explicit ReceiveFuzzCarrier(std::shared_ptr<oxasiolib::IRemoteSession> session) : m_session(std::move(session)) {}

  void ReceiveData(const std::shared_ptr<oxasiolib::ICmdBuffer>& buffer,
                   const std::shared_ptr<oxasiolib::IConnection>& connection) override {
    const auto datagram = std::dynamic_pointer_cast<oxasiolib::IUdpCmdBuffer>(buffer);
    oxfuzz::Check(datagram != nullptr);
    if (datagram->IsNumbered() && datagram->GetPacketNumber().IsValid()) {
      oxfuzz::Check(m_numbers.insert(datagram->GetPacketNumber().GetValue()).second);
    }
    m_held.emplace_back(datagram, connection);
  }
  void TakeAll() {
    for (auto& [datagram, connection] : m_held) connection->ReadConsumed();
    m_held.clear();
  }
  void RemoveConnection(const std::shared_ptr<oxasiolib::IConnection>&) override {}
  void EndCarrier(bool, const std::shared_ptr<oxasiolib::IConnection>&) override {}
  std::shared_ptr<oxasiolib::IRemoteSession> GetRemoteSession() const override { return m_session; }
  void SetRemoteAddress(const boost::asio::ip::address&) override {}
  int GetType() const override { return Type_Udp; }
  void SendCmd(const oxhelper::CCommand&, oxasiolib::SendHandler, oxasiolib::SendHandler) override {}
  bool CanAwaitReconnect() override { return false; }
  bool WasEndSessionSent() const override { return false; }

 private:
  std::shared_ptr<oxasiolib::IRemoteSession> m_session;
  std::set<std::uint32_t> m_numbers;
  std::vector<std::pair<std::shared_ptr<oxasiolib::IUdpCmdBuffer>, std::shared_ptr<oxasiolib::IConnection>>> m_held;
};

void ReceiveFuzzPoll(boost::asio::io_context& io) {
  io.restart();
  io.poll();
}

// The platform clock is a manual one while an input runs (the heartbeat
// watchdog reads the millisecond tick).
class ReceiveFuzzClockScope {
 public:
  ReceiveFuzzClockScope() : previous_(oxplatform::SetClock(std::make_shared<oxplatform::ManualClock>())) {}
  ~ReceiveFuzzClockScope() { oxplatform::SetClock(previous_); }

 private:
  std::shared_ptr<const oxplatform::IClock> previous_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool quiet = oxfuzz::QuietLogging(50);
  (void)quiet;
  const ReceiveFuzzClockScope clockScope;
  {
    boost::asio::io_context io;
    auto clock = oxtest::ManualClock::Create();
    oxtest::udptest::ScriptedUdpSocket* socket = nullptr;
    auto connection = oxtest::udptest::MakeScriptedConnection(io, clock->Factory(), socket);
    const oxasiolib::IUdpSocket::Endpoint partner(boost::asio::ip::make_address("127.0.0.1"), 47000);
    const oxasiolib::IUdpSocket::Endpoint stranger(partner.address(), 47001);
    connection->SetPartnerConnectionNumber(kReceiveFuzzPartner);
    connection->SwitchTransmissionControl(1);
    socket->RemoteEndpoint() = partner;
    connection->ApplyRemoteEndpoint();
    auto session = std::make_shared<oxtest::transporttest::RecordingRemoteSession>(io);
    auto carrier = std::make_shared<ReceiveFuzzCarrier>(session);
    connection->setRemoteSession(carrier);
    connection->InitTransmissionControl();
    connection->StartHeartbeat();
    connection->StartRead();
    ReceiveFuzzPoll(io);

    oxfuzz::ForEachLengthRecord(data, size, kReceiveFuzzRecords,
                                [&](std::uint8_t kind, const std::uint8_t* bytes, std::size_t length) {
                                  oxtest::udptest::ScriptedUdpSocket::Bytes datagram(bytes, bytes + length);
                                  switch (kind % 5) {
                                    case 0:
                                      if (datagram.size() >= 11) {
                                        datagram[8] = static_cast<std::uint8_t>(kReceiveFuzzPartner);
                                        datagram[9] = static_cast<std::uint8_t>(kReceiveFuzzPartner >> 8);
                                      }
                                      socket->Inject(datagram, partner);
                                      break;
                                    case 1:
                                      socket->Inject(datagram, partner);
                                      break;
                                    case 2:
                                      socket->Inject(datagram, stranger);
                                      break;
                                    case 3:
                                      carrier->TakeAll();
                                      break;
                                    default:
                                      clock->Advance(boost::posix_time::milliseconds(10 * kind));
                                      break;
                                  }
                                  ReceiveFuzzPoll(io);
                                  oxfuzz::Check(connection->GetOutstandingDatagrams() <=
                                                oxasiolib::CUdpConnection::kMaxOutstandingDatagrams);
                                });
    carrier->TakeAll();
    connection->Close(false);
    ReceiveFuzzPoll(io);
  }
  return 0;
}
