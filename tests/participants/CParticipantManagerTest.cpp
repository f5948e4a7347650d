/*
 * Drives a participant manager by hand, feeding it the commands the network side would send and
 * checking its tables, its signals, the hub events and the commands it sends back. Builder
 * functions make the commands, Transfer strings them into a full synchronisation, and Deliver
 * passes them to the manager's entry points. The fixture ties together an owner with settable
 * answers, a channel that keeps what was sent, and a Recorder that logs hub events and stream
 * signals in one ordered list. Most tests call Synchronise first, which brings the manager to
 * state 2 and empties the channel and the recorder, so that later expectations see just the test's
 * own effects.
 */
#include "participants/CParticipantManager.h"

#include "authentication/records/OXCommandAccessControlHelper.h"
#include "core/commands/MeetingBCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "ipc/CNameCache.h"
#include "support/HexText.h"
#include "support/LogCapture.h"
#include "support/RecordingNetworkSideChannel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace oxtest::c_participant_manager_test {

namespace {

using oxclientbase::MeetingAccessControl;
using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using oxshared::CParticipantManager;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using CommandPtr = std::shared_ptr<BCommand>;

constexpr std::int32_t kSession = 42;
// The constructor takes the session first and the client number second, while ToString prints them
// the other way round: kMe appears in expected texts as [1000,42].
const ParticipantIdentifier kMe(kSession, 1000);
const ParticipantIdentifier kAnna(kSession, 123456789);
const ParticipantIdentifier kBob(kSession, 3000);

// The answers are public fields, so a test can change the session, the connection type or the
// partner text between two calls and see whether the manager asks again. The manager must not keep
// its owner alive: several tests drop the fixture's pointer to check how it behaves once the owner
// is gone.
class TestOwner : public oxshared::IParticipantManagerOwner {
 public:
  std::int32_t GetSessionID() const override { return sessionId; }
  std::int32_t GetConnectionType() const override { return connectionType; }
  bool IsDirectConnection() const override { return direct; }
  std::wstring GetPartnerText() const override { return partnerText; }
  std::wstring GetSessionIdentifierText() const override { return L"s12-345-678"; }

  std::int32_t sessionId = kSession;
  std::int32_t connectionType = 1;
  bool direct = false;
  std::wstring partnerText;
};

// The manager with its lock in reach: another thread tries it, so that a
// call-out made while the lock is held is seen (try_lock fails).
class ExposedManager : public CParticipantManager {
 public:
  using CParticipantManager::CParticipantManager;
  using CParticipantManager::m_synchronisationState;

  // The probe has to run on a second thread, because a thread may not call try_lock on a plain
  // mutex it already holds. The join comes before the return, so the result is written before it
  // is read and the captured local outlives the thread. The probe unlocks at once, since a mutex
  // left locked by an ended thread would block the manager for good.
  bool LockIsFree() const {
    bool free = false;
    std::thread probe([&] {
      free = m_mutex.try_lock();
      if (free) m_mutex.unlock();
    });
    probe.join();
    return free;
  }
};

// What the hub delivered, in order, together with the stream signals.
struct Record {
  std::wstring what;
  // Null for stream signals and for records made by a test's own slots; hub events pass in the
  // pointer they were delivered with.
  std::shared_ptr<oxshared::CEventProperties> properties;
};

// The hub is reached through a shared instance, so a recorder must stop listening when its test
// ends; the scoped connections see to that. The slots capture this, so the object has to stay at
// its address while connected.
class Recorder {
 public:
  explicit Recorder(const ExposedManager* manager) : m_manager(manager) {
    const auto hub = oxshared::CEventHub::GetInstance();
    // An event type missing from this list is not recorded, so an expectation that nothing
    // happened covers just these nine types and the signals a test connects itself.
    for (oxshared::eEventType type :
         {oxshared::EventParticipantAdded, oxshared::EventParticipantRemoved, oxshared::EventRestartCachedStream,
          oxshared::EventStreamRightChanged, oxshared::EventParticipantManagerSynchronized,
          oxshared::EventMeetingSettingChanged, oxshared::EventParticipantPropertyChanged,
          oxshared::EventResetCachedStream, oxshared::EventGeneralRightChanged}) {
      m_connections.emplace_back(hub->ConnectEvent(
          type, [this](oxshared::eEventType fired, const std::shared_ptr<oxshared::CEventProperties>& properties) {
            Add(L"event " + std::to_wstring(fired), properties);
          }));
    }
  }
  // The manager's lock is probed before the recorder's own mutex is taken, so the two locks are
  // not nested here. A call-out made under the manager's lock is counted instead of failing on the
  // spot, and tests compare the count with 0 at their end.
  void Add(const std::wstring& what, std::shared_ptr<oxshared::CEventProperties> properties = nullptr) {
    if (m_manager && !m_manager->LockIsFree()) ++calledUnderLock;
    std::lock_guard lock(m_mutex);
    m_records.push_back({what, std::move(properties)});
  }
  std::vector<std::wstring> What() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::wstring> what;
    for (const Record& record : m_records) what.push_back(record.what);
    return what;
  }
  // Selects by the same text that the constructor's slot builds, so both places must keep the form
  // "event " plus the number. The result is a copy and stays usable after Clear, with the
  // properties still shared.
  std::vector<Record> Of(oxshared::eEventType type) const {
    std::lock_guard lock(m_mutex);
    std::vector<Record> found;
    for (const Record& record : m_records) {
      if (record.what == L"event " + std::to_wstring(type)) found.push_back(record);
    }
    return found;
  }
  // Leaves calledUnderLock as it is, so the count also covers what ran before the clear, including
  // the whole of Synchronise.
  void Clear() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
  }

  std::atomic<int> calledUnderLock{0};

 private:
  // Not owned. The fixture declares the manager before the recorder, so the manager is destroyed
  // after it.
  const ExposedManager* m_manager;
  mutable std::mutex m_mutex;
  std::vector<Record> m_records;
  // Declared last and therefore destroyed first: the slots are disconnected while the mutex and
  // the records they write to still exist.
  std::vector<boost::signals2::scoped_connection> m_connections;
};

// ---- commands as the network side sends them --------------------------------------

CommandPtr Meeting(std::uint8_t type) {
  auto command = std::make_shared<BCommand>(oxhelper::CreateMeetingBCommand(type));
  // Parameter 4 is the error code, and 0 means no error. The manager refuses a meeting command
  // that lacks it or carries another value, so a builder without this line would have its commands
  // ignored.
  command->AddParamInt(4, 0);
  command->AddParamInt(252, kSession);
  return command;
}

// A participant-manager command validated by the network side (state 3).
CommandPtr Validated(std::uint8_t code) {
  CommandPtr command = Meeting(11);
  // Type 11 is shared by the participant-manager commands, and parameter 100 says which change
  // this one carries, for example 252 for a participant or 245 for a setting.
  command->AddParamByte(100, code);
  // State 3 makes the manager apply the change without sending it out again. A change made locally
  // goes out with 1 here instead.
  command->AddParamInt(101, 3);
  oxhelper::SetParamParticipantIdentifier(*command, 2, kMe);
  return command;
}

// Serves both to add a participant and to change a known one: sending Anna again with other roles
// updates her entry. In the roles, 1 marks a presenter and 4 an organizer, so 5 is both, while 2
// adds no role text to a display name.
CommandPtr Participant(const ParticipantIdentifier& p, std::int32_t roles, const std::wstring& name) {
  CommandPtr command = Validated(252);
  oxhelper::SetParamParticipantIdentifier(*command, 120, p);
  command->AddParamInt(121, roles);
  command->AddParamBool(123, true);
  command->AddParamString(124, name);
  command->AddParamInt(125, 2);
  command->AddEmptyParam(126);
  command->AddParamInt(127, 4);
  command->AddParamStringA(129, "");
  return command;
}

