/*
 * Tests RemoteSession without sockets: recording carriers stand in for the network, and the tests
 * check where commands go, how send handlers complete, and what ending, identifying or
 * reconfiguring a session does. A test makes a session, adds activated carriers, calls the session
 * and then polls, because the effects of sends and carrier ends are queued on the fixture's io
 * context. A held carrier switch gives a stable point at which sends stay pending. Carriers and
 * sessions own each other, so sessions with carriers are kept in sessions_ for TearDown to take
 * apart.
 */
#include "core/commands/CCommand.h"
#include "support/LogCapture.h"
#include "tests/transport/RoleCarrier.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/session/IProcessCommandHandler.h"
#include "transport/session/RemoteSession.h"
#include "transport/session/RemoteSessionManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace oxtest::remote_session_test {
namespace {

using oxasiolib::RemoteSession;
using oxhelper::CarrierType;
using oxhelper::CCommand;
using oxtest::transporttest::RoleCarrier;

// Records the batches the session hands the carrier, with whether each came with handlers.
class BatchCarrier : public RoleCarrier {
 public:
  // The flags tell whether a handler was passed, not whether it was later called; HandlerRecord
  // covers that side.
  struct Batch {
    std::vector<std::uint16_t> types;
    bool handler;
    bool ackHandler;
  };
  using RoleCarrier::RoleCarrier;
  static std::shared_ptr<BatchCarrier> Create(const std::shared_ptr<oxasiolib::IRemoteSession>& session,
                                              CarrierType role) {
    auto carrier = std::make_shared<BatchCarrier>(session, session->GetStrand(), oxhelper::DeadlineTimerFactory());
    carrier->role = role;
    return carrier;
  }
  // Notes the batch and then forwards it, so the base carrier still accepts the commands and deals
  // with the handlers.
  void SendCmdsInternal(const std::shared_ptr<const CommandList>& commands, std::size_t first, std::size_t last,
                        oxasiolib::SendHandler handler, oxasiolib::SendHandler ackHandler) override {
    // The handlers are tested here because they are moved away below, after which their state
    // would say nothing.
    Batch batch{{}, static_cast<bool>(handler), static_cast<bool>(ackHandler)};
    // The range is half open and may be a slice of a list shared with other batches, so the whole
    // list must not be recorded.
    for (std::size_t i = first; i < last; ++i) batch.types.push_back((*commands)[i].GetCommandType());
    batches.push_back(batch);
    RoleCarrier::SendCmdsInternal(commands, first, last, std::move(handler), std::move(ackHandler));
  }
  std::vector<Batch> batches;
};

CCommand SessionTestCommand(std::uint16_t type, bool lossy) {
  const std::uint8_t body[2] = {1, 2};
  CCommand command(type, body, sizeof(body));
  // The flag is ORed in so that flags the constructor may have set survive.
  if (lossy) command.SetFlags(static_cast<std::uint8_t>(command.GetFlags() | RemoteSession::kPreferLossyFlag));
  return command;
}

class RemoteSessionTest : public oxtest::transporttest::TransportFixture {
 protected:
  // Stores the session for TearDown, which has to end its carriers before the references can drop.
  std::shared_ptr<RemoteSession> MakeSession(int direction) {
    auto session = std::make_shared<RemoteSession>(direction, oxasiolib::ConnectCallbacks{},
                                                   RemoteSession::Environment{&io_, clock_->Factory()});
    sessions_.push_back(session);
    return session;
  }
  std::shared_ptr<BatchCarrier> AddCarrier(const std::shared_ptr<RemoteSession>& session, CarrierType role) {
    auto carrier = BatchCarrier::Create(session, role);
    carrier->Activate();
    session->AddCarrier(carrier);
    return carrier;
  }
  // A session switching from its Router carrier to its UdpToPartner carrier,
  // held while the Router carrier's deactivation waits.
  std::tuple<std::shared_ptr<RemoteSession>, std::shared_ptr<BatchCarrier>, std::shared_ptr<BatchCarrier>>
  StartHeldSwitch() {
    auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Outgoing);
    auto router = AddCarrier(session, CarrierType::Router);
    auto partner = AddCarrier(session, CarrierType::UdpToPartner);
    // Has to be set before the switch starts, or the Router carrier would deactivate at once and
    // leave no window for deferred sends.
    router->holdDeactivation = true;
    session->GetCarrierContainer().SwitchToCarrier(CarrierType::UdpToPartner, [](bool) {}, nullptr);
    Poll();
    return {session, router, partner};
  }
  void TearDown() override {
    // Carriers hold their session: end them so that both go.
    for (const auto& session : sessions_) {
      for (const auto& carrier : session->GetCarrierContainer().GetAllCarriers()) {
        carrier->EndCarrier(true, nullptr);
      }
    }
    // Runs the work queued by ending the carriers while sessions_ still holds the sessions; the
    // second poll runs whatever their release leaves behind.
    Poll();
    sessions_.clear();
    Poll();
  }

