/*
 * Drives a persistent participant manager with commands from local processes, from the partner and
 * from the meeting, and checks what it sends to those processes, to the router and to the meeting
 * authentication, and what its tables hold afterwards. A test usually makes a session with the
 * fixture, lets the partner's information or its own join turn the manager into the admin, and has
 * a process ask for the state so that later changes reach it. The recorded traffic is then
 * drained, because the assertions count commands exactly and would otherwise see the setup's.
 * While this runs, the fixture probes the managers' mutexes on each recorded send and fails the
 * test if one was held. Two tests stop the channel in the middle of a send to fix the interleaving
 * of two threads, and switch the probes off first. Near the middle, a GUI-side manager is fed a
 * whole transfer and compared with the sender as text.
 */
#include "network/participants/CPersistentParticipantManager.h"

#include "authentication/records/OXCommandAccessControlHelper.h"
#include "authentication/records/RCAccessControl.h"
#include "core/commands/MeetingBCommand.h"
#include "network/session/OSSessionControl.h"
#include "network/session/OXSessionInformationManager.h"
#include "participants/CParticipant.h"
#include "participants/CParticipantManager.h"
#include "participants/records/CInteractionDefaults.h"
#include "participants/records/MeetingAccessControl.h"
#include "tests/network/participants/ParticipantsWorld.h"
#include "tests/network/session/SessionTestDoubles.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RecordingNetworkSideChannel.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace oxtest::c_persistent_participant_manager_test {
namespace {

using oxclientbase::MeetingAccessControl;
using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using oxhelper::ParticipantIdentifier;
using participantstest::InspectableManager;
using participantstest::Join;
using participantstest::Label;
using participantstest::Manager;
using participantstest::ParticipantsWorld;
using participantstest::PM;
using participantstest::Runs;
using sessiontest::Command;
using sessiontest::MeetingAuthenticationSender;
using sessiontest::MeetingSender;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The number is also written out by hand further down: as 42 in the check of parameter 252, as 2A
// in the hex comparison of a transfer and in the TestOwner's identifier text. Changing it here
// means changing those as well.
constexpr std::uint32_t kSession = 42;
const ParticipantIdentifier kMe = ParticipantIdentifier::FromClientAndSession(ParticipantsWorld::kDevice, kSession);
const ParticipantIdentifier kPartner =
    ParticipantIdentifier::FromClientAndSession(ParticipantsWorld::kPartner, kSession);
// Both halves are -1, which on the wire are eight FF bytes. The first distribution test checks the
// destination in that byte form, the table of command states as an identifier.
const ParticipantIdentifier kEveryone(-1, -1);

// The participant belongs to kSession unless a session is given. A test whose session has another
// number passes it when the participant must belong to that same session.
ParticipantIdentifier Other(std::int32_t client, std::uint32_t session = kSession) {
  return ParticipantIdentifier::FromClientAndSession(client, static_cast<std::int32_t>(session));
}

// Index and value travel in parameters 160 and 161. The state passed to PM is the one the tests
// read back as parameter 101, and it decides whether the manager validates, forwards or just
// applies the change.
BCommand Setting(std::int32_t index, bool on, std::int32_t state) {
  BCommand command = PM(245, state);
  command.AddParamInt(160, index);
  command.AddParamBool(161, on);
  return command;
}

// State 3 marks the command as already validated, so a manager that is not the admin, or knows
// none, takes it over without asking anybody.
BCommand AdminNamed(const ParticipantIdentifier& admin) {
  BCommand command = PM(243, 3);
  oxhelper::SetParamParticipantIdentifier(command, 170, admin);
  return command;
}

ParticipantIdentifier Param(const BCommand& command, std::uint8_t id) {
  return oxhelper::GetParamParticipantIdentifier(command, id);
}

// Shared setup for the tests. It owns the simulated processes and sessions, gives short ways to
// send the usual commands and to drain what was recorded, and watches for sends made while a
// manager's mutex is held. A test only has to create its sessions through MakeSession to be
// covered by that watch.
class CPersistentParticipantManagerTest : public ::testing::Test {
 protected:
  CPersistentParticipantManagerTest() {
    // Every command the IPC handlers send and every command the meeting
    // senders take must find the manager's mutex free.
    world.gate->onSend = [this] { ProbeLocks(); };
  }
  // The count is judged once, after the test body, so a violation counts wherever in the test it
  // happened. This body runs before the members are destroyed, so what their teardown sends is not
  // judged.
  ~CPersistentParticipantManagerTest() override { EXPECT_EQ(callsUnderLock.load(), 0); }

  // The hooks don't say which session a command belongs to, so each known session is probed on
  // each send. It counts instead of asserting at once, which works from whatever thread is
  // sending. In the threaded tests another thread may rightly be inside a manager during a send,
  // so there the probe is switched off through the flag.
  void ProbeLocks() {
    if (!probing) return;
    for (const auto& session : sessions) {
      if (!Manager(*session).LockIsFree()) ++callsUnderLock;
    }
  }

  // Use this instead of world.Session directly: it hooks both meeting senders and enters the
  // session in the list that ProbeLocks walks. A session made another way would be sent to without
  // its mutex being checked.
  std::shared_ptr<oxnetwork::OXSessionInformation> MakeSession(std::uint32_t id = kSession,
                                                               std::int32_t device = ParticipantsWorld::kDevice) {
    auto session = world.Session(id, device);
    // The cast is unchecked and relies on the test world putting recording handlers into both
    // sender members. If it ever installs another kind of sender, this has to change with it.
    for (auto* sender : {session->meetingCommandSender.get(), session->meetingAuthenticationSender.get()}) {
      static_cast<sessiontest::RecordingClassHandler*>(sender)->GetHooks().Observers().connect(
          [this](BCommand&) { ProbeLocks(); });
    }
    sessions.push_back(session);
    return session;
  }

  // The partner's information command: the manager becomes admin of a
  // session that is no meeting and adds both ends.
  void PartnerInformation(oxnetwork::OXSessionInformation& session) {
    // Parameter 28 becomes the name in the partner's record and parameter 0 its client number. The
    // session half of the partner's identifier is not in the command; it comes from the session
    // that receives it.
    BCommand information = Command(7, 4);
    information.AddParamString(28, L"Partner");
    information.AddParamUInt(0, static_cast<std::uint32_t>(ParticipantsWorld::kPartner));
    session.oxCommandReceiver->ProcessCommand(information);
  }

  // The GUI asks for the participant state (session command 17).
  void GuiAsks(const oxnetwork::OXSessionInformation& session) {
    // Command takes the type first and the class second, so this is the one labelled 2/17, the
    // same label that opens the answer. It travels the way of a real process's request, so the
    // manager learns the asking process's type from the connection.
    world.SendFromGui(*world.gui, Command(17, 2), session);
  }

  // The GUI's commands for the session; then forgets them.
  std::vector<BCommand> TakeGui(const oxnetwork::OXSessionInformation& session) {
    // The GUI's record is cleared as a whole, not only for the given session. With more than one
    // session alive, read everything that is needed before draining any of them.
    std::vector<BCommand> received = world.GuiReceived(session);
    world.gui->ClearReceived();
    return received;
  }

  // Unlike the GUI's record, the router's is kept per session, so draining one session leaves the
  // others' commands in place.
  static std::vector<BCommand> TakeRouter(const oxnetwork::OXSessionInformation& session) {
    std::vector<BCommand> handled = MeetingSender(session).Handled();
    MeetingSender(session).ClearHandled();
    return handled;
  }

