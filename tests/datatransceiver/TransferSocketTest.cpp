/*
 * Checks that a TransferSocket passes a command on to its command socket exactly once and turns
 * the outcome into 1 or 0. The pipe socket below answers a given callback at once and records the
 * time-out before handing the send to its base class, which keeps the sent commands. A closed
 * socket and a missing one must both give 0.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "core/commands/BCommand.h"
#include "datatransceiver/TransferSocket.h"
#include "tests/support/PipeSocket.h"

namespace oxtest::datatransceiver {
namespace {

using oxdatatransceiver::TransferSocket;
using oxhelper::BCommand;

// A pipe socket that also keeps whether each send came with a callback and
// which time-out.
class CallbackPipeSocket : public PipeSocket {
 public:
  bool Send(BCommand& command, std::int32_t priorityClass, std::uint32_t processTypes, ReplyCallback callback,
            std::uint32_t timeoutSeconds) override {
    if (callback) callback(command, oxclientbase::CBCommandCallback::Result_Answer);
    timeouts.push_back(timeoutSeconds);
    return PipeSocket::Send(command, priorityClass, processTypes, callback, timeoutSeconds);
  }
  std::vector<std::uint32_t> timeouts;
};

TEST(TransferSocketTest, SendsOnceOnTheCommandSocketAndAnswersItsResult) {
  const auto pipe = std::make_shared<CallbackPipeSocket>();
  const auto socket = TransferSocket::Create(pipe);
  EXPECT_EQ(socket->IsConnected(), 1);
  BCommand command(11, 4, std::shared_ptr<const BCommand>());
  int answered = 0;
  EXPECT_EQ(socket->SendCommand(command, [&](const BCommand&, auto) { ++answered; }, 136, 1), 1);
  // Exactly one call: the callback reaches the command socket, which answers it within Send.
  EXPECT_EQ(answered, 1);
  const auto sent = pipe->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command.GetCommandType(), 11);
  EXPECT_EQ(sent[0].priorityClass, 136);
  EXPECT_EQ(sent[0].processTypes, 1u);
  // SendCommand takes no time-out, and the command socket receives 0 for it.
  EXPECT_EQ(pipe->timeouts, (std::vector<std::uint32_t>{0}));

  // Closed, it takes nothing and says so.
  pipe->Close(false);
  EXPECT_EQ(socket->IsConnected(), 0);
  EXPECT_EQ(socket->SendCommand(command, {}, 136, 1), 0);
}

TEST(TransferSocketTest, WithoutACommandSocketEveryAnswerIsZero) {
  // Create accepts null and still returns an object that can be called; the callback is then
  // dropped without being run.
  const auto socket = TransferSocket::Create(nullptr);
  BCommand command(11);
  int answered = 0;
  EXPECT_EQ(socket->SendCommand(command, [&](const BCommand&, auto) { ++answered; }, 136, 1), 0);
  EXPECT_EQ(socket->IsConnected(), 0);
  EXPECT_EQ(answered, 0);
}

}  // namespace
}  // namespace oxtest::datatransceiver
