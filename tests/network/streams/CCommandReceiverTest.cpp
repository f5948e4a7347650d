/*
 * Drives a session's carrier command receiver with hand-built commands and checks which member of
 * the session each one ends at, what is logged, and whether the call reports the command as
 * handled. The fixture owns the world and the session, and the tests read the outcome from
 * recording doubles that belong to that session. A true result also covers malformed payloads,
 * which are logged and dropped; false means that nothing took the command. A filter slot runs
 * ahead of this dispatch and can take a command first, in which case the observers do not see it.
 */
#include "network/streams/CCommandReceiver.h"

#include "core/commands/BCommand.h"
#include "network/session/OXSessionInformation.h"
#include "tests/network/streams/StreamsWorld.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace oxtest::ccommand_receiver_test {
namespace {

using oxhelper::CCommand;

// An empty payload takes the constructor without data, because data() of an empty vector may be a
// null pointer.
CCommand Carrier(std::uint16_t type, const std::vector<std::uint8_t>& data) {
  return data.empty() ? CCommand(type) : CCommand(type, data.data(), static_cast<std::uint32_t>(data.size()));
}

class CCommandReceiverTest : public ::testing::Test {
 protected:
  // The 77 reappears as the "[77]" in the log lines that the tests expect, so the two have to
  // change together.
  CCommandReceiverTest() { session->remoteSessionId = 77; }

  streamstest::StreamsWorld world;
  std::shared_ptr<oxnetwork::OXSessionInformation> session = world.Session();
  // Both references are bound from session, and members are initialised in the order of their
  // declaration, so these lines must stay below it.
  oxnetwork::CCommandReceiver& receiver = *session->carrierCommandReceiver;
  sessiontest::RecordingSessionControl& control = streamstest::SessionControlOf(*session);
};

TEST_F(CCommandReceiverTest, TheSessionModeIsTwentyOrAtLeastTwentyEightBytes) {
  struct Case {
    std::size_t length;
    bool taken;
  };
  for (const Case& c : {Case{20, true}, Case{28, true}, Case{40, true}, Case{24, false}, Case{0, false},
                        Case{19, false}, Case{27, false}}) {
    SCOPED_TRACE(c.length);
    control.timeouts.clear();
    // The filler shows two things: a refused length leaves the stored mode as it was, and a
    // 20-byte mode has its missing tail written as zeros and not just left alone.
    session->sessionMode.fill(0xEE);
    std::vector<std::uint8_t> mode(c.length, 0);
    // The first four bytes hold 0x3C in little-endian order, which is the 60 expected as the
    // timeout below. The other bytes hold their own index, so a shifted copy would show.
    if (c.length >= 4) mode[0] = 0x3C;
    for (std::size_t i = 4; i < c.length; ++i) mode[i] = static_cast<std::uint8_t>(i);
    LogCapture log;
    EXPECT_TRUE(receiver.ReceiveCCommand(Carrier(23, mode)));
    if (!c.taken) {
      EXPECT_TRUE(log.Contains(
          L"CCommandReceiver[77]::ReceivedCmdSessionMode(): invalid length=" + std::to_wstring(c.length), 300));
      EXPECT_TRUE(control.timeouts.empty());
      EXPECT_EQ(session->sessionMode[0], 0xEE);
      continue;
    }
    EXPECT_EQ(control.timeouts, std::vector<std::uint32_t>{60});
    // The stored mode is compared up to byte 27. With 20 bytes sent, bytes 4 to 19 equal their
    // index and 20 to 27 are 0; with 40 sent, the bytes from 28 on play no part.
    for (std::size_t i = 4; i < 28; ++i) EXPECT_EQ(session->sessionMode[i], i < c.length ? i : 0u) << i;
  }
}

TEST_F(CCommandReceiverTest, ThePartnersReconnectStateAndParticipantGoToSessionControl) {
  struct Case {
    std::vector<std::uint8_t> data;
    const wchar_t* refused;  // the level-400 line, or none
    std::int32_t state;
    oxhelper::ParticipantIdentifier partner;
  };
  // Byte 2 gives the state 2. Bytes 8 to 11 give the session 5, and 15 CD 5B 07 at bytes 12 to 15
  // is 0x075BCD15, the client 123456789. The nines in between and the trailing 0xAA must not
  // affect the result.
  const std::vector<std::uint8_t> full = {0, 0, 2, 0, 9, 9, 9, 9, 0x05, 0, 0, 0, 0x15, 0xCD, 0x5B, 0x07, 0xAA};
  const Case cases[] = {
      {{0, 0, 1, 0}, nullptr, 1, oxhelper::ParticipantIdentifier()},
      {full, nullptr, 2, oxhelper::ParticipantIdentifier::FromClientAndSession(123456789, 5)},
      {{0, 0, 1}, L"CommandHandlerRouting[77]::CmdPartnerReconnect(): Too short (3 Bytes)", 0, {}},
      {{}, L"CommandHandlerRouting[77]::CmdPartnerReconnect(): Too short (0 Bytes)", 0, {}},
      {{0, 0, 1, 0, 0}, L"CommandHandlerRouting[77]::CmdPartnerReconnect(): Invalid length (5 Bytes)", 0, {}},
      {std::vector<std::uint8_t>(15, 0),
       L"CommandHandlerRouting[77]::CmdPartnerReconnect(): Invalid length (15 Bytes)",
       0,
       {}},
  };
  // Four bytes carry a state alone and leave the partner empty, and 17 bytes carry both. Lengths
  // below four are reported as too short, while 5 and 15 fall between the two forms and are
  // reported as invalid; neither kind reaches session control.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data.size());
    control.reconnects.clear();
    LogCapture log;
    EXPECT_TRUE(receiver.ReceiveCCommand(Carrier(61, c.data)));
    if (c.refused) {
      EXPECT_TRUE(log.Contains(c.refused, 400));
      EXPECT_TRUE(control.reconnects.empty());
      continue;
    }
    ASSERT_EQ(control.reconnects.size(), 1u);
    EXPECT_EQ(control.reconnects[0].first, c.state);
    EXPECT_EQ(control.reconnects[0].second, c.partner);
  }
}

