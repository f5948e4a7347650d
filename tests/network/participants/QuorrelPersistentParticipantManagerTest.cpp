// The network side's participant manager of the newer meeting generation, in
// the session world of the classic manager's tests: the GUI process asks for
// the state over the command channel, the router's senders record what goes
// out. The default rights and settings messages are read back with the
// peers' own command code, against the tables of the joining rules.

#include "network/participants/QuorrelPersistentParticipantManager.h"

#include "core/commands/MeetingBCommand.h"
#include "meetings/CMeetingSettings.h"
#include "meetings/MeetingSetSettingsMessage.h"
#include "meetings/quorrel/CommonQuorrelParticipantManager.h"
#include "network/participants/CPersistentParticipantManager.h"
#include "network/participants/MakePersistentParticipantManager.h"
#include "network/session/OXSessionInformation.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"
#include "tests/network/participants/ParticipantsWorld.h"
#include "tests/network/session/SessionMemberDoubles.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/peers/wire/WireBCommand.h"
#include "tests/support/Eventually.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::quorrel_persistent_participant_manager_test {
namespace {

using oxclientbase::CInteractionDefaults;
using oxclientbase::MeetingAccessControl;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxnetwork::quorrel::QuorrelPersistentParticipantManager;
using participantstest::ParticipantsWorld;
using sessiontest::Command;
using sessiontest::MeetingAuthenticationSender;
using sessiontest::MeetingSender;
using ::testing::ElementsAre;

// The bounded-queue test expects a log line that spells this number out as "session 43", and the
// GUI owner's identifier text ends in it. A new value has to be carried over to both by hand.
constexpr std::uint32_t kQuorrelSession = 43;
const ParticipantIdentifier kQuorrelMe =
    ParticipantIdentifier::FromClientAndSession(ParticipantsWorld::kDevice, kQuorrelSession);
const ParticipantIdentifier kQuorrelOther =
    ParticipantIdentifier::FromClientAndSession(ParticipantsWorld::kPartner, kQuorrelSession);

// A participant's add command (type 4) as the router relays it.
BCommand QuorrelAdd(const ParticipantIdentifier& participant, std::int32_t roles, const std::wstring& name) {
  BCommand command = oxhelper::CreateMeetingBCommand(4);
  oxhelper::SetParamParticipantIdentifier(command, 1, participant);
  command.AddParamInt(100, roles);
  command.AddParamString(101, name);
  // Parameter 4 carries the result of a relayed command. In the synchronisation test a settings
  // change with 0 here is applied, while the same change with 8 is not.
  command.AddParamInt(4, 0);
  return command;
}

// Serializes the command and reads the bytes with the peers' parser, so a mistake made alike in
// the client's own writing and reading still shows. Bytes that do not parse fail the test here and
// yield an empty command, so the readers below go on with missing parameters instead of opening an
// empty optional.
peers::WireBCommand QuorrelWire(const BCommand& command) {
  const oxhelper::ByteArrayTuple bytes = command.Serialize();
  const auto parsed = peers::WireBCommand::Parse(bytes.second.get(), bytes.first);
  EXPECT_TRUE(parsed.has_value());
  return parsed.value_or(peers::WireBCommand());
}

// A missing parameter gives nullopt, which keeps it apart from a real 0. The cast restores the
// sign of a negative value: 0xFFFFFFFF on the wire becomes -1.
std::optional<std::int32_t> QuorrelWireInt(const peers::WireBCommand& command, std::uint8_t id) {
  const auto value = command.GetUInt(id);
  if (!value) return std::nullopt;
  return static_cast<std::int32_t>(*value);
}

// Takes a value of exactly one byte. A missing parameter or another size gives nullopt, and
// QuorrelReadSettings then leaves the id out instead of reporting it as false.
std::optional<bool> QuorrelWireBool(const peers::WireBCommand& command, std::uint8_t id) {
  const auto it = command.params.find(id);
  if (it == command.params.end() || it->second.size() != 1) return std::nullopt;
  return it->second[0] != 0;
}

// The default rights of a type-21 message, read with the peers' code: per
// role, permission -> value from the 2-bit cells (permission p in byte p / 4,
// bits 7-6 for p mod 4 = 0).
std::map<std::int32_t, std::map<std::int32_t, std::int32_t>> QuorrelReadRights(const BCommand& message) {
  std::map<std::int32_t, std::map<std::int32_t, std::int32_t>> rights;
  const peers::WireBCommand wire = QuorrelWire(message);
  EXPECT_EQ(wire.type, 21);
  EXPECT_EQ(wire.Class(), 6);
  // Parameter 100 is a list of nested commands, one per role. The checks here are EXPECTs followed
  // by a return or continue, because gtest's ASSERT macros cannot be used in a function that
  // returns a value.
  const auto entries = wire.GetByteArrayList(100);
  EXPECT_TRUE(entries.has_value());
  if (!entries) return rights;
  for (const auto& bytes : *entries) {
    const auto inner = peers::WireBCommand::Parse(bytes);
    EXPECT_TRUE(inner.has_value());
    if (!inner) continue;
    EXPECT_EQ(inner->type, 1);
    const auto role = QuorrelWireInt(*inner, 1);
    EXPECT_TRUE(role.has_value());
    // Indexing creates the role's entry before its cells are looked up. A role without cells
    // therefore shows up as an empty map, and a record without a role lands under -1; either one
    // makes the comparison with kQuorrelExpectedRights fail.
    auto& map = rights[role.value_or(-1)];
    const auto cells = inner->params.find(2);
    if (cells == inner->params.end()) continue;
    for (std::size_t byte = 0; byte < cells->second.size(); ++byte) {
      for (int slot = 0; slot < 4; ++slot) {
        // Slot 0 is the highest pair of bits. Permission 13 is byte 3, slot 1, so the shift is 4.
        // For role 1 that byte is 0x60 (permission 12 is 1, permission 13 is 2): 0x60 >> 4 is 6,
        // and 6 & 3 is 2.
        const int value = (cells->second[byte] >> (6 - 2 * slot)) & 3;
        // An unset cell is 0 and is left out of the map, which is why the expected row of role 8
        // has no entries for permissions 4, 5 and 7.
        if (value != 0) map[static_cast<std::int32_t>(byte * 4 + slot)] = value;
      }
    }
  }
  return rights;
}

// The settings record of a type-23 message: its parameters 96 to 100.
std::map<std::uint8_t, bool> QuorrelReadSettings(const BCommand& message, ParticipantIdentifier* source = nullptr) {
  std::map<std::uint8_t, bool> settings;
  const peers::WireBCommand wire = QuorrelWire(message);
  EXPECT_EQ(wire.type, 23);
  // The settings do not lie in the message itself: parameter 121 holds a complete nested command
  // that has to be parsed once more.
  const auto record = wire.params.find(121);
  EXPECT_NE(record, wire.params.end());
  if (record == wire.params.end()) return settings;
  const auto inner = peers::WireBCommand::Parse(record->second);
  EXPECT_TRUE(inner.has_value());
  if (!inner) return settings;
  for (std::uint8_t id = 96; id <= 100; ++id) {
    // An id the record does not carry stays out of the map. The tests rely on that: the joining
    // settings are expected without 99, the transferred ones with all five ids.
    if (const auto value = QuorrelWireBool(*inner, id)) settings[id] = *value;
  }
  // The source is parameter 1 of the nested record. If the record names none, the caller's
  // identifier keeps the value it came in with.
  if (source) {
    const auto it = inner->params.find(1);
    if (it != inner->params.end()) {
      *source = ParticipantIdentifier::FromParamValue(static_cast<std::uint32_t>(it->second.size()), it->second.data());
    }
  }
  return settings;
}

// Chat 0, video 1, audio 2, drawing 0, see-the-others 1, pointing 1, the eighth value 0.
CInteractionDefaults QuorrelCustomDefaults() {
  BCommand command = oxhelper::CreateMeetingBCommand(11);
  const std::int32_t values[] = {2, 0, 1, 2, 0, 1, 1, 0};
  // The values go to parameters 191 to 198 in order. The list above begins with the second one:
  // chat 0 is parameter 192, video 1 is 193, and the eighth value 0 is 198.
  for (std::uint8_t i = 0; i < 8; ++i) command.AddParamInt(static_cast<std::uint8_t>(191 + i), values[i]);
  return CInteractionDefaults(command);
}

// The joining rules' table for QuorrelCustomDefaults: a default of 0 or 2
// grants (1), 1 revokes (2); the spectator's permission 5 is granted while
// drawing is 0.
const std::map<std::int32_t, std::map<std::int32_t, std::int32_t>> kQuorrelExpectedRights = {
    {1, {{2, 2}, {3, 1}, {4, 1}, {5, 2}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 2}}},
    {2, {{2, 2}, {3, 2}, {4, 2}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 2}, {12, 1}, {13, 2}}},
    {4, {{2, 2}, {3, 1}, {4, 2}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}}},
    {8, {{2, 2}, {3, 2}, {6, 1}, {8, 2}, {9, 2}, {10, 2}, {11, 2}, {12, 2}, {13, 2}}},
    {16, {{2, 2}, {3, 2}, {6, 2}, {8, 1}, {9, 2}, {10, 2}, {11, 2}, {12, 1}, {13, 1}}},
};

