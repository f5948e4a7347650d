// Resend of secure-network commands: which failures are retried, at most two
// resends, the completion after a stop, and a command whose connection is
// reset twice between two whole test devices.
#include "encryption/securenetwork/SecureNetworkRetryLogic.h"

#include "core/commands/RCommandErrorCategory.h"
#include "encryption/securenetwork/ConnectionReset.h"
#include "encryption/securenetwork/RetryHandleSecureNetwork.h"
#include "encryption/securenetwork/SecureNetworkErrorCategory.h"
#include "encryption/securenetwork/SecureNetworkTransportErrorCategory.h"
#include "support/LogCapture.h"
#include "tests/encryption/securenetwork/SecureNetworkTestSupport.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <vector>

namespace oxtest::secure_network_retry_logic_test {
namespace {

using namespace oxtest::securenetworktest;
using oxencrypt::MakeSecureNetworkError;
using oxencrypt::MakeSecureNetworkTransportError;
using oxencrypt::RetryHandleSecureNetwork;
using oxencrypt::SecureNetworkRetryLogic;

// Counts matching log lines, not matches: a line that holds the text twice still adds one.
std::size_t CountLines(const LogCapture& log, const std::wstring& text) {
  std::size_t count = 0;
  for (const auto& line : log.Lines())
    if (line.second.find(text) != std::wstring::npos) ++count;
  return count;
}

// The secure-network values 0 to 8 are gone through one by one, and only 3, 5, 6 and 7 may be
// resent. The transport category has the same numbers in the last four rows and must answer false,
// so a check on the value alone, without the category, would fail here. A default error_code means
// success and is not retried either.
TEST(SecureNetworkRetryLogicTest, RetryableErrors) {
  struct Case {
    boost::system::error_code error;
    bool retryable;
  };
  const std::vector<Case> cases = {
      {MakeSecureNetworkError(3), true},
      {MakeSecureNetworkError(5), true},
      {MakeSecureNetworkError(6), true},
      {MakeSecureNetworkError(7), true},
      {oxrcmd::MakeRCommandError(oxrcmd::Error_Timeout), true},
      {boost::system::error_code(), false},
      {MakeSecureNetworkError(0), false},
      {MakeSecureNetworkError(1), false},
      {MakeSecureNetworkError(2), false},
      {MakeSecureNetworkError(4), false},
      {MakeSecureNetworkError(8), false},
      {oxrcmd::MakeRCommandError(oxrcmd::Error_NoRoute), false},
      {oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel), false},
      {oxrcmd::MakeRCommandError(oxrcmd::Error_NotHandled), false},
      {oxrcmd::MakeRCommandError(oxrcmd::Error_Unknown), false},
      {MakeSecureNetworkTransportError(3), false},
      {MakeSecureNetworkTransportError(5), false},
      {MakeSecureNetworkTransportError(6), false},
      {MakeSecureNetworkTransportError(7), false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RetryHandleSecureNetwork::IsRetryable(c.error), c.retryable)
        << c.error.category().name() << " " << c.error.value();
}

class RetryLogicWithScriptedSends : public ::testing::Test {
 protected:
  // The outcome test counts logged resend lines, so the log level is set before each test.
  void SetUp() override { oxhelper::SetLogLevel(0); }

  // Each try is answered with the next error (the last one repeats).
  oxhelper::RetryHandle::SendFunction Answering(std::vector<boost::system::error_code> errors) {
    // The list is captured by copy because the returned function outlives the argument, while the
    // counter is reached through this. A one-entry list answers tries 0, 1 and 2 with entry 0. The
    // list needs at least one entry: with none, at() throws.
    return [this, errors](std::uint32_t, const oxhelper::BCommand&, oxhelper::RetryHandle::AckHandlerFunction result) {
      const std::size_t attempt = sends++;
      // The answer arrives inside the send call itself, before it returns, and carries a reply
      // command even when the error is set.
      result(errors.at(std::min(attempt, errors.size() - 1)), oxhelper::BCommand(3));
    };
  }
  void Drain() {
    // An io_context that has run out of work stays stopped until restart. Without this call, run()
    // would return at once from the second table row on.
    io.restart();
    io.run();
  }