// Each type reaches its member once; nothing else is touched.
TEST_F(CCommandReceiverTest, EachCarrierCommandReachesItsMember) {
  auto& pseudo = sessiontest::PseudoRouter(*session);
  auto& streams = sessiontest::Streams(*session);
  auto& legacy = sessiontest::LegacyReceiver(*session);
  auto& meeting = streamstest::MeetingAuthenticationOf(*session);
  struct Case {
    std::uint16_t type;
    const char* member;
  };
  for (const Case& c :
       {Case{57, "pseudo"}, Case{107, "pseudo"}, Case{116, "pseudo"}, Case{118, "pseudo"}, Case{119, "pseudo"},
        Case{62, "congestion"}, Case{117, "bucket"}, Case{98, "legacy"}, Case{99, "legacy"}, Case{100, "legacy"},
        Case{101, "legacy"}, Case{106, "legacy"}, Case{109, "directed"}}) {
    SCOPED_TRACE(c.type);
    // The records are emptied before each command, so the counts below belong to this type alone
    // and a command that reached two members would be noticed.
    pseudo.routed.clear();
    streams.congestion.clear();
    streams.bucketAcks.clear();
    legacy.received.clear();
    meeting.directed.clear();
    EXPECT_TRUE(receiver.ReceiveCCommand(Carrier(c.type, {1, 2, 3})));
    const std::string member = c.member;
    EXPECT_EQ(pseudo.routed.size(), member == "pseudo" ? 1u : 0u);
    EXPECT_EQ(streams.congestion.size(), member == "congestion" ? 1u : 0u);
    EXPECT_EQ(streams.bucketAcks.size(), member == "bucket" ? 1u : 0u);
    EXPECT_EQ(legacy.received.size(), member == "legacy" ? 1u : 0u);
    EXPECT_EQ(meeting.directed.size(), member == "directed" ? 1u : 0u);
  }
  // These types have no entry even though the members are all present, so the result is false and
  // the caller can tell that the command was not taken.
  for (const std::uint16_t type : {0, 10, 21, 63, 72, 97, 113, 200}) {
    EXPECT_FALSE(receiver.ReceiveCCommand(Carrier(type, {1}))) << type;
  }
}