// Fixed answers for the GUI side's manager. The session number is the one MakeSession uses by
// default, so both managers speak of the same session.
class QuorrelGuiOwner : public oxshared::IParticipantManagerOwner {
 public:
  std::int32_t GetSessionID() const override { return static_cast<std::int32_t>(kQuorrelSession); }
  std::int32_t GetConnectionType() const override { return 3; }
  bool IsDirectConnection() const override { return false; }
  std::wstring GetPartnerText() const override { return L""; }
  std::wstring GetSessionIdentifierText() const override { return L"m00-000-043"; }
};

// Writes a command as "class/type", so a whole transfer can be compared as a list of strings. A
// synchronisation command (class 2, type 17) also shows its parameter 1, which tells the opening
// bracket "2/17{1}" from the closing one "2/17{2}".
std::string QuorrelLabel(const BCommand& command) {
  std::string label =
      std::to_string(command.GetCommandClass()) + "/" + std::to_string(static_cast<int>(command.GetCommandType()));
  if (command.GetCommandClass() == 2 && command.GetCommandType() == 17) {
    label += "{" + std::to_string(command.GetParamInt(1).second) + "}";
  }
  return label;
}

// The tests get their sessions through Session or MakeSession, which note them in `made`. A
// session taken straight from the world would escape the destructor's wait, and its record could
// then be released on a strand thread.
class QuorrelPersistentParticipantManagerTest : public ::testing::Test {
 protected:
  // The strand's tasks hold their session record: once the table and the
  // tasks have let go of them, the records go here, on the test's thread,
  // while the world whose members they hold is still there.
  ~QuorrelPersistentParticipantManagerTest() override {
    world.sessions->manager->ClearSessionTable();
    // A use count of 1 means that `made` holds the last reference. The test body's own pointers
    // are already gone here, because its locals end before the fixture is destroyed.
    EXPECT_TRUE(Eventually([this] {
      for (const auto& session : made) {
        if (session.use_count() != 1) return false;
      }
      return true;
    }));
    // Members are destroyed in reverse order, `log` before `made`. Clearing by hand lets the
    // records go while the log capture still exists.
    made.clear();
  }