  // Declared before the retry logic, which is created with it and is therefore released first when
  // the fixture is destroyed.
  boost::asio::io_context io;
  std::shared_ptr<SecureNetworkRetryLogic> logic = SecureNetworkRetryLogic::Create(io);
  std::size_t sends = 0;
};

TEST_F(RetryLogicWithScriptedSends, OutcomeAndNumberOfSends) {
  struct Case {
    const char* name;
    std::vector<boost::system::error_code> answers;
    // Total sends, the first one included, so two resends make 3.
    std::size_t sends;
    boost::system::error_code outcome;
  };
  const std::vector<Case> cases = {
      {"reset twice, then success", {MakeSecureNetworkError(6), MakeSecureNetworkError(6), {}}, 3, {}},
      {"always reset", {MakeSecureNetworkError(6)}, 3, MakeSecureNetworkError(6)},
      {"timeout, then not found, then could not connect",
       {oxrcmd::MakeRCommandError(1), MakeSecureNetworkError(7), MakeSecureNetworkError(3)},
       3,
       MakeSecureNetworkError(3)},
      {"wrong data", {MakeSecureNetworkError(1)}, 1, MakeSecureNetworkError(1)},
      {"invalid response", {MakeSecureNetworkError(4)}, 1, MakeSecureNetworkError(4)},
      {"transport's invalid data", {MakeSecureNetworkTransportError(3)}, 1, MakeSecureNetworkTransportError(3)},
      {"reset, then no route", {MakeSecureNetworkError(5), oxrcmd::MakeRCommandError(2)}, 2,
       oxrcmd::MakeRCommandError(2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter also picks the scripted answer. Left at 3 from an earlier row, it would start
    // this row at its last entry.
    sends = 0;
    auto outcome = std::make_shared<CommandOutcome>();
    LogCapture log;

    logic->Send(7, UserCommand(), Answering(c.answers), Record(outcome));
    Drain();

    EXPECT_EQ(sends, c.sends);
    EXPECT_EQ(outcome->calls, 1);
    EXPECT_EQ(outcome->error, c.outcome);
    // Each failed try logs one line, the last one too. Reset twice and then success gives 3 - 1 +
    // 0 = 2 lines, always reset gives 3 - 1 + 1 = 3, and wrong data gives 1 - 1 + 1 = 1.
    EXPECT_EQ(CountLines(log, L"RetryHandle::HandleRetry(): Trying resend to 7 failed with error"), c.sends - 1 +
                                                                                                      (c.outcome ? 1 : 0));
    // A finished command must leave no handle behind in the logic, whether it succeeded or failed.
    EXPECT_EQ(logic->HandleCount(), 0u);
  }
}

// The scripted answer would be success, so the cancel can only come from the stopped logic. The
// count is checked before and after draining, which shows that the completion comes inside Send
// and is not repeated by work queued later.
TEST_F(RetryLogicWithScriptedSends, AfterStopNothingIsSentAndTheCallerHearsCancel) {
  logic->Stop();
  auto outcome = std::make_shared<CommandOutcome>();

  logic->Send(7, UserCommand(), Answering({{}}), Record(outcome));

  EXPECT_EQ(outcome->calls, 1) << "completed at once";
  EXPECT_EQ(outcome->error, oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel));
  Drain();
  EXPECT_EQ(sends, 0u);
  EXPECT_EQ(outcome->calls, 1);
}

// Device A sends through a retry logic; the answers to its first two secure
// packets are critical resets, so each try ends its connection.
class RetryBetweenDevices : public TwoSecureNetworks {
 protected:
  void RunAll() {
    // Work on the io_context can queue work on the strand and the other way round, so both are run
    // in turn until one round finds nothing in either. poll() runs what is ready without blocking,
    // and restart() lets it run again after it went idle.
    for (;;) {
      io.restart();
      const std::size_t handlers = io.poll();
      if (handlers + strand->RunAll() == 0) return;
    }
  }

  // The order of these members matters: the sender's initialiser takes the logic, and the logic
  // takes the io_context.
  boost::asio::io_context io;
  std::shared_ptr<SecureNetworkRetryLogic> logic = SecureNetworkRetryLogic::Create(io);
  SecureNetworkTestDevice sender{router, 3000, 2, logic};
};

TEST_F(RetryBetweenDevices, CommandResetTwiceSucceedsOnTheThirdSend) {
  int resets = 0;
  router->SetAnswerTamper([&resets](const InMemoryRouter::Packet& packet, boost::system::error_code& error,
                                    oxencrypt::PayloadPtr& reply) {
    const auto sent = CommandOf(packet.payload);
    // Only type-11 commands from device 3000 are touched, and only the first two. Other packets,
    // such as those carrying no command, keep their real answer. The test for an empty optional
    // has to come before the command is read.
    if (packet.senderID != 3000 || !sent || sent->GetCommandType() != 11 || resets >= 2) return;
    ++resets;
    // The error is cleared so that the sender gets the reset as a regular reply and not as a
    // failed transport.
    error = {};
    reply = oxencrypt::CreateBCommandPayload(
        oxencrypt::ConnectionReset::Builder().SetIsCritical(true).SetErrorCode(6).Build());
  });
  auto outcome = std::make_shared<CommandOutcome>();
  LogCapture log;

  sender.network->SendCommand(kDeviceB, UserCommand(), Record(outcome));
  RunAll();

  EXPECT_EQ(outcome->calls, 1);
  EXPECT_FALSE(outcome->error) << outcome->error.message();
  // Type 2 is what device B's own receiver answers, so the third send really got through to it.
  EXPECT_EQ(outcome->reply.GetCommandType(), 2);
  // Only the two reset tries log a line; the third send succeeds and adds none.
  EXPECT_EQ(CountLines(log, L"RetryHandle::HandleRetry(): Trying resend to 2000 failed with error SecureNetwork:6, "
                            L"retrying"),
            2u);
  EXPECT_EQ(resets, 2);
}

TEST_F(RetryBetweenDevices, ShutdownStopsTheRetryLogic) {
  sender.network->Shutdown();
  auto outcome = std::make_shared<CommandOutcome>();

  sender.network->SendCommand(kDeviceB, UserCommand(), Record(outcome));
  RunAll();

  EXPECT_EQ(outcome->calls, 1);
  EXPECT_EQ(outcome->error, oxrcmd::MakeRCommandError(oxrcmd::Error_Cancel));
  // The router saw no packet at all from this sender to device B, so the command was cancelled
  // before anything went out.
  EXPECT_TRUE(router->SentBetween(3000, kDeviceB).empty());
}

}  // namespace
}  // namespace oxtest::secure_network_retry_logic_test