  std::vector<std::shared_ptr<RemoteSession>> sessions_;
};

// An empty optional means the handler never ran, which differs from a run with a success code. The
// handlers point back at the record, so it has to outlive them and stay where it is.
struct HandlerRecord {
  std::optional<boost::system::error_code> sent;
  std::optional<boost::system::error_code> acked;
  oxasiolib::SendHandler Sent() {
    return [this](const boost::system::error_code& ec) { sent = ec; };
  }
  oxasiolib::SendHandler Acked() {
    return [this](const boost::system::error_code& ec) { acked = ec; };
  }
};

}  // namespace

// The send handler follows the last command of the whole batch, while the ack handler stays with
// the plain commands. With plain 1, lossy 2, plain 3, the primary carrier gets {1, 3} with both
// handlers and the lossy one {2} with none. With plain 1, lossy 2, the send handler moves to the
// lossy batch and the ack handler stays on the primary.
TEST_F(RemoteSessionTest, BestCarrierSplitsLossyCommandsFromPlainOnes) {
  struct Case {
    std::vector<bool> lossy;
    // Batches on the lossy carrier, then on the primary one: (types, handler, ackHandler).
    std::vector<BatchCarrier::Batch> onLossy;
    std::vector<BatchCarrier::Batch> onPrimary;
  };
  const std::vector<Case> cases = {
      {{false, true, false}, {{{2}, false, false}}, {{{1, 3}, true, true}}},
      {{false, true}, {{{2}, true, false}}, {{{1}, false, true}}},
      {{false, false}, {}, {{{1, 2}, true, true}}},
  };
  for (const Case& c : cases) {
    auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Outgoing);
    auto router = AddCarrier(session, CarrierType::Router);
    auto lossy = AddCarrier(session, CarrierType::UdpToRouter);
    std::vector<CCommand> commands;
    for (std::size_t i = 0; i < c.lossy.size(); ++i) {
      // Types count from 1 in batch order, so the expected type lists double as positions in the
      // original vector.
      commands.push_back(SessionTestCommand(static_cast<std::uint16_t>(i + 1), c.lossy[i]));
    }
    HandlerRecord record;
    session->SendCmds(std::move(commands), record.Sent(), record.Acked(), CarrierType::BestCarrier);
    Poll();
    // Batch has no equality operator, so the fields are compared one by one. Batch order and the
    // number of batches count too, which catches an empty extra batch.
    auto same = [](const std::vector<BatchCarrier::Batch>& got, const std::vector<BatchCarrier::Batch>& want) {
      if (got.size() != want.size()) return false;
      for (std::size_t i = 0; i < got.size(); ++i) {
        if (got[i].types != want[i].types || got[i].handler != want[i].handler ||
            got[i].ackHandler != want[i].ackHandler) {
          return false;
        }
      }
      return true;
    };
    EXPECT_TRUE(same(lossy->batches, c.onLossy)) << c.lossy.size();
    EXPECT_TRUE(same(router->batches, c.onPrimary)) << c.lossy.size();
  }
}

