/*
 * Exercises a carrier end to end on an event loop that runs only when a test polls it. Each test
 * makes a TestCarrier on a recording session, feeds it commands, wire bytes or connections, polls,
 * and then reads what the carrier accepted, wrote, delivered or logged. Two clocks are moved by
 * hand: one drives the timers, the other the rates and the active time. Because nothing
 * asynchronous happens between polls, the place of a Poll decides which events the carrier sees
 * together, and several tests leave one out on purpose.
 */
#include "transport/carrier/Carrier.h"

#include "core/commands/CCommand.h"
#include "core/runtime/Logging.h"
#include "platform/Clock.h"
#include "support/LogCapture.h"
#include "tests/core/bandwidth/BandwidthTestFixture.h"
#include "tests/peers/wire/WireFrames.h"
#include "tests/transport/LoopbackConnection.h"
#include "tests/transport/RecordingCommandHandler.h"
#include "tests/transport/RecordingRemoteSession.h"
#include "tests/transport/TestCarrier.h"
#include "tests/transport/TransportFixture.h"
#include "transport/connection/AsioLibCategory.h"
#include "transport/carrier/CarrierDeactivationState.h"
#include "transport/connection/IConnection.h"
#include "transport/buffers/CmdBufferImpl.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::carrier_test {

namespace {

namespace pt = boost::posix_time;
using oxasiolib::IRemoteSession;
using oxasiolib::MakeAsioLibError;
using oxtest::peers::WireBytes;
using oxtest::peers::WireFrameV1;
using oxtest::peers::WireFrameV2;
using oxtest::transporttest::LoopbackConnection;
using oxtest::transporttest::RecordingCommandHandler;
using oxtest::transporttest::RecordingRemoteSession;
using oxtest::transporttest::TestCarrier;

// Sets both flags, so that a frame takes part in the sequence check and its acknowledgement field
// counts as well.
constexpr std::uint32_t kNumbered = oxtest::peers::kWireFlagNumbered | oxtest::peers::kWireFlagAcknowledges;

// The outcome of one handler: empty until it ran, and how often it ran.
struct Outcome {
  std::optional<boost::system::error_code> code;
  int calls = 0;
  // The returned handler keeps a raw pointer to this object, so an Outcome must stay in scope
  // until the service has run the handler; the tests poll before it goes away.
  oxasiolib::SendHandler Handler() {
    return [this](const boost::system::error_code& ec) {
      code = ec;
      ++calls;
    };
  }
};

// A carrier on a session of the test's service; the test runs the service on
// its own thread and moves the clock of the carrier's timers.
class CarrierTest : public oxtest::transporttest::TransportFixture {
 protected:
  // SetClock returns the clock it replaces, which is kept so that TearDown can put it back for
  // later tests.
  void SetUp() override {
    oxhelper::SetLogLevel(50);
    session_->SetCommandHandler(&handler_);
    previousClock_ = oxplatform::SetClock(platformClock_);
  }
  // Polls first, so that work still queued runs while the manual clock is installed.
  void TearDown() override {
    Poll();
    oxplatform::SetClock(previousClock_);
  }

  std::shared_ptr<TestCarrier> Make() { return TestCarrier::Create(session_, clock_->Factory()); }

  // Runs the work on the session's strand, as the session's own code does.
  template <class Work>
  void OnStrand(Work work) {
    // A post never runs the work inline, so it is the Poll that runs it. Callers may therefore
    // capture locals by reference and read them right after OnStrand.
    boost::asio::post(session_->GetStrand(), work);
    Poll();
  }
  // Polls after handing over the bytes, so that expectations can follow directly. The bytes need
  // not form a valid frame, which the framing test uses.
  void Receive(const std::shared_ptr<TestCarrier>& carrier, const std::vector<std::uint8_t>& bytes) {
    carrier->ReceiveData(std::make_shared<oxasiolib::CmdBufferImpl>(bytes.data(), bytes.size()), nullptr);
    Poll();
  }
  // Keeps the order of delivery and any repeats, so comparing with a list checks sequence and
  // count together.
  std::vector<std::uint16_t> DeliveredTypes() const {
    std::vector<std::uint16_t> types;
    for (const auto& delivered : session_->DeliveredCommands()) types.push_back(delivered.command.GetCommandType());
    return types;
  }
  std::shared_ptr<LoopbackConnection> Connection(const char* address = "198.51.100.7") {
    auto connection = LoopbackConnection::Create(io_, oxasiolib::IConnection::PortClass_5938, clock_->Factory());
    connection->SetRemoteAddress(boost::asio::ip::make_address(address));
    return connection;
  }