  std::shared_ptr<oxnetwork::OXSessionInformation> Session(std::uint32_t id) {
    auto session = world.Session(id);
    made.push_back(session);
    return session;
  }

  // Builds a session with a working manager that knows its own participant. The adds a test makes
  // afterwards compare against that identifier, so it has to be set before the first of them.
  std::shared_ptr<oxnetwork::OXSessionInformation> MakeSession(std::uint32_t id = kQuorrelSession,
                                                               bool meeting = true) {
    auto session = Session(id);
    session->meetingFlag = meeting;
    session->meeting.interactionDefaults = QuorrelCustomDefaults();
    // Version 3 lies in the range 2 to 4 that selects the newer manager. With a version outside
    // it, the cast in Quorrel would throw std::bad_cast.
    session->participantManager = oxnetwork::MakePersistentParticipantManager(*session, 3);
    session->participantManager->Initialize();
    session->participantManager->SetMyParticipantIdentifier(
        ParticipantIdentifier::FromClientAndSession(ParticipantsWorld::kDevice, static_cast<std::int32_t>(id)),
        session->sessionId);
    return session;
  }

  static QuorrelPersistentParticipantManager& Quorrel(const oxnetwork::OXSessionInformation& session) {
    return dynamic_cast<QuorrelPersistentParticipantManager&>(*session.participantManager);
  }

  // The capabilities the strand stored for a participant; none while unknown.
  static std::optional<std::uint32_t> Capabilities(const oxnetwork::OXSessionInformation& session,
                                                   const ParticipantIdentifier& participant) {
    std::optional<std::uint32_t> capabilities;
    // The callback runs just for a known participant, so the optional stays empty for an unknown
    // one. AddParticipant answers before the strand has applied the add, which is why the tests
    // poll this function.
    Quorrel(session).ExecuteFunction(participant, [&](oxclientbase::quorrel::CQuorrelParticipant& record) {
      capabilities = record.GetCapabilities();
      return true;
    });
    return capabilities;
  }

  // A meeting with my participant (presenter), another one, the joining
  // default rights as the router echoes them, settings 3 and 6 on, and a
  // stream of the other one that my participant subscribes to.
  static ParticipantIdentifier BuildMeeting(QuorrelPersistentParticipantManager& manager) {
    const ParticipantIdentifier me = manager.GetMyParticipantIdentifier();
    // This participant has session 7 and so is a different identifier from kQuorrelOther, which
    // has session 43. Tests have to use the returned value.
    const ParticipantIdentifier other = ParticipantIdentifier::FromClientAndSession(ParticipantsWorld::kPartner, 7);
    BCommand own = QuorrelAdd(me, 1, L"Me");
    // The own add names its capabilities in parameter 120, and the false passed with it keeps the
    // own set-up from being sent to the router.
    own.AddParamUInt64(120, 60);
    EXPECT_EQ(manager.AddParticipant(own, false), 2);
    EXPECT_EQ(manager.AddParticipant(QuorrelAdd(other, 2, L"Other"), false), 2);
    BCommand rights = manager.MakeJoiningDefaultRights();
    // The manager builds this message for sending. With result 0 added it stands for the router's
    // echo, and it can be fed back in as an applied change.
    rights.AddParamInt(4, 0);
    manager.ProcessPMCommand(rights);
    oxhelper::CMeetingSettings record;
    // Ids 96 and 99 are the settings 3 and 6. Ids 97 and 100 are not set here on purpose: the
    // synchronisation test expects the transfer to carry them as false.
    record.SetValue(96, true);
    record.SetValue(99, true);
    record.SetValue(98, false);
    record.SetSource(other);
    oxhelper::MeetingSetSettingsMessage message;
    message.SetNewSettings(record);
    BCommand settings = message.GetCommand();
    settings.AddParamInt(4, 0);
    manager.ProcessPMCommand(settings);
    oxhelper::DataStream stream;
    stream.m_sourceParticipant = other;
    stream.m_streamId = 7;
    stream.m_streamType = 2;
    EXPECT_EQ(manager.AddRegStream(stream), 2);
    // The subscription names the participant in parameter 2 and the stream in parameter 3. The
    // command that the transfer makes from it has the participant in parameter 1.
    BCommand subscribe = oxhelper::CreateMeetingBCommand(3);
    oxhelper::SetParamParticipantIdentifier(subscribe, 2, me);
    subscribe.AddParamUInt(3, 7);
    subscribe.AddParamBool(100, true);
    EXPECT_EQ(manager.ModifySubscriber(subscribe), 2);
    // The subscription is the last change posted, so waiting for it covers the earlier ones on the
    // strand too. The set is declared inside the lambda so that each attempt starts empty.
    EXPECT_TRUE(Eventually([&] {
      oxhelper::ParticipantIdentifierSet subscribers;
      return manager.GetSubscribers(7, subscribers) == 2 && subscribers.count(me) == 1;
    }));
    return other;
  }

