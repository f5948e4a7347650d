// Two remote sessions over a loopback TCP connection get UDP carriers to each
// other (UdpToPartner, transmission control version 2) from a connector that
// makes two connections for a router on loopback and reports them through
// the creator back end, and move between their carriers with
// CMD_CARRIER_SWITCH. Everything below runs through the sessions, their
// carrier containers, producers and carriers as the program has them; only
// the command handler is the test's (it routes the switch and flush commands
// as the routing handler does, and records the data commands).

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "platform/LittleEndian.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireDatagram.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/TransportFixture.h"
#include "tests/transport/udp/LossyUdpSocket.h"
#include "transport/carrier/Carrier.h"
#include "transport/carrier/CarrierContainer.h"
#include "transport/carrier/CarrierProducerContainer.h"
#include "transport/carrier/UdpCarrierProducer.h"
#include "transport/connection/CTcpConnection.h"
#include "transport/connection/ConnectCallbacks.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionManager.h"
#include "transport/udp/CUdpConnection.h"
#include "transport/udp/EmergingUdpConnection.h"
#include "transport/udp/NativeUdpSocket.h"
#include "transport/udp/UdpCarrier.h"
#include "transport/udp/UdpConnectionCreatorBackend.h"
#include "transport/udp/UdpConnectionCreatorFrontend.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace oxtest::udp_session_switch_test {
namespace {

using oxasiolib::RemoteSession;
using oxhelper::CarrierType;

constexpr std::uint16_t kUdpSessionSwitchDataType = 107;
constexpr std::uint16_t kUdpSessionSwitchFlushType = 113;

// A CMD_DATA_STREAM of stream 9 with its local number, carrying the index.
oxhelper::CCommand UdpSessionSwitchData(std::uint32_t index) {
  std::vector<std::uint8_t> body(12 + 1000, 0x5A);
  oxplatform::PutUInt16LE(body.data(), 12);
  oxplatform::PutUInt16LE(body.data() + 2, 0);
  oxplatform::PutUInt32LE(body.data() + 4, index + 1);
  oxplatform::PutUInt32LE(body.data() + 8, 9);
  oxplatform::PutUInt32LE(body.data() + 12, index);
  return oxhelper::CCommand(kUdpSessionSwitchDataType, body.data(), static_cast<std::uint32_t>(body.size()));
}

// What one session received: the indices of its data commands in order, and
// the flush commands handed to its carrier container.
struct UdpSessionSwitchReceived {
  mutable std::mutex mutex;
  std::vector<std::uint32_t> indices;
  int flushes = 0;
  std::size_t Count() const {
    std::lock_guard lock(mutex);
    return indices.size();
  }
  std::vector<std::uint32_t> Indices() const {
    std::lock_guard lock(mutex);
    return indices;
  }
  int Flushes() const {
    std::lock_guard lock(mutex);
    return flushes;
  }
};

// The session's command handler: CMD_CARRIER_SWITCH to the container, the
// partner's CMD_UDP_FLUSHSENDBUFFER to the UdpToPartner deactivation state
// (as the routing handler does), data commands recorded.
class UdpSessionSwitchHandler : public oxasiolib::IProcessCommandHandler {
 public:
  UdpSessionSwitchHandler(oxasiolib::IRemoteSession& session, std::shared_ptr<UdpSessionSwitchReceived> received)
      : IProcessCommandHandler(session), session_(session), received_(std::move(received)) {}
  void CmdCarrierSwitch(const oxhelper::CCommand& cmd) override {
    if (auto* remote = dynamic_cast<RemoteSession*>(&session_)) remote->ProcessCarrierSwitch(cmd);
  }
  void ProcessRoutedData(const oxhelper::CCommand& cmd, CarrierType role) override {
    if (cmd.GetCommandType() != kUdpSessionSwitchFlushType) {
      IProcessCommandHandler::ProcessRoutedData(cmd, role);
      return;
    }
    {
      std::lock_guard lock(received_->mutex);
      ++received_->flushes;
    }
    if (auto* remote = dynamic_cast<RemoteSession*>(&session_)) {
      remote->ProcessRemoteDeactivationState(cmd, CarrierType::UdpToPartner);
    }
  }
  void CmdDataStream(const oxhelper::CCommand& cmd) override {
    if (cmd.GetLength() < 16) return;
    std::lock_guard lock(received_->mutex);
    received_->indices.push_back(oxplatform::GetUInt32LE(cmd.GetData() + 12));
  }