  // Declared ahead of the sessions so that it is destroyed after the fixture has released them.
  ParticipantsWorld world;
  // Holding the pointers here keeps each session alive to the end of the test, even when the
  // test's own pointer goes out of scope in a loop, so the probes don't meet a dead one.
  std::vector<std::shared_ptr<oxnetwork::OXSessionInformation>> sessions;
  // Atomic because the hooks run on the thread that sends, which need not be the test's own.
  std::atomic<int> callsUnderLock{0};
  // Must be false before a test parks a thread inside a send; a probe from the other thread would
  // otherwise count a mutex that is held for good reason.
  std::atomic<bool> probing{true};
};

TEST_F(CPersistentParticipantManagerTest, TheSessionRecordMakesTheManagerUnlessAskedForNone) {
  // Uses a session world of its own with a plain initializer, because the fixture's participants
  // world would decide by itself how the record is made.
  sessiontest::SessionWorld records(
      [] { return std::unique_ptr<oxnetwork::OXSessionInfoInitializer>(new oxnetwork::OXSessionInfoInitializer()); });
  auto with = records.manager->CreateSessionInformation(0, 0, false);
  auto without = records.manager->CreateSessionInformation(0, 0, true);
  // The cast checks the concrete type: the record must make the persistent kind, not just some
  // participant manager.
  EXPECT_NE(dynamic_cast<oxnetwork::CPersistentParticipantManager*>(with->participantManager.get()), nullptr);
  EXPECT_EQ(without->participantManager, nullptr);
}

// ---------------------------------------------------------------------------
// Validation and distribution.

TEST_F(CPersistentParticipantManagerTest, TheAdminValidatesAndDistributesAChangeOfALocalProcess) {
  // The partner's information makes the manager admin and the GUI's request makes the GUI a
  // synchronised process. Both steps produce traffic on the two recorded sides, so both are
  // drained before the change that is under test.
  auto session = MakeSession();
  session->meetingFlag = true;
  PartnerInformation(*session);
  GuiAsks(*session);
  TakeGui(*session);
  TakeRouter(*session);

  // The change leaves the GUI with state 1, made locally. As the admin needs nobody's consent, it
  // turns the state into 3 and distributes the result, to the router and back to the GUI that
  // asked for it.
  world.SendFromGui(*world.gui, Setting(4, false, 1), *session);

  const auto router = TakeRouter(*session);
  ASSERT_EQ(router.size(), 1u);
  EXPECT_EQ(Label(router[0]), "6/11:245:4");
  EXPECT_EQ(router[0].GetParamInt(101).second, 3);
  EXPECT_EQ(sessiontest::ParamBytes(router[0], 2),
            (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  // Parameter 1 is the sender: the admin distributes the change in its own name, not in that of
  // the process that made it.
  EXPECT_EQ(Param(router[0], 1), kMe);
  const auto gui = TakeGui(*session);
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(Label(gui[0]), "6/11:245:4");
  EXPECT_EQ(gui[0].GetParamInt(101).second, 3);
  // Parameter 252 carries the session number on the way to a local process, since one process may
  // serve several sessions.
  EXPECT_EQ(gui[0].GetParamInt(252).second, 42);
  EXPECT_FALSE(Manager(*session).GetMeetingSetting(4));

  // Nothing goes to the router of a session that is no meeting; the GUI is served.
  session->meetingFlag = false;
  // Created only now, so the check below can't be satisfied by a line from the setup.
  LogCapture log;
  world.SendFromGui(*world.gui, Setting(4, true, 1), *session);
  EXPECT_TRUE(TakeRouter(*session).empty());
  EXPECT_TRUE(log.Contains(L"CPersistentParticipantManager::SendCommandToRouter: discarding bcmd CC=6 CT=11", 200));
  EXPECT_EQ(TakeGui(*session).size(), 1u);
  EXPECT_TRUE(Manager(*session).GetMeetingSetting(4));
}

TEST_F(CPersistentParticipantManagerTest, WithoutSynchronisedProcessNothingReachesTheChannel) {
  // GuiAsks is left out on purpose. The manager is initialised and admin, so the router gets the
  // change, but no process has asked for the state and so none is told.
  auto session = MakeSession();
  session->meetingFlag = true;
  PartnerInformation(*session);
  TakeGui(*session);
  TakeRouter(*session);
  BCommand change = Setting(4, false, 1);
  Manager(*session).ProcessPMCommand(change);
  EXPECT_EQ(TakeRouter(*session).size(), 1u);
  EXPECT_TRUE(TakeGui(*session).empty());
}

// Each case: the manager's role, a received command's state, what goes to the
// router (its state and destination) and whether the change is applied.
struct ValidationCase {
  const char* name;
  // Admin is nominated directly through SetAdminPM, KnowsAdmin is told of another participant by
  // command 243, NoAdmin gets neither, and NoOwnIdentifier additionally runs in a session made
  // with device 0.
  enum Role { Admin, KnowsAdmin, NoAdmin, NoOwnIdentifier } role;
  // Empty means that the command has no parameter 101 at all, which is a different case from state
  // 0.
  std::optional<std::int32_t> state;
  // Empty means that nothing may go to the router; the destination is then empty too and is not
  // looked at.
  std::optional<std::int32_t> routerState;
  std::optional<ParticipantIdentifier> routerDestination;
  bool applied;
};

// States 1 and 2 ask for a decision. The admin decides, sends state 3 to everyone and applies the
// change. A manager that knows another admin turns state 1 into 2, addresses it to that admin and
// already applies the change itself. Without an admin the change is dropped. State 3 is the
// decision: it is applied in each role and not sent on. State 0 or a missing state is dropped even
// by the admin.
TEST_F(CPersistentParticipantManagerTest, CommandStatesDecideWhereAChangeGoesAndWhetherItIsApplied) {
  const ParticipantIdentifier admin = Other(300);
  const ValidationCase cases[] = {
      {"admin, made locally", ValidationCase::Admin, 1, 3, kEveryone, true},
      {"admin, sent to the admin", ValidationCase::Admin, 2, 3, kEveryone, true},
      {"admin, validated", ValidationCase::Admin, 3, std::nullopt, std::nullopt, true},
      {"known admin, made locally", ValidationCase::KnowsAdmin, 1, 2, admin, true},
      {"known admin, validated", ValidationCase::KnowsAdmin, 3, std::nullopt, std::nullopt, true},
      {"no admin, made locally", ValidationCase::NoAdmin, 1, std::nullopt, std::nullopt, false},
      {"no admin, sent to the admin", ValidationCase::NoAdmin, 2, std::nullopt, std::nullopt, false},
      {"no admin, validated", ValidationCase::NoAdmin, 3, std::nullopt, std::nullopt, true},
      {"admin, state 0", ValidationCase::Admin, 0, std::nullopt, std::nullopt, false},
      {"admin, no state", ValidationCase::Admin, std::nullopt, std::nullopt, std::nullopt, false},
      // Neither an own identifier nor an admin: (0, 0) is nobody's admin.
      {"no own identifier, made locally", ValidationCase::NoOwnIdentifier, 1, std::nullopt, std::nullopt, false},
  };
  // Counted up before use, so the cases run in sessions 51, 52 and so on. A number per case keeps
  // the commands recorded for one case out of the next one's.
  std::uint32_t id = 50;
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Device 0 leaves the manager without an own identifier. This guards against comparing an
    // empty own identifier with an empty admin identifier and taking the match for being admin.
    auto session = MakeSession(++id, c.role == ValidationCase::NoOwnIdentifier ? 0 : ParticipantsWorld::kDevice);
    session->meetingFlag = true;
    InspectableManager& manager = Manager(*session);
    const ParticipantIdentifier me = manager.GetMyParticipantIdentifier();
    if (c.role == ValidationCase::Admin) manager.SetAdminPM(me);
    if (c.role == ValidationCase::KnowsAdmin) {
      BCommand named = AdminNamed(admin);
      manager.ProcessPMCommand(named);
    }
    // Command 241 with 180 set to 2 is also what a transfer to a joining participant ends with. It
    // initialises the managers that are not admin; without it the GUI's request below would only
    // be noted, and applied changes would not show up at the GUI.
    BCommand finished = PM(241, 3);
    finished.AddParamInt(180, 2);
    manager.ProcessPMCommand(finished);
    GuiAsks(*session);
    TakeGui(*session);
    TakeRouter(*session);

    // The 0 is a placeholder so that parameter 101 exists. It is then replaced by the case's state
    // or removed.
    BCommand change = Setting(4, true, 0);
    if (c.state) {
      change.AddParamInt(101, *c.state);
    } else {
      change.RemoveParam(101);
    }
    manager.ProcessPMCommand(change);

    const auto router = TakeRouter(*session);
    // An assertion that stops the test, because the next lines index the vector.
    ASSERT_EQ(router.size(), c.routerState ? 1u : 0u);
    if (c.routerState) {
      EXPECT_EQ(router[0].GetParamInt(101).second, *c.routerState);
      EXPECT_EQ(Param(router[0], 2), *c.routerDestination);
      EXPECT_EQ(Param(router[0], 1), me);
    }
    const auto gui = TakeGui(*session);
    ASSERT_EQ(gui.size(), c.applied ? 1u : 0u);
    // The GUI sees the state the command has after processing, which is the router's when
    // something was sent there. A local change with a known admin therefore arrives with 2, one
    // from the admin with 3, and a received state 3 stays 3.
    if (c.applied) EXPECT_EQ(gui[0].GetParamInt(101).second, c.routerState.value_or(c.state.value_or(0)));
    // Works as a check in both directions because setting 4 is off in these fresh managers and the
    // change switches it on: a dropped change leaves it off.
    EXPECT_EQ(manager.GetMeetingSetting(4), c.applied);
  }
}

// ---------------------------------------------------------------------------
// The partner's information and the admin role.

TEST_F(CPersistentParticipantManagerTest, ThePartnersInformationMakesTheManagerAdminAndAddsBothEndsOnce) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  LogCapture log;
  PartnerInformation(*session);

  std::vector<std::wstring> lines;
  for (const auto& [level, text] : log.Lines()) {
    // The colon after the method name matters. The message for a participant that is already there
    // has the identifier directly after the name, so this filter takes only real additions.
    if (text.find(L"CPersistentParticipantManager::AddParticipant: ") != std::wstring::npos ||
        text.find(L"nominated as admin pm") != std::wstring::npos) {
      lines.push_back(text);
    }
  }
  // The order shows how it works: the own participant is added first, its organizer role leads to
  // the nomination, and only then is the partner added, since only an admin adds participants.
  // Type 6 is organizer 4 plus spectator 2, type 3 is spectator 2 plus presenter 1.
  EXPECT_THAT(lines, ElementsAre(L"CPersistentParticipantManager::AddParticipant: " + kMe.ToString() +
                                     L" type=6 name=Device",
                                 L"The PersistentParticipantManager has been nominated as admin pm",
                                 L"CPersistentParticipantManager::AddParticipant: " + kPartner.ToString() +
                                     L" type=3 name=Partner"));
  EXPECT_TRUE(manager.IsAdmin());
  EXPECT_TRUE(manager.IsInitialised());
  EXPECT_EQ(manager.GetUseStreams(), 0);
  const auto tables = manager.Snapshot();
  ASSERT_EQ(tables.participants.size(), 2u);
  const auto& own = *tables.participants.at(kMe);
  EXPECT_EQ(own.GetRole(), 6);
  EXPECT_EQ(own.GetCompatibilityFlags(), 4);
  EXPECT_TRUE(own.IsVisible());
  const auto& partner = *tables.participants.at(kPartner);
  EXPECT_EQ(partner.GetRole(), 3);
  EXPECT_EQ(partner.GetName(), L"Partner");
  EXPECT_TRUE(partner.IsVisible());
  // Access level 3 carried in the records: every entry restricted.
  for (const auto& participant : {kMe, kPartner}) {
    const auto entries = tables.accessControls.at(participant).GetEntries();
    EXPECT_TRUE(std::all_of(entries.begin(), entries.end(), [](std::uint8_t e) { return e == 1; }));
  }

  // Repeats the partner's command with an empty log, so that a second addition would show both as
  // a line and in the count.
  log.Clear();
  PartnerInformation(*session);
  EXPECT_FALSE(log.Contains(L"CPersistentParticipantManager::AddParticipant: "));
  EXPECT_EQ(manager.GetParticipantCount(), 2u);
}

TEST_F(CPersistentParticipantManagerTest, WhenTheAdminLeavesTheGreatestOrganizerTakesTheRole) {
  // Greatest goes by identifier. All three share a session, so the client number decides: c is
  // above b and b is above a.
  const ParticipantIdentifier a = Other(100), b = Other(200), c = Other(300);
  auto sessionA = MakeSession(61, 100);
  auto sessionB = MakeSession(62, 200);
  for (const auto& session : {sessionA, sessionB}) {
    InspectableManager& manager = Manager(*session);
    // The sessions are numbered 61 and 62 while a, b and c belong to kSession. Each manager
    // therefore has to be told which of the three it is; otherwise it would not find itself among
    // the organizers.
    manager.SetMyParticipantIdentifier(session == sessionA ? a : b);
    BCommand named = AdminNamed(c);
    manager.ProcessPMCommand(named);
    for (const auto& participant : {a, b, c}) {
      // State 3 again lets a manager that is not the admin take the participant into its table, as
      // it would when the admin distributes it.
      BCommand added = PM(252, 3);
      oxhelper::SetParamParticipantIdentifier(added, 120, participant);
      added.AddParamInt(121, oxhelper::Role_Organizer);
      manager.ProcessPMCommand(added);
    }
    ASSERT_EQ(manager.GetAdminIdentifier(), c);
    BCommand removed = oxhelper::CreateMeetingBCommand(5);
    oxhelper::SetParamParticipantIdentifier(removed, 101, c);
    EXPECT_EQ(manager.RemoveParticipant(removed), 2);
  }
  // After c is gone both managers see a and b as organizers. In b's manager the greatest one is
  // itself, so it takes the role. In a's manager it is somebody else, so a only forgets the old
  // admin and waits to be told, which leaves the empty identifier.
  EXPECT_EQ(Manager(*sessionB).GetAdminIdentifier(), b);
  EXPECT_TRUE(Manager(*sessionB).IsAdmin());
  EXPECT_EQ(Manager(*sessionA).GetAdminIdentifier(), ParticipantIdentifier());
}

TEST_F(CPersistentParticipantManagerTest, AnAdminToldOfAnotherAdminKeepsTheRoleWhileItIsTheGreatestOrganizer) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  // Joining as organizer while no admin is known is enough for the nomination; the partner's
  // information is not needed for it.
  manager.AddParticipant(Join(kMe, oxhelper::Role_Organizer, L"Me"), false);
  ASSERT_TRUE(manager.IsAdmin());
  BCommand other = AdminNamed(Other(50));
  manager.ProcessPMCommand(other);
  EXPECT_TRUE(manager.IsAdmin());
  // An organizer with a greater identifier: no nomination, the admin stays as it was.
  BCommand added = PM(252, 3);
  // One client number above this device is just enough to stop this manager from being the
  // greatest organizer, which is the only thing that differs from the first round.
  oxhelper::SetParamParticipantIdentifier(added, 120, Other(ParticipantsWorld::kDevice + 1));
  added.AddParamInt(121, oxhelper::Role_Organizer);
  manager.ProcessPMCommand(added);
  // Started after the new organizer was added, so the absence of a nomination is checked for the
  // second naming alone.
  LogCapture log;
  manager.ProcessPMCommand(other);
  EXPECT_FALSE(log.Contains(L"nominated as admin pm"));
  EXPECT_TRUE(manager.IsAdmin());
}

