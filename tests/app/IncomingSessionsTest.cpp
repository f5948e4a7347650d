#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/IncomingSessions.h"
#include "core/commands/BCommand.h"

namespace oxtest::incoming_sessions_test {
namespace {

using oxapplication::IncomingSessions;
using oxhelper::BCommand;

constexpr std::int32_t kSession = 7;

std::shared_ptr<BCommand> SessionCommand(std::uint8_t type) {
  auto command = std::make_shared<BCommand>(type, 2, std::shared_ptr<const BCommand>());
  command->AddParamInt(oxhelper::BCommandParam::ChannelSessionId, kSession);
  return command;
}

// The network side's session-ended command: who asked for the end, and its marker.
std::shared_ptr<BCommand> NetworkSidesEnd(bool requested) {
  auto ended = SessionCommand(4);
  ended->AddParamBool(3, requested);
  ended->AddParamBool(5, false);
  ended->AddParamInt(243, 1);
  return ended;
}

// The line of a session's end says who ended it, as the network side's
// session-ended command tells; a command of the same type that only asks for
// an end or disables the session's socket (a remote-support session that
// ended sends one naming nothing but the session) is no end and says nothing.
TEST(IncomingSessions, TheEndsLineSaysWhoEndedTheSessionAsTheNetworkSideTellsIt) {
  for (const bool requested : {true, false}) {
    SCOPED_TRACE(requested);
    std::vector<std::string> lines;
    const auto sessions = IncomingSessions::Create(
        nullptr, [&lines](const IncomingSessions::Report& report) { lines.push_back(IncomingSessions::Line(report)); },
        true);
    auto started = SessionCommand(1);
    started->AddParamUInt(1, 100000002);
    sessions->HandleIpcCommand(started);

    // The remote-support session's socket disabled; the GUI side's request to end.
    sessions->HandleIpcCommand(SessionCommand(4));
    auto request = SessionCommand(4);
    request->AddParamBool(2, true);
    request->AddParamInt(6, 1);
    sessions->HandleIpcCommand(request);
    EXPECT_EQ(lines, std::vector<std::string>{"partner 100 000 002 asks for a session"});

    sessions->HandleIpcCommand(NetworkSidesEnd(requested));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], requested ? "session ended (ended by this device)" : "session ended (ended by the partner)");
  }
}

}  // namespace
}  // namespace oxtest::incoming_sessions_test