// With no plain command in the batch, nothing is left to carry the ack handler, so the session
// completes it itself with an error instead of leaving the caller waiting.
TEST_F(RemoteSessionTest, AnAllLossyBestCarrierBatchCompletesItsAckHandlerWithError6) {
  auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Outgoing);
  AddCarrier(session, CarrierType::Router);
  AddCarrier(session, CarrierType::UdpToRouter);
  HandlerRecord record;
  session->SendCmds(std::vector<CCommand>{SessionTestCommand(5, true)}, record.Sent(), record.Acked(),
                    CarrierType::BestCarrier);
  Poll();
  ASSERT_TRUE(record.acked.has_value());
  EXPECT_EQ(*record.acked, oxasiolib::MakeAsioLibError(6));
}

TEST_F(RemoteSessionTest, AnEmptyBestCarrierBatchSucceedsAndSaysWhichHandlersWereSet) {
  struct Case {
    bool withAck;
    std::wstring line;
  };
  for (const Case& c : {Case{true, L"RemoteSession::SendCmdsInternal: called with empty cmd vector! handler was set, "
                                   L"ackHandler was set"},
                        Case{false, L"RemoteSession::SendCmdsInternal: called with empty cmd vector! handler was set, "
                                    L"ackHandler wasn't set"}}) {
    oxtest::LogCapture log;
    auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Outgoing);
    AddCarrier(session, CarrierType::Router);
    HandlerRecord record;
    // An empty SendHandler stands for a caller that doesn't want acknowledgements; the log line
    // has to report it as not set.
    session->SendCmds(std::vector<CCommand>{}, record.Sent(), c.withAck ? record.Acked() : oxasiolib::SendHandler(),
                      CarrierType::BestCarrier);
    Poll();
    EXPECT_TRUE(log.Contains(c.line, 200));
    ASSERT_TRUE(record.sent.has_value());
    // An error_code converts to true when it holds an error, so false here means that the send
    // succeeded.
    EXPECT_FALSE(*record.sent);
    // Checks that the ack handler ran exactly when one was given; the code it received is not
    // looked at.
    EXPECT_EQ(record.acked.has_value(), c.withAck);
  }
}

TEST_F(RemoteSessionTest, ASendWithoutCarrierFailsWithCarrierMissing) {
  oxtest::LogCapture log;
  auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Outgoing);
  HandlerRecord record;
  session->SendCmd(SessionTestCommand(7, false), record.Sent(), record.Acked(), CarrierType::Router);
  Poll();
  // Both optionals are tested before being read, and both handlers must have run: a missing
  // carrier fails the send and its acknowledgement alike.
  ASSERT_TRUE(record.sent && record.acked);
  EXPECT_EQ(*record.sent, oxasiolib::MakeAsioLibError(15));
  EXPECT_EQ(*record.acked, oxasiolib::MakeAsioLibError(15));
  EXPECT_TRUE(log.Contains(L"RemoteSession[" + std::to_wstring(session->GetID()) +
                               L"]::HandleMissingCarrier(): Carrier 1 is null!",
                           200));
}

TEST_F(RemoteSessionTest, PendingSendsOfASessionThatEndsAreCompletedWithError1) {
  auto [session, router, partner] = StartHeldSwitch();
  ASSERT_EQ(session->GetCurrentCarrierType(), CarrierType::Transitioning);
  HandlerRecord record;
  // During the switch there is no settled primary carrier, so the session queues this send instead
  // of failing it as it would for a missing carrier.
  session->SendCmd(SessionTestCommand(8, false), record.Sent(), record.Acked(), CarrierType::PrimaryCarrier);
  Poll();
  ASSERT_EQ(session->GetPendingSendCount(), 1u);
  // Both carriers end while the switch still waits: the session ends with the send pending.
  partner->EndCarrier(true, nullptr);
  router->EndCarrier(true, nullptr);
  // The release comes after both carriers have ended. Released earlier, the switch could finish
  // and the command would go out on the partner carrier, as in the deferred-sends test below.
  router->ReleaseDeactivation();
  Poll();
  ASSERT_TRUE(record.sent && record.acked);
  EXPECT_EQ(*record.sent, oxasiolib::MakeAsioLibError(1));
  EXPECT_EQ(*record.acked, oxasiolib::MakeAsioLibError(1));
}

