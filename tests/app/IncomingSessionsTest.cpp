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

std::shared_ptr<BCommand> SessionCommand(std::uint8_t type, std::int32_t session = kSession) {
  auto command = std::make_shared<BCommand>(type, 2, std::shared_ptr<const BCommand>());
  command->AddParamInt(oxhelper::BCommandParam::ChannelSessionId, session);
  return command;
}

std::shared_ptr<BCommand> Started(std::int32_t session, std::uint32_t partner) {
  auto started = SessionCommand(1, session);
  started->AddParamUInt(1, partner);
  return started;
}

// A login's status text (class 1, type 7), naming its session unless 0.
std::shared_ptr<BCommand> Status(const std::wstring& text, std::int32_t kind, std::int32_t session) {
  auto status = std::make_shared<BCommand>(7, 1, std::shared_ptr<const BCommand>());
  status->AddParamString(1, text);
  status->AddParamInt(2, kind);
  if (session != 0) status->AddParamInt(oxhelper::BCommandParam::ChannelSessionId, session);
  return status;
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
    sessions->HandleIpcCommand(Started(kSession, 100000002));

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

// Two partners wait; the later one is answered first: each verdict is the
// one of the session its status text names, and a text naming a session
// decided already decides nothing. A text that names none is the oldest's.
TEST(IncomingSessions, AVerdictIsTheOneOfTheSessionItNames) {
  struct Seen {
    IncomingSessions::Event event;
    std::int32_t session;
  };
  std::vector<Seen> seen;
  const auto sessions = IncomingSessions::Create(
      nullptr, [&seen](const IncomingSessions::Report& report) { seen.push_back({report.event, report.session}); },
      true);
  sessions->HandleIpcCommand(Started(7, 100000002));
  sessions->HandleIpcCommand(Started(8, 100000003));
  sessions->HandleIpcCommand(Started(9, 100000004));
  seen.clear();

  sessions->HandleIpcCommand(Status(L"IDS_STATUS_AUTHENTICATED", 0, 8));
  sessions->HandleIpcCommand(Status(L"IDS_STATUS_AUTHENTICATED", 0, 8));
  sessions->HandleIpcCommand(Status(L"IDS_STATUS_AUTHENTICATIONREJECTED", 2, 9));
  sessions->HandleIpcCommand(Status(L"IDS_STATUS_AUTHENTICATED", 0, 0));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].event, IncomingSessions::Event::Allowed);
  EXPECT_EQ(seen[0].session, 8);
  EXPECT_EQ(seen[1].event, IncomingSessions::Event::Denied);
  EXPECT_EQ(seen[1].session, 9);
  EXPECT_EQ(seen[2].event, IncomingSessions::Event::Allowed);
  EXPECT_EQ(seen[2].session, 7);
}

}  // namespace
}  // namespace oxtest::incoming_sessions_test