TEST_F(CPersistentParticipantManagerTest, AnOrganizerRoleSetWhileNoAdminIsKnownNominatesThisManager) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  BCommand added = PM(252, 3);
  oxhelper::SetParamParticipantIdentifier(added, 120, kMe);
  // Added as a spectator on purpose: an organizer would be nominated on being added, and the later
  // role change would prove nothing.
  added.AddParamInt(121, oxhelper::Role_Spectator);
  manager.ProcessPMCommand(added);
  ASSERT_FALSE(manager.IsAdmin());
  // The role change has to make the same check as an addition does, otherwise a session whose only
  // organizer was promoted later would stay without an admin.
  EXPECT_TRUE(manager.SetParticipantType(kMe, oxhelper::Role_Organizer));
  EXPECT_TRUE(manager.IsAdmin());
  EXPECT_EQ(manager.GetParticipantType(kMe), oxhelper::Role_Organizer);

  // Direction control's MeetingSwitchRole sets the role word; other commands change nothing.
  BCommand switchRole = oxhelper::CreateMeetingBCommand(6);
  switchRole.AddParamUInt(100, oxhelper::Role_Organizer | oxhelper::Role_Presenter);
  oxhelper::SetParamParticipantIdentifier(switchRole, 2, kMe);
  manager.ProcessParticipantCommand(switchRole);
  // The value is the whole role word: organizer 4 plus presenter 1 makes 5.
  EXPECT_EQ(manager.GetParticipantRoles(kMe), 5u);
  // Carries the same two parameters as the role switch and differs only in its type. Were the type
  // not looked at, the spectator value 2 would replace the 5.
  BCommand other = oxhelper::CreateMeetingBCommand(9);
  other.AddParamUInt(100, oxhelper::Role_Spectator);
  oxhelper::SetParamParticipantIdentifier(other, 2, kMe);
  manager.ProcessParticipantCommand(other);
  EXPECT_EQ(manager.GetParticipantRoles(kMe), 5u);
}

// ---------------------------------------------------------------------------
// Synchronisation of the subscriber processes.

TEST_F(CPersistentParticipantManagerTest, AProcessThatAsksBeforeInitialisationIsServedOnceTheManagerIs) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  {
    LogCapture log;
    // The manager has no state to give yet. It must not answer with an empty one, nor forget the
    // request, so it notes the process in a bit mask. The bit is the process type itself, 2 for
    // the GUI.
    GuiAsks(*session);
    EXPECT_TRUE(log.Contains(L"CPersistentParticipantManager::StartSynchronisations: m_toUpdateDestinations |= 2, ",
                             70));
  }
  EXPECT_TRUE(TakeGui(*session).empty());
  EXPECT_EQ(manager.GetDestinationsToUpdate(), 2u);

  PartnerInformation(*session);
  std::vector<BCommand> transfer;
  for (const BCommand& command : TakeGui(*session)) {
    // The partner's information also produces commands of class 4 for the GUI. They are not part
    // of the transfer and would spoil the check of its first and last command.
    if (command.GetCommandClass() != 4) transfer.push_back(command);
  }
  ASSERT_GE(transfer.size(), 2u);
  // Compares bytes instead of labels, so that a changed order, width or addition of parameters in
  // the two commands that frame a transfer fails here.
  EXPECT_EQ(participantstest::BareHex(transfer.front()), "11 02 FC 04 00 00 00 2A 00 00 00 FE 01 00 00 00 02");
  EXPECT_EQ(participantstest::BareHex(transfer.back()),
            "0D 03 04 04 00 00 00 00 00 00 00 FC 04 00 00 00 2A 00 00 00 FE 01 00 00 00 06");
  // Once served, the process's bit has moved from the mask of those waiting to the mask of those
  // that get later changes. Left in the first, it would be served again.
  EXPECT_EQ(manager.GetSynchronisedDestinations(), 2u);
  EXPECT_EQ(manager.GetDestinationsToUpdate(), 0u);
}