  // The GUI's commands for the session once at least `count` have arrived.
  std::vector<BCommand> GuiAfter(const oxnetwork::OXSessionInformation& session, std::size_t count) {
    std::vector<BCommand> received;
    EXPECT_TRUE(Eventually([&] {
      received = world.GuiReceived(session);
      return received.size() >= count;
    })) << received.size();
    return received;
  }

  ParticipantsWorld world;
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> made;
  LogCapture log;
};

TEST_F(QuorrelPersistentParticipantManagerTest, TheMeetingVersionChoosesTheGeneration) {
  auto session = Session(kQuorrelSession);
  // 1 and 5 lie next to the range 2 to 4, so a bound that is off by one shows up. 0 and -1 check
  // that low and negative versions fall to the classic manager.
  for (const std::int32_t version : {0, 1, 2, 3, 4, 5, -1}) {
    const auto manager = oxnetwork::MakePersistentParticipantManager(*session, version);
    const bool quorrel = dynamic_cast<QuorrelPersistentParticipantManager*>(manager.get()) != nullptr;
    const bool classic = dynamic_cast<oxnetwork::CPersistentParticipantManager*>(manager.get()) != nullptr;
    EXPECT_EQ(quorrel, version >= 2 && version <= 4) << version;
    EXPECT_EQ(classic, !quorrel) << version;
  }
}

TEST_F(QuorrelPersistentParticipantManagerTest, TheOwnJoinSendsDefaultRightsAndSettingsOnceAndGoesOnWithCapabilities) {
  auto session = MakeSession();
  const ParticipantIdentifier me = Quorrel(*session).GetMyParticipantIdentifier();

  // Neither without a per-session process (nor the restricted meeting) nor
  // without the meeting-control flag is anything sent to the router.
  EXPECT_EQ(Quorrel(*session).AddParticipant(QuorrelAdd(me, 2, L"Me"), true), 2);
  // The add before this line had the flag but no per-session process; the one after it has the
  // process but not the flag. One look at the sender then covers both cases.
  session->defaultProcessTypes |= QuorrelPersistentParticipantManager::kPerSessionProcess;
  EXPECT_EQ(Quorrel(*session).AddParticipant(QuorrelAdd(me, 2, L"Me"), false), 2);
  EXPECT_TRUE(MeetingSender(*session).Handled().empty());
  // The add is applied on the strand, so the record may not exist yet. The command named no
  // capabilities, hence the manager's own default is expected.
  ASSERT_TRUE(Eventually([&] { return Capabilities(*session, me).has_value(); }));
  EXPECT_EQ(*Capabilities(*session, me), QuorrelPersistentParticipantManager::kOwnCapabilities);

  EXPECT_EQ(Quorrel(*session).AddParticipant(QuorrelAdd(me, 2, L"Me"), true), 2);
  // Read without waiting: both messages have to be with the sender when AddParticipant returns.
  // The order matters as well, rights first and settings second.
  const std::vector<BCommand> sent = MeetingSender(*session).Handled();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(QuorrelReadRights(sent[0]), kQuorrelExpectedRights);
  ParticipantIdentifier source;
  // Id 99 is missing from the joining settings, not false. The map comparison would fail if it
  // were sent with either value.
  EXPECT_EQ(QuorrelReadSettings(sent[1], &source),
            (std::map<std::uint8_t, bool>{{96, false}, {97, false}, {98, true}, {100, true}}));
  EXPECT_EQ(source, me);

  // A later own add sends nothing again; a record that names its
  // capabilities keeps them.
  BCommand named = QuorrelAdd(me, 2, L"Me");
  // Parameter 120 given in the command wins over the default: the stored value changes from
  // kOwnCapabilities to 3, so a repeated add also updates a participant that is already known.
  named.AddParamUInt64(120, 3);
  EXPECT_EQ(Quorrel(*session).AddParticipant(named, true), 2);
  EXPECT_EQ(MeetingSender(*session).Handled().size(), 2u);
  EXPECT_TRUE(Eventually([&] { return Capabilities(*session, me) == 3u; }));
}