 private:
  oxasiolib::IRemoteSession& session_;
  const std::shared_ptr<UdpSessionSwitchReceived> received_;
};

// Where the two connectors meet. Each makes a connection for a router on
// 127.0.0.1 whose socket loses what the test says; once both have started,
// each learns the other's endpoint and connection number, applies the
// endpoint and reports success through its back end, on its own strand.
class UdpSessionSwitchRendezvous {
 public:
  struct Side {
    std::shared_ptr<oxasiolib::EmergingUdpConnection> emerging;
    std::shared_ptr<oxasiolib::UdpConnectionCreatorBackend> backend;
    udptest::LossyUdpSocket* socket = nullptr;
  };

  explicit UdpSessionSwitchRendezvous(std::uint32_t seed) : seed_(seed) {}

  std::uint32_t NextSeed() { return seed_++; }

  // On the side's strand.
  void Started(const std::shared_ptr<Side>& side) {
    started_.push_back(side);
    if (started_.size() != 2) return;
    // The sides hold their sessions: the rendezvous lets go of them.
    const std::vector<std::shared_ptr<Side>> pair = std::exchange(started_, {});
    for (std::size_t i = 0; i < 2; ++i) {
      const std::shared_ptr<Side> own = pair[i];
      const std::shared_ptr<Side> other = pair[1 - i];
      boost::asio::post(own->emerging->GetStrand(), [own, other]() {
        boost::system::error_code ec;
        own->emerging->GetRemoteEndpoint() = other->emerging->GetLocalEndpoint(ec);
        own->emerging->SetPartnerConnectionNumber(other->emerging->GetConnectionNumber());
        own->backend->ApplyRemoteEndpoint();
        own->backend->ClearEstablishing();
        own->backend->ReportConnectResult(oxasiolib::ConnectResult::Connected, own->backend->IsPrepareSwitchReceived());
        own->emerging->GetConnection()->StartRead();
        own->backend->ReportConnectFinished();
      });
    }
  }

 private:
  std::uint32_t seed_;
  std::vector<std::shared_ptr<Side>> started_;
};

// The test connector: the connection, its emerging connection (heartbeat
// supported, version 2) and the back end; Start goes to the rendezvous.
class UdpSessionSwitchConnector : public oxasiolib::UdpConnectionCreatorFrontend {
 public:
  UdpSessionSwitchConnector(std::shared_ptr<UdpSessionSwitchRendezvous> rendezvous, unsigned dropPerMille)
      : rendezvous_(std::move(rendezvous)), drop_(dropPerMille) {}
  ~UdpSessionSwitchConnector() override { Shutdown(); }

  void Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session, std::uint8_t flag, ResultCallback result,
              FinishedCallback finished) override {
    boost::asio::io_context& io = session->GetStrand().get_inner_executor().context();
    udptest::LossyUdpSocket* made = nullptr;
    const unsigned drop = drop_;
    const std::uint32_t seed = rendezvous_->NextSeed();
    auto connection = oxasiolib::CUdpConnection::CreateForRouter(
        [&io, &made, drop, seed](const std::shared_ptr<oxasiolib::CUdpConnection>&,
                                 oxasiolib::CUdpConnection::Strand&) {
          auto socket = std::make_unique<udptest::LossyUdpSocket>(
              std::make_unique<oxasiolib::NativeUdpSocket>(io, boost::asio::ip::make_address("127.0.0.1")), drop, 0,
              seed);
          made = socket.get();
          return socket;
        },
        io);
    connection->SwitchTransmissionControl(1);
    side_->socket = made;
    side_->emerging = std::make_shared<oxasiolib::EmergingUdpConnection>(connection, session);
    side_->emerging->SetUdpFlags(oxasiolib::EmergingUdpConnection::kFlagHeartbeatSupported);
    side_->backend = std::make_shared<oxasiolib::UdpConnectionCreatorBackend>(side_->emerging, flag, std::move(result),
                                                                             std::move(finished));
  }
  void Start() override {
    if (!side_->emerging) return;
    boost::asio::post(side_->emerging->GetStrand(),
                      [rendezvous = rendezvous_, side = side_]() { rendezvous->Started(side); });
  }
  void Shutdown() override {
    if (side_->emerging) side_->emerging->CloseUnlessCarried();
  }
  void ProcessCommand(const oxhelper::CCommand&) override {}
  bool GetLegacySwitchFlag() const override { return false; }