// For stream type 11 the bits govern file transfer: the value 2 allows sharing but no download,
// and 3 allows both.
CommandPtr StreamRightsCommand(const ParticipantIdentifier& p, std::int32_t streamType, std::int32_t bits) {
  CommandPtr command = Validated(254);
  oxhelper::SetParamParticipantIdentifier(*command, 113, p);
  command->AddParamInt(110, streamType);
  command->AddParamInt(111, bits);
  return command;
}

CommandPtr GeneralRightCommand(const ParticipantIdentifier& p, std::int32_t right, bool value) {
  CommandPtr command = Validated(247);
  oxhelper::SetParamParticipantIdentifier(*command, 150, p);
  command->AddParamInt(151, right);
  command->AddParamBool(152, value);
  return command;
}

CommandPtr SettingCommand(std::int32_t index, bool value) {
  CommandPtr command = Validated(245);
  command->AddParamInt(160, index);
  command->AddParamBool(161, value);
  return command;
}

// Starts from a profile built with 0 and sets a single entry to 1, so that a test can tie a
// refusal to that entry: 5 stops sharing files and 6 stops downloading them.
CommandPtr AccessControlCommand(const ParticipantIdentifier& p, std::uint8_t entry) {
  CommandPtr command = Validated(244);
  oxhelper::SetParamParticipantIdentifier(*command, 170, p);
  MeetingAccessControl restricted(0);
  restricted.Set(entry, 1);
  restricted.WriteToBCommand(171, *command);
  return command;
}

// Gives the parameters plain defaults that a test can override by adding the same number again, as
// the later value replaces the earlier one. Parameter 3 is the stream ID, 100 its type and 101 its
// priority.
CommandPtr RegisterStream(std::uint32_t streamId, const ParticipantIdentifier& source, std::uint32_t type) {
  CommandPtr command = Meeting(1);
  oxhelper::SetParamParticipantIdentifier(*command, 1, source);
  command->AddParamUInt(3, streamId);
  command->AddParamInt(100, static_cast<std::int32_t>(type));
  command->AddParamByte(101, 128);
  command->AddParamBool(102, false);
  command->AddParamBool(104, false);
  command->AddParamBool(106, true);
  command->AddParamUInt64(107, 9);
  command->AddParamUInt(108, 3);
  command->AddParamBool(240, true);
  return command;
}

// The subscriber goes into parameter 1, which counts as long as parameter 2 is absent. With on set
// to false the same command ends the subscription.
CommandPtr Subscribe(std::uint32_t streamId, const ParticipantIdentifier& subscriber, bool on = true) {
  CommandPtr command = Meeting(3);
  oxhelper::SetParamParticipantIdentifier(*command, 1, subscriber);
  command->AddParamUInt(3, streamId);
  command->AddParamBool(100, on);
  return command;
}

// These commands have class 2 and do not pass through Received_MeetingCommand, so they need no
// error parameter.
CommandPtr SessionCommand(std::uint8_t type) {
  auto command = std::make_shared<BCommand>(type, 2, std::shared_ptr<const BCommand>());
  command->AddParamInt(252, kSession);
  return command;
}

CommandPtr AccessControlWrapper(const RCAccessControl& profile, std::int32_t priority) {
  // The profile travels as a command inside a command: an inner one of type 23 is serialised to
  // bytes and becomes parameter 1 of the outer type 28. The priority sits in the outer command,
  // beside the profile and not in it.
  BCommand inner(23, 2, std::shared_ptr<const BCommand>());
  oxclientbase::OXCommandAccessControlHelper::AppendAccessControlToOXCommand(profile, inner);
  CommandPtr wrapper = SessionCommand(28);
  wrapper->AddParamByteArray(1, inner.Serialize());
  wrapper->AddParamInt(2, priority);
  return wrapper;
}

// The network side's transfer to a GUI process, in its order: the opening
// request, my participant, the others, the streams with their subscriptions,
// access controls, stream rights, right scopes, keyed right scopes, general
// rights, the settings 3, 1, 2, 4, 5, 0, the default name, the access-control
// wrapper, the meeting options, the pending participants, the completion.
std::vector<CommandPtr> Transfer() {
  std::vector<CommandPtr> transfer;
  // Command 17 puts the manager into state 1, in which streams are stored without being signalled;
  // the Meeting(13) at the end of the list lifts it to state 2.
  transfer.push_back(SessionCommand(17));
  transfer.push_back(Participant(kMe, 2, L"Me"));
  transfer.push_back(Participant(kAnna, 1, L"Anna"));
  transfer.push_back(RegisterStream(5, kAnna, 2));
  transfer.push_back(Subscribe(5, kMe));
  // Entry 5 forbids Anna to share files although the stream rights in the next command allow it,
  // so the transfer test can see the access control overrule the rights.
  transfer.push_back(AccessControlCommand(kAnna, 5));
  transfer.push_back(StreamRightsCommand(kAnna, 11, 3));
  CommandPtr scope = Validated(250);
  oxhelper::SetParamParticipantIdentifier(*scope, 130, kAnna);
  scope->AddParamInt(132, 2);
  scope->AddParamInt(133, 6);
  transfer.push_back(scope);
  CommandPtr keyed = Validated(249);
  oxhelper::SetParamParticipantIdentifier(*keyed, 140, kAnna);
  keyed->AddParamInt(141, 5);
  keyed->AddParamInt(142, 1);
  keyed->AddParamInt(143, 1);
  transfer.push_back(keyed);
  transfer.push_back(GeneralRightCommand(kAnna, 4, true));
  // The order 3, 1, 2, 4, 5, 0 is that of the network side, and just 3 and 2 are switched on.
  // FileTransferRights depends on setting 2 being on after a transfer.
  for (std::int32_t index : {3, 1, 2, 4, 5, 0}) transfer.push_back(SettingCommand(index, index == 3 || index == 2));
  CommandPtr name = Validated(238);
  name->AddParamString(200, L"Guest");
  name->AddParamInt(201, 2);
  transfer.push_back(name);
  transfer.push_back(AccessControlWrapper(RCAccessControl(RCAccessControl::Undefined), 3));
  CommandPtr options = Validated(237);
  options->AddParamUInt(205, 5);
  transfer.push_back(options);
  // Bob is waiting here and is not yet a participant, which is why the count after the transfer is
  // 2. He is announced later, once my general right 7 is given.
  auto pending = std::make_shared<BCommand>(
      oxclientbase::PendingParticipantsList::BuildCommand(1, kBob, L"Bob", 0, "please"));
  pending->AddParamInt(101, 3);
  transfer.push_back(pending);
  transfer.push_back(Meeting(13));
  return transfer;
}

// What the GUI side's session handlers do with a command of the session.
void Deliver(CParticipantManager& manager, const CommandPtr& command) {
  // The class has to be tested before the type, because type numbers are used again in the other
  // class: 17 is also a meeting command type, which the manager accepts and passes over. The
  // manager's answer is dropped, so tests that check it call Received_MeetingCommand directly.
  if (command->GetCommandClass() == 6) {
    manager.Received_MeetingCommand(command);
  } else if (command->GetCommandType() == 17) {
    manager.Received_PMSynchronization(command);
  } else if (command->GetCommandType() == 28) {
    manager.ProcessAccessControlCommand(*command);
  } else if (command->GetCommandType() == 32) {
    manager.ReceivedPendingParticipantsCommand(command);
  }
}

std::wstring StreamText(const oxhelper::DataStream& stream) { return L"stream " + std::to_wstring(stream.m_streamId); }

class CParticipantManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(50); }

  // My identifier is set before the start and the transfer before the check, the order in which a
  // session would come up. The channel is cleared of the start request and the recorder of the
  // transfer's events, so indexes such as SentCommands().at(0) refer to the test's own commands.
  void Synchronise() {
    manager->SetMyParticipantIdentifier(kMe);
    manager->StartFullSynchronisation(kSession);
    for (const CommandPtr& command : Transfer()) Deliver(*manager, command);
    ASSERT_EQ(manager->GetSynchronisationState(), 2);
    channel->Clear();
    recorder.Clear();
  }
  // Connects both stream listeners to the recorder.
  void Listen() {
    // The order of connecting shows in the results: on a synchronised manager each connect call
    // replays to its new slot before it returns, so the streams are recorded ahead of their
    // subscriptions. Before the completion nothing is replayed, and the slots wait.
    connections.emplace_back(manager->ConnectStreamRegistered(
        [this](const oxhelper::DataStream& stream) { recorder.Add(L"registered " + StreamText(stream)); }));
    connections.emplace_back(manager->ConnectStreamSubscription(
        [this](const oxhelper::DataStream& stream, const ParticipantIdentifier& subscriber, bool on) {
          recorder.Add(L"subscription " + StreamText(stream) + L" " + subscriber.ToString() + L" " +
                       std::to_wstring(on));
        }));
    connections.emplace_back(manager->ConnectStreamClosed(
        [this](const oxhelper::DataStream& stream) { recorder.Add(L"closed " + StreamText(stream)); }));
  }

  // The fixture's pointer is the one that keeps the owner alive, so owner.reset() in a test is
  // enough to leave the manager without one.
  std::shared_ptr<TestOwner> owner = std::make_shared<TestOwner>();
  std::shared_ptr<RecordingNetworkSideChannel> channel = std::make_shared<RecordingNetworkSideChannel>();
  std::shared_ptr<ExposedManager> manager = std::make_shared<ExposedManager>(owner, channel);
  Recorder recorder{manager.get()};
  // Comes after the recorder and the manager, so the slots are cut off before the objects they
  // refer to are destroyed.
  std::vector<boost::signals2::scoped_connection> connections;
};

// ---- synchronisation ------------------------------------------------------------------------

TEST_F(CParticipantManagerTest, OnlyTheFirstStartSendsTheRequest) {
  LogCapture log;
  manager->StartFullSynchronisation(42);
  manager->StartFullSynchronisation(42);
  const auto sent = channel->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  // The bytes read as type 0x11, which is 17, and class 2; then parameter 0xfc, which is 252, with
  // 4 bytes holding 42, lowest byte first; then parameter 0xfe, which is 254, with 1 byte holding
  // 2.
  EXPECT_EQ(HexText(sent[0].command.Serialize()), "1102fc040000002a000000fe010000000" "2");
  EXPECT_EQ(sent[0].processTypes, 1u);
  // The request has no callback and no timeout: the answer is the transfer itself, which arrives
  // as separate commands.
  EXPECT_FALSE(sent[0].callback);
  EXPECT_EQ(sent[0].timeoutSeconds, 0u);
  EXPECT_TRUE(log.Contains(L"CParticipantManager::StartFullSynchronisation: session=42, this=", 70));
  EXPECT_EQ(manager->GetSynchronisationState(), 1);
}

TEST_F(CParticipantManagerTest, TheTransferIsAppliedAndReplayedOnceItCompletes) {
  LogCapture log;
  manager->SetMyParticipantIdentifier(kMe);
  manager->StartFullSynchronisation(kSession);
  // The listeners are connected while the state is still 1, so the test shows that stored streams
  // reach slots that were waiting as well as slots that connect late.
  Listen();
  const std::vector<CommandPtr> transfer = Transfer();
  // Stops one short of the end: the last command is the completion, delivered on its own below so
  // that its effects can be told from those of the transfer. Hub events for participants may
  // already occur in this loop; the stream signals may not.
  for (std::size_t i = 0; i + 1 < transfer.size(); ++i) Deliver(*manager, transfer[i]);
  // The streams wait for the completion.
  for (const std::wstring& what : recorder.What()) EXPECT_EQ(what.find(L"stream"), std::wstring::npos) << what;
  recorder.Clear();

  Deliver(*manager, transfer.back());
  // The hub learns of the completion first, and the stored streams follow, a registration before
  // the subscriptions of that stream. A change in this order would reach listeners as a
  // subscription to a stream they do not know.
  EXPECT_THAT(recorder.What(), ElementsAre(L"event 1013", L"registered stream 5",
                                           L"subscription stream 5 [1000,42] 1"));
  EXPECT_EQ(recorder.Of(oxshared::EventParticipantManagerSynchronized)[0].properties->GetInt(1000), kSession);
  EXPECT_TRUE(log.Contains(L"CParticipantManager::SynchronizationComplete: session=42, this=", 70));
  EXPECT_EQ(recorder.calledUnderLock, 0);

  // The tables hold the transfer; nothing was sent back.
  EXPECT_THAT(channel->SentOf(11, 6), IsEmpty());
  EXPECT_EQ(manager->GetParticipantCount(), 2u);
  EXPECT_EQ(manager->GetParticipant(kAnna).GetName(), L"Anna");
  EXPECT_TRUE(manager->IsPresenter(kAnna));
  EXPECT_EQ(manager->GetStreamRights(kAnna, 11), 3);
  EXPECT_TRUE(manager->GetMeetingSetting(2));
  EXPECT_FALSE(manager->GetMeetingSetting(4));
  EXPECT_EQ(manager->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::Undefined);
  ParticipantIdentifier partner = manager->GetPartner();
  EXPECT_EQ(partner, kAnna);
  oxhelper::ParticipantIdentifierSet subscribers;
  // The answer 2 means done and 1 means refused or not found, here and in the other calls of the
  // manager that return a number.
  ASSERT_EQ(manager->GetSubscribers(5, subscribers), 2);
  EXPECT_THAT(subscribers, ElementsAre(kMe));
  // Entry 5 of Anna's access control forbids sharing, her rights allow downloads.
  EXPECT_FALSE(manager->AllowedToShareFilesWithPresentersSC(kAnna));
  EXPECT_TRUE(manager->AllowedToDownloadFilesSC(kAnna));
}

TEST_F(CParticipantManagerTest, ARepeatedTransferDropsBackToRunningUntilItCompletes) {
  Synchronise();
  Listen();
  recorder.Clear();
  Deliver(*manager, SessionCommand(17));
  EXPECT_EQ(manager->GetSynchronisationState(), 1);
  Deliver(*manager, RegisterStream(6, kAnna, 5));
  EXPECT_THAT(recorder.What(), IsEmpty());
  Deliver(*manager, Meeting(13));
  // The second completion replays the whole table, so stream 5 is signalled again to listeners
  // that have already seen it, followed by the new stream 6. A listener therefore has to accept
  // the same registration twice.
  EXPECT_THAT(recorder.What(), ElementsAre(L"event 1013", L"registered stream 5", L"subscription stream 5 [1000,42] 1",
                                           L"registered stream 6"));
  // A later start asks nothing: the state never returns to 0.
  manager->StartFullSynchronisation(kSession);
  EXPECT_EQ(channel->SentCount(), 0u);
}

// ---- listeners --------------------------------------------------------------------------------

TEST_F(CParticipantManagerTest, ALateListenerIsReplayedTheStreamsThenFollowsNewOnes) {
  Synchronise();
  // Adds a second subscriber before anybody listens, so the replay has to produce one call for a
  // stream and two for its subscriptions.
  Deliver(*manager, Subscribe(5, kAnna));
  Listen();
  EXPECT_THAT(recorder.What(), ElementsAre(L"registered stream 5", L"subscription stream 5 [1000,42] 1",
                                           L"subscription stream 5 [123456789,42] 1"));
  recorder.Clear();
  Deliver(*manager, RegisterStream(7, kMe, 6));
  Deliver(*manager, Subscribe(7, kAnna));
  Deliver(*manager, Subscribe(7, kAnna, false));
  EXPECT_THAT(recorder.What(), ElementsAre(L"registered stream 7", L"subscription stream 7 [123456789,42] 1",
                                           L"subscription stream 7 [123456789,42] 0"));
}