TEST_F(RemoteSessionTest, OnlyTheLossOfTheLastActiveCarrierEndsTheSession) {
  // Records the order of the two calls made at the end of a session: timers must stop before the
  // handler is told that the session has ended.
  struct EndRecord : oxasiolib::IProcessCommandHandler {
    using IProcessCommandHandler::IProcessCommandHandler;
    void StopTimers() override { calls.push_back(L"StopTimers"); }
    void HandleRemoteSessionEnded(const std::shared_ptr<oxasiolib::ICarrier>&, bool) override {
      calls.push_back(L"HandleRemoteSessionEnded");
    }
    std::vector<std::wstring> calls;
  };
  // Points into the handler the factory hands over as a unique_ptr, so it may be used only while
  // the session lives; sessions_ keeps it alive here.
  EndRecord* handler = nullptr;
  oxasiolib::ConnectCallbacks callbacks;
  callbacks.commandHandlerFactory = [&handler](oxasiolib::IRemoteSession& session) {
    auto made = std::make_unique<EndRecord>(session);
    handler = made.get();
    return made;
  };
  // Built directly because MakeSession passes no callbacks. It still goes into sessions_, since
  // the carriers added below need TearDown to end them.
  auto session = std::make_shared<RemoteSession>(oxasiolib::IRemoteSession::Direction_Incoming, callbacks,
                                                 RemoteSession::Environment{&io_, clock_->Factory()});
  sessions_.push_back(session);
  auto router = AddCarrier(session, CarrierType::Router);
  auto udp = AddCarrier(session, CarrierType::UdpToRouter);
  // Registered by hand so that the count can show when the session leaves the manager: still 1
  // after the UDP carrier is lost, 0 after the Router carrier is lost.
  oxasiolib::RemoteSessionManager::AddRemoteSession(session);
  udp->EndCarrier(true, nullptr);
  Poll();
  EXPECT_TRUE(handler->calls.empty());
  EXPECT_EQ(oxasiolib::RemoteSessionManager::GetRemoteSessionCount(), 1u);
  router->EndCarrier(true, nullptr);
  Poll();
  EXPECT_EQ(handler->calls, (std::vector<std::wstring>{L"StopTimers", L"HandleRemoteSessionEnded"}));
  EXPECT_EQ(oxasiolib::RemoteSessionManager::GetRemoteSessionCount(), 0u);

  oxtest::LogCapture log;
  // The session object outlives its end because the test holds it; a late disconnect finds no
  // carriers and is expected to log that.
  session->DisconnectAndEndSession(4);
  Poll();
  EXPECT_TRUE(log.Contains(L"RemoteSession[" + std::to_wstring(session->GetID()) +
                               L"]::DisconnectAndEndSessionInternal: no carriers",
                           70));
}

