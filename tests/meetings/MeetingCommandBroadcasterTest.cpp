/*
 * Checks how a broadcaster hands one command to a list of connections: what is added before
 * wrapping, who is left out, in which order the sends happen and what happens when the list
 * changes meanwhile. The wire form is checked on recording senders, which keep the command they
 * were given. Order and identity are checked on noting connections, which write into one list
 * shared by all of them, so a single string such as "abcb" shows the whole course of a broadcast.
 */
#include "meetings/MeetingCommandBroadcaster.h"

#include "core/commands/BCommand.h"
#include "core/commands/CCommand.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/PlatformDescriptors.h"
#include "support/LogCapture.h"
#include "tests/peers/wire/WireMeeting.h"
#include "tests/transport/RecordingRemoteSender.h"
#include "tests/transport/streams/StreamDoubles.h"
#include "transport/session/IRemoteSender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace oxtest::meeting_command_broadcaster_test {

namespace {

using oxasiolib::IRemoteSender;
using oxasiolib::MeetingCommandBroadcaster;
using transporttest::BodyHex;
using transporttest::RecordingRemoteSender;

// A connection that notes, in one list shared by all of them, its name and
// the address of the carrier command it was handed, and then runs `onSend`.
class NotingConnection : public IRemoteSender {
 public:
  // The pointer serves to compare identity. The carrier may be gone once the broadcast returns, so
  // it must not be dereferenced afterwards.
  struct Note {
    char name;
    const oxhelper::CCommand* command;
  };
  // Keeps a reference to the caller's list, which therefore has to outlive the connection.
  NotingConnection(char name, std::vector<Note>& notes) : m_name(name), m_notes(notes) {}
  void SendCommand(const oxhelper::CCommand& command, oxasiolib::SendHandler handler, oxasiolib::SendHandler ack,
                   oxhelper::CarrierType selection) override {
    // Noted before the callback runs, so this send stands ahead of anything a nested send would
    // add. The two handlers are dropped without being called.
    m_notes.push_back({m_name, &command});
    if (onSend) onSend();
  }
  void DisconnectAndEndSession(std::uint32_t) override {}
  std::uint64_t GetId() const override { return static_cast<std::uint64_t>(m_name); }

  // Empty unless a test sets it. It runs inside the broadcaster's own call to SendCommand, which
  // lets a test change the receiver list in the middle of a broadcast.
  std::function<void()> onSend;