  // Read for rates and active time, and moved with AdvanceMilliseconds; the timers use clock_ from
  // the base fixture instead.
  std::shared_ptr<oxplatform::ManualClock> platformClock_ = std::make_shared<oxplatform::ManualClock>();
  std::shared_ptr<const oxplatform::IClock> previousClock_;
  // Declared before session_, which is given its address, so it is destroyed after the fixture's
  // reference to the session.
  RecordingCommandHandler handler_;
  // The log texts expected below show these numbers: 4711 in the prefix Carrier[4711] and 7 as the
  // ClientID.
  std::shared_ptr<RecordingRemoteSession> session_ = std::make_shared<RecordingRemoteSession>(io_, 4711, 7);
  oxtest::LogCapture log_;
};

// ---- sending ----

TEST_F(CarrierTest, SendRunsAtOnceOnTheStrandPostQueuesAndHandlersAreAlwaysPosted) {
  auto carrier = Make();
  Outcome sent;
  Outcome acknowledged;
  // Both counts are taken inside the strand work, because after OnStrand returns the posted
  // command has run too and the difference between sending and posting is gone.
  std::size_t acceptedAfterSend = 0;
  std::size_t acceptedAfterPost = 0;
  OnStrand([&] {
    carrier->SendCmd(oxhelper::CCommand(5), sent.Handler(), acknowledged.Handler());
    acceptedAfterSend = carrier->accepted.size();
    carrier->PostCmd(oxhelper::CCommand(6), {}, {});
    acceptedAfterPost = carrier->accepted.size();
    // The write completed inside the send; its handlers wait for the service.
    EXPECT_EQ(sent.calls, 0);
    EXPECT_EQ(acknowledged.calls, 0);
  });
  EXPECT_EQ(acceptedAfterSend, 1u) << "dispatched: ran before SendCmd returned";
  EXPECT_EQ(acceptedAfterPost, 1u) << "posted: not before the strand got to it";
  ASSERT_EQ(carrier->accepted.size(), 2u);
  EXPECT_EQ(carrier->accepted[1].GetCommandType(), 6);
  EXPECT_EQ(sent.calls, 1);
  EXPECT_EQ(acknowledged.calls, 1);
  EXPECT_FALSE(*sent.code);

  // From another thread a send waits for the strand.
  carrier->SendCmd(oxhelper::CCommand(7), {}, {});
  // The count stays at 2 because the test is not on the strand here; the same call made on the
  // strand above raised it before returning.
  EXPECT_EQ(carrier->accepted.size(), 2u);
  Poll();
  EXPECT_EQ(carrier->accepted.size(), 3u);
}

TEST_F(CarrierTest, AfterAFinalCommandOnlyAcksAndReconnectsAreSent) {
  // Each final command gets a fresh carrier, since the refusal lasts for the rest of a carrier's
  // life as far as these sends go.
  for (const std::uint16_t final : {13, 25, 41, 53}) {
    SCOPED_TRACE(final);
    auto carrier = Make();
    carrier->SendCmd(oxhelper::CCommand(final), {}, {});
    Poll();
    for (const std::uint16_t passing : {63, 55, 56}) {
      Outcome outcome;
      carrier->SendCmd(oxhelper::CCommand(passing), outcome.Handler(), {});
      Poll();
      // The optional is compared with a success code, so an empty one fails: this checks that the
      // handler ran and that it got no error.
      EXPECT_EQ(outcome.code, boost::system::error_code()) << passing;
    }
    Outcome handler;
    Outcome ackHandler;
    carrier->SendCmd(oxhelper::CCommand(5), handler.Handler(), ackHandler.Handler());
    Poll();
    EXPECT_EQ(handler.code, MakeAsioLibError(oxasiolib::AsioLib_FinalCommandQueued));
    EXPECT_EQ(ackHandler.code, MakeAsioLibError(oxasiolib::AsioLib_FinalCommandQueued));
    EXPECT_EQ(handler.calls, 1);
    // Refusals are counted per command and not per handler: both handlers got the error, yet the
    // count is 1.
    EXPECT_EQ(carrier->GetRefusedAfterFinalCount(), 1);
    // The final command and the three passing ones make 4; the refused command 5 is not among the
    // accepted.
    EXPECT_EQ(carrier->accepted.size(), 4u);
  }
  // Checked once after the loop, because the log capture spans all four carriers and only one of
  // the final commands has this name.
  EXPECT_TRUE(log_.Contains(L"was not sent because final command (CMD_ENDSESSION) was already sent", 70));
}

TEST_F(CarrierTest, AnEndedCarrierRefusesEverySendAndDropsReceivedCommandsButDisconnectAndEndSession) {
  auto carrier = Make();
  carrier->EndCarrier(true, nullptr);
  Poll();
  ASSERT_TRUE(carrier->IsEnding());

  Outcome handler;
  Outcome ackHandler;
  // Command 63 still passes after a final command, but an ended carrier refuses it as well, so
  // ending is the stricter state.
  carrier->SendCmd(oxhelper::CCommand(63), handler.Handler(), ackHandler.Handler());
  Outcome batch;
  carrier->SendCmds({oxhelper::CCommand(5), oxhelper::CCommand(6)}, batch.Handler(), {});
  Poll();
  const auto ending = MakeAsioLibError(oxasiolib::AsioLib_RemoteSessionEnding);
  EXPECT_EQ(handler.code, ending);
  EXPECT_EQ(ackHandler.code, ending);
  EXPECT_EQ(batch.code, ending);
  // A refused batch counts once whatever its length: one single send and one batch of two give 2.
  EXPECT_EQ(carrier->GetRefusedEndingCount(), 2);

  Receive(carrier, WireFrameV1(5));
  Receive(carrier, WireFrameV1(13, {0, 0, 0, 0}));
  Receive(carrier, WireFrameV1(53, {4, 0, 3, 0}));
  // Command 5 is dropped and counted as discarded, while 13 and 53 still reach the session after
  // the end.
  EXPECT_EQ(DeliveredTypes(), (std::vector<std::uint16_t>{13, 53}));
  EXPECT_EQ(carrier->GetDiscardedReceivedCount(), 1);

  // The summary is logged by the destructor, so the test must give up its reference first. The
  // text 2/1 is the two refused sends followed by the one discarded received command.
  carrier.reset();
  Poll();
  EXPECT_TRUE(log_.Contains(L"Carrier[4711]::~Carrier(): Discarded 2/1 commands, ClientID 7", 200));
}

TEST_F(CarrierTest, ABatchCarriesOneHandlerPairAndAnyRefusalReachesIt) {
  // The handlers belong to the last command of the batch.
  {
    auto carrier = Make();
    Outcome handler;
    Outcome ackHandler;
    carrier->SendCmds({oxhelper::CCommand(5), oxhelper::CCommand(6), oxhelper::CCommand(7)}, handler.Handler(),
                      ackHandler.Handler());
    Poll();
    ASSERT_EQ(carrier->written.size(), 3u);
    EXPECT_EQ(carrier->writes, 1) << "one write for the batch";
    EXPECT_EQ(handler.code, boost::system::error_code());
    EXPECT_EQ(ackHandler.code, boost::system::error_code());
  }
  // A command after the final one is refused: the batch's handlers learn it,
  // and what went through before is still written.
  {
    auto carrier = Make();
    Outcome handler;
    Outcome ackHandler;
    // Command 53 is final, so 5 and 53 are written and 6 is refused. The error reaches the shared
    // handlers once, although two of the three commands went through.
    carrier->SendCmds({oxhelper::CCommand(5), oxhelper::CCommand(53), oxhelper::CCommand(6)}, handler.Handler(),
                      ackHandler.Handler());
    Poll();
    EXPECT_EQ(handler.code, MakeAsioLibError(oxasiolib::AsioLib_FinalCommandQueued));
    EXPECT_EQ(ackHandler.code, MakeAsioLibError(oxasiolib::AsioLib_FinalCommandQueued));
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(carrier->written.size(), 2u);
  }
  // Marked commands (flag bit 2): nobody acknowledges them, and they are still written.
  {
    auto carrier = Make();
    oxhelper::CCommand marked(5);
    // The marker is added to the default flags rather than replacing them, so the command differs
    // from an ordinary one only in that bit.
    marked.SetFlags(oxhelper::CCMDFLAG_CARRIER_MARKER | oxhelper::CCommand::kDefaultFlags);
    Outcome handler;
    Outcome ackHandler;
    carrier->SendCmds({marked, marked}, handler.Handler(), ackHandler.Handler());
    Poll();
    EXPECT_EQ(handler.code, boost::system::error_code());
    // The two handlers get different results here: the write succeeded, but no acknowledgement can
    // follow, so that handler is told at once instead of being left waiting.
    EXPECT_EQ(ackHandler.code, MakeAsioLibError(oxasiolib::AsioLib_AckHandlerNotSupported));
    EXPECT_EQ(carrier->written.size(), 2u) << "the batch must not wait for some other send";
  }
}

// ---- receiving ----

TEST_F(CarrierTest, NumberedCommandsMustFollowTheLastOneReceived) {
  auto carrier = Make();
  // Number 2 while 0 was the last: missing. Its acknowledgement still counts.
  Receive(carrier, WireBytes("11 30 05 00 00 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 18 00 00 00"));
  EXPECT_TRUE(DeliveredTypes().empty());
  EXPECT_TRUE(log_.Contains(L"Carrier[4711]::ProcessCommand(): missing command, discard CommandNumber 2, "
                            L"LastCmdReceived 0, Command",
                            200));
  // The acknowledgement is handled although the command itself was discarded, so the sequence
  // check must not return before it.
  ASSERT_EQ(carrier->acks.size(), 1u);
  EXPECT_EQ(carrier->acks[0].cmdNumber, 2u);
  EXPECT_EQ(carrier->acks[0].type, 5);
  EXPECT_TRUE(session_->HasFeatureFlags(IRemoteSession::Feature_CCmdV2)) << "the peer speaks V2";

  // Number 1 is the last received number, 0, plus one. The discarded number 2 did not move the
  // counter, otherwise this frame would be refused.
  Receive(carrier, WireFrameV2(5, {1}, 1, 0, kNumbered));
  EXPECT_EQ(DeliveredTypes(), std::vector<std::uint16_t>{5});
  EXPECT_EQ(carrier->GetLastCmdReceived(), 1u);

  // The type differs from the frame before, but the number is again 1: a duplicate is recognised
  // by its number alone.
  Receive(carrier, WireFrameV2(6, {}, 1, 0, kNumbered));
  EXPECT_EQ(DeliveredTypes().size(), 1u);
  EXPECT_TRUE(log_.Contains(L"duplicate command, discard CommandNumber 1, LastCmdReceived 1", 200));

  // The numbers wrap.
  carrier->SetLastCmdReceived(0xFFFFFFFFu);
  Receive(carrier, WireFrameV2(7, {}, 0, 0, kNumbered));
  EXPECT_EQ(DeliveredTypes(), (std::vector<std::uint16_t>{5, 7}));
  EXPECT_EQ(carrier->GetLastCmdReceived(), 0u);

  // The acknowledgement of a reconnect is only stored; frames without numbers are not checked.
  Receive(carrier, WireFrameV2(55, {8, 0, 1, 0, 2, 0, 0, 0}, 0, 9, oxtest::peers::kWireFlagAcknowledges));
  // The 9 is the acknowledgement field of the reconnect frame, stored without a call to
  // HandleAckNumber.
  EXPECT_EQ(carrier->GetLastAckReceived(), 9u);
  // The four calls come from the frames numbered 2, 1, 1 and 0, so the discarded gap and the
  // duplicate are included.
  EXPECT_EQ(carrier->acks.size(), 4u) << "every other V2 acknowledgement went to HandleAckNumber";
  EXPECT_EQ(DeliveredTypes().back(), 55);
}

TEST_F(CarrierTest, V1FramesBypassTheNumbering) {
  auto carrier = Make();
  Receive(carrier, WireFrameV1(5, {1, 2, 3}));
  Receive(carrier, WireFrameV1(5, {4}));
  ASSERT_EQ(session_->DeliveredCommands().size(), 2u);
  // Kept in a local because the reference below points into it and must not outlive the list.
  const auto delivered = session_->DeliveredCommands();
  const auto& first = delivered[0].command;
  EXPECT_EQ(std::vector<std::uint8_t>(first.GetData(), first.GetData() + first.GetLength()),
            (std::vector<std::uint8_t>{1, 2, 3}))
      << "the body rotated back";
  EXPECT_EQ(session_->DeliveredCommands()[0].role, oxhelper::CarrierType::Router);
  // Two frames of the same type were both delivered and the counter still stands at 0, so V1
  // frames are neither checked against it nor move it.
  EXPECT_EQ(carrier->GetLastCmdReceived(), 0u);
  EXPECT_FALSE(session_->HasFeatureFlags(IRemoteSession::Feature_CCmdV2));
}

TEST_F(CarrierTest, UnderStrictNumberingAnyNumberOutOfOrderEndsTheCarrier) {
  // With 0 as the last number received, 2 is a gap and 0 is a repeat. Without the strict feature
  // both would merely be discarded, as the numbering test shows; with it either one ends the
  // carrier.
  for (const std::uint32_t number : {2u, 0u}) {
    SCOPED_TRACE(number);
    session_->AddFeatureFlags(IRemoteSession::Feature_StrictNumbering);
    auto carrier = Make();
    Receive(carrier, WireFrameV2(5, {}, number, 0, kNumbered));
    EXPECT_TRUE(carrier->IsEnding());
    // The received number is part of the expected text, so the second round cannot be satisfied by
    // the line of the first.
    EXPECT_TRUE(log_.Contains(L"unexpected CommandNummber, LastCmdReceived: 0, received " + std::to_wstring(number),
                              400));
  }
  EXPECT_TRUE(DeliveredTypes().empty());
}

TEST_F(CarrierTest, AFramingErrorEndsTheCarrierAndNothingReceivedLaterGetsThrough) {
  auto carrier = Make();
  Receive(carrier, WireFrameV1(5));
  // Two bytes are enough to fail the check of the magic code; the parser does not wait for a whole
  // header.
  Receive(carrier, {0x00, 0x00});
  EXPECT_TRUE(carrier->IsEnding());
  EXPECT_TRUE(log_.Contains(L"Carrier[4711]::HandleParseCCommandError: Error while parsing: Wrong MagicCode", 70));
  ASSERT_EQ(session_->EndedCarriers().size(), 1u);

  // What still arrives lies inside a broken stream: even a well-formed CMD_DISCONNECT is not delivered.
  Receive(carrier, WireFrameV1(13, {0, 0, 0, 0}));
  Receive(carrier, WireFrameV1(53, {4, 0, 3, 0}));
  // This differs from a carrier ended by EndCarrier, which still delivers 13 and 53. After a
  // framing error the position in the stream is unknown, so bytes that look like a frame prove
  // nothing.
  EXPECT_EQ(DeliveredTypes(), std::vector<std::uint16_t>{5});
  // A V1 frame without a body has 5 bytes, and one with a body of four has 9. With the two bad
  // bytes the total is 25, so counting does not depend on parsing.
  EXPECT_EQ(carrier->GetBytesReceived(), 5u + 2u + 9u + 9u) << "counted all the same";
}

// ---- the last connection ----

TEST_F(CarrierTest, LosingTheLastConnection) {
  // One row for each way a carrier can react to the loss: wait for the peer, start a reconnect, or
  // end at once. The first six fields are the input, and the last three are the expected result.
  struct Case {
    const char* name;
    int direction;
    int endSessionSupport;
    int type;
    bool canAwaitReconnect;
    bool reconnectResult;
    // An accepted carrier waits 12 seconds, or 110 if it can await a reconnect. Without end
    // session support it does not wait, except for the row of type 2. Outgoing carriers never wait
    // in these rows: they reconnect or end.
    int waitSeconds;     // 0: no wait
    bool endsAtOnce;
    int reconnectsStarted;
  } cases[] = {
      {"accepted", IRemoteSession::Direction_Incoming, 1, 1, false, false, 12, false, 0},
      {"accepted, may reconnect", IRemoteSession::Direction_Incoming, 1, 1, true, false, 110, false, 0},
      {"accepted, no end session", IRemoteSession::Direction_Incoming, 0, 1, false, false, 0, true, 0},
      {"accepted HTTP, no end session", IRemoteSession::Direction_Incoming, 0, 2, false, false, 12, false, 0},
      {"outgoing, reconnecting", IRemoteSession::Direction_Outgoing, 1, 1, false, true, 0, false, 1},
      {"outgoing, no reconnect", IRemoteSession::Direction_Outgoing, 1, 1, false, false, 0, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->SetDirection(c.direction);
    session_->SetEndSessionSupport(c.endSessionSupport);
    // The forced termination is logged with this session ID but with ClientID 7 from the session's
    // constructor, not with the 9 given here.
    session_->SetSessionID(12345678, 9);
    auto carrier = Make();
    carrier->type = c.type;
    carrier->canAwaitReconnect = c.canAwaitReconnect;
    carrier->reconnectResult = c.reconnectResult;
    auto connection = Connection();
    carrier->AddConnection(connection, 1024);
    Poll();
    // The command handler is shared by all rows and its counters only add up, so each row compares
    // differences.
    const int terminatedBefore = handler_.TerminatedForcibly();
    const int reconnectsBefore = handler_.ReconnectsStarted();
    // Without this, a row that waits could be satisfied by the termination logged in an earlier
    // row.
    log_.Clear();

    carrier->RemoveConnection(connection);
    Poll();
    EXPECT_EQ(carrier->IsEnding(), c.endsAtOnce);
    EXPECT_EQ(handler_.ReconnectsStarted() - reconnectsBefore, c.reconnectsStarted);
    if (c.waitSeconds != 0) {
      EXPECT_EQ(carrier->lastConnectionRemovedCalls, 1);
      // Checks the limit from both sides: for a wait of 12 seconds the carrier must still live at
      // 11 and be ending at 12.
      Advance(pt::seconds(c.waitSeconds - 1));
      EXPECT_FALSE(carrier->IsEnding());
      Advance(pt::seconds(1));
      EXPECT_TRUE(carrier->IsEnding());
      EXPECT_EQ(handler_.TerminatedForcibly() - terminatedBefore, 1);
      EXPECT_TRUE(log_.Contains(L"Carrier[4711]::LastConnectionRemovedTimerHandler(): RemoteSession was terminated "
                                L"forcibly. SessionID: 12345678 ClientID: 7",
                                100));
    } else {
      // Goes well past the longest wait of 110 seconds, so a timer started by mistake would show
      // up as a forced termination.
      Advance(pt::seconds(200));
      EXPECT_EQ(handler_.TerminatedForcibly(), terminatedBefore);
    }
  }
}

TEST_F(CarrierTest, AConnectionThatComesBackKeepsTheCarrier) {
  session_->SetEndSessionSupport(1);
  // During the wait.
  {
    auto carrier = Make();
    auto first = Connection();
    carrier->AddConnection(first, 1024);
    carrier->RemoveConnection(first);
    // Five seconds lie inside the shortest wait of 12, so the loss has been handled and its timer
    // is still running when the new connection arrives.
    Advance(pt::seconds(5));
    carrier->AddConnection(Connection(), 1024);
    // If adding a connection left the timer armed, it would fire within this time.
    Advance(pt::seconds(200));
    EXPECT_FALSE(carrier->IsEnding());
  }
  // Before the loss was handled at all (it runs two turns of the strand later).
  {
    auto carrier = Make();
    auto first = Connection();
    carrier->AddConnection(first, 1024);
    Poll();
    log_.Clear();
    // There is deliberately no Poll between removing and adding: the handling of the loss is still
    // queued, so when it runs it finds one connection and must not begin a wait.
    carrier->RemoveConnection(first);
    carrier->AddConnection(Connection(), 1024);
    Poll();
    EXPECT_TRUE(log_.Contains(L"Carrier[4711]::LastConnectionRemoved: 1 connections remaining", 400));
    EXPECT_EQ(carrier->lastConnectionRemovedCalls, 0) << "no wait for a connection that is there";
    Advance(pt::seconds(200));
    EXPECT_FALSE(carrier->IsEnding());
  }
  // Covers both blocks, since they share the command handler.
  EXPECT_EQ(handler_.TerminatedForcibly(), 0);
}

// ---- the peer's address ----

TEST_F(CarrierTest, TheCommandHandlerDecidesWhetherANewPeerAddressIsKept) {
  auto carrier = Make();
  const auto first = boost::asio::ip::make_address("198.51.100.7");
  // A link-local IPv6 address with a zone, so the change crosses the address family and the zone
  // has to survive the comparison below.
  const auto second = boost::asio::ip::make_address("fe80::1%7");
  carrier->AddConnection(Connection("198.51.100.7"), 1024);
  Poll();
  EXPECT_EQ(carrier->GetRemoteAddress(), first) << "the connection's address";

  carrier->SetRemoteAddress(first);
  Poll();
  // The one offer so far came from adding the connection.
  EXPECT_EQ(handler_.PeerAddresses().size(), 1u) << "an unchanged address is not offered";

  // The refused address is offered, which makes two offers, but the carrier goes back to using the
  // first one.
  handler_.SetAcceptPeerAddress(false);
  carrier->SetRemoteAddress(second);
  Poll();
  EXPECT_EQ(carrier->GetRemoteAddress(), first);

  handler_.SetAcceptPeerAddress(true);
  // Offers the same address again: a refusal is not remembered, and this third offer is accepted.
  carrier->SetRemoteAddress(second);
  Poll();
  EXPECT_EQ(carrier->GetRemoteAddress(), second);
  EXPECT_EQ(handler_.PeerAddresses().back().second, oxhelper::CarrierType::Router);

  carrier->EndCarrier(true, nullptr);
  carrier->SetRemoteAddress(first);
  Poll();
  EXPECT_EQ(carrier->GetRemoteAddress(), second) << "an ended carrier keeps its last address";
  // Still the three offers from before the end, so an ended carrier does not even ask the handler.
  EXPECT_EQ(handler_.PeerAddresses().size(), 3u);
}

// ---- traffic, activity, estimator ----

TEST_F(CarrierTest, TotalsRatesAndActiveTime) {
  auto carrier = Make();
  platformClock_->SetBootTimeNanoseconds(10'000'000'000ULL);
  // Sets the starting point of the measurement; the rate below is taken from here.
  carrier->UpdateRates();
  // A body of 2995 bytes and the 5 bytes of the V1 header make a round 3000.
  Receive(carrier, WireFrameV1(5, std::vector<std::uint8_t>(2995, 1)));
  platformClock_->AdvanceMilliseconds(999);
  carrier->UpdateRates();
  EXPECT_EQ(carrier->GetReceiveRate(), 0u) << "less than a second";
  // Now 999 + 1001 = 2000 ms have passed since the starting point, and 3000 bytes over 2 seconds
  // give 1500. The early call at 999 ms must leave the starting point alone, or the rate would
  // cover only the last 1001 ms.
  platformClock_->AdvanceMilliseconds(1001);
  carrier->UpdateRates();
  EXPECT_EQ(carrier->GetBytesReceived(), 3000u);
  EXPECT_EQ(carrier->GetReceiveRate(), 1500u);
  EXPECT_EQ(carrier->GetSendRate(), 0u);

  EXPECT_EQ(carrier->StopActiveTime(), 0u) << "never active";
  EXPECT_TRUE(carrier->Activate());
  EXPECT_TRUE(log_.Contains(L"Activating Router carrier", 100));
  platformClock_->AdvanceMilliseconds(2500);
  // The 2500 ms count as 2 whole seconds, and the call also ends the active period.
  EXPECT_EQ(carrier->StopActiveTime(), 2u);
  platformClock_->AdvanceMilliseconds(5000);
  EXPECT_EQ(carrier->StopActiveTime(), 2u) << "not active any more";
  carrier->Activate();
  platformClock_->AdvanceMilliseconds(1999);
  // Each period is cut to whole seconds before it is added: 2500 ms give 2 and 1999 ms give 1, so
  // the total is 3. Adding the milliseconds first would give 4.
  EXPECT_EQ(carrier->StopActiveTime(), 3u);
}

TEST_F(CarrierTest, TheBandwidthEstimatorIsMadeOnceAndRunsOnTheCarriersTimerUntilTheEnd) {
  auto carrier = Make();
  int made = 0;
  oxtest::RecordingEstimator* estimator = nullptr;
  auto factory = [&](oxasiolib::Carrier& owner, int packetSize, int parameter) {
    ++made;
    EXPECT_EQ(&owner, carrier.get());
    EXPECT_EQ(packetSize, 1400);
    EXPECT_EQ(parameter, 5);
    // From here on this name hides the counter of the same name outside the lambda, so the counter
    // has to be raised before this line.
    auto made = std::make_unique<oxtest::RecordingEstimator>();
    made->AddRoundTrip();
    // A plain pointer for looking on; ownership moves to the carrier with the return value, so it
    // is valid only while the carrier keeps the estimator.
    estimator = made.get();
    return std::unique_ptr<oxhelper::CBandwidthEstimator>(std::move(made));
  };
  carrier->StartBandwidthEstimator(factory);
  Poll();
  ASSERT_EQ(made, 1);
  EXPECT_EQ(carrier->GetBandwidthEstimator().get(), estimator);
  EXPECT_TRUE(estimator->IsEnabled());
  carrier->StartBandwidthEstimator(factory);
  Poll();
  EXPECT_EQ(made, 1) << "an existing estimator stays";

  // The round-trip test runs when its time comes.
  const std::uint32_t wait = estimator->GetTimeUntilNextTest();
  // Stops the test here if nothing is scheduled, because the special value must not be used as a
  // time to advance by.
  ASSERT_NE(wait, oxhelper::CBandwidthEstimator::kNothingScheduled);
  Advance(pt::milliseconds(wait));
  EXPECT_EQ(estimator->sent.size(), 1u);

  carrier->EndCarrier(true, nullptr);
  Poll();
  EXPECT_FALSE(estimator->IsEnabled());
  // Ending the carrier must also clear what is scheduled; the hour that follows shows that no
  // timer sends another test.
  EXPECT_EQ(estimator->GetScheduledCount(), 0u);
  Advance(pt::hours(1));
  EXPECT_EQ(estimator->sent.size(), 1u);
}

// ---- the end ----

TEST_F(CarrierTest, TheEndStopsTheConnectionsFailsTheQueueAndHandsTheStateToTheSession) {
  session_->SetEndSessionSupport(1);
  auto carrier = Make();
  carrier->reconnectCount = 3;
  // Holds back the completion of writes, so the first command stays in flight and the second stays
  // queued. The end has to fail both kinds.
  carrier->holdWrites = true;
  auto connection = Connection("198.51.100.7");
  carrier->AddConnection(connection, 1024);
  Outcome inFlight;
  Outcome queued;
  carrier->SendCmd(oxhelper::CCommand(5), inFlight.Handler(), {});
  carrier->SendCmd(oxhelper::CCommand(6), queued.Handler(), {});
  Poll();
  log_.Clear();

  // The second call contradicts the first and comes before any Poll. The session must be told
  // once, with the end session value of the first call.
  carrier->EndCarrier(true, connection);
  carrier->EndCarrier(false, nullptr);
  Poll();
  const auto ending = MakeAsioLibError(oxasiolib::AsioLib_RemoteSessionEnding);
  EXPECT_EQ(inFlight.code, ending);
  EXPECT_EQ(queued.code, ending);
  EXPECT_EQ(carrier->clearCallbacks, 1);
  EXPECT_TRUE(connection->IsClosing()) << "stopped (nothing queued, no socket: closed at once)";
  EXPECT_TRUE(log_.Contains(L"Carrier[4711]::EndCarrierInternal(): ClientID: 7 SupportsEndSession: 1", 100));

  const auto ended = session_->EndedCarriers();
  ASSERT_EQ(ended.size(), 1u) << "ended once";
  EXPECT_TRUE(ended[0].endSession);
  EXPECT_EQ(ended[0].role, oxhelper::CarrierType::Router);
  // The session's record refers to the carrier weakly, so it has to be locked; the test's own
  // reference keeps the carrier alive.
  EXPECT_EQ(ended[0].carrier.lock(), carrier) << "the ended carrier names itself";
  const auto& state = *ended[0].state;
  EXPECT_EQ(state.GetCarrierRole(), oxhelper::CarrierType::Router);
  // The address was taken from the connection added above and is still available in the state
  // after that connection was stopped.
  EXPECT_EQ(state.GetRemoteAddress(), boost::asio::ip::make_address("198.51.100.7"));
  EXPECT_TRUE(state.GetSupportsEndSession());
  EXPECT_FALSE(state.GetShutdownGracefully());
  EXPECT_EQ(state.GetEndReason(), 0);
  // The kind is present and has the value 0, which is not the same as the missing kind of the base
  // state below.
  EXPECT_EQ(state.GetTransportKind(), std::optional<std::int32_t>(0));
  EXPECT_EQ(state.GetReconnectCount(), 3);
  EXPECT_EQ(state.GetHeartbeatLost(), 0);

  // The base state hands nothing on.
  oxasiolib::CarrierDeactivationState plain(oxhelper::CarrierType::UdpToPartner);
  EXPECT_FALSE(plain.GetTransportKind().has_value());
  plain.DiscloseStateToCarrier(Make());
  plain.Discard();
  Poll();
  // Still the one entry from the real end: neither disclosing nor discarding the base state
  // reached the session.
  EXPECT_EQ(session_->EndedCarriers().size(), 1u);
}

}  // namespace

}  // namespace oxtest::carrier_test