TEST_F(CPersistentParticipantManagerTest, ATransferToAProcessSendsTheWholeStateInItsOrder) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  // A registered stream, a subscriber for it and a waiting participant are set up first, because a
  // transfer of a nearly empty state would leave out the commands whose place in the order is
  // tested here.
  oxhelper::DataStream stream;
  stream.m_sourceParticipant = kPartner;
  stream.m_streamId = 7;
  stream.m_streamType = 14;
  ASSERT_EQ(manager.AddRegStream(stream), 2);
  BCommand subscription = oxhelper::CreateMeetingBCommand(3);
  subscription.AddParamUInt(3, 7);
  oxhelper::SetParamParticipantIdentifier(subscription, 1, kMe);
  subscription.AddParamBool(100, true);
  ASSERT_EQ(manager.ModifySubscriber(subscription), 2);
  // Parameter 100 set to 1 adds a waiting participant, 101 says who it is and 102 gives the name.
  // The accept in a later test uses the same command layout with 3.
  BCommand waiting = Command(32, 2);
  waiting.AddParamInt(100, 1);
  oxhelper::SetParamParticipantIdentifier(waiting, 101, Other(777));
  waiting.AddParamString(102, L"Waiting");
  world.SendFromGui(*world.gui, waiting, *session);
  ASSERT_EQ(manager.PendingAdds().size(), 1u);
  TakeGui(*session);

  // Two requests, two complete transfers.
  for (int request = 0; request < 2; ++request) {
    // In the second round the GUI is already synchronised. It still gets the complete state, so a
    // process that lost its copy can simply ask again.
    GuiAsks(*session);
    const auto transfer = TakeGui(*session);
    // Runs folds neighbours with the same label into one entry: the two participants give two
    // commands of type 252 but appear once. The sequence is checked exactly, including that
    // setting 3 goes before 1 and 2, so a reordering in the manager has to be made here too.
    EXPECT_THAT(Runs(transfer),
                ElementsAre("2/17", "6/11:252", "6/1", "6/3", "6/11:244", "6/11:254", "6/11:250", "6/11:249",
                            "6/11:247", "6/11:245:3", "6/11:245:1", "6/11:245:2", "6/11:245:4", "6/11:245:5",
                            "6/11:245:0", "6/11:245:6", "6/11:238", "2/28", "6/11:237", "6/11:236", "6/13"));
    // My participant first, then the partner.
    ASSERT_GE(transfer.size(), 3u);
    EXPECT_EQ(Param(transfer[1], 120), kMe);
    EXPECT_EQ(Param(transfer[2], 120), kPartner);
    // Parameter 2 is the destination. A transfer to a process on this machine is addressed to this
    // manager's own participant.
    EXPECT_EQ(Param(transfer[1], 2), kMe);
  }
  EXPECT_EQ(manager.GetSynchronisedDestinations(), 2u);
}

TEST_F(CPersistentParticipantManagerTest, ATransferToANewParticipantGoesThroughTheRouterAndEndsTheInitialisation) {
  auto session = MakeSession();
  session->meetingFlag = true;
  InspectableManager& manager = Manager(*session);
  manager.AddParticipant(Join(kMe, oxhelper::Role_Spectator | oxhelper::Role_Organizer, L"Me"), false);
  ASSERT_TRUE(manager.IsAdmin());
  // My own transfer went nowhere: it is addressed to me.
  for (const BCommand& command : TakeRouter(*session)) EXPECT_NE(Param(command, 2), kMe) << Label(command);
  // Registered although nothing of it may appear below: without a stream, the absence of stream
  // commands in the transfer would mean nothing.
  oxhelper::DataStream stream;
  stream.m_sourceParticipant = kMe;
  stream.m_streamId = 9;
  stream.m_streamType = 2;
  ASSERT_EQ(manager.AddRegStream(stream), 2);

  const ParticipantIdentifier joining = Other(555);
  manager.AddParticipant(Join(joining, oxhelper::Role_Spectator, L"Joining"), false);
  std::vector<BCommand> transfer;
  for (const BCommand& command : TakeRouter(*session)) {
    // The router also gets what is meant for others when somebody joins. Only the commands
    // addressed to the new participant make up its transfer.
    if (Param(command, 2) == joining) transfer.push_back(command);
  }
  ASSERT_GE(transfer.size(), 3u);
  // The newcomer learns first who the admin is, in parameter 170. From then on its manager can
  // address its own changes to that admin.
  EXPECT_EQ(Label(transfer[0]), "6/11:243");
  EXPECT_EQ(Param(transfer[0], 170), kMe);
  EXPECT_EQ(Label(transfer[1]), "6/11:239");
  EXPECT_EQ(transfer[1].GetParamInt(101).second, 1);
  // This last command ends the newcomer's initialisation. It must come last, because from then on
  // its manager answers processes that ask for the state.
  EXPECT_EQ(Label(transfer.back()), "6/11:241");
  EXPECT_EQ(transfer.back().GetParamInt(180).second, 2);
  const auto runs = Runs(transfer);
  EXPECT_NE(std::find(runs.begin(), runs.end(), "6/11:245:6"), runs.end());
  // The frame commands 2/17 and 6/13 and the access-control profile 2/28 belong to transfers
  // between processes of one machine, so none of them may go to another participant.
  for (const char* absent : {"6/1", "6/3", "2/28", "6/13", "2/17"}) {
    EXPECT_EQ(std::find(runs.begin(), runs.end(), absent), runs.end()) << absent;
  }
}

TEST_F(CPersistentParticipantManagerTest, EachProcessTypeGetsItsOwnTransferAndThenEveryChange) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  TakeGui(*session);
  // Process type 4 stands beside the GUI's type 2. The two bits don't overlap, so each process can
  // be synchronised on its own.
  auto desktop = world.Connect(4, 4343);
  // Pump comes first so that commands still on their way are delivered before reading. The filter
  // by session number leaves out whatever the process gets for other sessions.
  const auto desktopReceived = [&] {
    world.Pump();
    std::vector<std::string> labels;
    for (const auto& command : desktop->Received()) {
      if (command->GetParamUInt(252).second == session->sessionId) labels.push_back(Label(*command));
    }
    desktop->ClearReceived();
    return labels;
  };

  world.SendFromGui(*desktop, Command(17, 2), *session);
  const auto transfer = desktopReceived();
  ASSERT_FALSE(transfer.empty());
  EXPECT_EQ(transfer.front(), "2/17");
  EXPECT_EQ(transfer.back(), "6/13");
  // The answer goes only to the process that asked. The GUI has not asked yet and gets nothing,
  // not even the changes.
  EXPECT_TRUE(TakeGui(*session).empty());
  EXPECT_EQ(manager.GetSynchronisedDestinations(), 4u);

  GuiAsks(*session);
  EXPECT_FALSE(TakeGui(*session).empty());
  EXPECT_TRUE(desktopReceived().empty());
  // The masks add up: 4 from the desktop process and 2 from the GUI make 6.
  EXPECT_EQ(manager.GetSynchronisedDestinations(), 6u);

  // With both bits set, one change has to reach both processes, each exactly once.
  manager.SetMeetingSetting(4, false);
  EXPECT_THAT(desktopReceived(), ElementsAre("6/11:245:4"));
  const auto gui = TakeGui(*session);
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(Label(gui[0]), "6/11:245:4");
}

TEST_F(CPersistentParticipantManagerTest, AProcessThatLeavesIsNoLongerServed) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  GuiAsks(*session);
  TakeGui(*session);
  ASSERT_EQ(manager.GetSynchronisedDestinations(), 2u);
  {
    LogCapture log;
    // The departure is not told to the manager directly. It enters through the session control, so
    // the way from there to the manager is tested along with the removal.
    world.sessions->manager->GetOSSessionControl()->ForwardCommandToSessions(2, world.osSession);
    EXPECT_TRUE(log.Contains(L"CPersistentParticipantManager::RemoveSubscriberProcess: process type=2", 70));
  }
  EXPECT_EQ(manager.GetSynchronisedDestinations(), 0u);
  // Changes after the departure must no longer be sent. The setting itself is still changed; only
  // the delivery stops.
  manager.SetMeetingSetting(4, false);
  EXPECT_TRUE(TakeGui(*session).empty());
}