// The other condition of the own set-up: the session's further meeting value
// together with one of its meeting-mode values at 1.
TEST_F(QuorrelPersistentParticipantManagerTest, ARestrictedMeetingSendsTheOwnSetupWithoutAPerSessionProcess) {
  struct Case {
    bool further;
    std::array<std::int32_t, 2> modes;
    bool sent;
  };
  std::uint32_t id = kQuorrelSession;
  // Either mode value at 1 is enough once the further value is set. The last two cases take away
  // one half each: the further value with no mode at 1, then both modes at 1 without the further
  // value.
  for (const Case& c : {Case{true, {1, 0}, true}, Case{true, {0, 1}, true}, Case{true, {0, 0}, false},
                        Case{false, {1, 1}, false}}) {
    // Every case gets a new session number, 44 to 47, so that the set-up already sent in one case
    // cannot hold back or add to the messages of the next.
    auto session = MakeSession(++id);
    session->meeting.value23 = c.further;
    session->meetingInteractionDefaults = c.modes;
    const ParticipantIdentifier me = Quorrel(*session).GetMyParticipantIdentifier();
    EXPECT_EQ(Quorrel(*session).AddParticipant(QuorrelAdd(me, 2, L"Me"), true), 2);
    EXPECT_EQ(MeetingSender(*session).Handled().size(), c.sent ? 2u : 0u) << id;
    EXPECT_EQ(Quorrel(*session).IsOwnSetupSent(), c.sent) << id;
  }
}

TEST_F(QuorrelPersistentParticipantManagerTest, AnOwnJoinTheMeetingAccessControlProhibitsIsRefusedAndNotPosted) {
  auto session = MakeSession();
  BCommand holder;
  MeetingAccessControl access(MeetingAccessControl::kCustomLevel);
  access.Set(1, 1);
  // The command serves as a mere carrier: the access control writes itself into parameter 103, and
  // the session takes the resulting bytes as its join block.
  access.WriteToBCommand(103, holder);
  session->meetingJoinBlock = holder.GetParamByteArrayWrapper(103);
  const ParticipantIdentifier me = Quorrel(*session).GetMyParticipantIdentifier();

  // 1 is the answer for a refused post and 2 the one for an accepted post. The refusal comes at
  // once, before anything reaches the strand.
  EXPECT_EQ(Quorrel(*session).AddParticipant(QuorrelAdd(me, 2, L"Me"), false), 1);
  EXPECT_TRUE(log.Contains(L"AddCapabilitiesToCommand - joining meetings prohibited", 300));
  // Another participant is still taken; the refused one never was.
  EXPECT_EQ(Quorrel(*session).AddParticipant(QuorrelAdd(kQuorrelOther, 2, L"Other"), false), 2);
  // This wait makes the next check meaningful. The other participant was posted after the refused
  // add, so once it is there, an own add that had been posted by mistake would have been applied
  // too.
  ASSERT_TRUE(Eventually([&] { return Quorrel(*session).HasParticipant(kQuorrelOther); }));
  EXPECT_FALSE(Quorrel(*session).HasParticipant(me));
}

TEST_F(QuorrelPersistentParticipantManagerTest, EverySynchronisationRequestGetsAWholeTransferBetweenTheTwoBrackets) {
  auto session = MakeSession();
  QuorrelPersistentParticipantManager& manager = Quorrel(*session);
  const ParticipantIdentifier me = manager.GetMyParticipantIdentifier();
  const ParticipantIdentifier other = BuildMeeting(manager);

  // Command takes the type first and the class second, the reverse of the labels: Command(17, 2)
  // is "2/17". The second request comes with no wait, to show that it is neither merged with the
  // first nor dropped.
  world.SendFromGui(*world.gui, Command(17, 2), *session);
  world.SendFromGui(*world.gui, Command(17, 2), *session);
  const std::vector<BCommand> received = GuiAfter(*session, 16);
  ASSERT_EQ(received.size(), 16u);
  std::vector<std::string> labels;
  for (const BCommand& command : received) labels.push_back(QuorrelLabel(command));
  // Rights and settings come before the opening bracket. Between the brackets follow the two
  // participants, the stream and the subscription. Two requests give 2 x 8 = 16 commands, with no
  // interleaving.
  const std::vector<std::string> transfer = {"6/21", "6/23", "2/17{1}", "6/4", "6/4", "6/1", "6/3", "2/17{2}"};
  std::vector<std::string> twice = transfer;
  twice.insert(twice.end(), transfer.begin(), transfer.end());
  EXPECT_EQ(labels, twice);

  for (std::size_t at : {std::size_t(0), std::size_t(8)}) {
    EXPECT_EQ(QuorrelReadRights(received[at]), kQuorrelExpectedRights);
    ParticipantIdentifier source;
    EXPECT_EQ(QuorrelReadSettings(received[at + 1], &source),
              (std::map<std::uint8_t, bool>{{96, true}, {97, false}, {98, false}, {99, true}, {100, false}}));
    // The change in BuildMeeting named the other participant as its source, but the transferred
    // record is issued in my participant's name.
    EXPECT_EQ(source, me);
    EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(received[at + 3], 1), me);
    EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(received[at + 4], 1), other);
    // The stream command carries its stream id in parameter 3: the 7 that BuildMeeting registered.
    EXPECT_EQ(received[at + 5].GetParamUInt(3).second, 7u);
    EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(received[at + 6], 1), me);
    for (std::size_t i = at; i < at + 8; ++i) EXPECT_EQ(received[i].GetParamUInt(252).second, session->sessionId);
  }
  // The destinations are a bit mask in which the GUI process has the value 2.
  // RemoveSubscriberProcess(2) at the end of the test clears the same bit.
  EXPECT_EQ(manager.GetSynchronisedDestinations() & 2u, 2u);

  // From now on every applied change follows; one not applied does not.
  world.gui->ClearReceived();
  BCommand change = oxhelper::CreateMeetingBCommand(23);
  {
    oxhelper::CMeetingSettings record;
    record.SetValue(100, true);
    oxhelper::MeetingSetSettingsMessage message;
    message.SetNewSettings(record);
    change = message.GetCommand();
    change.AddParamInt(4, 0);
  }
  BCommand bounced = change;
  bounced.AddParamInt(4, 8);
  // The rejected change goes first on purpose. Had it been forwarded, it would arrive before the
  // applied one, and the check that the first command has result 0 would fail.
  manager.ProcessPMCommand(bounced);
  manager.ProcessPMCommand(change);
  const std::vector<BCommand> after = GuiAfter(*session, 1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].GetParamInt(4).second, 0);
  manager.RemoveSubscriberProcess(2);
  EXPECT_EQ(manager.GetSynchronisedDestinations() & 2u, 0u);
}

