/*
 * Drives a session's IPC handler against a hub with a scripted GUI client registered, in both
 * directions: what session members send out through the handler, and what arrives from the GUI and
 * is passed on to the members. The fixture adds session 5 and takes the handler from that
 * session's entry, while the members are recorders that write into a shared call log. Commands
 * sent over a channel are pumped before a test looks for them; commands handed straight to a
 * Process method are checked without pumping. Later tests cover the filter signals in front of the
 * members, the reconnect message and the closing of a session.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/CommandFilter.h"
#include "ipc/IPCHandler.h"
#include "tests/ipc/HubFixture.h"

namespace oxtest::ipc_handler_test {

using oxhelper::BCommand;
using oxtest::HubCommand;
using oxtest::ScriptedChannelClient;

namespace {

using Call = std::tuple<std::string, int, int>;

class IPCHandlerTest : public oxtest::HubFixture {
 protected:
  // An override replaces the base version, so HubFixture::SetUp has to be called by hand, and
  // first: the lines after it use the hub and session table of the base.
  void SetUp() override {
    HubFixture::SetUp();
    gui = Registered();
    session = AddSession(5, 0);
    // The index must match the number given to AddSession, because operator[] on a map would
    // create an empty entry for another one.
    handler = sessions->sessions[5].ipcHandler;
  }
  // Takes the class first and the type second, while the BCommand constructor wants the type
  // first. Parameter 252 carries the network session, here the fixture's session 5 unless the
  // caller names another.
  static BCommand ForSession(std::uint8_t commandClass, std::uint8_t type, std::uint32_t networkSession = 5) {
    BCommand command(type, commandClass, std::shared_ptr<const BCommand>());
    command.AddParamUInt(252, networkSession);
    return command;
  }
  // For the Process methods, which are called directly with a shared command and so bypass the
  // channel.
  static HubCommand Shared(std::uint8_t commandClass, std::uint8_t type) {
    return std::make_shared<BCommand>(ForSession(commandClass, type));
  }
  // Hands out the log and leaves it empty, so each check sees just the calls made since the
  // previous one.
  std::vector<Call> TakeCalls() { return std::exchange(log.calls, {}); }

  std::unique_ptr<ScriptedChannelClient> gui;
  // Kept as the recording type, since the tests read its senderTypes and endReasons and change its
  // remote and rounds.
  std::shared_ptr<oxtest::RecordingHandlerSession> session;
  std::shared_ptr<oxnetwork::IPCHandler> handler;
};

TEST_F(IPCHandlerTest, MembersSendThroughTheHubStampedWithTheSession) {
  // Mask 0: the session's default, the GUI.
  const auto status = std::make_shared<BCommand>(12, 2, std::shared_ptr<const BCommand>());
  // The command has no parameter 252 of its own; the 5 found at the GUI was added by the handler
  // on the way.
  EXPECT_TRUE(handler->SendCommand(status, 0, false));
  Pump();
  ASSERT_EQ(gui->All(2, 12).size(), 1u);
  EXPECT_EQ(gui->All(2, 12)[0]->GetParamInt(252).second, 5);

  // A desktop process is not connected: kept for it without no-hold, else not.
  EXPECT_FALSE(handler->SendCommand(std::make_shared<BCommand>(9, 2, std::shared_ptr<const BCommand>()), 6, false));
  // Mask 6 is 2 | 4, the GUI and the desktop process. The result is false although the GUI gets
  // its copy, because the part for type 4 had to be held.
  EXPECT_EQ(hub->GetPendingCommandCount(0), 1u);
  // With no-hold the missing desktop process is skipped: the result is true and the count stays at
  // the 1 left by the send before.
  EXPECT_TRUE(handler->SendCommand(std::make_shared<BCommand>(22, 2, std::shared_ptr<const BCommand>()), 6, true));
  EXPECT_EQ(hub->GetPendingCommandCount(0), 1u);
  Pump();
  EXPECT_EQ(gui->All(2, 9).size(), 1u);
  EXPECT_EQ(gui->All(2, 22).size(), 1u);

  // Without a hub nothing is sent.
  oxnetwork::IPCHandler alone(*session, []() -> std::shared_ptr<oxnetwork::CInterProcessNetwork> { return nullptr; });
  // Forgets the deliveries above, so that a count of 0 speaks for the handler without a hub alone.
  gui->ClearReceived();
  EXPECT_FALSE(alone.SendCommand(std::make_shared<BCommand>(12, 2, std::shared_ptr<const BCommand>()), 0, true));
  Pump();
  EXPECT_EQ(gui->ReceivedCount(), 0u);
}

// Commands of class 2 are told apart by type. Types 5 and 16 have an empty expectation: they
// arrive but no member is called.
TEST_F(IPCHandlerTest, SessionCommandsOfTheGuiGoToTheirMembers) {
  struct Case {
    std::uint8_t type;
    std::vector<Call> expected;
  };
  const Case cases[] = {
      {3, {Call("changemode", 2, 3)}},         {9, {Call("direction", 2, 9)}},
      {13, {Call("statistics", 2, 13)}},       {17, {Call("participants17", 2, 17)}},
      {19, {Call("routerauth", 2, 19)}},       {23, {Call("console", 2, 23)}},
      {28, {Call("participants28", 2, 28)}},   {32, {Call("participants32", 2, 32)}},
      {5, {}},                                 {16, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    gui->Send(ForSession(2, c.type), 1);
    Pump();
    EXPECT_EQ(TakeCalls(), c.expected);
  }
  // The list covers the whole loop: of the ten commands sent, two left the sender's process type,
  // and it is the GUI's type 2.
  EXPECT_EQ(session->senderTypes, (std::vector<std::uint32_t>{2, 2})) << "the sending process's type";

  // End of the session: parameter 6 gives the reason.
  const std::pair<int, std::int32_t> reasons[] = {{1, 26}, {2, 25}, {3, 28}, {7, 1}, {-1, 1}};
  for (const auto& [parameter, reason] : reasons) {
    BCommand end = ForSession(2, 4);
    // A negative entry leaves parameter 6 out altogether, which is how the last pair tests its
    // absence.
    if (parameter >= 0) end.AddParamInt(6, parameter);
    gui->Send(end, 1);
  }
  Pump();
  EXPECT_EQ(session->endReasons, (std::vector<std::int32_t>{26, 25, 28, 1, 1}));
}

TEST_F(IPCHandlerTest, PartnerCommandsGoToTheSessionsSenders) {
  // The type is 40 throughout, so the class alone decides which sender is called.
  for (std::uint8_t commandClass : {4, 12, 6, 8}) gui->Send(ForSession(commandClass, 40), 1);
  Pump();
  EXPECT_EQ(TakeCalls(), (std::vector<Call>{Call("ox", 4, 40), Call("rs", 12, 40), Call("meeting", 6, 40),
                                            Call("meetingauth", 8, 40)}));
}

TEST_F(IPCHandlerTest, AConsumedCommandReachesNeitherObserversNorItsReceiver) {
  std::vector<std::string> seen;
  // Stands for the object a slot belongs to; its value is never used, just its lifetime.
  auto owner = std::make_shared<int>(0);
  using Filter = oxnetwork::IPCHandler::Filter;
  // A slot that returns true consumes the command. Type 9 therefore stops here, while type 3 goes
  // on to the observers and then to its member. The owner is tracked weakly through track_foreign,
  // which accepts a std::shared_ptr, so the connection does not keep it alive.
  handler->GetSessionCommandFilter().Filter().connect(
      Filter::FilterSignal::slot_type([&](BCommand& command) {
        seen.push_back("filter " + std::to_string(command.GetCommandType()));
        return command.GetCommandType() == 9;
      }).track_foreign(owner));
  handler->GetSessionCommandFilter().Observers().connect(
      [&](BCommand& command) { seen.push_back("observer " + std::to_string(command.GetCommandType())); });
  handler->ProcessSessionCommand(Shared(2, 9), gui->ServerEnd());
  handler->ProcessSessionCommand(Shared(2, 3), gui->ServerEnd());
  EXPECT_EQ(seen, (std::vector<std::string>{"filter 9", "filter 3", "observer 3"}));
  EXPECT_EQ(TakeCalls(), std::vector<Call>{Call("changemode", 2, 3)});

  // A slot whose tracked owner is gone is not called any more.
  owner.reset();
  seen.clear();
  // The same type 9 that was consumed above now passes, since the slot that took it went with its
  // owner.
  handler->ProcessSessionCommand(Shared(2, 9), gui->ServerEnd());
  EXPECT_EQ(seen, std::vector<std::string>{"observer 9"});
  EXPECT_EQ(TakeCalls(), std::vector<Call>{Call("direction", 2, 9)});
}

TEST_F(IPCHandlerTest, MeetingFilterSlotsRunGroupedFirstThenInConnectionOrder) {
  std::vector<std::string> order;
  auto& filter = handler->GetMeetingCommandFilter().Filter();
  // Name and flag are captured by value because they are gone once this factory returns; the order
  // vector outlives the slots' use and is captured by reference.
  const auto slot = [&order](const std::string& name, bool consumes) {
    return [&order, name, consumes](BCommand&) {
      order.push_back(name);
      return consumes;
    };
  };
  filter.connect(slot("ungrouped a", false));
  filter.connect(5, slot("group 5", false));
  filter.connect(slot("ungrouped b", false));
  filter.connect(1, slot("group 1", false));
  handler->ProcessMeetingCommand(Shared(6, 1));
  EXPECT_EQ(order, (std::vector<std::string>{"group 1", "group 5", "ungrouped a", "ungrouped b"}));
  EXPECT_EQ(TakeCalls(), std::vector<Call>{Call("meeting", 6, 1)});

  order.clear();
  // The call stops at the first slot that returns true: group 1 runs, group 3 consumes, and group
  // 5 and both ungrouped slots are not asked.
  filter.connect(3, slot("group 3 takes it", true));
  handler->ProcessMeetingCommand(Shared(6, 2));
  EXPECT_EQ(order, (std::vector<std::string>{"group 1", "group 3 takes it"}));
  EXPECT_TRUE(TakeCalls().empty()) << "a consumed meeting command never reaches the meeting sender";
}

TEST_F(IPCHandlerTest, TheReconnectMessageShowsOnlyOverARouterOrADeactivatedUdpCarrier) {
  auto desktop = Registered(4, 99, 3);  // another session: must not see it
  const oxhelper::ParticipantIdentifier partner(7, 123456);
  struct Case {
    const char* what;
    bool remoteAlive;
    std::int32_t carrierKind;
    bool udpDeactivated;
    bool shown;
  };
  const Case cases[] = {
      {"router carrier", true, 1, false, true},
      {"deactivated UDP carrier", true, 3, true, true},
      {"direct carrier", true, 3, false, false},
      {"remote session gone", false, 1, true, false},
  };
  // Keeps the remote session alive while session->remote is null, so the loop can still set its
  // fields in the last case.
  const auto saved = session->remote;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gui->ClearReceived();
    // A missing remote session wins over the carrier: the last case has kind 1, which is shown in
    // the first case, and yet sends nothing.
    session->remote = c.remoteAlive ? saved : nullptr;
    saved->carrierKind = c.carrierKind;
    saved->udpDeactivated = c.udpDeactivated;
    handler->ShowReconnectMessage(partner);
    Pump();
    const auto messages = gui->All(2, 16);
    ASSERT_EQ(messages.size(), c.shown ? 1u : 0u);
    if (c.shown) {
      // Parameter 1 is a single byte, 1 to show and 0 to hide.
      EXPECT_EQ(messages[0]->GetParam(1).first, 1u);
      EXPECT_EQ(messages[0]->GetParamByte(1).second, 1);
      EXPECT_EQ(oxhelper::ParticipantIdentifier::FromParamValue(messages[0]->GetParam(2).first,
                                                                 messages[0]->GetParam(2).second.get()),
                partner);
      EXPECT_EQ(messages[0]->GetParamInt(252).second, 5);
    }
  }
  // Hiding always sends; neither is kept for the desktop process that is not connected.
  gui->ClearReceived();
  session->remote = nullptr;
  handler->HideReconnectMessage(oxhelper::ParticipantIdentifier());
  Pump();
  ASSERT_EQ(gui->All(2, 16).size(), 1u);
  EXPECT_EQ(gui->All(2, 16)[0]->GetParamByte(1).second, 0);
  // Even for a default identifier parameter 2 is present with its 8 bytes.
  EXPECT_EQ(gui->All(2, 16)[0]->GetParam(2).first, 8u);
  EXPECT_EQ(hub->GetPendingCommandCount(0), 0u);
  EXPECT_TRUE(desktop->All(2, 16).empty());
}

TEST_F(IPCHandlerTest, ClosingDropsHeldCommandsAndReportsARouterRefusal) {
  // Held for the absent desktop process: one of this session, one of another.
  handler->SendCommand(std::make_shared<BCommand>(9, 2, std::shared_ptr<const BCommand>()), 4, false);
  const auto other = std::make_shared<BCommand>(9, 2, std::shared_ptr<const BCommand>());
  // Session 6 is set by hand and the command goes straight to the hub, because the handler would
  // stamp it with session 5.
  other->AddParamInt(252, 6);
  hub->SendCommand(other, 4, 0, false);
  ASSERT_EQ(hub->GetPendingCommandCount(0), 2u);

  struct Case {
    const char* what;
    bool remoteAlive;
    bool refused;
    std::int32_t rounds;
    const wchar_t* text;  // null: no status text
  };
  // A text needs a live remote session and a refusal; the number of rounds then picks it, 0 for
  // blocked and 1 for a failed authentication.
  const Case cases[] = {
      {"blocked by the router", true, true, 0, L"IDS_STATUS_BLOCKED_BY_ROUTER"},
      {"after an authentication round", true, true, 1, L"IDS_STATUS_AUTHENTICATIONFAILED"},
      {"ended otherwise", true, false, 1, nullptr},
      {"remote session gone", false, true, 0, nullptr},
  };
  const auto saved = session->remote;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gui->ClearReceived();
    session->remote = c.remoteAlive ? saved : nullptr;
    saved->endedWith17 = c.refused;
    session->rounds = c.rounds;
    handler->OnSessionClosed();
    // Holds in later passes too: the first close removed this session's command, and closing again
    // leaves session 6's alone.
    EXPECT_EQ(hub->GetPendingCommandCount(0), 1u) << "only this session's held command is dropped";
    Pump();
    const auto texts = gui->All(1, 7);
    ASSERT_EQ(texts.size(), c.text ? 1u : 0u);
    if (c.text) {
      EXPECT_EQ(texts[0]->GetParamString(1).second, c.text);
      EXPECT_EQ(texts[0]->GetParamInt(2).second, 2);
      EXPECT_EQ(texts[0]->GetParamString(3).second, L"");
      EXPECT_EQ(texts[0]->GetParamString(4).second, L"");
    }
  }
}

}  // namespace

}  // namespace oxtest::ipc_handler_test