TEST_F(RemoteSessionTest, DeferredSendsGoOutInOrderAfterTheSwitch) {
  auto [session, router, partner] = StartHeldSwitch();
  ASSERT_EQ(session->GetCurrentCarrierType(), CarrierType::Transitioning);
  session->SendCmd(SessionTestCommand(1, false), {}, {}, CarrierType::PrimaryCarrier);
  session->SendCmds(std::vector<CCommand>{SessionTestCommand(2, false), SessionTestCommand(3, false)}, {}, {},
                    CarrierType::BestCarrier);
  Poll();
  // Pending sends are counted per call, not per command: one single send and one batch of two make
  // 2, although three commands wait.
  EXPECT_EQ(session->GetPendingSendCount(), 2u);
  router->ReleaseDeactivation();
  Poll();
  EXPECT_EQ(session->GetPendingSendCount(), 0u);
  std::vector<std::uint16_t> accepted;
  for (const auto& command : partner->accepted) accepted.push_back(command.GetCommandType());
  // The partner carrier gets both the PrimaryCarrier and the BestCarrier sends in call order. The
  // list is flattened, so this checks the order of commands and not how they were batched.
  EXPECT_EQ(accepted, (std::vector<std::uint16_t>{1, 2, 3}));
}

TEST_F(RemoteSessionTest, TypeAndClientIDAreSetOnceAndTheReadSizeFollowsTheType) {
  struct Case {
    int direction;
    int type;
    std::int32_t readSize;
  };
  using S = oxasiolib::IRemoteSession;
  // Type 0 leaves the session type unset, so that case reads the size a new incoming session
  // starts with. Types 4 and 9 share 8192, while 1 and 3 get 65536.
  for (const Case& c : {Case{S::Direction_Incoming, 0, 1024}, Case{S::Direction_Outgoing, 1, 65536},
                        Case{S::Direction_Incoming, 2, 1024}, Case{S::Direction_Incoming, 3, 65536},
                        Case{S::Direction_Outgoing, 4, 8192}, Case{S::Direction_Outgoing, 9, 8192}}) {
    auto session = MakeSession(c.direction);
    if (c.type != 0) session->setSessionType(c.type);
    EXPECT_EQ(session->GetReadBufferSize(), c.readSize) << c.type;
  }
  oxtest::LogCapture log;
  auto session = MakeSession(S::Direction_Incoming);
  session->setSessionType(3);
  // The first type stays: the second call changes nothing and logs the refused step from 3 to 4.
  session->setSessionType(4);
  EXPECT_EQ(session->GetSessionType(), 3);
  EXPECT_TRUE(log.Contains(L"RemoteSession[" + std::to_wstring(session->GetID()) +
                               L"]::setSessionType(): Try to set session type from SessionType_RoutingSession to "
                               L"SessionType_MasterConnect, ClientID 0",
                           300));
  // A client ID of 0 doesn't count as set, so 77 is still accepted after it. Repeating 77 is
  // harmless and 78 is ignored.
  session->setClientID(0);
  session->setClientID(77);
  session->setClientID(77);
  session->setClientID(78);
  EXPECT_EQ(session->GetClientID(), 77u);
}

TEST_F(RemoteSessionTest, ReconnectNumbersHaveEightDigitsAndWrap) {
  // Starts one step before the top of the range: the next number is 99999999, and the one after
  // wraps to 10000001, so it never needs a ninth digit. The counter is static, so the session
  // created below continues with 10000002.
  RemoteSession::SetReconnectNumberCounter(99999998);
  EXPECT_EQ(RemoteSession::NextReconnectNumber(), 99999999u);
  EXPECT_EQ(RemoteSession::NextReconnectNumber(), 10000001u);
  auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Incoming);
  const auto first = session->GetOrCreateReconnectID();
  EXPECT_EQ(first.number, 10000002u);
  EXPECT_LT(first.key, 65535u);
  // Asking again returns the stored identifier and doesn't take another number, so what a peer was
  // given stays valid.
  EXPECT_EQ(session->GetOrCreateReconnectID(), first);
  // The key is not the C library's sequence: the same seed gives other keys.
  std::vector<std::uint16_t> keys;
  for (int i = 0; i < 3; ++i) {
    std::srand(1);
    keys.push_back(MakeSession(oxasiolib::IRemoteSession::Direction_Incoming)->GetOrCreateReconnectID().key);
  }
  // Three keys are compared because two independent 16-bit keys can match by chance; if they are
  // spread evenly, three in a row agree about once in four billion runs.
  EXPECT_FALSE(keys[0] == keys[1] && keys[1] == keys[2]);
}