// The GUI side's manager of the same generation, fed the transfer as its
// session's channel hands it over, holds the same meeting.
TEST_F(QuorrelPersistentParticipantManagerTest, TheGuiSidesManagerThatTakesTheTransferHoldsTheSameMeeting) {
  auto session = MakeSession();
  QuorrelPersistentParticipantManager& manager = Quorrel(*session);
  const ParticipantIdentifier me = manager.GetMyParticipantIdentifier();
  const ParticipantIdentifier other = BuildMeeting(manager);

  auto owner = std::make_shared<QuorrelGuiOwner>();
  auto channel = std::make_shared<RecordingNetworkSideChannel>();
  oxshared::quorrel::CommonQuorrelParticipantManager gui(owner, channel);
  gui.SetMyParticipantIdentifier(me);
  std::vector<std::uint32_t> replayed;
  // Connected before the synchronisation starts, because the replayed stream is reported while the
  // transfer is taken in. A later connection would miss it.
  gui.ConnectStreamRegistered([&](const oxhelper::DataStream& stream) { replayed.push_back(stream.m_streamId); });
  gui.StartFullSynchronisation(static_cast<std::int32_t>(session->sessionId));
  ASSERT_EQ(channel->SentCommands().size(), 1u);
  // The request is the one the GUI side's manager made itself, not a hand-written one. This way
  // the test also covers that the network side understands it.
  world.SendFromGui(*world.gui, channel->SentCommands()[0].command, *session);
  for (const BCommand& command : GuiAfter(*session, 8)) {
    auto shared = std::make_shared<BCommand>(command);
    // The brackets have class 2 and go to the synchronisation entry; the meeting's own commands
    // have class 6 and go to the other one, where 2 is the answer for a command that was taken.
    if (command.GetCommandClass() == 2) {
      gui.Received_PMSynchronization(shared);
    } else {
      EXPECT_EQ(gui.Received_MeetingCommand(shared), 2) << QuorrelLabel(command);
    }
  }
  EXPECT_EQ(gui.GetSynchronisationState(), 2);
  EXPECT_EQ(gui.GetParticipantIdentifiers(), manager.GetParticipantIdentifiers());
  EXPECT_EQ(gui.GetPartner(), other);
  EXPECT_TRUE(gui.IsPresenter(me));
  for (std::int32_t setting = 0; setting < 7; ++setting) {
    EXPECT_EQ(gui.GetMeetingSetting(setting), manager.GetMeetingSetting(setting)) << setting;
  }
  // The range 0 to 13 also covers permissions 0 and 1, for which the default rights have no cells.
  // Both sides must answer alike there too.
  for (std::int32_t permission = 0; permission < 14; ++permission) {
    EXPECT_EQ(gui.AllowedTo(other, permission), manager.AllowedTo(other, permission)) << permission;
    EXPECT_EQ(gui.AllowedTo(me, permission), manager.AllowedTo(me, permission)) << permission;
  }
  oxhelper::ParticipantIdentifierSet subscribers;
  ASSERT_EQ(gui.GetSubscribers(7, subscribers), 2);
  EXPECT_EQ(subscribers, oxhelper::ParticipantIdentifierSet{me});
  // Exactly one report is expected: the stream must come once, neither lost nor repeated at the
  // closing bracket.
  EXPECT_THAT(replayed, ElementsAre(7u));
}

