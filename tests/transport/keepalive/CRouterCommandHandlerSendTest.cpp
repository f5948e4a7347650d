/*
 * Tests how CRouterCommandHandlerSend hands router commands to the keep-alive channel. SendRCmd
 * takes pieces that are already built, while SendRouterCommand builds them from a BCommand with
 * the own client ID as sender; the tests read the resulting channel call back through
 * ChannelScope. Further tests cover the service ID mask, sending without a channel or without a
 * router header, and the replaceable factory. Statistics and factory are process-wide settings, so
 * the tests that set them put them back to null at their end.
 */
#include "transport/keepalive/CRouterCommandHandlerSend.h"

#include "core/commands/RCmdAckMap.h"
#include "core/commands/RouterCmd.h"
#include "support/LogCapture.h"
#include "tests/transport/keepalive/KeepAliveTestSupport.h"
#include "transport/connection/CAsioStatistics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace oxtest::c_router_command_handler_send_test {

namespace {

using keepalivetest::ChannelScope;
using keepalivetest::OwnClientIdScope;
using oxasiolib::CRouterCommandHandlerSend;
using oxhelper::CCommand;
using oxhelper::tRouterCmd;

constexpr std::int32_t kOwnId = 123456789;

// Splits one command into router pieces and then stamps the kind on each of them. The body size
// decides how many pieces come out: the default 10 bytes give one, 40000 bytes give two.
std::vector<CCommand> Pieces(std::uint32_t target, std::uint16_t kind, std::size_t bodySize = 10) {
  oxhelper::BCommand command(5, 3, nullptr);
  std::vector<std::uint8_t> body(bodySize, 0x5A);
  command.AddParam(1, body.data(), static_cast<std::uint32_t>(body.size()));
  std::vector<CCommand> pieces;
  oxhelper::RouterCmd::CreateCCommands(pieces, command, target, 99, {}, boost::posix_time::seconds(1));
  // The kind is only read from the header; rewrite it in every piece.
  for (CCommand& piece : pieces) {
    tRouterCmd header;
    header.ReadFrom(piece.GetData(), piece.GetLength());
    header.payloadKind = kind;
    // WriteTo gets no length, so it relies on the piece already holding a full header, the one
    // that was just read from the same place.
    header.WriteTo(piece.GetData());
  }
  return pieces;
}

tRouterCmd HeaderOf(const CCommand& piece) {
  tRouterCmd header;
  header.ReadFrom(piece.GetData(), piece.GetLength());
  return header;
}

// Every target and kind goes up the keep-alive channel (service targets by
// IsServiceTarget, the rest by HandleNoRoutes), kept over a reconnect only
// when it carries carrier commands.
TEST(CRouterCommandHandlerSend, EveryTargetGoesUpTheChannelWithTheKindsFlag) {
  // Targets 4, 7 and 12 are in the service mask and 8, 13, 0 and kOwnId are not, yet the expected
  // flag follows the kind alone: kind 1 gives false, kinds 2 and 3 give true. Target 8 appears
  // with kinds 1 and 2 to show the flag change while the target stays the same.
  struct Case {
    std::uint32_t target;
    std::uint16_t kind;
    bool keep;
  } cases[] = {{7, 1, false}, {8, 1, false}, {13, 1, false}, {4, 2, true},
               {12, 3, true}, {8, 2, true},  {0, 3, true},   {kOwnId, 1, false}};
  for (const Case& c : cases) {
    // A new scope for each case, so that the count of one call below covers this case only.
    ChannelScope scope;
    CRouterCommandHandlerSend handler(nullptr);
    std::vector<CCommand> pieces = Pieces(c.target, c.kind, 40000);
    ASSERT_EQ(pieces.size(), 2u);
    handler.SendRCmd(static_cast<std::int32_t>(c.target), pieces, nullptr);
    auto calls = scope.Channel().Calls();
    ASSERT_EQ(calls.size(), 1u) << c.target;
    EXPECT_EQ(calls[0].keepOverReconnect, c.keep) << c.target << "/" << c.kind;
    ASSERT_EQ(calls[0].commands.size(), 2u);
    // Comparing the second piece shows that both pieces travel in the same call and keep their
    // order.
    EXPECT_EQ(HeaderOf(calls[0].commands[1]).commandNumber, HeaderOf(pieces[1]).commandNumber);
  }
}

TEST(CRouterCommandHandlerSend, ServiceTargetsAreExactlyTheMask) {
  std::vector<std::uint32_t> services;
  for (std::uint32_t id = 0; id < 40; ++id)
    if (oxasiolib::CRouterCommandHandlerBase::IsServiceTargetID(id)) services.push_back(id);
  // 5 and 8 are gaps in the mask, so a plain range check from 4 to 12 would fail here.
  EXPECT_EQ(services, (std::vector<std::uint32_t>{4, 6, 7, 9, 10, 11, 12}));
}

// Subclass that sees which path a command took.
class PathRecordingSend : public CRouterCommandHandlerSend {
 public:
  PathRecordingSend() : CRouterCommandHandlerSend(nullptr) {}
  bool IsServiceTarget(const tRouterCmd& header, const std::vector<CCommand>& chunks,
                       const SendHelperPtr& helper) override {
    // The base class makes the decision. The path is noted only when it took the command, so a
    // refusal leaves the field for HandleNoRoutes to fill.
    bool taken = CRouterCommandHandlerSend::IsServiceTarget(header, chunks, helper);
    if (taken) path = "service";
    return taken;
  }
  void HandleNoRoutes(const tRouterCmd& header, const std::vector<CCommand>& chunks,
                      const SendHelperPtr& helper) override {
    path = "noroutes";
    // Forwarding to the base keeps the real send in place, which the test needs for its check of
    // the recorded channel call.
    CRouterCommandHandlerSend::HandleNoRoutes(header, chunks, helper);
  }
  std::string path;
};

TEST(CRouterCommandHandlerSend, SendRouterCommandComesFromTheOwnIdAndTakesItsPath) {
  OwnClientIdScope own(kOwnId);
  auto statistics = std::make_shared<oxasiolib::CAsioStatistics>();
  oxasiolib::SetAsioStatistics(statistics);
  struct Case {
    std::int32_t target;
    const char* path;
  } cases[] = {{7, "service"}, {8, "noroutes"}};
  for (const Case& c : cases) {
    ChannelScope scope;
    PathRecordingSend handler;
    oxhelper::BCommand command(35, 3, nullptr);
    // The callback is empty, so nobody waits for an answer and the header must not carry the
    // acknowledge flag checked below.
    handler.SendRouterCommand(c.target, command, {}, boost::posix_time::seconds(12));
    EXPECT_EQ(handler.path, c.path);
    auto calls = scope.Channel().Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].keepOverReconnect);
    ASSERT_EQ(calls[0].commands.size(), 1u);
    tRouterCmd header = HeaderOf(calls[0].commands[0]);
    EXPECT_EQ(header.senderId, static_cast<std::uint32_t>(kOwnId));
    EXPECT_EQ(header.targetId, static_cast<std::uint32_t>(c.target));
    EXPECT_EQ(header.payloadKind, 1);
    EXPECT_EQ(header.flags & oxhelper::RouterCmdFlag_AckRequested, 0);
  }
  // One count for each SendRouterCommand call, whichever path it took: one service target and one
  // without a route make two.
  EXPECT_EQ(statistics->GetCounterValue(oxasiolib::AsioCounter::SentRouterCommand), 2u);
  oxasiolib::SetAsioStatistics(nullptr);
}