 private:
  const char m_name;
  std::vector<Note>& m_notes;
};

// Joins the names in send order and keeps repeats, so a connection that was sent to twice appears
// twice.
std::string Names(const std::vector<NotingConnection::Note>& notes) {
  std::string names;
  for (const auto& note : notes) names += note.name;
  return names;
}

// Noting connections named by the letters, in that order, over one list of notes.
std::vector<std::shared_ptr<NotingConnection>> NotingConnections(const std::string& names,
                                                                 std::vector<NotingConnection::Note>& notes) {
  std::vector<std::shared_ptr<NotingConnection>> connections;
  for (const char name : names) connections.push_back(std::make_shared<NotingConnection>(name, notes));
  return connections;
}

// Returns a new command on each call, so a parameter added by one case cannot leak into the next.
oxhelper::BCommand EndSessionCommand() {
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(9);
  command.AddParamInt(100, 1);
  return command;
}

TEST(MeetingCommandBroadcasterTest, EveryOtherLiveConnectionGetsTheCommandWrappedOnce) {
  struct Case {
    const char* name;
    std::function<void(oxhelper::BCommand&)> change;
    const char* body;
  };
  // The second byte of each body counts the parameters. The plain command has two, 100 and the
  // class in 254; Error (4) and the mark (6) make four. With Synchronisation true the mark is left
  // out but parameter 5 is there, again four; with it false both are present, which makes five.
  const Case cases[] = {
      {"no Error: 0 is added", [](oxhelper::BCommand&) {},
       "09 04 04 04 00 00 00 00 00 00 00 06 01 00 00 00 01 64 04 00 00 00 01 00 00 00 FE 01 00 00 00 06"},
      {"Error 8 is kept", [](oxhelper::BCommand& c) { c.AddParamInt(4, 8); },
       "09 04 04 04 00 00 00 08 00 00 00 06 01 00 00 00 01 64 04 00 00 00 01 00 00 00 FE 01 00 00 00 06"},
      {"a synchronisation is not marked", [](oxhelper::BCommand& c) { c.AddParamBool(5, true); },
       "09 04 04 04 00 00 00 00 00 00 00 05 01 00 00 00 01 64 04 00 00 00 01 00 00 00 FE 01 00 00 00 06"},
      {"Synchronisation false is marked", [](oxhelper::BCommand& c) { c.AddParamBool(5, false); },
       "09 05 04 04 00 00 00 00 00 00 00 05 01 00 00 00 00 06 01 00 00 00 01 64 04 00 00 00 01 00 00 00 FE 01 00 "
       "00 00 06"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = std::make_shared<RecordingRemoteSender>();
    auto b = std::make_shared<RecordingRemoteSender>();
    auto d = std::make_shared<RecordingRemoteSender>();
    MeetingCommandBroadcaster broadcaster;
    for (const auto& connection : {a, b, d}) broadcaster.AddReceiver(connection);
    oxhelper::BCommand command = EndSessionCommand();
    c.change(command);
    const oxhelper::BCommand before = command;

    // b is registered like the others but named as the one to leave out, as the origin of a
    // command would be.
    broadcaster.BroadcastCommand(command, b);

    EXPECT_EQ(command, before);  // the caller's command is not changed
    EXPECT_TRUE(b->Sends().empty());
    for (const auto& connection : {a, d}) {
      const auto sends = connection->Sends();
      ASSERT_EQ(sends.size(), 1u);
      EXPECT_EQ(sends[0].command.GetCommandType(), peers::kWireMeetingControl);
      EXPECT_EQ(BodyHex(sends[0].command), c.body);
      EXPECT_EQ(sends[0].selection, oxhelper::CarrierType::BestCarrier);
      // The broadcast passes on no handlers, so its caller is not told how the single sends ended.
      EXPECT_FALSE(sends[0].handler);
      EXPECT_FALSE(sends[0].ackHandler);
    }
  }
}

TEST(MeetingCommandBroadcasterTest, ACarrierCommandGoesUnchangedAndNobodyIsExcludedByAnEmptyReference) {
  std::vector<NotingConnection::Note> notes;
  const auto connections = NotingConnections("ab", notes);
  const auto a = connections[0], b = connections[1];
  MeetingCommandBroadcaster broadcaster;
  broadcaster.AddReceiver(a);
  broadcaster.AddReceiver(b);
  const std::uint8_t body[] = {1, 2, 3};
  const oxhelper::CCommand carrier(107, body, sizeof body);

  broadcaster.Broadcast(carrier, nullptr);
  EXPECT_EQ(Names(notes), "ab");
  // The same address means that the caller's object itself was passed on, with no copy made and
  // nothing added.
  for (const auto& note : notes) EXPECT_EQ(note.command, &carrier);

  // A meeting command is wrapped once for all connections.
  notes.clear();
  broadcaster.BroadcastCommand(EndSessionCommand(), nullptr);
  ASSERT_EQ(Names(notes), "ab");
  EXPECT_EQ(notes[0].command, notes[1].command);
}

TEST(MeetingCommandBroadcasterTest, TheListKeepsEveryEntryInOrderUntilItsConnectionIsRemoved) {
  std::vector<NotingConnection::Note> notes;
  auto connections = NotingConnections("abcg", notes);
  const auto a = connections[0], b = connections[1], c = connections[2];
  // Moved rather than copied, because a second reference left in the vector would keep the
  // connection alive after gone.reset().
  auto gone = std::move(connections[3]);
  MeetingCommandBroadcaster broadcaster;
  for (const auto& connection : {a, b, gone, c, b}) broadcaster.AddReceiver(connection);
  gone.reset();

  // A connection added twice gets the command twice; a released one is skipped and stays listed.
  broadcaster.BroadcastCommand(EndSessionCommand(), nullptr);
  EXPECT_EQ(Names(notes), "abcb");
  EXPECT_EQ(broadcaster.GetReceiverCount(), 5u);

  // Removing takes out every entry of the connection, keeping the others' order.
  broadcaster.RemoveReceiver(b);
  notes.clear();
  broadcaster.BroadcastCommand(EndSessionCommand(), nullptr);
  EXPECT_EQ(Names(notes), "ac");
  // Five entries less the two of b leave a, the released one and c.
  EXPECT_EQ(broadcaster.GetReceiverCount(), 3u);

  // An empty reference removes nothing, not even the released entry.
  broadcaster.RemoveReceiver(nullptr);
  EXPECT_EQ(broadcaster.GetReceiverCount(), 3u);
  broadcaster.RemoveReceiver(a);
  broadcaster.RemoveReceiver(c);
  EXPECT_EQ(broadcaster.GetReceiverCount(), 1u);
}

TEST(MeetingCommandBroadcasterTest, ASendThatChangesTheListDoesNotDisturbTheBroadcast) {
  std::vector<NotingConnection::Note> notes;
  const auto connections = NotingConnections("abcl", notes);
  const auto a = connections[0], b = connections[1], c = connections[2], late = connections[3];
  MeetingCommandBroadcaster broadcaster;
  for (const auto& connection : {a, b, c}) broadcaster.AddReceiver(connection);
  // a's send takes b and c out and adds a newcomer; each of them had been
  // chosen already, the newcomer had not.
  a->onSend = [&] {
    broadcaster.RemoveReceiver(b);
    broadcaster.RemoveReceiver(c);
    // The newcomer is listed 64 times, so the list grows well beyond its former size while the
    // broadcast is still under way.
    for (int i = 0; i < 64; ++i) broadcaster.AddReceiver(late);
  };

  broadcaster.BroadcastCommand(EndSessionCommand(), nullptr);
  // b and c are still served although a's send removed them, and no l appears: the receivers were
  // fixed before the first send.
  EXPECT_EQ(Names(notes), "abc");
  // Three entries, less b and c, plus the 64 of the newcomer.
  EXPECT_EQ(broadcaster.GetReceiverCount(), 65u);
}

TEST(MeetingCommandBroadcasterTest, ACommandTheWireFormCannotHoldIsLoggedAndSentToNobody) {
  auto a = std::make_shared<RecordingRemoteSender>();
  MeetingCommandBroadcaster broadcaster;
  broadcaster.AddReceiver(a);
  // Every id but Error, FromMeetingControl and the class's: adding the two makes 256.
  oxhelper::BCommand command = oxhelper::CreateMeetingBCommand(9);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int id = 0; id <= 255; ++id) {
    if (id != 4 && id != 6 && id != 254) command.AddParamInt(static_cast<std::uint8_t>(id), id);
  }
  // 256 ids less the three skipped give 253, and the class parameter set at creation makes 254.
  // The two additions would bring it to 256, one more than a count of one byte can hold.
  ASSERT_EQ(command.GetParams().size(), 254u);

  // Has to exist before the broadcast, since the line it looks for is written during that call.
  LogCapture log;
  broadcaster.BroadcastCommand(command, nullptr);
  EXPECT_TRUE(a->Sends().empty());
  EXPECT_TRUE(log.Contains(L"MeetingCommandBroadcaster::BroadcastCommand(): CC=6 CT=9 not sent", 300));
}

}  // namespace

}  // namespace oxtest::meeting_command_broadcaster_test