TEST_F(CCommandReceiverTest, WithoutItsMemberACommandIsNotHandled) {
  // The members go away after the receiver was made, so it has to cope with their absence at the
  // time of the call. The types below cover each of the four.
  session->pseudoRoutableCmdHandler.reset();
  session->streamManager.reset();
  session->legacyDataCmdReceiver.reset();
  session->meetingAuthentication.reset();
  for (const std::uint16_t type : {57, 107, 62, 117, 98, 106, 109}) {
    EXPECT_FALSE(receiver.ReceiveCCommand(Carrier(type, {1}))) << type;
  }
}

TEST_F(CCommandReceiverTest, TheOldDataCommandsEndTheSession) {
  for (const std::uint16_t type : {90, 91, 92}) {
    control.ends.clear();
    LogCapture log;
    EXPECT_TRUE(receiver.ReceiveCCommand(Carrier(type, {1, 2})));
    EXPECT_TRUE(log.Contains(L"CCommandReceiver[77]::ReceiveCCommand(): Invalid Command CMD_DATA", 400)) << type;
    EXPECT_EQ(control.ends, std::vector<std::int32_t>{0}) << type;
  }
}

TEST_F(CCommandReceiverTest, AMeetingAuthenticationCommandIsOneWholeCommand) {
  auto& receiverDouble = *session->meetingAuthenticationReceiver;
  std::vector<oxhelper::BCommand> reached;
  // The slot gets a reference to the receiver's command, so a copy is kept for the checks after
  // the call.
  receiverDouble.GetHooks().Filter().connect([&](oxhelper::BCommand& command) {
    reached.push_back(command);
    return true;
  });
  oxhelper::BCommand inner(3, 8, std::shared_ptr<const oxhelper::BCommand>());
  inner.AddParamInt(1, 42);
  const oxhelper::ByteArrayTuple bytes = inner.Serialize();
  std::vector<std::uint8_t> whole(bytes.second.get(), bytes.second.get() + bytes.first);
  EXPECT_TRUE(receiver.ReceiveCCommand(Carrier(59, whole)));
  ASSERT_EQ(reached.size(), 1u);
  EXPECT_EQ(reached[0].GetParamInt(1).second, 42);

  // One byte missing, one byte too many and nothing at all: the payload must be used up exactly by
  // one command. Each is still reported as handled, and the count of reached commands stays at 1.
  for (std::vector<std::uint8_t> broken : {std::vector<std::uint8_t>(whole.begin(), whole.end() - 1),
                                           [&] {
                                             auto longer = whole;
                                             longer.push_back(0);
                                             return longer;
                                           }(),
                                           std::vector<std::uint8_t>{}}) {
    LogCapture log;
    EXPECT_TRUE(receiver.ReceiveCCommand(Carrier(59, broken)));
    EXPECT_TRUE(
        log.Contains(L"CCommandReceiver[77]::ReceivedCmdMeetingAuthentication(): deserialize failed, Dump:", 300));
  }
  EXPECT_EQ(reached.size(), 1u);
}

TEST_F(CCommandReceiverTest, AFilterSlotTakesACommandBeforeTheTable) {
  std::vector<std::uint16_t> observed;
  receiver.GetHooks().Observers().connect(
      [&](const CCommand& command) { observed.push_back(command.GetCommandType()); });
  // Type 91 would end the session if it got to the table, so the empty list of ends proves that
  // the filter came first. Type 200 passes the filter and is observed although nothing handles it.
  boost::signals2::scoped_connection filter =
      receiver.GetHooks().Filter().connect([](const CCommand& command) { return command.GetCommandType() == 91; });
  EXPECT_TRUE(receiver.ReceiveCCommand(Carrier(91, {})));
  EXPECT_TRUE(control.ends.empty());
  EXPECT_FALSE(receiver.ReceiveCCommand(Carrier(200, {})));
  EXPECT_EQ(observed, std::vector<std::uint16_t>{200});
}

}  // namespace
}  // namespace oxtest::ccommand_receiver_test