TEST_F(CPersistentParticipantManagerTest, AChangeMadeDuringATransferReachesTheProcessAfterIt) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  // Switched on first, so that switching it off during the transfer is a real change and the two
  // values can be told apart afterwards.
  manager.SetMeetingSetting(4, true);
  ASSERT_TRUE(manager.GetMeetingSetting(4));
  probing = false;

  // The fifth command of the transfer waits on the channel while a change is
  // made and distributed on another thread.
  world.gate->HoldAt(5);
  // Calls the manager directly with the GUI's bit, because a request sent by the GUI would run on
  // the test's own thread and block it at the gate.
  std::thread transfer([&] { manager.StartSynchronisations(2); });
  world.gate->WaitUntilHeld();
  // Has to return while the transfer is still held: the gate is released only in the next line, so
  // a manager that waited here for the transfer to end would hang the test.
  manager.SetMeetingSetting(4, false);
  world.gate->Release();
  transfer.join();

  const auto received = TakeGui(*session);
  ASSERT_FALSE(received.empty());
  // The change must follow the transfer's closing 6/13. Delivered earlier, it could be overwritten
  // by the older value that the transfer still carries, and the GUI would stay wrong.
  EXPECT_EQ(Label(received.back()), "6/11:245:4");
  EXPECT_FALSE(received.back().GetParamBool(161).second);
  EXPECT_EQ(Label(received[received.size() - 2]), "6/13");
}

// A change is distributed to the GUI, whose delivery waits on the channel; a
// process that asks for the state meanwhile gets a transfer that holds the
// change, since the change was applied where it was distributed.
TEST_F(CPersistentParticipantManagerTest, AProcessSynchronisedWhileAChangeIsDeliveredGetsTheChange) {
  const ParticipantIdentifier waiting = Other(777);
  struct Case {
    const char* name;
    std::function<void(InspectableManager&)> change;
    std::function<bool(const BCommand&)> shows;  // a command of the transfer shows the change
  } cases[] = {
      {"a meeting setting", [](InspectableManager& manager) { manager.SetMeetingSetting(4, false); },
       [](const BCommand& command) {
         // The value is checked as well as the label, since a transfer contains setting 4 in
         // either case and only false shows the change.
         return Label(command) == "6/11:245:4" && !command.GetParamBool(161).second;
       }},
      {"a pending participant",
       [&](InspectableManager& manager) {
         BCommand add = Command(32, 2);
         add.AddParamInt(100, 1);
         oxhelper::SetParamParticipantIdentifier(add, 101, waiting);
         add.AddParamString(102, L"Waiting");
         manager.ReceivedPendingParticipantChanged(add);
       },
       [&](const BCommand& command) { return Label(command) == "6/11:236" && Param(command, 201) == waiting; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The distance from the start of the array is the case's index, so the cases run in sessions
    // 42 and 43. The desktop process below is given a different number per case in the same way.
    auto session = MakeSession(kSession + static_cast<std::uint32_t>(&c - cases));
    InspectableManager& manager = Manager(*session);
    PartnerInformation(*session);
    manager.SetMeetingSetting(4, true);
    GuiAsks(*session);
    TakeGui(*session);
    auto desktop = world.Connect(4, 4343 + static_cast<std::int32_t>(&c - cases));
    probing = false;

    // The GUI is the only synchronised process at this point, so the first command on the channel
    // is the delivery of the change to it. That is where the changing thread is stopped.
    world.gate->HoldAt(1);
    std::thread changing([&] { c.change(manager); });
    world.gate->WaitUntilHeld();
    // Runs while the delivery to the GUI is stuck and must come back before the release. The
    // change therefore has to be in the tables already when it is handed to the channel; otherwise
    // the transfer would miss it and nobody would send it to the new process later.
    manager.StartSynchronisations(4);
    world.gate->Release();
    changing.join();
    probing = true;

    world.Pump();
    std::vector<BCommand> transfer;
    for (const auto& command : desktop->Received()) {
      if (command->GetParamUInt(252).second == session->sessionId) transfer.push_back(*command);
    }
    ASSERT_FALSE(transfer.empty());
    // The transfer already holds the change, so sending it once more after the end would be a
    // duplicate.
    EXPECT_EQ(Label(transfer.back()), "6/13") << "nothing after the transfer";
    EXPECT_TRUE(std::any_of(transfer.begin(), transfer.end(), c.shows));
  }
}

// ---------------------------------------------------------------------------
// A GUI-side manager that applies a transfer holds the same state.

class TestOwner : public oxshared::IParticipantManagerOwner {
 public:
  // Must be the session whose transfer is applied; the same number is passed to
  // StartFullSynchronisation. The other answers are fixed values that the comparison doesn't look
  // at.
  std::int32_t GetSessionID() const override { return static_cast<std::int32_t>(kSession); }
  std::int32_t GetConnectionType() const override { return 1; }
  bool IsDirectConnection() const override { return false; }
  std::wstring GetPartnerText() const override { return L""; }
  std::wstring GetSessionIdentifierText() const override { return L"s00-000-042"; }
};

// Opens up the parts of the GUI-side manager that the comparison needs: a copy of its tables and
// its list of waiting participants. It adds no behaviour, so what is tested is the plain manager.
class GuiManager : public oxshared::CParticipantManager {
 public:
  using CParticipantManager::CParticipantManager;
  using CParticipantManagerBase::Tables;
  // Takes the mutex and returns the tables by value, so the comparison walks a copy that later
  // commands don't grow or shrink.
  Tables Snapshot() const {
    std::lock_guard lock(m_mutex);
    return GetTablesLocked();
  }
  std::vector<BCommand> PendingAdds() { return GetPendingParticipantsList().GetPendingAddCommands(); }
};

// A record's fields as a comparable text.
std::wstring Describe(const oxhelper::CParticipant& record) {
  // Field order matters to one test that spells the text out. After the identifier come role,
  // name, visibility, desktop status, compatibility flags, account, stream features and picture. A
  // missing account is written as -1.
  std::wstring text = record.GetIdentifier().ToString() + L" " + std::to_wstring(record.GetRole()) + L" " +
                      record.GetName() + L" " + std::to_wstring(record.IsVisible()) + L" " +
                      std::to_wstring(static_cast<std::int32_t>(record.GetShowMyDesktopStatus())) + L" " +
                      std::to_wstring(record.GetCompatibilityFlags()) + L" " +
                      std::to_wstring(record.GetAccountId().value_or(-1)) + L" [";
  for (const std::uint64_t feature : record.GetKnownStreamFeatures()) text += std::to_wstring(feature) + L",";
  const std::string picture = record.GetAccountPictureURL();
  // Widened character by character, which is enough for the plain ASCII addresses used here.
  return text + L"] " + std::wstring(picture.begin(), picture.end());
}

// Turns the tables into lines, so that a difference shows up in the failure message as readable
// text. Only what is written here is compared: a new table or field has to be added, or a transfer
// that drops it will go unnoticed.
std::vector<std::wstring> Describe(const oxclientbase::CParticipantManagerBase::Tables& tables) {
  std::vector<std::wstring> lines;
  for (const auto& [participant, record] : tables.participants) lines.push_back(L"participant " + Describe(*record));
  for (const auto& [participant, control] : tables.accessControls) {
    lines.push_back(L"access " + participant.ToString() + L" " + control.ToString());
  }
  // A registration is written out with its source, class and subscribers as well as the stream's
  // own fields, since a receiver could keep the stream and lose who listens to it.
  for (const auto& [id, registered] : tables.streams) {
    const auto& s = registered.stream;
    std::wstring line = L"stream " + std::to_wstring(id) + L" " + registered.source.ToString() + L" " +
                        std::to_wstring(registered.streamClass) + L" " + std::to_wstring(s.m_streamType) + L" " +
                        std::to_wstring(s.m_priority) + L" " + std::to_wstring(s.m_autoSubscribe) +
                        std::to_wstring(s.m_private) + std::to_wstring(s.m_cached) + L" " +
                        std::to_wstring(s.m_features) + L" " + std::to_wstring(s.m_standardSlot) + L" " +
                        std::to_wstring(s.m_answeredCommand) + L" subscribers";
    for (const auto& subscriber : registered.subscribers) line += L" " + subscriber.ToString();
    lines.push_back(line);
  }
  for (const auto& [key, bits] : tables.streamRights) {
    lines.push_back(L"rights " + key.first.ToString() + L" " + std::to_wstring(key.second) + L" " +
                    std::to_wstring(bits));
  }
  // Shared by the two scope tables, which differ only in whether the key has a third part. The
  // participants are listed too, because two scopes of the same kind may still name different
  // ones.
  const auto scopeText = [](const oxclientbase::RightScope& scope) {
    std::wstring text = std::to_wstring(scope.kind);
    for (const auto& p : scope.participants) text += L" " + p.ToString();
    return text;
  };
  for (const auto& [key, scope] : tables.rightScopes) {
    lines.push_back(L"scope " + key.first.ToString() + L" " + std::to_wstring(key.second) + L" " + scopeText(scope));
  }
  for (const auto& [key, scope] : tables.keyedRightScopes) {
    lines.push_back(L"keyed " + std::get<0>(key).ToString() + L" " + std::to_wstring(std::get<1>(key)) + L" " +
                    std::to_wstring(std::get<2>(key)) + L" " + scopeText(scope));
  }
  for (const auto& [key, value] : tables.generalRights) {
    lines.push_back(L"general " + key.first.ToString() + L" " + std::to_wstring(key.second) + L" " +
                    std::to_wstring(value));
  }
  lines.push_back(L"settings " + std::to_wstring(tables.meetingSettings.to_ulong()));
  lines.push_back(L"options " + std::to_wstring(tables.meetingOptions));
  lines.push_back(L"default name " + tables.defaultParticipantName + L" " + std::to_wstring(tables.defaultNameCounter));
  // Text, type and priority are all written, so a profile that arrives with the right entries but
  // the wrong priority still counts as different.
  lines.push_back(L"profile " + oxclientbase::RCAccessControlToString(tables.accessControlProfile) + L" " +
                  std::to_wstring(tables.accessControlProfile.GetAccessControlType()) + L" " +
                  std::to_wstring(tables.accessControlPriority));
  return lines;
}

TEST_F(CPersistentParticipantManagerTest, AGuiSideManagerThatAppliesATransferHoldsTheSameState) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  // A participant with every field of its record set, so that a field the
  // transfer drops shows in the comparison below.
  BCommand third = oxhelper::CParticipant(Other(600), oxhelper::Role_Spectator, L"Third", 4711, true, 1, {3, 9}, 5,
                                          "https://pictures.invalid/third.png")
                       .GetCommand();
  third.AddParamInt(4, 0);
  manager.AddParticipant(third, false);
  // Changes role 2 to 3 and fills the rights tables with the presenter's entries, so that those
  // are part of the comparison instead of being empty on both sides.
  manager.SetPresenter(Other(600), true);
  manager.SetDefaultParticipantName(L"Guest %1%", 5);
  // The fields get values that stand out, so that one the transfer leaves behind differs from what
  // the receiver has on its own.
  oxhelper::DataStream stream;
  stream.m_sourceParticipant = kPartner;
  stream.m_streamId = 12;
  stream.m_streamType = 14;
  stream.m_priority = 140;
  stream.m_autoSubscribe = true;
  stream.m_features = 3;
  stream.m_standardSlot = 4;
  stream.m_answeredCommand = 99;
  ASSERT_EQ(manager.AddRegStream(stream), 2);
  // Two subscribers, so a receiver that keeps only the last one is noticed.
  for (const auto& subscriber : {kMe, Other(600)}) {
    BCommand subscription = oxhelper::CreateMeetingBCommand(3);
    subscription.AddParamUInt(3, 12);
    oxhelper::SetParamParticipantIdentifier(subscription, 1, subscriber);
    subscription.AddParamBool(100, true);
    ASSERT_EQ(manager.ModifySubscriber(subscription), 2);
  }
  // The GUI's access-control profile arrives with priority 3.
  BCommand profile(23, 2, std::shared_ptr<const BCommand>());
  oxclientbase::OXCommandAccessControlHelper::AppendAccessControlToOXCommand(RCAccessControl(RCAccessControl::ConfirmAll),
                                                                            profile);
  // The profile is a complete command of its own, serialised into parameter 1 of the wrapper.
  // Parameter 2 is the priority, which the manager must pass on along with it.
  BCommand wrapper = Command(28, 2);
  wrapper.AddParamByteArray(1, profile.Serialize());
  wrapper.AddParamInt(2, 3);
  world.SendFromGui(*world.gui, wrapper, *session);
  ASSERT_EQ(manager.GetAccessControlProfile().GetAccessControlType(), RCAccessControl::ConfirmAll);
  BCommand waiting = Command(32, 2);
  waiting.AddParamInt(100, 1);
  oxhelper::SetParamParticipantIdentifier(waiting, 101, Other(777));
  waiting.AddParamString(102, L"Waiting");
  world.SendFromGui(*world.gui, waiting, *session);
  // The setup has already put commands in the GUI's record. Left there, they would be fed to the
  // receiving manager ahead of the transfer.
  TakeGui(*session);

  auto owner = std::make_shared<TestOwner>();
  auto channel = std::make_shared<RecordingNetworkSideChannel>();
  GuiManager gui(owner, channel);
  // The receiver stands for the same participant as the sending manager. It has to know this
  // before the first command, as the transfer is addressed to that participant.
  gui.SetMyParticipantIdentifier(kMe);
  gui.StartFullSynchronisation(static_cast<std::int32_t>(kSession));
  GuiAsks(*session);
  // Feeds the commands in the order they arrived. The two of class 2, the opening 2/17 and the
  // profile 2/28, have entry points of their own; the others are meeting commands and take the
  // common one. Each gets its own copy, so the receiver can't alter what was recorded.
  for (const BCommand& received : TakeGui(*session)) {
    auto command = std::make_shared<BCommand>(received);
    if (command->GetCommandClass() == 2 && command->GetCommandType() == 17) {
      gui.Received_PMSynchronization(command);
    } else if (command->GetCommandClass() == 2 && command->GetCommandType() == 28) {
      gui.ProcessAccessControlCommand(*command);
    } else {
      EXPECT_EQ(gui.Received_MeetingCommand(command), 2) << Label(*command);
    }
  }
  ASSERT_EQ(gui.GetSynchronisationState(), 2);
  const auto kept = manager.Snapshot().participants.at(Other(600));
  // Pins one record to literal values. The comparison of both sides alone would also pass if a
  // field had already been lost in the sending manager. The 3 after the identifier is spectator 2
  // plus presenter 1.
  EXPECT_EQ(Describe(*kept),
            Other(600).ToString() + L" 3 Third 1 1 5 4711 [3,9,] https://pictures.invalid/third.png");
  EXPECT_EQ(Describe(gui.Snapshot()), Describe(manager.Snapshot()));
  // The waiting participants are not among the lines that Describe writes, so they are compared
  // separately.
  const auto guiPending = gui.PendingAdds();
  ASSERT_EQ(guiPending.size(), 1u);
  EXPECT_EQ(Param(guiPending[0], 201), Other(777));
  EXPECT_EQ(guiPending[0].GetParamString(202).second, L"Waiting");
}

// ---------------------------------------------------------------------------
// Names.

TEST_F(CPersistentParticipantManagerTest, TheAdminGivesEveryParticipantAUniqueName) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  // 46 times y and 14 times x, so that the cut is visible in the result: the first 50 characters
  // end in four x, and the suffixed name keeps none of them.
  const std::wstring sixty = std::wstring(46, L'y') + std::wstring(14, L'x');
  const std::wstring sixtyTaken = sixty.substr(0, 50);
  struct Case {
    std::wstring given;
    std::wstring expected;
  };
  // The cases build on each other, as each one leaves its participant in the same manager. The
  // third Meeting 7 becomes Meeting 7 (2), not Meeting (8): the first suffix is appended whole and
  // only that suffix is counted up.
  const Case cases[] = {
      {L"Bob", L"Bob"},
      {L"Bob", L"Bob (1)"},
      {L"Bob", L"Bob (2)"},
      {L"Meeting 7", L"Meeting 7"},
      {L"Meeting 7", L"Meeting 7 (1)"},
      {L"Meeting 7", L"Meeting 7 (2)"},
      // A 60-character name is kept as its first 50: when they are taken it
      // is its first 46 with the suffix.
      {sixtyTaken, sixtyTaken},
      {sixty, sixty.substr(0, 46) + L" (1)"},
  };
  // A new client number for each case; with the same one the manager would refuse the second
  // participant as already added.
  std::int32_t client = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    const ParticipantIdentifier participant = Other(++client);
    manager.AddParticipant(Join(participant, oxhelper::Role_Spectator, c.given), false);
    std::wstring name;
    ASSERT_TRUE(manager.GetParticipantName(participant, name));
    EXPECT_EQ(name, c.expected);
  }
}