// Without a process-wide channel the pieces are dropped with a line, and an
// acknowledged command hears back by its time-out, not never.
TEST(CRouterCommandHandlerSend, WithoutAChannelPiecesAreDroppedWithALine) {
  oxtest::LogCapture log;
  CRouterCommandHandlerSend handler(nullptr);
  // No ChannelScope exists here, so the test relies on no channel being left set in the process.
  // The default body makes one piece, hence the 1 in the expected line.
  handler.SendRCmd(8, Pieces(8, 1), nullptr);
  EXPECT_TRUE(log.Contains(L"CKeepAliveChannel::SendCommands(): no keep-alive channel, 1 commands dropped", 300));
}

TEST(CRouterCommandHandlerSend, PiecesWithoutHeaderAreRefused) {
  ChannelScope scope;
  oxtest::LogCapture log;
  CRouterCommandHandlerSend handler(nullptr);
  // Three bytes are too few for a router header, and the empty list in the second call has no
  // piece to read one from. Neither may reach the channel.
  std::vector<CCommand> shortPiece{CCommand(60, reinterpret_cast<const std::uint8_t*>("abc"), 3)};
  handler.SendRCmd(8, shortPiece, nullptr);
  handler.SendRCmd(8, {}, nullptr);
  EXPECT_TRUE(scope.Channel().Calls().empty());
  EXPECT_TRUE(log.Contains(L"CRouterCommandHandlerBase::SendRCmd(): no router header", 300));
}

TEST(CRouterCommandHandlerSend, FactoryIsProcessWideAndReplaced) {
  oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
  EXPECT_EQ(oxasiolib::GetRouterCommandHandlerSendFactory(), nullptr);
  oxasiolib::InstallRouterCommandHandlerSendFactory();
  // Held weakly so that the test does not keep the first factory alive; a shared_ptr here would
  // make the expiry check after the second install fail.
  std::weak_ptr<oxasiolib::CRouterCommandHandlerSendFactory> first = oxasiolib::GetRouterCommandHandlerSendFactory();
  ASSERT_FALSE(first.expired());
  EXPECT_NE(first.lock()->Create(nullptr), nullptr);
  oxasiolib::InstallRouterCommandHandlerSendFactory();
  EXPECT_TRUE(first.expired());
  EXPECT_NE(oxasiolib::GetRouterCommandHandlerSendFactory(), nullptr);
  oxasiolib::SetRouterCommandHandlerSendFactory(nullptr);
}

}  // namespace

}  // namespace oxtest::c_router_command_handler_send_test