TEST_F(CParticipantManagerTest, AReplayedSlotRunsWithTheManagerUnlocked) {
  // A slot that hands work to another thread using the manager, and waits for
  // it, must not find the manager locked (it would wait for ever).
  Synchronise();
  // The transfer leaves one stream with one subscriber, so both slots run once during their
  // connect call and exactly two entries are expected.
  std::vector<bool> lockFreeInSlot;
  boost::signals2::scoped_connection registered = manager->ConnectStreamRegistered(
      [&](const oxhelper::DataStream&) { lockFreeInSlot.push_back(manager->LockIsFree()); });
  boost::signals2::scoped_connection subscribed = manager->ConnectStreamSubscription(
      [&](const oxhelper::DataStream&, const ParticipantIdentifier&, bool) {
        lockFreeInSlot.push_back(manager->LockIsFree());
      });
  EXPECT_THAT(lockFreeInSlot, ElementsAre(true, true));
}

TEST_F(CParticipantManagerTest, AReplayEndsForASlotWhoseTrackedObjectWent) {
  Synchronise();
  // A second stream is needed: with just one, a single call would prove nothing about the replay
  // having stopped.
  Deliver(*manager, RegisterStream(6, kAnna, 5));
  auto tracked = std::make_shared<int>(0);
  int calls = 0;
  // The lambda captures the pointer by reference. A copy held by the lambda would keep the tracked
  // object alive, and the reset would not let it go.
  oxshared::ICommonParticipantManager::StreamSignal::slot_type slot([&](const oxhelper::DataStream&) {
    ++calls;
    tracked.reset();  // the slot's owner goes while the replay runs
  });
  // Tracking through a weak pointer makes the slot expire with the object. After the first call
  // the object is gone, so the replay must skip stream 6 and the connection counts as
  // disconnected.
  slot.track_foreign(std::weak_ptr<int>(tracked));
  boost::signals2::scoped_connection connection = manager->ConnectStreamRegistered(slot);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(connection.connected());
}

// ---- meeting commands -----------------------------------------------------------------------

TEST_F(CParticipantManagerTest, CommandsWithoutErrorParameterWithAnErrorOrOfUnknownTypes) {
  Synchronise();
  {
    LogCapture log;
    // Built without the Meeting helper on purpose, since that would add the error parameter whose
    // absence is tested.
    auto command = std::make_shared<BCommand>(oxhelper::CreateMeetingBCommand(1));
    EXPECT_EQ(manager->Received_MeetingCommand(command), 1);
    EXPECT_TRUE(log.Contains(L"CParticipantManager::Received_MeetingCommand(): received MeetingCommand without error "
                             L"parameter (command type 1) CC=6 CT=1",
                             300));
  }
  {
    LogCapture log;
    CommandPtr command = RegisterStream(9, kAnna, 2);
    // Replaces the 0 set by the builder. The command is otherwise a valid registration, so the
    // missing stream 9 below shows that the error alone stopped it.
    command->AddParamInt(4, 5);
    EXPECT_EQ(manager->Received_MeetingCommand(command), 1);
    EXPECT_TRUE(log.Contains(L"received MeetingCommand with error 5, ignoring command 1: CC=6 CT=1", 300));
    oxclientbase::RegisteredStream stream;
    EXPECT_EQ(manager->GetRegStream(9, stream), 1);
  }
  // Unknown types are still answered with 2, like a handled command, so the log line is what sets
  // them apart from the types in the next loop, which the manager knows and passes over in
  // silence.
  for (int type : {0, 12, 19, 200}) {
    LogCapture log;
    EXPECT_EQ(manager->Received_MeetingCommand(Meeting(static_cast<std::uint8_t>(type))), 2) << type;
    EXPECT_TRUE(log.Contains(
        L"CParticipantManager::Received_MeetingCommand(): unknown commandType=" + std::to_wstring(type), 200));
  }
  for (int type : {4, 6, 7, 8, 9, 15, 16, 17, 18}) {
    LogCapture log;
    EXPECT_EQ(manager->Received_MeetingCommand(Meeting(static_cast<std::uint8_t>(type))), 2) << type;
    for (const auto& [level, text] : log.Lines()) {
      EXPECT_EQ(text.find(L"CParticipantManager"), std::wstring::npos) << type << ": " << text;
    }
  }
  EXPECT_EQ(manager->Received_MeetingCommand(nullptr), 1);
}

// Stream 5 exists already from the transfer, so the registration is refused with 1, yet the
// registered signal still fires. The signal is thus no proof that a new stream was stored.
TEST_F(CParticipantManagerTest, ARefusedRegistrationStillSignalsOnceSynchronised) {
  Synchronise();
  Listen();
  recorder.Clear();
  LogCapture log;
  EXPECT_EQ(manager->Received_MeetingCommand(RegisterStream(5, kAnna, 2)), 1);
  EXPECT_TRUE(log.Contains(L"CParticipantManager::Received_MeetingRegisterStream(): RegisterStream pm error 1", 300));
  EXPECT_THAT(recorder.What(), ElementsAre(L"registered stream 5"));
}

TEST_F(CParticipantManagerTest, ARegistrationIsReadIntoTheStreamRecord) {
  Synchronise();
  oxhelper::DataStream seen;
  // Connecting replays stream 5 into seen straight away; the registration of stream 8 then
  // overwrites it, and the checks below look at that second value.
  boost::signals2::scoped_connection connection =
      manager->ConnectStreamRegistered([&](const oxhelper::DataStream& stream) { seen = stream; });
  CommandPtr command = RegisterStream(8, kAnna, 6);
  command->AddParamBool(102, true);
  command->AddParamBool(104, true);
  command->AddParamUInt(105, 2);
  command->AddParamInt(250, 77);
  ASSERT_EQ(manager->Received_MeetingCommand(command), 2);
  EXPECT_EQ(seen.m_sourceParticipant, kAnna);
  EXPECT_EQ(seen.m_streamType, 6u);
  EXPECT_EQ(seen.m_priority, 128);
  EXPECT_TRUE(seen.m_autoSubscribe);
  EXPECT_TRUE(seen.m_private);
  EXPECT_TRUE(seen.m_cached);
  EXPECT_EQ(seen.m_opaqueValue, 2u);
  EXPECT_EQ(seen.m_features, 9u);
  EXPECT_EQ(seen.m_standardSlot, 3u);
  EXPECT_EQ(seen.m_answeredCommand, 77u);
}

// Goes through a stream's life after the transfer: subscribing, closing, and the restart and reset
// of a cached stream. The expected list at the end also proves that the two failing calls in
// between signalled nothing.
TEST_F(CParticipantManagerTest, SubscriptionsCloseAndCachedStreams) {
  Synchronise();
  Listen();
  recorder.Clear();
  // Parameter 2 names the subscriber when both are present.
  CommandPtr both = Subscribe(5, kMe);
  oxhelper::SetParamParticipantIdentifier(*both, 2, kAnna);
  EXPECT_EQ(manager->Received_MeetingCommand(both), 2);
  // An unknown stream: the base's answer, no signal.
  EXPECT_EQ(manager->Received_MeetingCommand(Subscribe(99, kAnna)), 1);
  {
    LogCapture log;
    CommandPtr close = Meeting(2);
    close->AddParamUInt(3, 99);
    EXPECT_EQ(manager->Received_MeetingCommand(close), 1);
    EXPECT_TRUE(log.Contains(L"CParticipantManager::Received_MeetingCloseStream(): stream 99 not found, ret=1", 300));
  }
  CommandPtr close = Meeting(2);
  close->AddParamUInt(3, 5);
  EXPECT_EQ(manager->Received_MeetingCommand(close), 2);
  oxclientbase::RegisteredStream stream;
  EXPECT_EQ(manager->GetRegStream(5, stream), 1);
  // Stream 5 has just been closed and stream 6 was not registered at all, yet both commands raise
  // their event. The manager passes the stream ID on as property 1004 without needing the stream
  // in its table.
  CommandPtr restart = Meeting(10);
  restart->AddParamInt(3, 5);
  CommandPtr reset = Meeting(14);
  reset->AddParamInt(3, 6);
  EXPECT_EQ(manager->Received_MeetingCommand(restart), 2);
  EXPECT_EQ(manager->Received_MeetingCommand(reset), 2);
  EXPECT_THAT(recorder.What(), ElementsAre(L"subscription stream 5 [123456789,42] 1", L"closed stream 5",
                                           L"event 1005", L"event 1019"));
  const auto restarted = recorder.Of(oxshared::EventRestartCachedStream);
  EXPECT_EQ(restarted[0].properties->GetInt(1004), 5);
  EXPECT_EQ(restarted[0].properties->GetInt(1000), kSession);
  EXPECT_EQ(recorder.Of(oxshared::EventResetCachedStream)[0].properties->GetInt(1004), 6);
  EXPECT_EQ(recorder.calledUnderLock, 0);
}