 private:
  const std::shared_ptr<UdpSessionSwitchRendezvous> rendezvous_;
  const unsigned drop_;
  const std::shared_ptr<UdpSessionSwitchRendezvous::Side> side_ = std::make_shared<UdpSessionSwitchRendezvous::Side>();
};

// The session's producers: UdpToPartner through the test connector.
class UdpSessionSwitchProducers : public oxasiolib::CarrierProducerContainer {
 public:
  UdpSessionSwitchProducers(oxasiolib::IRemoteSession& session, std::shared_ptr<UdpSessionSwitchRendezvous> rendezvous,
                            unsigned dropPerMille)
      : CarrierProducerContainer(session), rendezvous_(std::move(rendezvous)), drop_(dropPerMille) {}

 protected:
  std::shared_ptr<oxasiolib::CarrierProducer> CreateCarrierProducer(CarrierType role, bool flag) override {
    if (role != CarrierType::UdpToPartner) return nullptr;
    oxasiolib::IRemoteSession& session = GetSession();
    std::weak_ptr<oxasiolib::IRemoteSession> owner = session.weak_from_this();
    auto producer = std::make_shared<oxasiolib::UdpCarrierProducer>(
        session.shared_from_this(),
        [this, owner](oxasiolib::CarrierProducer::ProductionResult result) {
          if (owner.lock()) OnProductionResult(std::move(result));
        },
        [this, owner](CarrierType finished) {
          if (owner.lock()) OnProducerFinished(finished);
        },
        oxasiolib::Carrier::EstimatorFactory(), flag);
    producer->SetConnector(std::make_unique<UdpSessionSwitchConnector>(rendezvous_, drop_), role);
    producer->Start();
    return producer;
  }

 private:
  const std::shared_ptr<UdpSessionSwitchRendezvous> rendezvous_;
  const unsigned drop_;
};

struct UdpSessionSwitchEnd {
  std::shared_ptr<RemoteSession> session;
  std::shared_ptr<oxasiolib::CTcpConnection> tcp;
  std::shared_ptr<UdpSessionSwitchReceived> received = std::make_shared<UdpSessionSwitchReceived>();

  oxasiolib::CarrierContainer& Container() const { return session->GetCarrierContainer(); }
  CarrierType Active() const { return session->GetCurrentCarrierType(); }
  std::shared_ptr<oxasiolib::UdpCarrier> Udp() const {
    return std::dynamic_pointer_cast<oxasiolib::UdpCarrier>(
        session->GetCarrierByRole(static_cast<int>(CarrierType::UdpToPartner)));
  }
};

