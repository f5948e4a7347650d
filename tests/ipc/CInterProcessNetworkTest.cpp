/*
 * Drives the hub that connects the processes of one machine, using scripted clients and recording
 * doubles from HubFixture. A client registers or sends, Pump runs the pending work, and the test
 * then looks at what the clients received, what the doubles recorded and how many commands wait in
 * the hub. Covered are forwarding by mask, queueing for absent processes, dispatch by class and
 * type, lost connections, the listener's port and the online state. In the masks 1 is the hub, 2
 * the GUI and 4 the desktop process. Delays run on a manual clock, so a wait ends when a test
 * advances it.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/settings/GlobalSettingsKeys.h"
#include "ipc/CInterProcessNetwork.h"
#include "tests/ipc/HubFixture.h"

namespace oxtest::c_inter_process_network_test {

using oxhelper::BCommand;
using oxhelper::CProcessConnector;
using oxtest::HubCommand;
using oxtest::ScriptedChannelClient;
namespace CK = oxclientbase::ClientSettingsKeys;

namespace {

class HubTest : public oxtest::HubFixture {
 protected:
  // A command of the class and type as a client sends it for network session 5.
  static BCommand ForSession(std::uint8_t commandClass, std::uint8_t type, std::uint32_t networkSession = 5) {
    BCommand command(type, commandClass, std::shared_ptr<const BCommand>());
    command.AddParamUInt(oxhelper::BCommandParam::ChannelSessionId, networkSession);
    return command;
  }
  // Empties the log as it reads it, so a check sees just the calls since the one before.
  std::vector<std::tuple<std::string, int, int>> TakeCalls() { return std::exchange(log.calls, {}); }
};

using Call = std::tuple<std::string, int, int>;

TEST_F(HubTest, Mask3RunsAtTheHubAndComesBackToTheSender) {
  auto gui = Registered();
  BCommand setting(3, 1, std::shared_ptr<const BCommand>());
  setting.AddParamString(1, CK::LanOnly);
  setting.AddParamAny(2, SettingsValue(true), 5);
  setting.AddParamAny(4, SettingsValue(false), 6);
  // 0x03 is 1 | 2: the hub applies the setting itself and forwards it to the GUI, though the GUI
  // sent it.
  gui->Send(setting, 0x03);
  Pump();
  EXPECT_TRUE(settings->GetBool(CK::LanOnly)) << "the hub's machine settings applied it";
  ASSERT_FALSE(gui->All(1, 3).empty()) << "the sender is not left out";
  EXPECT_EQ(gui->All(1, 3)[0]->GetParamString(1).second, CK::LanOnly);

  // Without a destination mask nothing happens.
  gui->ClearReceived();
  // The values are swapped so that a change would show: had the hub applied this command, LanOnly
  // would now be false.
  setting.AddParamAny(2, SettingsValue(false), 5);
  setting.AddParamAny(4, SettingsValue(true), 6);
  gui->SendRaw(setting);
  Pump();
  EXPECT_TRUE(settings->GetBool(CK::LanOnly));
  EXPECT_EQ(gui->ReceivedCount(), 0u);
}

TEST_F(HubTest, ACommandWithABrokenHeaderEnvelopeIsDroppedAndTheRestRead) {
  auto gui = Registered();
  oxtest::LogCapture logs;
  BCommand broken(200, 1, std::shared_ptr<const BCommand>());
  const std::uint8_t envelope[] = {1, 2};  // a participant entry cut short
  broken.AddParam(oxhelper::BCommandParam::HeaderEnvelope, envelope, sizeof envelope);
  gui->Send(broken, 0x03);
  // Same destination as the broken command and sent after it, so its arrival shows that the
  // connection goes on being read.
  gui->Send(*Make(201, 1), 0x03);
  Pump();
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::NewInterProcessDataAvailable CC=1 CT=200", 300));
  EXPECT_TRUE(gui->All(1, 200).empty());
  EXPECT_EQ(gui->All(1, 201).size(), 1u);
}

TEST_F(HubTest, CommandsForAnAbsentDesktopAreQueuedWarnedAboutAndReleased) {
  auto gui = Registered();
  // From the GUI through the hub: mask 5, the desktop part is kept.
  gui->Send(ForSession(4, 200), 0x05);
  Pump();
  EXPECT_EQ(hub->GetPendingCommandCount(0), 1u);

  oxtest::LogCapture logs;
  // The queue already holds the GUI's command, so these 127 bring it to 128, the last size without
  // a warning. False tells the caller that the command was queued. Parameter 1 carries the number
  // that shows the order later.
  for (int i = 2; i <= 128; ++i) {
    auto command = Make(static_cast<std::uint8_t>(i % 200), 4);
    command->AddParamInt(1, i);
    EXPECT_FALSE(hub->SendCommand(command, 4, 0, false));
  }
  EXPECT_FALSE(logs.Contains(L"Warning send queue size"));
  EXPECT_FALSE(hub->SendCommand(Make(129, 4), 4, 0, false));
  EXPECT_TRUE(logs.Contains(L"Warning send queue size:129, sessionID = 0, destination = 4", 100));
  logs.Clear();
  // The warning came at 129 and does not repeat at 130.
  EXPECT_FALSE(hub->SendCommand(Make(130, 4), 4, 0, false));
  EXPECT_FALSE(logs.Contains(L"Warning send queue size"));
  EXPECT_EQ(hub->GetPendingCommandCount(0), 130u);

  // A desktop process of the session releases them, in order, once it is connected.
  auto desktop = Connect();
  ScriptedChannelClient::Registration registration;
  registration.processType = 4;
  registration.processId = 99;
  ASSERT_TRUE(desktop->Authenticate());
  desktop->SendInit(registration);
  Pump();
  EXPECT_TRUE(desktop->All(4, 200).empty()) << "kept until Control_IPC_Connected";
  desktop->SendConnected();
  Pump();
  std::vector<std::shared_ptr<BCommand>> released;
  for (const auto& command : desktop->Received()) {
    if (command->GetCommandClass() == 4) released.push_back(command);
  }
  ASSERT_EQ(released.size(), 130u);
  // First in, first out: the GUI's type 200, then the loop's number 2, and at the end type 130.
  EXPECT_EQ(released[0]->GetCommandType(), 200);
  EXPECT_EQ(released[1]->GetParamInt(1).second, 2);
  EXPECT_EQ(released[129]->GetCommandType(), 130);
  EXPECT_EQ(hub->GetPendingCommandCount(0), 0u);
}

TEST_F(HubTest, WhatIsNeverQueued) {
  auto gui = Registered();
  struct Case {
    const char* name;
    std::uint8_t type;
    std::uint8_t commandClass;
    std::uint32_t mask;
    std::int32_t session;
    bool noQueue;
    std::int32_t desktopProcess;
    bool result;
    std::size_t queued;
  };
  // In these rows false goes with one command queued and true with none, so true does not mean
  // that a process received it. Terminate (type 12, class 1) is kept when the mask is 4 alone and
  // a desktop process is known: 777 with mask 4 is queued, 777 with mask 6 is not.
  const Case cases[] = {
      {"class 4 to an absent desktop", 9, 4, 4, 0, false, 0, false, 1},
      {"no-queue flag", 9, 4, 4, 0, true, 0, true, 0},
      {"every session", 9, 4, 4, -1, false, 0, true, 0},
      {"delivered to all", 9, 4, 2, 0, false, 0, true, 0},
      {"init request", 1, 1, 4, 0, false, 0, true, 0},
      {"init response", 2, 1, 4, 0, false, 0, true, 0},
      {"terminate, no desktop process known", 12, 1, 4, 0, false, 0, true, 0},
      {"terminate, desktop process known", 12, 1, 4, 0, false, 777, false, 1},
      {"terminate to another mask", 12, 1, 6, 0, false, 777, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminal->desktopProcessId = c.desktopProcess;
    // Queued commands stay from case to case, so the growth is compared, not the total.
    const std::size_t before = hub->GetPendingCommandCount(0);
    EXPECT_EQ(hub->SendCommand(Make(c.type, c.commandClass), c.mask, c.session, c.noQueue), c.result);
    EXPECT_EQ(hub->GetPendingCommandCount(0), before + c.queued);
  }
  EXPECT_TRUE(hub->SendCommand(Make(9, 4), 4, 3, true)) << "no connector at all, nothing kept";

  // The terminate command waits for that very desktop process.
  auto other = Registered(4, 778);
  // Process 778 has the right type but not the id 777 that was known when the command was queued.
  EXPECT_TRUE(other->All(1, 12).empty());
  auto desktop = Registered(4, 777);
  (void)desktop;
  EXPECT_EQ(hub->GetPendingCommandCount(0), 0u);
}

TEST_F(HubTest, TheQueueOfASessionHasACap) {
  oxtest::LogCapture logs;
  // Three more than the cap; the queue stays at its limit and the surplus is lost.
  for (std::size_t i = 0; i < oxnetwork::CInterProcessNetwork::kMaxPendingCommandsPerSession + 3; ++i) {
    hub->SendCommand(Make(9, 4), 4, 7, false);
  }
  EXPECT_EQ(hub->GetPendingCommandCount(7), oxnetwork::CInterProcessNetwork::kMaxPendingCommandsPerSession);
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::SendCommand(): send queue of session 7 is full, 1 commands dropped", 300));
}

TEST_F(HubTest, RemovePendingCommandsKeepsOnlyConnectedDestinationsOfThatNetworkSession) {
  auto gui = Registered();
  auto ofFive = std::make_shared<BCommand>(ForSession(2, 9, 5));
  auto ofSix = std::make_shared<BCommand>(ForSession(2, 9, 6));
  // Mask 6 is 2 | 4. The GUI is connected and the desktop is not, so the command waits for part 4
  // and false comes back.
  EXPECT_FALSE(hub->SendCommand(ofFive, 6, 0, false));
  EXPECT_FALSE(hub->SendCommand(ofSix, 6, 0, false));
  EXPECT_EQ(hub->GetPendingCommandCount(0), 2u);
  hub->RemovePendingCommands(0, 5);
  EXPECT_EQ(hub->GetPendingCommandCount(0), 1u);
  auto desktop = Registered(4, 55);
  (void)desktop;
  EXPECT_EQ(hub->GetPendingCommandCount(0), 0u) << "the other network session's command was delivered";
}

TEST_F(HubTest, CommandsForTheNetworkSideGoByClass) {
  auto gui = Registered();
  AddSession(5, 0);
  // Network session 6 belongs to session 3, while the GUI is in session 0; its stream commands for
  // 6 are therefore refused, except type 255.
  AddSession(6, 3);
  struct Case {
    const char* name;
    BCommand command;
    std::vector<Call> expected;
  };
  BCommand withoutSession(7, 4, std::shared_ptr<const BCommand>());
  const Case cases[] = {
      {"auto-lock (the services: no remote control, no lock)", ForSession(2, 27), {}},
      {"outgoing session", ForSession(2, 2), {Call("outgoing", 2, 2)}},
      {"session command", ForSession(2, 9), {Call("direction", 2, 9)}},
      {"session command, unknown session", ForSession(2, 9, 8), {}},
      {"to the master", ForSession(3, 71), {Call("master", 3, 71)}},
      {"wake-up to the master", ForSession(13, 5), {Call("master", 13, 5)}},
      {"stream command", ForSession(4, 7), {Call("ox", 4, 7)}},
      {"remote support", ForSession(12, 7), {Call("rs", 12, 7)}},
      {"stream command of another session", ForSession(4, 7, 6), {}},
      {"type 255 of another session", ForSession(4, 255, 6), {Call("ox", 4, 255)}},
      {"stream command without session", withoutSession, {}},
      {"meeting", ForSession(6, 1), {Call("meeting", 6, 1)}},
      {"meeting authentication", ForSession(8, 1), {Call("meetingauth", 8, 1)}},
      {"statistics class", ForSession(35, 1), {}},
  };
  oxtest::LogCapture logs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Mask 1 addresses the hub alone. Pump must run before TakeCalls, or the command would not
    // have been handled yet.
    gui->Send(c.command, 1);
    Pump();
    EXPECT_EQ(TakeCalls(), c.expected);
  }
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::ProcessOXCommand(): command from session 0, should be 3; cmdtype=7", 100));
  EXPECT_TRUE(logs.Contains(L"Received_Session_AutoLockWorkstation Not setting AutoLock, RCConnectionCount is 0.", 100));
  // The auto-lock case asked once, for session 0; the count was 0, so no call followed.
  EXPECT_EQ(connectionGuard->asked, std::vector<std::int32_t>{0});
  // One entry for class 3 and one for class 13: both reach the master with the same sender ID.
  EXPECT_EQ(master->senders, (std::vector<oxhelper::WendrakeID>{123456789, 123456789}));
}

TEST_F(HubTest, ControlCommandsGoToTheirHandlers) {
  hub->Start(oxnetwork::kNetworkModeInProcess);
  auto gui = Registered();
  hub->SetHandler85(std::make_shared<oxtest::RecordingSlotHandler>(log, "slot85"));
  hub->SetHandler69(std::make_shared<oxtest::RecordingSlotHandler>(log, "slot69"));
  hub->SetHandler102(std::make_shared<oxtest::RecordingSlotHandler>(log, "slot102"));
  hub->SetHandler71(std::make_shared<oxtest::RecordingSlotHandler>(log, "slot71"));
  hub->SetHandler99(std::make_shared<oxtest::RecordingSlotHandler>(log, "slot99"));
  hub->SetType97Callback([this](const HubCommand& command, const oxtest::HubConnector&) { log.Add("callback97", command); });

  // The services' types reach none of the handlers; those with an effect
  // without parameters show that they arrived.
  for (int type : {3, 11, 14, 15, 17, 23, 30, 35, 36, 44, 46, 47, 53, 58, 64, 72, 106, 113}) {
    gui->Send(*Make(static_cast<std::uint8_t>(type), 1), 1);
  }
  Pump();
  // The empty log is backed by the side effects below: one reconnect, one ping, and one reply each
  // to 35, 53 and 64.
  EXPECT_TRUE(TakeCalls().empty());
  EXPECT_EQ(keepAlive->reconnects, 1);
  EXPECT_EQ(masterConnector->pings.size(), 1u);
  for (int answered : {35, 53, 64}) EXPECT_EQ(gui->All(1, static_cast<std::uint8_t>(answered)).size(), 1u) << answered;
  ASSERT_EQ(gui->All(1, 73).size(), 1u) << "a registration without function and magic ID is not handled";
  EXPECT_EQ(gui->All(1, 73)[0]->GetParamInt(1).second, 2);
  gui->ClearReceived();

  // The list serves twice: it says which types to send, in which order, and which calls must come
  // out. Several types share a handler, such as 75, 78, 79 and 81 for the adapter or 102, 115 and
  // 117 for slot102.
  std::vector<Call> expected;
  for (int type : {75, 78, 79, 81}) expected.emplace_back("adapter", 1, type);
  for (int type : {85, 87, 89, 91}) expected.emplace_back("slot85", 1, type);
  expected.emplace_back("slot69", 1, 69);
  for (int type : {102, 115, 117}) expected.emplace_back("slot102", 1, type);
  expected.emplace_back("slot71", 1, 71);
  expected.emplace_back("slot99", 1, 99);
  expected.emplace_back("callback97", 1, 97);
  expected.emplace_back("configuration", 1, 110);

  for (const Call& call : expected) gui->Send(*Make(static_cast<std::uint8_t>(std::get<2>(call)), 1), 1);
  // Types without a handler pass without a call; they are sent last and must add nothing to the
  // log.
  for (int ignored : {45, 70, 200, 4}) gui->Send(*Make(static_cast<std::uint8_t>(ignored), 1), 1);
  Pump();
  EXPECT_EQ(TakeCalls(), expected);

  // The configuration handler's send goes through this hub without queueing.
  ASSERT_TRUE(configuration->send);
  EXPECT_TRUE(configuration->send(Make(110, 1), 2, 0));
  // No desktop is connected, yet the result is true and nothing is queued; a missing receiver is
  // simply passed over.
  EXPECT_TRUE(configuration->send(Make(110, 1), 4, 0));
  EXPECT_EQ(hub->GetPendingCommandCount(0), 0u);
  Pump();
  EXPECT_EQ(gui->All(1, 110).size(), 1u);
  EXPECT_EQ(hub->GetConfigurationHub(), configurationHub);
  EXPECT_EQ(configurationHubsMade, 1);
}

TEST_F(HubTest, ALostGuiEndsItsSessionAndTellsTheOthers) {
  hub->Start(oxnetwork::kNetworkModeInProcess);
  auto gui = Registered();
  auto desktop = Registered(4, 88);
  // Taken while the connection exists, because the hub drops it from the server's list when it
  // handles the loss.
  const auto guiEnd = gui->ServerEnd();
  std::vector<CProcessConnector*> lost;
  auto connection = hub->ConnectProcessDisconnected([&](const oxtest::HubConnector& c) { lost.push_back(c.get()); });

  oxtest::LogCapture logs;
  // The failure is reported to the hub directly, with no real read error.
  hub->NewInterProcessDataAvailable(guiEnd, CProcessConnector::EventFuncError_ReadFailed);
  Pump();
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::NewInterProcessDataAvailable(): ReadFailed session=0 ptype=2", 300));
  const auto notice = desktop->Last(1, 22);
  ASSERT_TRUE(notice);
  // Reason 6 is a failed read, with its name in parameter 7 and the lost process's type, 2, in
  // parameter 2.
  EXPECT_EQ(notice->GetParamInt(1).second, 6);
  EXPECT_EQ(notice->GetParamString(7).second, L"ReadFailed");
  EXPECT_EQ(notice->GetParamUInt(2).second, 2u);
  EXPECT_FALSE(notice->HasParam(3));
  EXPECT_TRUE(desktop->Last(1, 12)) << "the rest of the session is told to terminate";
  EXPECT_TRUE(gui->All(1, 22).empty());
  EXPECT_EQ(osControl->terminatedSessions, (std::vector<std::tuple<std::int32_t, std::int32_t, bool>>{{0, 12, false}}));
  EXPECT_EQ(lost, std::vector<CProcessConnector*>{guiEnd.get()});
  EXPECT_EQ(adapter->lost, std::vector<CProcessConnector*>{guiEnd.get()});
  EXPECT_EQ(configuration->disconnects, (std::vector<std::pair<std::int32_t, std::uint32_t>>{{0, 2}}));
  EXPECT_EQ(subscriptions->unsubscribed, std::vector<CProcessConnector*>{guiEnd.get()});
  EXPECT_EQ(guiEnd->GetIPCAuthStatus(), 0);
  EXPECT_EQ(hub->GetIntraProcessServer()->GetConnectors().size(), 1u);
}

TEST_F(HubTest, AClosedConnectionOnlyTellsTheOthers) {
  auto gui = Registered();
  auto desktop = Registered(4, 88);
  hub->NewInterProcessDataAvailable(gui->ServerEnd(), CProcessConnector::EventFuncError_Closed);
  Pump();
  // Reason 5 here, against 6 for a failed read; a closed connection neither sends terminate nor
  // ends the session.
  ASSERT_EQ(desktop->All(1, 22).size(), 1u);
  EXPECT_EQ(desktop->Last(1, 22)->GetParamInt(1).second, 5);
  EXPECT_EQ(desktop->Last(1, 22)->GetParamString(7).second, L"ConnectionClosed");
  EXPECT_FALSE(desktop->Last(1, 12));
  EXPECT_TRUE(osControl->terminatedSessions.empty());
  // ConnectFailed means nothing to the hub.
  hub->NewInterProcessDataAvailable(desktop->ServerEnd(), CProcessConnector::EventFuncError_ConnectFailed);
  // The GUI's connector went with the close; the desktop's stays in spite of the event.
  EXPECT_EQ(hub->GetIntraProcessServer()->GetConnectors().size(), 1u);
}

TEST_F(HubTest, AnotherLostProcessEndsItsSessionAfterFiveSecondsUnlessExpected) {
  enum When { Never, BeforeTheLoss, DuringTheWait };
  struct Case {
    const char* name;
    When expected;
    std::size_t waits;
    std::size_t terminations;
  };
  // A loss expected beforehand starts no wait at all. One that becomes expected during the wait
  // still lets it run to the end, so the flag has to be looked at again once the five seconds are
  // over.
  const Case cases[] = {
      {"unexpected", Never, 1, 1},
      {"expected before the loss", BeforeTheLoss, 0, 0},
      {"expected during the wait", DuringTheWait, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    osControl->terminatedSessions.clear();
    auto desktop = Registered(4, 88, 3);
    const auto end = desktop->ServerEnd();
    hub->SetDisconnectExpected(-1, 4, true);
    EXPECT_FALSE(end->IsDisconnectExpected()) << "session -1 names no session";
    if (c.expected == BeforeTheLoss) hub->SetDisconnectExpected(3, 4, true);
    // The clock keeps the delays requested in earlier cases too, so the number before the loss is
    // taken off.
    const std::size_t waitsBefore = clock->RequestedDelays().size();
    hub->NewInterProcessDataAvailable(end, CProcessConnector::EventFuncError_ReadFailed);
    Pump();
    EXPECT_EQ(clock->RequestedDelays().size() - waitsBefore, c.waits);
    if (c.expected == DuringTheWait) end->SetDisconnectExpected(true);
    // Four seconds leave the session alone; the fifth completes the wait and ends session 3 in the
    // first case.
    clock->Advance(boost::posix_time::seconds(4));
    Pump();
    EXPECT_TRUE(osControl->terminatedSessions.empty());
    clock->Advance(boost::posix_time::seconds(1));
    Pump();
    EXPECT_EQ(osControl->terminatedSessions.size(), c.terminations);
    if (c.terminations) {
      EXPECT_EQ(osControl->terminatedSessions[0], std::make_tuple(3, 12, false));
      EXPECT_EQ(clock->RequestedDelays().back(), boost::posix_time::seconds(5));
    }
  }
}

TEST_F(HubTest, DisconnectReasonsFollowPendingLogoffsAndReboots) {
  struct Case {
    const char* name;
    bool logoff;
    bool reboot;
    std::int32_t reason;
    std::int32_t announced;
    bool warned;
  };
  // The announced reason depends on the pending state first: a logoff gives 2 even when a reboot
  // is pending too, a reboot alone gives 3 whatever reason came in, and with neither the received
  // 1 is announced. The warning belongs to reason 1 with a reboot and no logoff pending.
  const Case cases[] = {
      {"plain", false, false, 1, 1, false},
      {"logoff pending", true, true, 1, 2, false},
      {"reboot, user end", false, true, 1, 3, true},
      {"reboot, logoff", false, true, 2, 3, false},
      {"reboot, shutdown", false, true, 3, 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    terminal->logoffPending = c.logoff;
    terminal->rebootPending = c.reboot;
    osControl->left.clear();
    terminal->terminated.clear();
    auto gui = Registered(2, 21, 4);
    auto desktop = Registered(4, 22, 4);
    oxtest::LogCapture logs;
    BCommand disconnect(22, 1, std::shared_ptr<const BCommand>());
    disconnect.AddParamInt(1, c.reason);
    disconnect.AddParamUInt(2, 2);
    gui->Send(disconnect, 1);
    Pump();
    EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork: Received DisconnectIPC from processID 21 (ProcessType: 2 in Session 4) with reason " +
                              std::to_wstring(c.reason)));
    EXPECT_EQ(logs.Contains(L"CInterProcessNetwork::Received_DisconnectIPC() reason 1 is unexpected on shutdown/reboot", 200),
              c.warned);
    const auto notices = desktop->All(1, 22);
    ASSERT_EQ(notices.size(), 2u) << "the notice, then the closed connection's";
    EXPECT_EQ(notices[0]->GetParamInt(1).second, c.announced);
    EXPECT_EQ(notices[1]->GetParamInt(1).second, 5);
    // Process type 2 in session 4 is recorded as having left, and its process, 21, is terminated
    // through the terminal double.
    EXPECT_EQ(osControl->left, (std::vector<std::pair<std::uint32_t, std::int32_t>>{{2u, 4}}));
    EXPECT_EQ(terminal->terminated, std::vector<std::int32_t>{21});
    EXPECT_EQ(gui->Events().back(), CProcessConnector::EventFuncError_Closed) << "the GUI's connection is stopped";
    // The next case registers the same process types in the same session, so both clients and the
    // server's connections go first; a leftover desktop would add to the notices.
    gui.reset();
    desktop.reset();
    hub->GetIntraProcessServer()->StopAll();
    Pump();
  }
}

// The listener's ports: an accept-server double that refuses what it is told.
class HubListenerTest : public HubTest {
 protected:
  // Has to run before Start, which calls the factory. A port is noted before it may be refused, so
  // tried holds the failed ones as well.
  void UseListener(std::set<std::uint32_t> refused, boost::system::error_code refusal) {
    oxnetwork::HubCollaborators c = Collaborators();
    c.acceptServerFactory = [this, refused, refusal](std::uint16_t port, const CProcessConnector::EventFunction& f,
                                                      const boost::asio::ip::address& address) {
      EXPECT_TRUE(f);
      EXPECT_EQ(address.to_string(), "127.0.0.1");
      tried.push_back(port);
      // Throws as a failing bind would, which lets the test choose the error code the hub sees.
      if (refused.count(port)) throw boost::system::system_error(refusal, "bind");
      listener = std::make_shared<oxtest::RecordingAcceptServer>();
      return listener;
    };
    hub->RegisterCollaborators(c);
  }
  void SetPortSetting(std::int32_t port) {
    settings->SetProperty(oxhelper::GlobalSettingsKeys::IPC_Port_Service, port, false, oxhelper::ChangedByUser);
  }
  std::vector<std::uint32_t> tried;
  std::shared_ptr<oxtest::RecordingAcceptServer> listener;
};

TEST_F(HubListenerTest, PortsInUseMoveTheListenerOn) {
  oxtest::LogCapture logs;
  UseListener({6039, 6040}, make_error_code(boost::asio::error::address_in_use));
  hub->Start(oxnetwork::kNetworkModeInProcess);
  // Without a port setting from the test the search begins at 6039 and goes up by one per refusal.
  EXPECT_EQ(tried, (std::vector<std::uint32_t>{6039, 6040, 6041}));
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::Start(): Port 6039 is in use. Trying next port", 300));
  EXPECT_TRUE(logs.Contains(L"CInterProcessNetwork::Start(): Port 6040 is in use. Trying next port", 300));
  EXPECT_TRUE(logs.Contains(L"Using IPC-Port 6041", 100));
  EXPECT_EQ(hub->GetIPCPort(), 6041);
  hub->Stop();
  EXPECT_EQ(listener->closed, 1);
}

// The port arithmetic is wider than 16 bits: the search never wraps round to
// a low or ephemeral port, it fails.
TEST_F(HubListenerTest, APortSearchPast65535Fails) {
  struct Case {
    const char* name;
    std::int32_t setting;
    std::set<std::uint32_t> refused;
    boost::system::error_code refusal;
    std::vector<std::uint32_t> tried;
    boost::system::error_code thrown;
  };
  const auto inUse = make_error_code(boost::asio::error::address_in_use);
  const auto denied = make_error_code(boost::asio::error::access_denied);
  const auto unavailable = make_error_code(boost::asio::error::network_unreachable);
  // The first port is the setting plus 100. 65500 gives 65600, beyond 65535, so nothing is tried
  // and the hub raises address_in_use itself. 65434 gives 65534; after 65535 no port is left and
  // the last refusal is thrown. 5939 gives 6039, where an error other than in use or denied ends
  // the search at once.
  const Case cases[] = {
      {"first port past the end", 65500, {}, inUse, {}, inUse},
      {"search past the end", 65434, {65534, 65535}, denied, {65534, 65535}, denied},
      {"another bind error", 5939, {6039}, unavailable, {6039}, unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tried.clear();
    SetPortSetting(c.setting);
    UseListener(c.refused, c.refusal);
    try {
      hub->Start(oxnetwork::kNetworkModeInProcess);
      // Reached when nothing was thrown; the catch alone would not notice a Start that succeeds.
      ADD_FAILURE() << "Start succeeded";
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(e.code(), c.thrown);
    }
    EXPECT_EQ(tried, c.tried);
    EXPECT_EQ(hub->GetIPCPort(), 0);
  }
}

TEST_F(HubListenerTest, WithoutAListenerNoPortIsUsed) {
  oxtest::LogCapture logs;
  // UseListener was not called, so Start opens no port and still succeeds.
  hub->Start(oxnetwork::kNetworkModeInProcess);
  EXPECT_EQ(hub->GetIPCPort(), 0);
  EXPECT_FALSE(logs.Contains(L"Using IPC-Port"));
}

TEST_F(HubTest, TheOnlineStateFollowsTheSettingsAndTheGui) {
  struct Case {
    const char* name;
    bool manual;
    bool alwaysOnline;
    std::int32_t rebootAutostart;
    bool gui;
    std::vector<std::wstring> calls;
  };
  // Manual handling comes first: nothing is called although always online is set. Otherwise one of
  // the three grounds is enough for Online, and with none of them Offline2 is called.
  const Case cases[] = {
      {"nothing", false, false, 0, false, {L"Offline2"}},
      {"managed by hand", true, true, 0, false, {}},
      {"always online", false, true, 0, false, {L"Online"}},
      {"reboot autostart", false, false, 1, false, {L"Online"}},
      {"a GUI", false, false, 0, true, {L"Online"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings->SetProperty(oxnetwork::MachineSettingsKeys::ManualOnlineState, c.manual, false, oxhelper::ChangedByUser);
    settings->SetProperty(CK::Always_Online, c.alwaysOnline, false, oxhelper::ChangedByUser);
    settings->SetProperty(CK::Reboot_Autostart_Set, c.rebootAutostart, false, oxhelper::ChangedByUser);
    std::unique_ptr<ScriptedChannelClient> gui;
    if (c.gui) gui = Registered();
    // Cleared after the settings and the registration, which may have triggered updates of their
    // own.
    online->calls.clear();
    hub->UpdateOnlineState();
    EXPECT_EQ(online->calls, c.calls);
  }
}

TEST_F(HubTest, LoggingInHandsTheRouterClockOnOnce) {
  hub->Start(oxnetwork::kNetworkModeInProcess);
  settings->SetProperty(CK::Is_Logged_In, true, false, oxhelper::ChangedByUser);
  ASSERT_EQ(subscriptions->clocks.size(), 1u);
  EXPECT_EQ(subscriptions->clocks[0], keepAlive->clock);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0], std::make_tuple(83, settings.get(), keepAlive->clock.get()));

  // Writing true again, or logging in without a keep-alive client, does nothing.
  settings->SetProperty(CK::Is_Logged_In, false, false, oxhelper::ChangedByUser);
  // The setting had to go back to false first, or the next write would be no change. Without the
  // keep-alive client there is no clock to hand on.
  keepAlive.reset();
  settings->SetProperty(CK::Is_Logged_In, true, false, oxhelper::ChangedByUser);
  EXPECT_EQ(subscriptions->clocks.size(), 1u);
  EXPECT_EQ(headers.size(), 1u);
}

TEST_F(HubTest, DeviceIdsGoToTheAuthenticatedProcessesOfASession) {
  auto first = Registered(2, 1, 0);
  auto second = Registered(4, 2, 1);
  auto unauthenticated = Connect();
  // Session -1 stands for all sessions, so both processes get 555; 666 then reaches session 1
  // alone. The call with 777 and true leaves session 0 at 555 and sends no notice.
  hub->SetWendrakeIDforSession(555, -1, false);
  hub->SetWendrakeIDforSession(666, 1, static_cast<std::int32_t>(0));
  hub->SetWendrakeIDforSession(777, 0, true);
  Pump();
  EXPECT_EQ(first->ServerEnd()->GetWendrakeID(), 555u);
  EXPECT_EQ(second->ServerEnd()->GetWendrakeID(), 666u);
  ASSERT_EQ(first->All(1, 3).size(), 1u);
  EXPECT_EQ(first->All(1, 3)[0]->GetParamInt(2).second, 555);
  EXPECT_EQ(second->All(1, 3).size(), 2u);
  EXPECT_EQ(unauthenticated->ReceivedCount(), 0u);
}

TEST_F(HubTest, TheSettingsHubSendsToConnectedProcessesOnly) {
  auto gui = Registered();
  oxnetwork::IInterProcessHub& settingsHub = *hub;
  // Mask 6 includes the absent desktop, but a call through this interface does not queue.
  settingsHub.SendCommand(Make(3, 1), 6, 0);
  Pump();
  EXPECT_EQ(gui->All(1, 3).size(), 1u);
  EXPECT_EQ(hub->GetPendingCommandCount(0), 0u);
  // 3 is the hub's own 1 plus the GUI's 2; a session without processes still shows the 1.
  EXPECT_EQ(hub->GetConnectedProcessTypes(0), 3u);
  EXPECT_EQ(hub->GetConnectedProcessTypes(5), 1u);
}

TEST_F(HubTest, StopEndsEveryConnection) {
  hub->Start(oxnetwork::kNetworkModeInProcess);
  auto gui = Registered();
  auto desktop = Registered(4, 88);
  // Starts the five-second wait for a lost desktop process, which Stop must then cancel.
  hub->NewInterProcessDataAvailable(desktop->ServerEnd(), CProcessConnector::EventFuncError_ReadFailed);
  Pump();
  hub->Stop();
  Pump();
  EXPECT_EQ(gui->Events().back(), CProcessConnector::EventFuncError_Closed);
  EXPECT_TRUE(hub->GetIntraProcessServer()->GetConnectors().empty());
  EXPECT_FALSE(hub->GetSecureNetworkAdapter());
  // Ten seconds would be enough for the wait to end if it were still running.
  clock->Advance(boost::posix_time::seconds(10));
  Pump();
  EXPECT_TRUE(osControl->terminatedSessions.empty()) << "the lost-process wait was cancelled";
}

TEST_F(HubTest, TheProcessWideHub) {
  EXPECT_FALSE(oxnetwork::GetInterProcessNetwork());
  oxnetwork::SetInterProcessNetwork(hub);
  EXPECT_EQ(oxnetwork::GetInterProcessNetwork(), hub);
  // Set back so that the global does not refer to this test's hub in the next one.
  oxnetwork::SetInterProcessNetwork(nullptr);
  EXPECT_FALSE(oxnetwork::GetInterProcessNetwork());
}

TEST_F(HubTest, AGoneHubIgnoresConnectorEvents) {
  auto client = Connect();
  // Drops the fixture's hub while the client's connection still exists, so its events find no hub.
  hub.reset();
  client->SendChallenge(std::vector<std::uint8_t>(16, 1));
  Pump();
  EXPECT_EQ(client->ReceivedCount(), 0u);
  // Leaves the fixture with a hub again instead of a null pointer.
  hub = oxnetwork::CInterProcessNetwork::Create(settings, io, clock->Factory());
}

}  // namespace

}  // namespace oxtest::c_inter_process_network_test