TEST_F(CParticipantManagerTest, RemovalNamesParameter101AndKeepsTheLastPartnerName) {
  Synchronise();
  Deliver(*manager, Participant(kBob, 0, L"Bob"));
  CommandPtr removal = Meeting(5);
  // Both parameters are filled with different people, so the result shows which one wins: 101
  // names Anna and she goes, while Bob in parameter 1 stays. When 101 is missing, as in bobLeaves,
  // parameter 1 is used.
  oxhelper::SetParamParticipantIdentifier(*removal, 101, kAnna);
  oxhelper::SetParamParticipantIdentifier(*removal, 1, kBob);
  EXPECT_EQ(manager->Received_MeetingCommand(removal), 2);
  EXPECT_FALSE(manager->HasParticipant(kAnna));
  EXPECT_TRUE(manager->HasParticipant(kBob));
  const auto removed = recorder.Of(oxshared::EventParticipantRemoved);
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0].properties->GetInt(1000), kSession);
  EXPECT_EQ(removed[0].properties->GetInt64(1001), static_cast<std::int64_t>(kAnna.ToUInt64()));

  // Bob leaves too; my own removal later does not overwrite his name.
  CommandPtr bobLeaves = Meeting(5);
  oxhelper::SetParamParticipantIdentifier(*bobLeaves, 1, kBob);
  EXPECT_EQ(manager->Received_MeetingCommand(bobLeaves), 2);
  CommandPtr meLeaving = Meeting(5);
  oxhelper::SetParamParticipantIdentifier(*meLeaving, 101, kMe);
  EXPECT_EQ(manager->Received_MeetingCommand(meLeaving), 2);
  // Nobody is left in the table, so the name comes from the one kept at the last removal of
  // somebody else. Anna's name was replaced by Bob's, and my own leaving did not touch it.
  EXPECT_EQ(manager->GetPartnerDisplayName(1), L"Bob (3 000)");
  // Unknown now: the base's answer, no event.
  recorder.Clear();
  EXPECT_EQ(manager->Received_MeetingCommand(bobLeaves), 1);
  EXPECT_THAT(recorder.What(), IsEmpty());
}

// ---- registering streams --------------------------------------------------------------------

TEST_F(CParticipantManagerTest, ARegistrationIsSentEvenBeforeTheIdentifierAndTheTransfer) {
  manager->StartFullSynchronisation(kSession);
  channel->Clear();
  LogCapture log;
  int replies = 0;
  oxshared::StreamProperties description;
  // 0x140 is 320 and does not fit the one-byte parameter 101; just the low byte 0x40, which is 64,
  // is sent.
  description.priority = 0x140;
  description.prioritized = 1;
  description.compression = 2;
  // Two flags in one number: the high byte goes to parameter 102 and the low byte to 106. With
  // 0x0100, 102 is true and 106 is false.
  description.flags106And102 = 0x0100;
  description.features = 0x1234;
  description.bucket = 1;
  // The result false does not mean that nothing was sent. The manager logs two warnings, for the
  // unknown identifier and for state 1, and hands the command to the channel all the same.
  EXPECT_FALSE(manager->RegisterNewStream(
      6, [&](const BCommand&, oxclientbase::CBCommandCallback::ECallbackResult) { ++replies; }, description));
  EXPECT_TRUE(log.Contains(L"CParticipantManager::RegisterNewStream called with unknown participant ID.", 200));
  EXPECT_TRUE(log.Contains(L"CParticipantManager::RegisterNewStream called before synchronization is complete "
                           L"(syncstate=1). The stream register command may be lost!",
                           200));
  const auto sent = channel->SentCommands();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].processTypes, 1u);
  EXPECT_EQ(sent[0].timeoutSeconds, 15u);
  ASSERT_TRUE(sent[0].callback);
  const BCommand& command = sent[0].command;
  EXPECT_EQ(command.GetCommandType(), 1);
  EXPECT_EQ(command.GetCommandClass(), 6);
  EXPECT_EQ(command.GetParamInt(100).second, 6);
  EXPECT_EQ(command.GetParamByte(101).second, 0x40);
  EXPECT_TRUE(command.GetParamBool(102).second);
  EXPECT_TRUE(command.GetParamBool(103).second);
  EXPECT_FALSE(command.HasParam(104));
  EXPECT_FALSE(command.HasParam(2));
  EXPECT_EQ(command.GetParamUInt(105).first, 4u);
  EXPECT_EQ(command.GetParamUInt(105).second, 2u);
  // The getters return the size together with the value. Comparing the pair with 1 and false tells
  // a parameter that is present and false from one that is missing, which the value alone could
  // not.
  EXPECT_EQ(command.GetParamBool(106), std::make_pair(1u, false));
  EXPECT_EQ(command.GetParamUInt64(107).second, 0x1234u);
  EXPECT_EQ(command.GetParamBool(109), std::make_pair(1u, false));
  EXPECT_FALSE(command.HasParam(110));
  EXPECT_EQ(command.GetParamBool(112), std::make_pair(1u, false));
  EXPECT_EQ(command.GetParamInt(4), std::make_pair(4u, 0));
  EXPECT_NE(command.GetParamUInt(255).second, 0u);
  // The session comes from my own identifier, which is not set yet, so 0 is sent although the
  // owner would answer 42. Once the identifier is known, the next test finds the real session
  // here.
  EXPECT_EQ(command.GetParamInt(252), std::make_pair(4u, 0));
  EXPECT_TRUE(command.GetParamBool(240).second);
  // The test plays the part of the channel and reports a timeout; the caller's callback must be
  // told of that too, and once.
  sent[0].callback(BCommand(), oxclientbase::CBCommandCallback::Result_TimedOut);
  EXPECT_EQ(replies, 1);
}

TEST_F(CParticipantManagerTest, ARegistrationToAValidTargetNamesIt) {
  Synchronise();
  LogCapture log;
  EXPECT_TRUE(manager->RegisterNewStream(7, {}, 64, false, 2, true, false, 5, false, kAnna, true, false));
  EXPECT_FALSE(log.Contains(L"RegisterNewStream called"));
  const BCommand command = channel->SentCommands().at(0).command;
  EXPECT_TRUE(command.GetParamBool(104).second);
  EXPECT_EQ(oxhelper::GetParamParticipantIdentifier(command, 2), kAnna);
  EXPECT_TRUE(command.GetParamBool(106).second);
  EXPECT_TRUE(command.GetParamBool(109).second);
  EXPECT_EQ(command.GetParamInt(252).second, kSession);
  // A target with one word 0 is no target.
  channel->Clear();
  manager->RegisterNewStream(7, {}, 64, false, 2, true, false, 5, false, ParticipantIdentifier(0, 5), true, false);
  EXPECT_FALSE(channel->SentCommands().at(0).command.HasParam(104));
}

// ---- names, partner, order ------------------------------------------------------------------