class UdpSessionSwitchTest : public transporttest::TransportFixture {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(100); }
  void TearDown() override {
    for (UdpSessionSwitchEnd* end : {&a_, &b_}) {
      if (!end->session) continue;
      if (const auto udp = end->Udp()) {
        if (const auto connection = udp->GetUdpConnection()) connection->Close(false);
      }
      end->session->EndLiveCarriers(false);
      if (end->tcp) end->tcp->Close(false);
    }
    RunUntil([] { return oxasiolib::RemoteSessionManager::GetRemoteSessionCount() == 0; });
    a_ = {};
    b_ = {};
    Poll();
  }

  // The two sessions over loopback TCP, V2 frames, with UDP carriers to each
  // other; A's UDP socket loses what it sends at the rate given.
  void Connect(unsigned dropPerMille) {
    rendezvous_ = std::make_shared<UdpSessionSwitchRendezvous>(11);
    const boost::asio::ip::tcp::endpoint any(boost::asio::ip::make_address("127.0.0.1"), 0);
    boost::asio::ip::tcp::acceptor acceptor(io_, any);
    for (UdpSessionSwitchEnd* end : {&a_, &b_}) {
      end->tcp = std::make_shared<oxasiolib::CTcpConnection>(io_, oxasiolib::IConnection::PortClass_5938,
                                                             oxasiolib::IConnection::Tcp, clock_->Factory());
    }
    a_.tcp->GetSocket().connect(acceptor.local_endpoint());
    acceptor.accept(b_.tcp->GetSocket());
    for (UdpSessionSwitchEnd* end : {&a_, &b_}) {
      oxasiolib::ConnectCallbacks callbacks;
      callbacks.commandHandlerFactory = [received = end->received](oxasiolib::IRemoteSession& session) {
        return std::make_unique<UdpSessionSwitchHandler>(session, received);
      };
      const unsigned drop = end == &a_ ? dropPerMille : 0;
      callbacks.carrierProducerFactory = [rendezvous = rendezvous_, drop](oxasiolib::IRemoteSession& session) {
        return std::make_unique<UdpSessionSwitchProducers>(session, rendezvous, drop);
      };
      RemoteSession::CreateRemoteSession(end->tcp, callbacks, end->session,
                                         RemoteSession::Environment{&io_, clock_->Factory()});
      end->session->AddFeatureFlags(oxasiolib::IRemoteSession::Feature_CCmdV2);
      end->tcp->setRemoteSession(end->session->GetCarrierByRole(static_cast<int>(CarrierType::Router)));
      end->tcp->HandleAcceptInternal();
    }
    for (UdpSessionSwitchEnd* end : {&a_, &b_}) end->session->RequestNewCarrier(CarrierType::UdpToPartner, true);
    ASSERT_TRUE(RunUntil([&] { return a_.Udp() && b_.Udp(); }));
    ASSERT_EQ(a_.Active(), CarrierType::Router);
    ASSERT_EQ(b_.Active(), CarrierType::Router);
  }

  // A asks for the switch to the role; both ends are on it when it returns.
  void Switch(CarrierType role) {
    auto results = std::make_shared<std::vector<bool>>();
    a_.Container().RequestCarrierSwitch(role, [results](bool ok) { results->push_back(ok); });
    ASSERT_TRUE(RunUntil([&] { return !results->empty() && a_.Active() == role && b_.Active() == role; }))
        << "active " << static_cast<int>(a_.Active()) << " and " << static_cast<int>(b_.Active());
    EXPECT_EQ(*results, std::vector<bool>{true});
  }

  void SendData(std::uint32_t first, std::uint32_t count) {
    for (std::uint32_t i = first; i < first + count; ++i) {
      a_.session->SendCmd(UdpSessionSwitchData(i), {}, {}, CarrierType::PrimaryCarrier);
    }
  }

  // Every index below `count` arrived at B once, in order.
  void ExpectArrivedOnceInOrder(std::uint32_t count) {
    const std::vector<std::uint32_t> indices = b_.received->Indices();
    for (std::uint32_t i = 0; i < indices.size(); ++i) {
      if (indices[i] == i) continue;
      std::string from;
      for (std::size_t k = i; k < indices.size() && k < i + 8; ++k) from += std::to_string(indices[k]) + " ";
      ADD_FAILURE() << indices.size() << " arrived, at " << i << ": " << from << "...";
      return;
    }
    EXPECT_EQ(indices.size(), count);
  }

  // Datagrams from B's UDP socket to A's, with B's connection number.
  void SendFromB(const std::vector<peers::WireOctets>& datagrams) {
    ASSERT_TRUE(a_.Udp() && b_.Udp()) << "a UDP carrier has ended";
    const auto from = b_.Udp()->GetUdpConnection();
    boost::system::error_code ec;
    const auto to = a_.Udp()->GetUdpConnection()->GetSocket()->LocalEndpoint(ec);
    ASSERT_FALSE(ec);
    // Sent at once, back to back: nothing of B's own comes between them.
    for (const peers::WireOctets& datagram : datagrams) {
      from->GetSocket()->Socket().send_to(boost::asio::buffer(datagram), to, 0, ec);
      ASSERT_FALSE(ec) << ec.message();
    }
  }
  peers::WireOctets FromB(const peers::WireOctets& frame) const {
    peers::WireUdpHeader header;
    // B's carrier may have ended already: SendFromB then fails the test.
    const auto udp = b_.Udp();
    header.connectionNumber = udp ? udp->GetUdpConnection()->GetConnectionNumber() : 0;
    header.flags = peers::kWireUdpFirstPart | peers::kWireUdpLastPart | peers::kWireUdpUnnumbered;
    return peers::WirePlcDatagram(header, frame);
  }
  // A heartbeat frame that claims nine bytes of body and has none.
  peers::WireOctets UndecodableFromB() const { return FromB({0x17, 0x24, 108, 9, 0}); }
  peers::WireOctets HeartbeatFromB() const { return FromB(peers::WireFrameV1(108)); }

  std::shared_ptr<UdpSessionSwitchRendezvous> rendezvous_;
  UdpSessionSwitchEnd a_;
  UdpSessionSwitchEnd b_;
};