TEST_F(CPersistentParticipantManagerTest, NameCandidatesCountUpATrailingNumber) {
  // With " (9)" this makes 50 characters. Counting up to " (10)" needs one more, so the base is
  // cut to 45 to stay within 50.
  const std::wstring a46(46, L'a');
  struct Case {
    std::wstring name;
    bool first;
    std::wstring expected;
  };
  // The first candidate just gets " (1)", whatever the name ends in. Later ones look for a
  // trailing number, with or without brackets, drop the spaces before it and write the next one in
  // brackets. A negative number or a word is no counter, and neither is 2147483647, which has no
  // successor in 32 bits; those get a fresh " (1)".
  const Case cases[] = {
      {L"Bob", true, L"Bob (1)"},
      {L"Bob", false, L"Bob (1)"},
      {L"Bob (1)", true, L"Bob (1) (1)"},
      {L"Bob (1)", false, L"Bob (2)"},
      {L"Bob  (3)", false, L"Bob (4)"},
      {L"Meeting 7", false, L"Meeting (8)"},
      {L"Bob (x)", false, L"Bob (x) (1)"},
      {L"Bob (-2)", false, L"Bob (-2) (1)"},
      {L"Bob (2147483646)", false, L"Bob (2147483647)"},
      {L"Bob (2147483647)", false, L"Bob (2147483647) (1)"},
      {a46 + L" (9)", false, std::wstring(45, L'a') + L" (10)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(oxnetwork::CPersistentParticipantManager::NextNameCandidate(c.name, c.first), c.expected) << c.name;
  }
}

TEST_F(CPersistentParticipantManagerTest, AParticipantWithoutNameGetsTheDefaultNameWithTheNextCounter) {
  struct Case {
    std::wstring defaultName;
    std::wstring expected;
    std::int32_t counterAfter;
    bool badFormat;
  };
  // Each case starts with the counter at 3. It goes up as soon as there is a default name to fill
  // in, even if the filling then fails; with an empty default name nothing is tried, so it stays
  // at 3 and no error is logged.
  const Case cases[] = {
      {L"Guest %1%", L"Guest 4", 4, false},
      // A malformed format: the name stays as it came, the counter counted.
      {L"Guest %", L"  ", 4, true},
      {L"Guest %2%", L"  ", 4, true},
      {L"Guest", L"  ", 4, true},
      {L"", L"  ", 3, false},
  };
  std::uint32_t id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.defaultName);
    auto session = MakeSession(++id);
    InspectableManager& manager = Manager(*session);
    PartnerInformation(*session);
    manager.SetDefaultParticipantName(c.defaultName, 3);
    LogCapture log;
    // Uses the session's own number, since each case runs in a session different from kSession.
    const ParticipantIdentifier participant = Other(2000, id);
    // Two spaces count as no name. They are also what remains when the default can't be used, so
    // the expected text shows that the name was left untouched.
    manager.AddParticipant(Join(participant, oxhelper::Role_Spectator, L"  "), false);
    std::wstring name;
    ASSERT_TRUE(manager.GetParticipantName(participant, name));
    EXPECT_EQ(name, c.expected);
    EXPECT_EQ(manager.Snapshot().defaultNameCounter, c.counterAfter);
    EXPECT_EQ(log.Contains(L"CPersistentParticipantManager :Bad format in defaultName string", 300), c.badFormat);
  }
}