class FixedNameCache : public oxshared::CNameCache {
 public:
  std::wstring GetPrimaryName(std::uint32_t) override { return L"primary"; }
  std::wstring GetSecondaryName(std::uint32_t id) override { return id == 123456789 ? L"Cached" : L""; }
  std::wstring GetTertiaryName(std::uint32_t) override { return L""; }
  void OnNameChanged(std::uint32_t id) override { changed.push_back(id); }
  std::vector<std::uint32_t> changed;
};

TEST_F(CParticipantManagerTest, DisplayNamesAtTheTextFallback) {
  Synchronise();
  Deliver(*manager, Participant(kBob, 4, L"Bob"));
  const ParticipantIdentifier browser(kSession, 777);
  // The number is an IPv4 address packed into 32 bits: C0, A8, 01 and 02 are 192, 168, 1 and 2. It
  // is written as unsigned and then cast, because it is larger than a signed 32-bit number can
  // hold.
  const ParticipantIdentifier address(kSession, static_cast<std::int32_t>(0xC0A80102u));
  struct Case {
    ParticipantIdentifier participant;
    std::int32_t flags;
    std::int32_t connectionType;
    bool direct;
    std::wstring partnerText;
    std::wstring expected;
  };
  // The flags add up: 1 shows the ID and 2 the role, so 3 shows both for Anna, while my own role 2
  // has no text and leaves just the ID. On a direct connection the partner text takes the place of
  // the ID, and a participant missing from the table falls back to its number, or to a dotted
  // address.
  const Case cases[] = {
      {kAnna, 3, 1, false, L"", L"Anna (123 456 789) (IDS_MEETING_INFO_PRESENTER)"},
      {kAnna, 16, 1, false, L"", L"Anna (123 456 789)"},
      {kAnna, 0, 1, false, L"", L"Anna"},
      {kBob, 2, 1, false, L"", L"Bob (IDS_MEETING_INFO_ORGANIZER)"},
      {kMe, 3, 1, false, L"", L"Me (1 000)"},
      {browser, 8, 1, false, L"", L"IDS_BUDDY_BROWSER"},
      {browser, 0, 1, false, L"", L"777"},
      {address, 0, 1, true, L"", L"192.168.1.2"},
      {address, 1, 1, true, L"laptop", L"laptop"},
      {kAnna, 1, 1, true, L"laptop", L"Anna (laptop)"},
      // Meetings: 16 does not show the ID, 64 shows the role.
      {kAnna, 16, 9, false, L"", L"Anna"},
      {kAnna, 64, 9, false, L"", L"Anna (IDS_MEETING_INFO_PRESENTER)"},
      {ParticipantIdentifier(), 3, 1, false, L"", L"IDS_UNKNOWN_REMOTE_PARTNER_NAME"},
  };
  for (const Case& c : cases) {
    // The fields are set before the call because the manager asks its owner anew for each name.
    owner->connectionType = c.connectionType;
    owner->direct = c.direct;
    owner->partnerText = c.partnerText;
    EXPECT_EQ(manager->GetParticipantDisplayName(c.participant, c.flags), c.expected)
        << c.participant.GetClientNumber() << " flags " << c.flags;
  }
}

TEST_F(CParticipantManagerTest, DisplayNamesWithTheNameCacheAndWithoutOwner) {
  Synchronise();
  auto cache = std::make_shared<FixedNameCache>();
  ASSERT_EQ(oxshared::CNameCache::SetInstance(cache), cache);
  // The cache is installed for the whole process. Clearing it in a destructor also covers an early
  // return from the later ASSERT, which would otherwise leave this cache in place for the
  // following tests.
  struct ResetCache {
    ~ResetCache() { oxshared::CNameCache::SetInstance(nullptr); }
  } resetCache;
  // Flag 32 asks the cache (never its primary name); only for other types than 9.
  EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 32), L"Cached");
  EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 0), L"Anna");
  owner->connectionType = 9;
  EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 32), L"Anna");
  // An added participant is announced to the cache.
  Deliver(*manager, Participant(kBob, 0, L"Bob"));
  EXPECT_THAT(cache->changed, ElementsAre(3000u));

  // Without owner: 16 no longer shows the ID, 2 shows the role, the cache is not asked.
  std::weak_ptr<TestOwner> gone = owner;
  owner.reset();
  ASSERT_TRUE(gone.expired());
  EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 16 | 32), L"Anna");
  EXPECT_EQ(manager->GetParticipantDisplayName(kAnna, 3), L"Anna (123 456 789) (IDS_MEETING_INFO_PRESENTER)");
  // Anna is still in the table and could be named, but the partner's name depends on the owner and
  // falls back to the unknown text without one.
  EXPECT_EQ(manager->GetPartnerDisplayName(3), L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
  EXPECT_EQ(manager->GetConnectionType(), 0);
}

TEST_F(CParticipantManagerTest, ThePartnerIsAnotherPresenterOrTheOtherOfTwo) {
  Synchronise();
  EXPECT_EQ(manager->GetPartner(), kAnna);
  EXPECT_EQ(manager->GetPartnerDisplayName(1), L"Anna (123 456 789)");
  // The presenter is me: with two participants the other one.
  Deliver(*manager, Participant(kAnna, 2, L"Anna"));
  Deliver(*manager, Participant(kMe, 1, L"Me"));
  EXPECT_EQ(manager->GetPartner(), kAnna);
  // With three and no other presenter: none.
  Deliver(*manager, Participant(kBob, 2, L"Bob"));
  EXPECT_EQ(manager->GetPartner(), ParticipantIdentifier());
  EXPECT_EQ(manager->GetPartnerDisplayName(1), L"IDS_UNKNOWN_REMOTE_PARTNER_NAME");
  // For connection type 9 the owner's session identifier text is used as the partner's name, so no
  // partner has to be found.
  owner->connectionType = 9;
  EXPECT_EQ(manager->GetPartnerDisplayName(1), L"s12-345-678");
}

TEST_F(CParticipantManagerTest, SortedPresentersFirstThenLargerRolesThenNames) {
  Synchronise();
  // The client numbers and names are chosen so that the sort keys disagree. Eve, number 70, comes
  // before Anna, 123456789, although Anna arrived first. Dora is registered as Alice, and Bob with
  // 3000 precedes me with 1000, so the order among equal roles 2 must come from the names.
  const ParticipantIdentifier carl(kSession, 50), dora(kSession, 60), eve(kSession, 70);
  Deliver(*manager, Participant(kBob, 2, L"Bob"));
  Deliver(*manager, Participant(carl, 4, L"Carl"));
  Deliver(*manager, Participant(dora, 2, L"Alice"));
  Deliver(*manager, Participant(eve, 5, L"Eve"));
  // Presenters (Eve, Anna) keep the table's order among themselves.
  EXPECT_THAT(manager->GetParticipantsSorted(), ElementsAre(eve, kAnna, carl, dora, kBob, kMe));
}

// ---- changes and access control -------------------------------------------------------------

TEST_F(CParticipantManagerTest, ALocalChangeIsSentAndAppliedAValidatedOneOnlyApplied) {
  Synchronise();
  EXPECT_TRUE(manager->SetParticipantName(kAnna, L"Anne"));
  const auto sent = channel->SentOf(11, 6);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetParamInt(252).second, kSession);
  // State 1 marks a change that starts here and still has to be validated, unlike the 3 of
  // commands from the network side. The local table is changed at once, without waiting for the
  // answer.
  EXPECT_EQ(sent[0].GetParamInt(101).second, 1);
  EXPECT_EQ(manager->GetParticipant(kAnna).GetName(), L"Anne");

  channel->Clear();
  CommandPtr inStateZero = Participant(kAnna, 1, L"Zero");
  // Replaces the 3 from the builder. The state 0 is logged as invalid, yet the change is applied
  // and, like a validated one, not sent back.
  inStateZero->AddParamInt(101, 0);
  LogCapture log;
  EXPECT_EQ(manager->Received_MeetingCommand(inStateZero), 2);
  EXPECT_TRUE(log.Contains(L"CParticipantManager::ValidateAndDistributeCommandm command with invalid state recevied",
                           200));
  EXPECT_EQ(channel->SentCount(), 0u);
  EXPECT_EQ(manager->GetParticipant(kAnna).GetName(), L"Zero");

  // Without owner a local change is refused and nothing goes out.
  owner.reset();
  EXPECT_FALSE(manager->SetParticipantName(kAnna, L"Gone"));
  EXPECT_EQ(manager->GetParticipant(kAnna).GetName(), L"Zero");
  manager->UnsubscribeStream(5);
  EXPECT_EQ(channel->SentCount(), 0u);
}