// One stream of 10,000 data commands from A: the first 1,000 go out on the
// Router carrier, and in their middle the sessions move to the UDP carriers
// (A's socket loses 5 % of what it sends); the next 2,000 go out there, and
// in their middle the sessions move back to the Router carrier, where the
// rest goes. What the UDP path had not delivered crosses in
// CMD_UDP_FLUSHSENDBUFFER; what the path delivers late is not taken again.
// B has every command once, in order.
TEST_F(UdpSessionSwitchTest, ToTheUdpCarrierAndBackMidStreamEveryCommandArrivesOnceInOrder) {
  oxtest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Connect(50));
  constexpr std::uint32_t kCount = 10000;
  constexpr std::uint32_t kOnUdp = 1000;
  constexpr std::uint32_t kBack = 3000;
  SendData(0, kOnUdp);
  ASSERT_TRUE(RunUntil([&] { return b_.received->Count() >= kOnUdp / 2; }));
  ASSERT_NO_FATAL_FAILURE(Switch(CarrierType::UdpToPartner));
  SendData(kOnUdp, kBack - kOnUdp);
  ASSERT_TRUE(RunUntil([&] { return b_.received->Count() >= kBack - 500; })) << b_.received->Count() << " arrived";
  EXPECT_TRUE(log.Contains(L"Activating UDP carrier ...", 100));
  const auto sender = a_.Udp()->GetUdpConnection();
  ASSERT_TRUE(sender);

  ASSERT_NO_FATAL_FAILURE(Switch(CarrierType::Router));
  SendData(kBack, kCount - kBack);
  ASSERT_TRUE(RunUntil([&] { return b_.received->Count() >= kCount; })) << b_.received->Count() << " arrived";
  EXPECT_GT(b_.received->Flushes(), 0);
  EXPECT_TRUE(log.Contains(L"UdpCarrierDeactivationState::DiscloseStateToCarrier: flush send buffer to partner (", 100));
  // The UDP path still delivers what it had not: nothing of it is taken again.
  ASSERT_TRUE(RunUntil([&] { return sender->GetSendQueueCount() == 0; }));
  SendData(kCount, 1);
  ASSERT_TRUE(RunUntil([&] { return b_.received->Count() >= kCount + 1; }));
  ASSERT_NO_FATAL_FAILURE(ExpectArrivedOnceInOrder(kCount + 1));

  // What the session's statistics read: both carriers' kinds (which one
  // carried longer depends on the whole seconds each was active), UDP in
  // use, and the traffic of both carriers in the totals: A's data went out
  // over the UDP carrier too, B's came in over it.
  for (const UdpSessionSwitchEnd* end : {&a_, &b_}) {
    const auto router = end->session->GetCarrierContainer().GetCarrierByRole(CarrierType::Router);
    const auto udp = end->Udp();
    ASSERT_TRUE(router && udp);
    const std::set<std::optional<std::int32_t>> kinds = {end->session->GetCarrierKind(CarrierType::PrimaryCarrier),
                                                         end->session->GetCarrierKind(CarrierType::PassiveCarrier)};
    EXPECT_EQ(kinds, (std::set<std::optional<std::int32_t>>{router->GetTransportKind(), 3}));
    EXPECT_TRUE(end->session->IsUsingUdp());
    const std::uint64_t received = router->GetBytesReceived() + udp->GetBytesReceived();
    const std::uint64_t sent = router->GetBytesSent() + udp->GetBytesSent();
    EXPECT_GE(end->session->GetBytesReceived(), received);
    EXPECT_GE(end->session->GetBytesSent(), sent);
  }
  EXPECT_GT(a_.Udp()->GetBytesSent(), 0u);
  EXPECT_GT(b_.Udp()->GetBytesReceived(), 0u);
  EXPECT_GT(b_.session->GetBytesReceived(),
            b_.session->GetCarrierContainer().GetCarrierByRole(CarrierType::Router)->GetBytesReceived());
}