// Whether the peer ends sessions with CMD_ENDSESSION is what it announced in
// its identification, never taken for granted.
TEST_F(RemoteSessionTest, EndSessionSupportFollowsThePeersIdentifiedVersion) {
  // The major version decides before the minor one: 3.0 has support despite its low minor, 1.99
  // has none despite its high one, and within major 2 the limit lies between 36 and 37.
  const struct {
    std::uint32_t major;
    std::uint32_t minor;
    int support;
  } cases[] = {{0, 0, 0}, {2, 36, 0}, {2, 37, 1}, {2, 41, 1}, {1, 99, 0}, {3, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Outgoing);
    oxasiolib::IRemoteSession::IdentifyRecord record{};
    // Bytes 12 and 16 are where the session finds the major and minor version. The test's values
    // fit in one byte each, and the rest of the record stays zero.
    record[12] = static_cast<std::uint8_t>(c.major);
    record[16] = static_cast<std::uint8_t>(c.minor);
    // The 0.0 case sets no record at all, so it covers a peer that has not identified itself yet.
    if (c.major != 0) session->SetIdentifyRecord(record);
    EXPECT_EQ(session->GetEndSessionSupport(), c.support);
  }
}

TEST_F(RemoteSessionTest, ReceivedCommandsReachTheHandlerOperationOfTheirType) {
  // Each override notes one word, so a command sent to two operations shows up as a second entry
  // and fails the size check.
  struct RecordingDispatch : oxasiolib::IProcessCommandHandler {
    using IProcessCommandHandler::IProcessCommandHandler;
    void ProcessGatewayCommand(const CCommand&, CarrierType, const AckPtr&) override { calls.push_back(L"gateway"); }
    void ProcessRoutedData(const CCommand&, CarrierType) override { calls.push_back(L"routed"); }
    void CmdDataStream(const CCommand&) override { calls.push_back(L"stream"); }
    void CmdDataBucketStream(const CCommand&) override { calls.push_back(L"bucket"); }
    void CmdDataBucketStreamAck(const CCommand&) override { calls.push_back(L"bucketack"); }
    void CmdDataDirected(const CCommand&) override { calls.push_back(L"directed"); }
    std::vector<std::wstring> calls;
  };
  RecordingDispatch* handler = nullptr;
  oxasiolib::ConnectCallbacks callbacks;
  callbacks.commandHandlerFactory = [&handler](oxasiolib::IRemoteSession& session) {
    auto made = std::make_unique<RecordingDispatch>(session);
    handler = made.get();
    return made;
  };
  // This session gets no carriers, so no ownership cycle forms and it can go at the end of the
  // test without being in sessions_.
  auto session = std::make_shared<RemoteSession>(oxasiolib::IRemoteSession::Direction_Incoming, callbacks,
                                                 RemoteSession::Environment{&io_, clock_->Factory()});
  // Pairs sit on both sides of the borders: 89 is the last gateway type tested and 90 the first
  // routed one. 108 and 120 lie beside the stream types but fall back to routed data.
  const std::vector<std::pair<std::uint16_t, std::wstring>> cases = {
      {0, L"gateway"},   {89, L"gateway"},  {90, L"routed"},    {100, L"routed"},     {107, L"stream"},
      {118, L"stream"},  {116, L"bucket"},  {119, L"bucket"},   {117, L"bucketack"}, {109, L"directed"},
      {108, L"routed"},  {120, L"routed"}};
  for (const auto& [type, expected] : cases) {
    handler->calls.clear();
    session->ProcessCommand(CCommand(type), CarrierType::Router);
    // Asserted rather than expected, because the next line reads the first entry.
    ASSERT_EQ(handler->calls.size(), 1u);
    EXPECT_EQ(handler->calls[0], expected) << type;
  }
}