// A peer that sends faster than the strand applies: the tasks that wait are
// bounded, a post past the bound is refused with a line, and the strand
// takes posts again once it has caught up.
TEST_F(QuorrelPersistentParticipantManagerTest, TheTasksWaitingOnTheStrandAreBounded) {
  auto session = MakeSession();
  QuorrelPersistentParticipantManager& manager = Quorrel(*session);
  // Without a synchronised destination an applied change would not be sent, and the strand would
  // not reach the gate. This meeting is empty, so the transfer has 4 commands: the usual 8 less
  // two participants, a stream and a subscription.
  world.SendFromGui(*world.gui, Command(17, 2), *session);
  GuiAfter(*session, 4);
  ASSERT_TRUE(Eventually([&] { return manager.GetSynchronisedDestinations() != 0; }));

  // An applied change goes to the GUI process from the strand: the gate
  // holds the strand there.
  world.gate->HoldAt(1);
  BCommand change = manager.MakeJoiningMeetingSettings();
  change.AddParamInt(4, 0);
  manager.ProcessPMCommand(change);
  // Filling the queue before the strand is held would let it take tasks out meanwhile, and the
  // number waiting would be unknown.
  world.gate->WaitUntilHeld();
  BCommand subscription = oxhelper::CreateMeetingBCommand(3);
  subscription.AddParamUInt(3, 99);
  // Exactly kMaxQueuedTasks posts are accepted while the strand is held, so the task it is busy
  // with does not count towards the bound. Stream 99 is not registered here; the commands merely
  // take up places.
  for (std::size_t i = 0; i < QuorrelPersistentParticipantManager::kMaxQueuedTasks; ++i) {
    ASSERT_EQ(manager.ModifySubscriber(subscription), 2) << i;
  }
  EXPECT_EQ(manager.AddParticipant(QuorrelAdd(kQuorrelOther, 2, L"Late"), false), 1);
  // The text fixes the bound as 65536 and the session as 43. A change of kMaxQueuedTasks has to be
  // made here as well.
  EXPECT_TRUE(log.Contains(L"AddParticipant - 65536 tasks wait for the session 43, refused", 300));
  world.gate->Release();

  // A place becomes free as soon as the released strand takes a task. The lambda posts until one
  // add is accepted and then stops, so the participant is queued once.
  ASSERT_TRUE(Eventually([&] { return manager.AddParticipant(QuorrelAdd(kQuorrelOther, 2, L"Late"), false) == 2; }));
  // The participant comes after the whole queue: 65,536 tasks, which on a
  // loaded machine under the sanitizers take longer than one wait's bound.
  bool added = false;
  for (int wait = 0; wait < 6 && !added; ++wait) added = Eventually([&] { return manager.HasParticipant(kQuorrelOther); });
  EXPECT_TRUE(added);
}

TEST_F(QuorrelPersistentParticipantManagerTest, CommandsGoToTheRouterByTheirClass) {
  auto session = MakeSession(kQuorrelSession, false);
  QuorrelPersistentParticipantManager& manager = Quorrel(*session);

  // CreateMeetingBCommand makes class 6 commands. These need the meeting flag, which is off here;
  // the class 8 command below gets through without it.
  BCommand meeting = oxhelper::CreateMeetingBCommand(8);
  manager.SendCommandToRouter(meeting);
  EXPECT_TRUE(MeetingSender(*session).Handled().empty());
  EXPECT_TRUE(log.Contains(L"SendCommandToRouter : discarding bcmd " + meeting.ToString(), 200));

  BCommand authentication = Command(14, 8);
  manager.SendCommandToRouter(authentication);
  BCommand other = Command(3, 4);
  manager.SendCommandToRouter(other);
  EXPECT_TRUE(log.Contains(L"SendCommandToRouter - unknown command class 4", 300));

  // Setting 5 alone goes on, as a meeting-authentication command 12.
  manager.OnMeetingSettingChanged(3, true);
  manager.OnMeetingSettingChanged(5, true);
  const std::vector<BCommand> handled = MeetingAuthenticationSender(*session).Handled();
  ASSERT_EQ(handled.size(), 2u);
  EXPECT_EQ(handled[0].GetCommandType(), 14);
  EXPECT_EQ(handled[1].GetCommandType(), 12);
  EXPECT_EQ(handled[1].GetCommandClass(), 8);
  EXPECT_TRUE(handled[1].GetParamBool(100).second);

  // The same manager now sends the command it discarded before, so the flag is looked up at each
  // send and not kept from construction.
  session->meetingFlag = true;
  manager.SendCommandToRouter(meeting);
  EXPECT_EQ(MeetingSender(*session).Handled().size(), 1u);
}

TEST_F(QuorrelPersistentParticipantManagerTest, PendingParticipantChangesGoToTheRouterOrTheGuiByTheirClass) {
  auto session = MakeSession();
  QuorrelPersistentParticipantManager& manager = Quorrel(*session);

  // A change from the local side has class 2, type 32 and is rewritten to class 8, type 13 for the
  // router: parameter 1 becomes 100, and parameter 2 becomes 101.
  BCommand local = Command(32, 2);
  local.AddParamUInt(1, 3);
  oxhelper::SetParamParticipantIdentifier(local, 2, kQuorrelOther);
  manager.ReceivedPendingParticipantChanged(local);
  const std::vector<BCommand> toRouter = MeetingAuthenticationSender(*session).Handled();
  ASSERT_EQ(toRouter.size(), 1u);
  EXPECT_EQ(toRouter[0].GetCommandType(), 13);
  EXPECT_EQ(toRouter[0].GetParamUInt(100).second, 3u);
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(toRouter[0], 101), kQuorrelOther);

  // The other direction: parameters 100 to 105 become 1 to 6, so each id drops by 99. A different
  // value type or number in each parameter makes a swapped pair show up.
  BCommand routed = Command(13, 8);
  routed.AddParamInt(100, 1);
  oxhelper::SetParamParticipantIdentifier(routed, 101, kQuorrelOther);
  routed.AddParamString(102, L"Waiting");
  routed.AddParamInt(103, 5);
  routed.AddParamUInt(104, 77);
  routed.AddParamStringA(105, "note");
  manager.ReceivedPendingParticipantChanged(routed);
  // The GUI process gets this without having asked for a synchronisation in this test; pending
  // changes do not depend on the synchronised destinations.
  const std::vector<BCommand> gui = GuiAfter(*session, 1);
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(QuorrelLabel(gui[0]), "2/32");
  EXPECT_EQ(gui[0].GetParamInt(1).second, 1);
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(gui[0], 2), kQuorrelOther);
  EXPECT_EQ(gui[0].GetParamString(3).second, L"Waiting");
  EXPECT_EQ(gui[0].GetParamInt(4).second, 5);
  EXPECT_EQ(gui[0].GetParamUInt(5).second, 77u);
  EXPECT_EQ(gui[0].GetParamStringA(6).second, "note");

  BCommand stray = Command(13, 4);
  manager.ReceivedPendingParticipantChanged(stray);
  EXPECT_TRUE(log.Contains(L"ReceivedPendingParticipantChanged - unknown cmd class 4", 300));
}