// ---------------------------------------------------------------------------
// Roles and rights.

TEST_F(CPersistentParticipantManagerTest, WithPresetAOptionsAJoiningSpectatorBecomesOrganizer) {
  auto session = MakeSession();
  session->meetingFlag = true;
  InspectableManager& manager = Manager(*session);
  manager.AddParticipant(Join(kMe, oxhelper::Role_Spectator | oxhelper::Role_Organizer, L"Me"), false);
  manager.SetMeetingOptionsPreset(true, false);
  // Confirms that the preset was taken before its effect is tested; a failure here would otherwise
  // look like a wrong role.
  ASSERT_EQ(manager.Snapshot().meetingOptions, 111u);
  TakeRouter(*session);

  const ParticipantIdentifier joining = Other(700);
  // Joins as a spectator only, so the organizer role found afterwards can only come from the
  // options.
  manager.AddParticipant(Join(joining, oxhelper::Role_Spectator, L"Joining"), false);
  EXPECT_EQ(manager.GetParticipantType(joining), oxhelper::Role_Organizer);
  std::vector<BCommand> roleValues;
  for (const BCommand& command : TakeRouter(*session)) {
    if (command.GetCommandType() == 8) roleValues.push_back(command);
  }
  ASSERT_FALSE(roleValues.empty());
  // However many role commands are sent, each has to tell the same: the new participant is an
  // organizer, value 4. An intermediate spectator value would fail here.
  for (const BCommand& command : roleValues) {
    EXPECT_EQ(command.GetCommandClass(), 6);
    EXPECT_EQ(command.GetParamInt(100).second, 4);
    EXPECT_EQ(Param(command, 101), joining);
    EXPECT_EQ(command.GetParamInt(4).second, 0);
  }
  EXPECT_EQ(manager.GetStreamRights(joining, 7), 3);
}

TEST_F(CPersistentParticipantManagerTest, APresenterRoleGrantsAndItsEndRevokesThePresentersRights) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  const ParticipantIdentifier p = Other(800);
  manager.AddParticipant(Join(p, oxhelper::Role_Spectator, L"P"), false);
  ASSERT_EQ(manager.GetParticipantType(p), oxhelper::Role_Spectator);
  // Returns -1 when there is no entry, which keeps a missing right apart from one that was set to
  // 0. The table is copied into a local first because the iterator must not outlive the snapshot
  // it points into.
  const auto scopeKind = [&](const ParticipantIdentifier& who, std::int32_t type) {
    const auto scopes = manager.Snapshot().rightScopes;
    const auto found = scopes.find({who, type});
    return found == scopes.end() ? -1 : found->second.kind;
  };
  const auto keyedKind = [&](std::int32_t type, std::int32_t key) {
    const auto scopes = manager.Snapshot().keyedRightScopes;
    const auto found = scopes.find({p, type, key});
    return found == scopes.end() ? -1 : found->second.kind;
  };

  {
    LogCapture log;
    ASSERT_TRUE(manager.SetPresenter(p, true));
    EXPECT_TRUE(log.Contains(L"CPersistentParticipantManager::OnParticipantRoleChanged the participant " +
                                 p.ToString() + L" has changed the role from 2 to 3 ",
                             100));
  }
  EXPECT_EQ(manager.GetStreamRights(p, 2), 7);
  EXPECT_EQ(manager.GetStreamRights(p, 9), 7);
  // Keys 1 to 4 are checked for each of the four types, so a grant that skips one is found.
  for (const std::int32_t type : {2, 8, 9, 10}) {
    for (std::int32_t key = 1; key <= 4; ++key) EXPECT_EQ(keyedKind(type, key), 6) << type << " " << key;
  }
  EXPECT_EQ(scopeKind(p, 3), 6);
  EXPECT_EQ(scopeKind(p, 4), 6);
  EXPECT_TRUE(manager.Snapshot().generalRights.at({p, 2}));
  // The scope of type 5 is checked for everybody, not just for the presenter: a new presenter
  // changes it for those already present too.
  for (const auto& who : {kMe, kPartner, p}) EXPECT_EQ(scopeKind(who, 5), 0) << who.ToString();

  ASSERT_TRUE(manager.SetPresenter(p, false));
  EXPECT_EQ(manager.GetStreamRights(p, 2), 1);
  EXPECT_EQ(manager.GetStreamRights(p, 9), 1);
  for (const std::int32_t type : {2, 8, 9}) {
    // Starts at 0 here, while the grant was checked from 1: on revoking, the entry with key 0 has
    // to be there as well and be 0.
    for (std::int32_t key = 0; key <= 4; ++key) EXPECT_EQ(keyedKind(type, key), 0) << type << " " << key;
  }
  // Type 10 is the exception. Its scope was granted together with the others but stays when the
  // presenter role ends.
  EXPECT_EQ(keyedKind(10, 1), 6);
  EXPECT_EQ(scopeKind(p, 3), 0);
  EXPECT_EQ(scopeKind(p, 4), 0);
  EXPECT_FALSE(manager.Snapshot().generalRights.at({p, 2}));
}

TEST_F(CPersistentParticipantManagerTest, AJoiningSpectatorsInteractionRightsFollowTheInteractionDefaults) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  BCommand defaults = PM(239, 3);
  defaults.AddParamInt(191, 2);  // custom
  defaults.AddParamInt(192, 2);  // chat
  defaults.AddParamInt(193, 1);  // video
  defaults.AddParamInt(194, 0);  // audio
  defaults.AddParamInt(195, 1);  // drawing
  defaults.AddParamInt(196, 1);  // see other participants
  defaults.AddParamInt(197, 2);  // pointing
  defaults.AddParamInt(198, 0);  // the eighth value
  BCommand own = Join(kMe, oxhelper::Role_Organizer, L"Me");
  // The defaults are packed into parameter 17 of the manager's own join, so they are known before
  // anybody else is added and their rights are worked out.
  oxclientbase::CInteractionDefaults(defaults).WriteToBCommand(17, own);
  manager.AddParticipant(own, false);
  ASSERT_TRUE(manager.IsAdmin());

  const ParticipantIdentifier p = Other(900);
  manager.AddParticipant(Join(p, oxhelper::Role_Spectator, L"P"), false);
  // Pairs of stream type and expected bits, one for each type from 1 to 12. The participant gets
  // them on joining, without a further command.
  const std::pair<std::int32_t, std::int32_t> expected[] = {{5, 3}, {4, 1}, {3, 3}, {10, 1}, {8, 3}, {11, 3},
                                                            {1, 3}, {2, 1}, {6, 3}, {7, 1}, {9, 1}, {12, 3}};
  for (const auto& [type, bits] : expected) EXPECT_EQ(manager.GetStreamRights(p, type), bits) << type;
  // See-other-participants 1: setting 3 off, and with it 1 and 2.
  EXPECT_FALSE(manager.GetMeetingSetting(3));
  // Shows that the defaults switch off only what they concern; this setting is left on.
  EXPECT_TRUE(manager.GetMeetingSetting(4));
}