TEST_F(RemoteSessionTest, BandwidthResultsOutsideTheThreeTestTypes) {
  auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Incoming);
  session->SetBandwithEstimatorResult({1, 40, 50});
  // Type 3 is out of range, so the result is dropped: reading it back gives 0 and not 60. Reading
  // type -1 likewise returns a zeroed result instead of failing.
  session->SetBandwithEstimatorResult({3, 60, 70});
  EXPECT_EQ(session->GetBandwidthEstimatorResult(1).value1, 40);
  EXPECT_EQ(session->GetBandwidthEstimatorResult(3).value1, 0);
  EXPECT_EQ(session->GetBandwidthEstimatorResult(-1).testType, 0);
  EXPECT_EQ(session->GetCarrierByRole(4), nullptr);
  EXPECT_EQ(session->GetCarrierByRole(999), nullptr);
}

// The publish path: each record reaches the installed function with its
// carrier's type; a second function replaces the first (with a warning); once
// cleared, records reach nothing and what the function held is released; the
// session's end clears it too.
TEST_F(RemoteSessionTest, PublishedMetricsReachTheInstalledFunctionUntilItIsCleared) {
  using oxasiolib::NetworkMetrics;
  struct Published {
    NetworkMetrics metrics;
    CarrierType type;
  };
  auto session = MakeSession(oxasiolib::IRemoteSession::Direction_Incoming);
  std::vector<Published> first;
  std::vector<Published> second;
  const auto holder = std::make_shared<int>(0);
  oxtest::LogCapture log;
  session->PublishNetworkMetrics({1, 2}, CarrierType::Router);  // nothing installed: dropped
  session->SetPublishNetworkMetricsFun(
      [&first](const NetworkMetrics& metrics, CarrierType type) { first.push_back({metrics, type}); });
  EXPECT_FALSE(log.Contains(L"RemoteSession::SetPublishNetworkMetricsFun(): A callback already exists."));
  // 40000 overflows a signed 16-bit value and 1 << 33 overflows 32 bits, so a field narrowed on
  // the way would break the comparison below.
  session->PublishNetworkMetrics({40000, 1ULL << 33}, CarrierType::UdpToPartner);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].metrics, (NetworkMetrics{40000, 1ULL << 33}));
  EXPECT_EQ(first[0].type, CarrierType::UdpToPartner);

  // The holder is captured by value, so the installed function owns a share and the use count
  // reveals whether the session still keeps that function.
  session->SetPublishNetworkMetricsFun([&second, holder](const NetworkMetrics& metrics, CarrierType type) {
    second.push_back({metrics, type});
  });
  EXPECT_TRUE(log.Contains(L"RemoteSession::SetPublishNetworkMetricsFun(): A callback already exists.", 200));
  session->PublishNetworkMetrics({5, 6}, CarrierType::UdpToRouter);
  EXPECT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].type, CarrierType::UdpToRouter);

  // One share belongs to the test and one to the installed function, which also shows that the
  // session keeps no second copy of it.
  EXPECT_EQ(holder.use_count(), 2);
  session->ClearPublishNetworkMetricsFun();
  EXPECT_EQ(holder.use_count(), 1) << "the cleared function still holds what it captured";
  session->PublishNetworkMetrics({7, 8}, CarrierType::Router);
  EXPECT_EQ(second.size(), 1u);

  // The session's end clears the function as well.
  auto ending = MakeSession(oxasiolib::IRemoteSession::Direction_Incoming);
  auto router = AddCarrier(ending, CarrierType::Router);
  ending->SetPublishNetworkMetricsFun([holder](const NetworkMetrics&, CarrierType) {});
  EXPECT_EQ(holder.use_count(), 2);
  // Losing its sole carrier ends this session. sessions_ still holds the object, so the count can
  // fall to 1 only if the function is cleared, not through the session's destruction.
  router->EndCarrier(true, nullptr);
  Poll();
  EXPECT_EQ(holder.use_count(), 1);
}

}  // namespace oxtest::remote_session_test