TEST_F(CParticipantManagerTest, ManagerCommandsCarryTheOwnersSession) {
  Synchronise();
  // The owner's number is made different from the session of my identifier, so the 77 below can
  // have come from the owner alone. RegisterNewStream differs here: it takes the session from my
  // identifier.
  owner->sessionId = 77;
  manager->UnsubscribeStream(5);
  const auto sent = channel->SentOf(3, 6);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetParamInt(252).second, 77);
  EXPECT_FALSE(sent[0].GetParamBool(100).second);
}

// Follows one stored profile and its priority through received and local changes. A received
// profile needs a priority of at least 2 and no lower than the stored one; a local one is sent out
// in any case while there is an owner, and is stored here with 4 but not with 1.
TEST_F(CParticipantManagerTest, AccessControlByPriority) {
  const RCAccessControl denied(RCAccessControl::DenyAccess);
  const RCAccessControl viewAndShow(RCAccessControl::ViewAndShow);
  // A fresh manager holds the preset of type 0; a received priority 2 replaces it.
  EXPECT_EQ(manager->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::FullAccess);
  manager->ProcessAccessControlCommand(*AccessControlWrapper(viewAndShow, 2));
  EXPECT_EQ(manager->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::ViewAndShow);
  manager->ProcessAccessControlCommand(*AccessControlWrapper(denied, 3));
  ASSERT_EQ(manager->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::DenyAccess);

  // Sent with priority 1: distributed, the stored one stays.
  manager->SetAndDistributeAccessControl(viewAndShow, 1);
  const auto sent = channel->SentOf(28, 2);
  ASSERT_EQ(sent.size(), 1u);
  std::vector<int> ids;
  for (const auto& entry : sent[0].GetParams()) ids.push_back(entry.first);
  // The parameters come back in ascending order of their numbers. The full list is compared, so an
  // extra or missing parameter would show.
  EXPECT_THAT(ids, ElementsAre(1, 2, 252, 254));
  EXPECT_EQ(sent[0].GetParamInt(2).second, 1);
  EXPECT_EQ(sent[0].GetParamInt(252).second, kSession);
  const BCommand inner = BCommand::FromByteArray(sent[0].GetParam(1));
  EXPECT_EQ(inner.GetCommandType(), 23);
  // Starts from another type than the one expected, so ViewAndShow can have come from the inner
  // command alone.
  RCAccessControl carried(RCAccessControl::FullAccess);
  EXPECT_EQ(oxclientbase::OXCommandAccessControlHelper::ApplyAccessControlFromOXCommand(carried, inner),
            RCAccessControl::ViewAndShow);
  EXPECT_EQ(manager->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::DenyAccess);

  // Received: 2 below the stored 3 is kept out, 3 replaces; 0 and 1, another
  // inner type and a wrapper without profile are ignored.
  manager->ProcessAccessControlCommand(*AccessControlWrapper(viewAndShow, 2));
  EXPECT_EQ(manager->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::DenyAccess);
  manager->ProcessAccessControlCommand(*AccessControlWrapper(viewAndShow, 3));
  EXPECT_EQ(manager->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::ViewAndShow);
  // A new manager is needed, because this one has stored priority 3 and would turn 0 and 1 away
  // for being lower. The new one took a priority 2 in the same condition at the start of this
  // test, so 0 and 1 are refused for their own sake.
  auto fresh = std::make_shared<CParticipantManager>(owner, channel);
  for (std::int32_t priority : {0, 1}) {
    fresh->ProcessAccessControlCommand(*AccessControlWrapper(denied, priority));
  }
  CommandPtr otherInner = SessionCommand(28);
  otherInner->AddParamByteArray(1, BCommand(24, 2, std::shared_ptr<const BCommand>()).Serialize());
  // Priority 5 would be high enough to replace the profile, so the refusal must come from the
  // inner type 24 instead of 23.
  otherInner->AddParamInt(2, 5);
  fresh->ProcessAccessControlCommand(*otherInner);
  CommandPtr garbage = SessionCommand(28);
  // The first byte 0x17 is 23, the inner type the manager looks for, but no profile follows it.
  garbage->AddParam(1, "\x17\x09", 2);
  garbage->AddParamInt(2, 5);
  fresh->ProcessAccessControlCommand(*garbage);
  EXPECT_EQ(fresh->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::FullAccess);

  // Without owner nothing is distributed, but the profile is stored.
  owner.reset();
  channel->Clear();
  manager->SetAndDistributeAccessControl(denied, 4);
  EXPECT_EQ(channel->SentCount(), 0u);
  EXPECT_EQ(manager->GetAccessControlProfile().GetAccessControlType(), RCAccessControl::DenyAccess);
}

// ---- events ---------------------------------------------------------------------------------

TEST_F(CParticipantManagerTest, HubEventsCarryTheirPropertiesAndRunOutsideTheLock) {
  Synchronise();
  // With 77 at the owner and 42 in my identifier, property 1000 shows where an event takes its
  // session from: the stream-rights event uses the manager's own number, the other events in this
  // test the owner's.
  owner->sessionId = 77;
  Deliver(*manager, Participant(kBob, 4, L"Bob"));
  const auto added = recorder.Of(oxshared::EventParticipantAdded);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0].properties->GetInt(1000), 77);
  EXPECT_EQ(added[0].properties->GetInt64(1001), static_cast<std::int64_t>(kBob.ToUInt64()));
  EXPECT_EQ(added[0].properties->GetInt(1002), 4);
  const auto changed = recorder.Of(oxshared::EventParticipantPropertyChanged);
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_EQ(changed[0].properties->GetInt(1000), 77);
  EXPECT_EQ(changed[0].properties->GetInt(1002), 4);
  EXPECT_TRUE(changed[0].properties->GetBool(1003));

  Deliver(*manager, StreamRightsCommand(kBob, 11, 1));
  const auto streamRight = recorder.Of(oxshared::EventStreamRightChanged);
  ASSERT_EQ(streamRight.size(), 1u);
  EXPECT_EQ(streamRight[0].properties->GetInt(1000), kSession);  // the own session number
  EXPECT_EQ(streamRight[0].properties->GetInt(1005), 11);
  EXPECT_EQ(streamRight[0].properties->GetInt(1008), 1);
  EXPECT_EQ(streamRight[0].properties->GetInt64(1001), static_cast<std::int64_t>(kBob.ToUInt64()));

  // Kept in a variable, like the setting below, because the same commands are delivered again
  // after the owner is gone.
  const CommandPtr general = GeneralRightCommand(kBob, 5, true);
  Deliver(*manager, general);
  const auto generalRight = recorder.Of(oxshared::EventGeneralRightChanged);
  ASSERT_EQ(generalRight.size(), 1u);
  EXPECT_EQ(generalRight[0].properties->GetInt(1000), 77);
  EXPECT_EQ(generalRight[0].properties->GetInt(1019), 5);
  EXPECT_TRUE(generalRight[0].properties->GetBool(1020));

  const CommandPtr setting = SettingCommand(4, true);
  Deliver(*manager, setting);
  const auto settings = recorder.Of(oxshared::EventMeetingSettingChanged);
  ASSERT_EQ(settings.size(), 1u);
  EXPECT_EQ(settings[0].properties->GetInt(1000), 77);
  EXPECT_EQ(settings[0].properties->GetInt(1016), 4);
  EXPECT_TRUE(settings[0].properties->GetBool(1017));
  EXPECT_EQ(recorder.calledUnderLock, 0);

  // Without owner only the stream-rights event (own session number) remains.
  owner.reset();
  recorder.Clear();
  LogCapture log;
  const ParticipantIdentifier dora(kSession, 60);
  Deliver(*manager, Participant(dora, 0, L"Dora"));
  EXPECT_TRUE(log.Contains(L"CParticipantManager::OnParticipantAdded connect params NULL", 300));
  Deliver(*manager, general);
  Deliver(*manager, setting);
  Deliver(*manager, StreamRightsCommand(kBob, 11, 3));
  // 1006 is the stream-rights event. It needs nothing from the owner, whereas the events that
  // carry the owner's session are left out when there is none.
  EXPECT_THAT(recorder.What(), ElementsAre(L"event 1006"));
}