TEST_F(CPersistentParticipantManagerTest, OnlyTheAdminAddsParticipantsAndOnlyOnce) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  // The result is 2 although nobody was added, the same as for the refused duplicate further down.
  // It can't be used to find out whether the participant is there, so the count is checked.
  EXPECT_EQ(manager.AddParticipant(Join(Other(10), oxhelper::Role_Spectator, L"A"), false), 2);
  EXPECT_EQ(manager.GetParticipantCount(), 0u);
  EXPECT_EQ(manager.GetUseStreams(), 1);

  // Another participant came first: the partner's information sets nothing up.
  PartnerInformation(*session);
  ASSERT_EQ(manager.GetParticipantCount(), 0u);
  manager.SetUseStreams(2);
  manager.AddParticipant(Join(kMe, oxhelper::Role_Organizer, L"Me"), false);
  ASSERT_TRUE(manager.IsAdmin());
  manager.AddParticipant(Join(Other(10), oxhelper::Role_Spectator, L"A"), false);
  // Taken before the duplicate arrives, so the check doesn't depend on how many the setup added.
  const std::size_t count = manager.GetParticipantCount();
  LogCapture log;
  EXPECT_EQ(manager.AddParticipant(Join(Other(10), oxhelper::Role_Spectator, L"A"), false), 2);
  EXPECT_TRUE(log.Contains(L"CPersistentParticipantManager::AddParticipant " + Other(10).ToString() + L" already added.",
                           70));
  EXPECT_EQ(manager.GetParticipantCount(), count);
}

// ---------------------------------------------------------------------------
// Options, settings, pending participants and access control.

TEST_F(CPersistentParticipantManagerTest, MeetingOptionsAreSetWithoutACommandUntilTheManagerIsInitialised) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  // The manager is neither initialised nor admin here, so there is nobody to ask and nobody to
  // tell. The value goes straight into the table, which lets a session set its options before it
  // begins.
  manager.SetMeetingOptionsPreset(false, true);
  EXPECT_EQ(manager.Snapshot().meetingOptions, 109u);
  EXPECT_TRUE(manager.IsInteractionRestricted());
  manager.ResetInteractionDefaults(0, 0);
  EXPECT_EQ(manager.Snapshot().meetingOptions, 127u);
  EXPECT_FALSE(manager.IsInteractionRestricted());
  manager.SetParticipantNamePrefix(L"Guest %1%");
  EXPECT_EQ(manager.Snapshot().defaultParticipantName, L"Guest %1%");

  PartnerInformation(*session);
  GuiAsks(*session);
  TakeGui(*session);
  // The same call as before, but now with an initialised manager and a synchronised GUI. It takes
  // the way of any change and shows up as one command with the new word in parameter 205.
  manager.SetMeetingOptionsPreset(true, false);
  const auto gui = TakeGui(*session);
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(Label(gui[0]), "6/11:237");
  EXPECT_EQ(gui[0].GetParamUInt(205).second, 111u);
}

TEST_F(CPersistentParticipantManagerTest, PendingParticipantsAndTheWhiteboardSettingGoToTheMeetingAuthentication) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  BCommand waiting = Command(32, 2);
  waiting.AddParamInt(100, 1);
  oxhelper::SetParamParticipantIdentifier(waiting, 101, Other(777));
  waiting.AddParamString(102, L"Waiting");
  waiting.AddParamUInt(104, 31);
  world.SendFromGui(*world.gui, waiting, *session);
  const auto adds = manager.PendingAdds();
  ASSERT_EQ(adds.size(), 1u);
  // In the stored command the parameters have moved up by 100: the name comes in as 102 and is
  // kept as 202, the value of 104 as 204.
  EXPECT_EQ(adds[0].GetParamString(202).second, L"Waiting");
  EXPECT_EQ(adds[0].GetParamUInt(204).second, 31u);

  // The list is enabled by my general right 7: the accept is announced.
  BCommand accepted = Command(13, 8);
  accepted.AddParamInt(100, 3);
  oxhelper::SetParamParticipantIdentifier(accepted, 101, Other(777));
  manager.ReceivedPendingParticipantChanged(accepted);
  manager.SetMeetingSetting(5, true);
  const auto sent = MeetingAuthenticationSender(*session).Handled();
  // Two commands, not three: the adding of the waiting participant was not passed on, only the
  // accept and the setting.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(Label(sent[0]), "8/13");
  EXPECT_EQ(Param(sent[0], 101), Other(777));
  EXPECT_EQ(sent[0].GetParamInt(100).second, 3);
  // Setting 5 has a command of its own for the meeting authentication, which carries the new value
  // in parameter 100.
  EXPECT_EQ(Label(sent[1]), "8/12");
  EXPECT_TRUE(sent[1].GetParamBool(100).second);

  // Until the meeting authentication exists they are dropped with the record's line.
  session->remoteSessionId = 5;
  // Removing the sender puts the session into the state it has before the meeting authentication
  // exists. The manager must get through this without it, and the record logs what was lost.
  session->meetingAuthenticationSender.reset();
  LogCapture log;
  manager.SetMeetingSetting(5, false);
  EXPECT_TRUE(log.Contains(L"OXSessionInformation[5]: no member for command class 8 type 12, dropped", 300));
}

TEST_F(CPersistentParticipantManagerTest, AccessControlProfilesComeFromProcessesAndGoToThem) {
  auto session = MakeSession();
  InspectableManager& manager = Manager(*session);
  PartnerInformation(*session);
  BCommand profile(23, 2, std::shared_ptr<const BCommand>());
  oxclientbase::OXCommandAccessControlHelper::AppendAccessControlToOXCommand(
      RCAccessControl(RCAccessControl::ViewAndShow), profile);
  BCommand wrapper = Command(28, 2);
  wrapper.AddParamByteArray(1, profile.Serialize());
  wrapper.AddParamInt(2, 4);
  world.SendFromGui(*world.gui, wrapper, *session);
  EXPECT_EQ(manager.GetAccessControlProfile().GetAccessControlType(), RCAccessControl::ViewAndShow);
  // Not a profile command: ignored.
  BCommand other = Command(28, 2);
  other.AddParamByteArray(1, Command(24, 2).Serialize());
  // The priority is higher than that of the profile in place, so the command can only be refused
  // for what it wraps, not for its rank.
  other.AddParamInt(2, 9);
  world.SendFromGui(*world.gui, other, *session);
  EXPECT_EQ(manager.GetAccessControlProfile().GetAccessControlType(), RCAccessControl::ViewAndShow);

  // Without a synchronised process the session's default processes get it.
  TakeGui(*session);
  manager.DistributeAccessControl(profile, 6);
  const auto gui = TakeGui(*session);
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(Label(gui[0]), "2/28");
  EXPECT_EQ(gui[0].GetParamInt(2).second, 6);
  // Unpacks parameter 1 and compares whole commands, so the profile must come through the wrapping
  // unchanged.
  EXPECT_EQ(BCommand::FromByteArray(gui[0].GetParam(1)), profile);
}

TEST_F(CPersistentParticipantManagerTest, LocalProcessesManagerCommandsAreTakenOthersGoToThePartner) {
  auto session = MakeSession();
  PartnerInformation(*session);
  TakeRouter(*session);
  session->meetingFlag = false;
  world.SendFromGui(*world.gui, Setting(4, false, 1), *session);
  // Checks that the manager itself took the command. With the empty router record below, it shows
  // that a manager command from a local process stops here.
  EXPECT_FALSE(Manager(*session).GetMeetingSetting(4));
  EXPECT_TRUE(TakeRouter(*session).empty());
  world.SendFromGui(*world.gui, oxhelper::CreateMeetingBCommand(1), *session);
  // This one is no manager command, so it is passed on to the partner. It gets through with the
  // meeting flag off, unlike the manager's own commands, which are discarded in that state.
  const auto router = TakeRouter(*session);
  ASSERT_EQ(router.size(), 1u);
  EXPECT_EQ(Label(router[0]), "6/1");

  // Meeting commands of the router that are no manager commands go to the processes unchanged.
  GuiAsks(*session);
  TakeGui(*session);
  BCommand removed = oxhelper::CreateMeetingBCommand(5);
  oxhelper::SetParamParticipantIdentifier(removed, 101, kPartner);
  // Type 5 is not a manager command and needs no validation, so it has no state. The synchronised
  // GUI still has to hear of it, with its parameters as they came.
  Manager(*session).ProcessPMCommand(removed);
  const auto gui = TakeGui(*session);
  ASSERT_EQ(gui.size(), 1u);
  EXPECT_EQ(Label(gui[0]), "6/5");
  EXPECT_EQ(Param(gui[0], 101), kPartner);
}

}  // namespace
}  // namespace oxtest::c_persistent_participant_manager_test