// Once both sessions are on their UDP carriers, what still comes over the
// Router carrier (sent there before the switch, or sent there on purpose,
// as the switch commands are) is taken as from the active carrier: B has
// the Router carrier's commands and the UDP carrier's, in the order sent.
TEST_F(UdpSessionSwitchTest, AfterTheSwitchCommandsOnTheRouterCarrierAreStillTaken) {
  ASSERT_NO_FATAL_FAILURE(Connect(0));
  ASSERT_NO_FATAL_FAILURE(Switch(CarrierType::UdpToPartner));
  a_.session->SendCmd(UdpSessionSwitchData(0), {}, {}, CarrierType::Router);
  ASSERT_TRUE(RunUntil([&] { return b_.received->Count() >= 1; }));
  a_.session->SendCmd(UdpSessionSwitchData(1), {}, {}, CarrierType::PrimaryCarrier);
  ASSERT_TRUE(RunUntil([&] { return b_.received->Count() >= 2; }));
  EXPECT_EQ(a_.Active(), CarrierType::UdpToPartner);
  EXPECT_EQ(b_.Active(), CarrierType::UdpToPartner);
  ASSERT_NO_FATAL_FAILURE(ExpectArrivedOnceInOrder(2));
}

// Undecodable datagrams with B's number from B's own socket reach A's end of
// the UDP path: 15, a good one, 15 more keep the path; 16 in a row, while A
// streams over it, end it. A says why, both sessions go on over their Router
// carriers, and the stream arrives whole, once, in order.
TEST_F(UdpSessionSwitchTest, SixteenUndecodableDatagramsInARowMoveTheSessionsBackToTheRouterCarrierLosingNothing) {
  oxtest::LogCapture log;
  ASSERT_NO_FATAL_FAILURE(Connect(0));
  ASSERT_NO_FATAL_FAILURE(Switch(CarrierType::UdpToPartner));
  const auto path = a_.Udp()->GetUdpConnection();
  ASSERT_TRUE(path);
  std::vector<peers::WireOctets> broken(15, UndecodableFromB());
  broken.push_back(HeartbeatFromB());
  broken.insert(broken.end(), 15, UndecodableFromB());
  ASSERT_NO_FATAL_FAILURE(SendFromB(broken));
  ASSERT_TRUE(RunUntil([&] { return path->GetUndecodableRun() == 15 || path->IsClosing(); }));
  EXPECT_FALSE(path->IsClosing());

  constexpr std::uint32_t kCount = 3000;
  SendData(0, kCount);
  ASSERT_TRUE(RunUntil([&] { return b_.received->Count() >= kCount / 3; }));
  ASSERT_NO_FATAL_FAILURE(SendFromB(std::vector<peers::WireOctets>(16, UndecodableFromB())));
  ASSERT_TRUE(RunUntil([&] {
    return a_.Active() == CarrierType::Router && b_.Active() == CarrierType::Router &&
           b_.received->Count() >= kCount;
  })) << b_.received->Count() << " arrived";
  EXPECT_TRUE(path->IsHeartbeatLost());
  EXPECT_TRUE(log.Contains(L"UdpConnection[" + std::to_wstring(path->GetConnectionID()) +
                               L"]: 16 undecodable datagrams in a row, closing",
                           200));
  SendData(kCount, 1);
  ASSERT_TRUE(RunUntil([&] { return b_.received->Count() >= kCount + 1; }));
  ASSERT_NO_FATAL_FAILURE(ExpectArrivedOnceInOrder(kCount + 1));
}

}  // namespace
}  // namespace oxtest::udp_session_switch_test