// The classic manager's operations that a partner's information, a local
// process's profile or the reserved operation reach are refused with a line
// instead of a logic error on the delivering thread.
TEST_F(QuorrelPersistentParticipantManagerTest, ClassicOperationsReachedFromOutsideAreRefusedWithALine) {
  auto session = MakeSession(kQuorrelSession, false);
  struct Case {
    const wchar_t* operation;
    std::function<void()> reach;
  };
  // Each name is also the start of the expected log line. The first two cases go through the real
  // receiving paths, the session's command receiver and the GUI's command channel; the last calls
  // the manager directly.
  const std::vector<Case> cases = {
      {L"InitRCToOldVersion",
       [&] {
         BCommand information = Command(7, 4);
         information.AddParamString(28, L"Partner");
         information.AddParamUInt(0, static_cast<std::uint32_t>(ParticipantsWorld::kPartner));
         session->oxCommandReceiver->ProcessCommand(information);
       }},
      {L"ProcessAccessControlCommand", [&] { world.SendFromGui(*world.gui, Command(28, 2), *session); }},
      {L"ReservedOperation", [&] { Quorrel(*session).ReservedOperation(Command(1, 6)); }},
  };
  for (const Case& entry : cases) {
    EXPECT_NO_THROW(entry.reach()) << std::string(entry.operation, entry.operation + wcslen(entry.operation));
    EXPECT_TRUE(log.Contains(std::wstring(entry.operation) + L" - not supported in meetings", 300));
  }
  // A refused operation must leave no trace. In particular the partner's information, which
  // carries a name and a client id, must not create a participant.
  EXPECT_EQ(Quorrel(*session).GetParticipantCount(), 0u);
}

// A member that calls the manager while the session record goes: the
// record no longer has an owner then.
class QuorrelLateCaller : public sessiontest::RecordingStreamManager {
 public:
  // The results live outside the object because it writes them in its own destructor; the vector
  // has to outlive the session.
  QuorrelLateCaller(oxnetwork::OXSessionInformation& session, std::vector<std::int32_t>& results)
      : RecordingStreamManager(session), m_results(results) {}
  // Runs while the session record is being destroyed, so the participant manager has to be still
  // alive when the stream manager goes. The three calls must answer instead of waiting for a
  // strand that can no longer run them.
  ~QuorrelLateCaller() override {
    auto& manager = *GetSession().participantManager;
    m_results.push_back(manager.AddParticipant(QuorrelAdd(kQuorrelOther, 2, L"Late"), false));
    oxhelper::DataStream stream;
    stream.m_sourceParticipant = kQuorrelOther;
    stream.m_streamId = 9;
    stream.m_streamType = 2;
    m_results.push_back(manager.AddRegStream(stream));
    m_results.push_back(manager.RemoveRegStream(9));
  }

 private:
  std::vector<std::int32_t>& m_results;
};

TEST(QuorrelPersistentParticipantManagerGoneTest, APostForASessionThatIsGoneDoesNothingAndAnswersOne) {
  LogCapture log;
  // Both `log` and `results` are declared outside the inner block, since they are written when the
  // session goes at its end.
  std::vector<std::int32_t> results;
  {
    auto session = oxnetwork::OXSessionInformation::Create();
    session->participantManager = std::make_unique<QuorrelPersistentParticipantManager>(*session);
    session->streamManager = std::make_unique<QuorrelLateCaller>(*session, results);
  }
  EXPECT_THAT(results, ElementsAre(1, 1, 1));
  // Counts the lines instead of using Contains, which would be satisfied by one: each of the three
  // calls has to leave its own.
  std::size_t lines = 0;
  for (const auto& [level, text] : log.Lines()) {
    if (text.find(L"the session is gone, nothing done") != std::wstring::npos) {
      EXPECT_EQ(level, 200);
      ++lines;
    }
  }
  EXPECT_EQ(lines, 3u);
}

}  // namespace
}  // namespace oxtest::quorrel_persistent_participant_manager_test