// The answers combine stream rights, setting 2, the organizer role and access control. Bob has the
// value 2 and may share but not download; Carl has 3 and is an organizer, so he may still share
// with all once setting 2 is off. Being allowed either to share or to download is enough for a
// transfer, which is why Carl keeps that after losing downloads.
TEST_F(CParticipantManagerTest, FileTransferRights) {
  Synchronise();
  const ParticipantIdentifier carl(kSession, 50);
  Deliver(*manager, Participant(kBob, 0, L"Bob"));
  Deliver(*manager, Participant(carl, 4, L"Carl"));
  Deliver(*manager, StreamRightsCommand(kBob, 11, 2));
  Deliver(*manager, StreamRightsCommand(carl, 11, 3));
  // Meeting setting 2 is on after the transfer: sharing with all needs no organizer.
  EXPECT_TRUE(manager->AllowedToShareFilesWithPresentersSC(kBob));
  EXPECT_TRUE(manager->AllowedToShareFilesWithAllSC(kBob));
  EXPECT_FALSE(manager->AllowedToDownloadFilesSC(kBob));
  EXPECT_TRUE(manager->AllowedToTransferFilesSC(kBob));
  Deliver(*manager, SettingCommand(2, false));
  EXPECT_FALSE(manager->AllowedToShareFilesWithAllSC(kBob));
  EXPECT_TRUE(manager->AllowedToShareFilesWithAllSC(carl));
  EXPECT_TRUE(manager->AllowedToDownloadFilesSC(carl));
  // Entry 6 of an access control stops downloads.
  Deliver(*manager, AccessControlCommand(carl, 6));
  EXPECT_FALSE(manager->AllowedToDownloadFilesSC(carl));
  EXPECT_TRUE(manager->AllowedToTransferFilesSC(carl));
  // No rights at all.
  EXPECT_FALSE(manager->AllowedToTransferFilesSC(kMe));
}

TEST_F(CParticipantManagerTest, PendingParticipantsThroughTheManager) {
  Synchronise();
  // General right 7 of mine enables the list: its waiting participant is announced.
  std::vector<ParticipantIdentifier> announced;
  // Connected before the right is given, as Bob is announced when the list becomes enabled and not
  // when his command arrived in the transfer.
  boost::signals2::scoped_connection added = manager->ConnectPendingParticipantAdded(
      [&](const ParticipantIdentifier& p, const oxclientbase::PendingParticipant&) { announced.push_back(p); });
  Deliver(*manager, GeneralRightCommand(kMe, 7, true));
  EXPECT_THAT(announced, ElementsAre(kBob));
  channel->Clear();
  manager->AcceptPendingParticipant(kBob);
  const auto sent = channel->SentOf(11, 6);
  ASSERT_EQ(sent.size(), 1u);
  // Accepting is sent as a type 11 command like other local changes, with code 236 and the
  // decision in parameter 200.
  EXPECT_EQ(sent[0].GetParamByte(100).second, 236);
  EXPECT_EQ(sent[0].GetParamInt(200).second, 3);
  EXPECT_EQ(sent[0].GetParamInt(252).second, kSession);
}

// ---- participant notifications ----------------------------------------------------------------

TEST_F(CParticipantManagerTest, TellsOfOtherParticipantsNewStreamsAndOfJoinsAndLeavesUnlocked) {
  std::vector<std::wstring> changes;
  // The slots also write to the recorder, because its Add is what probes the manager's lock; the
  // texts in changes alone would not show a call made under it.
  connections.emplace_back(manager->ConnectParticipantChanged([&](const oxshared::ParticipantChangedEvent& event) {
    recorder.Add(L"changed");
    changes.push_back(event.participant.ToString() + L" kind " + std::to_wstring(event.kind) + L" flag " +
                      std::to_wstring(event.flag) + L" " + StreamText(event.stream));
  }));
  connections.emplace_back(
      manager->ConnectParticipantListChanged([&](const oxshared::ParticipantListChangedEvent& event) {
        recorder.Add(L"list");
        changes.push_back(event.participant.ToString() + (event.added ? L" added" : L" removed"));
      }));
  // Registrations during the transfer change nothing that the slots see.
  Synchronise();
  // Stream 5 is registered by the transfer too, but a third entry for it would be wrong: streams
  // are told through this signal only after the completion, joins during the transfer as well.
  EXPECT_EQ(changes.size(), 2u);  // me and Anna joined
  changes.clear();

  Deliver(*manager, RegisterStream(6, kAnna, 5));
  CommandPtr excluded = RegisterStream(7, kAnna, 6);
  // Parameter 102 appears as flag 1 in the event, and the kind is the stream type, here 6.
  excluded->AddParamBool(102, true);
  Deliver(*manager, excluded);
  // Differs from the registered signal, which fires even for a refused registration: here the
  // taken ID 6 must leave no entry in changes.
  Deliver(*manager, RegisterStream(6, kAnna, 9));  // refused: the stream ID is taken
  Deliver(*manager, Participant(kBob, 1, L"Bob"));
  CommandPtr bobLeaves = Meeting(5);
  oxhelper::SetParamParticipantIdentifier(*bobLeaves, 1, kBob);
  Deliver(*manager, bobLeaves);
  EXPECT_THAT(changes, ElementsAre(kAnna.ToString() + L" kind 5 flag 0 stream 6",
                                   kAnna.ToString() + L" kind 6 flag 1 stream 7", kBob.ToString() + L" added",
                                   kBob.ToString() + L" removed"));
  EXPECT_EQ(recorder.calledUnderLock.load(), 0);
}

TEST_F(CParticipantManagerTest, KeepsTheTransferParticipantsInStep) {
  EXPECT_EQ(manager->GetParticipantMode(), oxshared::ICommonParticipantManager::kModeTransferParticipantsInStep);
}

// Needs no fixture, as nothing is synchronised; the factory is asked for a manager by kind. A
// caller must expect null: the kinds 2, 3 and 4 give no manager, just a log line naming the kind.
TEST(CParticipantManagerFactory, TheKindChoosesTheManager) {
  auto owner = std::make_shared<TestOwner>();
  auto channel = std::make_shared<RecordingNetworkSideChannel>();
  for (std::int32_t kind : {0, 1, 5, 10}) {
    EXPECT_NE(std::dynamic_pointer_cast<CParticipantManager>(
                  oxshared::CreateCommonParticipantManager(kind, owner, channel)),
              nullptr)
        << kind;
  }
  for (std::int32_t kind : {2, 3, 4}) {
    LogCapture log;
    EXPECT_EQ(oxshared::CreateCommonParticipantManager(kind, owner, channel), nullptr) << kind;
    EXPECT_TRUE(log.Contains(L"no participant manager for connection kind " + std::to_wstring(kind), 300));
  }
}

}  // namespace

}  // namespace oxtest::c_participant_manager_test
