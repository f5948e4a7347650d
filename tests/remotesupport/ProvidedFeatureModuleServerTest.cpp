/*
 * Covers the negotiation of provided features and the delivery of clipboard text. A discovery (20)
 * is answered with 21 and a request (22) with 23, provided the command names the module's own
 * type. Requests feed a requested set, its provided part becomes the accepted set, and that is
 * what gets subscribed; stopping or an error empties the subscription but not the accepted set.
 * Commands are mostly processed on the world's strand, and answers are read back from its sent
 * records.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/LoadLocalizedString.h"
#include "core/settings/CEventHub.h"
#include "core/settings/EventTypes.h"
#include "core/settings/EventValues.h"
#include "remotesupport/ClipboardModule_Server.h"
#include "remotesupport/ProvidedFeatureHelper.h"
#include "remotesupport/ProvidedFeatureModuleServer.h"
#include "tests/remotesupport/RecordingModuleReceivers.h"
#include "tests/remotesupport/RemoteSupportNegotiationWorld.h"
#include "tests/remotesupport/RemoteSupportSessionWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::provided_feature_module_server_test {

using oxremotesupport::ClipboardModule_Server;
using oxremotesupport::FeatureSet;
using Features = std::vector<std::int32_t>;

namespace {

// A module of the monitoring group that provides three measurements and
// records every subscription it is told of.
class TestMonitoringServer
    : public oxremotesupport::ProvidedFeatureModuleServer<oxremotesupport::ProvidedFeatures::ModuleMonitoring,
                                                          oxremotesupport::MonitoringProvidedFeatureHelper> {
 public:
  // The first argument, 5, is the module type that requests must name and that the answers carry.
  // The features are set in the constructor, so they are known before a request can come.
  explicit TestMonitoringServer(std::weak_ptr<oxremotesupport::RSModuleManager_Base> manager)
      : ProvidedFeatureModuleServer(5, 3, 0, std::move(manager)) {
    SetProvidedFeatures({1001, 1002, 3001});
  }
  // Each call brings the whole accepted set, not just what the latest request added.
  void SubscribeFeature(FeatureSet subscribed) override { subscriptions.push_back(std::move(subscribed)); }
  std::vector<FeatureSet> subscriptions;
};

// Parameter 1 is the module type and parameter 2 the values. With nullopt or an empty list the
// parameter is left out altogether, so a request without values carries no list at all, not an
// empty one.
oxhelper::BCommand Request(std::uint8_t type, std::optional<std::int32_t> module, const Features& values = {}) {
  oxhelper::BCommand command = RemoteSupportSessionWorld::RS(type);
  if (module) command.AddParamInt(1, *module);
  if (!values.empty()) command.AddParamVectorOfInt(2, values);
  return command;
}

// Records the hub's remote-support messages.
struct MessageRecorder {
  // The slot captures this, so a recorder has to stay where it was built. The vector is declared
  // before the connection and thus exists before an event can arrive.
  explicit MessageRecorder(oxshared::CEventHub& hub)
      : connection(hub.ConnectEvent(oxshared::EventRemoteSupportMessage,
                                    [this](oxshared::eEventType, const std::shared_ptr<oxshared::CEventProperties>& p) {
                                      messages.push_back(p);
                                    })) {}
  // Disconnects before the vector is destroyed, since the plain connection would leave the slot on
  // the hub.
  ~MessageRecorder() { connection.disconnect(); }
  std::vector<std::shared_ptr<oxshared::CEventProperties>> messages;
  boost::signals2::connection connection;
};

class ProvidedFeatureModuleServerTest : public ::testing::Test {
 protected:
  // The answers are expected on stream 14, so it must be connected before a test sends a command.
  void SetUp() override { world.ConnectStream14(); }

  // The answers of types 21 and 23 sent on stream 14, as (type, module, values).
  struct Answer {
    std::uint8_t type;
    std::int32_t module;
    Features values;
    // Compares all three fields, which lets whole lists of answers be checked with one EXPECT_EQ.
    bool operator==(const Answer&) const = default;
  };
  std::vector<Answer> Answers() const {
    std::vector<Answer> answers;
    for (const PipeSocket::SentRecord& sent : world.Sent()) {
      const oxhelper::BCommand& command = sent.command;
      if (command.GetCommandClass() != 12) continue;
      if (command.GetCommandType() != 21 && command.GetCommandType() != 23) continue;
      // A wrong stream fails the test but keeps the answer in the list, so the comparison by the
      // caller still shows its content.
      EXPECT_EQ(command.GetStreamId(), static_cast<std::int32_t>(RemoteSupportSessionWorld::kStream14Id));
      answers.push_back({command.GetCommandType(), command.GetParamInt(1).second,
                         command.GetParamVectorOfInt(2).second});
    }
    return answers;
  }
  // Hands the module its own copy of the command on the strand. The result is read right after, so
  // this relies on OnStrand returning only when the function has run.
  bool Process(oxremotesupport::RSModule& module, const oxhelper::BCommand& command) {
    bool handled = false;
    world.OnStrand([&] { handled = module.ProcessCommand(std::make_shared<oxhelper::BCommand>(command), world.session); });
    return handled;
  }

  VerboseTestLines lines;
  RemoteSupportSessionWorld world;
};

TEST_F(ProvidedFeatureModuleServerTest, TheClipboardServerDiscoversAndAcceptsItsOneFeatureInAnyRunState) {
  const auto clipboard = std::make_shared<ClipboardModule_Server>(3, 0, world.manager);
  // No run state has been set yet, and the module answers all the same.
  EXPECT_TRUE(Process(*clipboard, Request(20, 4)));
  // The wire form of the discovery answer: the type and the list of one value.
  const oxhelper::BCommand discovered = world.Sent().back().command;
  EXPECT_EQ(discovered.GetCommandType(), 21);
  const oxhelper::ByteArrayTuple type = discovered.GetParam(1);
  const oxhelper::ByteArrayTuple list = discovered.GetParam(2);
  // The lengths are asserted first because the comparisons below read exactly 4 and 8 bytes
  // through raw pointers.
  ASSERT_EQ(type.first, 4);
  ASSERT_EQ(list.first, 8);
  EXPECT_EQ(std::vector<std::uint8_t>(type.second.get(), type.second.get() + 4),
            (std::vector<std::uint8_t>{4, 0, 0, 0}));
  EXPECT_EQ(std::vector<std::uint8_t>(list.second.get(), list.second.get() + 8),
            (std::vector<std::uint8_t>{4, 0, 0, 0, 1, 0, 0, 0}));

  // The module provides only 1, so 7 is remembered as requested but neither accepted nor
  // subscribed.
  EXPECT_TRUE(Process(*clipboard, Request(22, 4, {1, 7})));
  EXPECT_EQ(clipboard->GetSubscribedFeatures(), (FeatureSet{1}));
  EXPECT_EQ(clipboard->GetRequestedFeatures(), (FeatureSet{1, 7}));
  clipboard->setRunState(oxremotesupport::RunState_Initialized, world.session);
  clipboard->setRunState(oxremotesupport::RunState_Started, world.session);
  clipboard->setRunState(oxremotesupport::RunState_Stopped, world.session);
  // Stopping ends the subscription while the accepted set survives.
  EXPECT_TRUE(clipboard->GetSubscribedFeatures().empty());
  EXPECT_EQ(clipboard->GetAcceptedFeatures(), (FeatureSet{1}));
  // A request without values adds nothing, yet it subscribes again to all that was accepted
  // before. This is how 1 returns after the stop without being named.
  EXPECT_TRUE(Process(*clipboard, Request(22, 4)));
  EXPECT_EQ(clipboard->GetSubscribedFeatures(), (FeatureSet{1}));

  EXPECT_EQ(Answers(), (std::vector<Answer>{{21, 4, {1}}, {23, 4, {1}}, {23, 4, {1}}}));
}

TEST_F(ProvidedFeatureModuleServerTest, ARequestOrDiscoveryNotForTheModuleIsLeftToTheNextOne) {
  const auto clipboard = std::make_shared<ClipboardModule_Server>(3, 0, world.manager);
  struct Case {
    const char* name;
    oxhelper::BCommand command;
    std::wstring line;  // empty: none
    int level;
  };
  // Another type is normal traffic for a different module and stays silent; a missing type is
  // logged as an error. In both cases the result is false, which leaves the command to others.
  const Case cases[] = {
      {"request for another type", Request(22, 5, {1}), L"", 0},
      {"discovery for another type", Request(20, 5), L"", 0},
      {"request without type", Request(22, std::nullopt, {1}),
       L"CProvidedFeatureModule::CheckIfResponsible: RSCmdParamProvidedFeatureModuleType not set", 300},
      {"discovery without type", Request(20, std::nullopt),
       L"CProvidedFeatureModule::CheckIfResponsible: RSCmdParamProvidedFeatureModuleType not set", 300},
      {"another command", Request(18, 4), L"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    EXPECT_FALSE(Process(*clipboard, c.command));
    if (c.line.empty()) {
      // Looks for the class prefix alone, so no line of any wording from the feature module would
      // pass.
      EXPECT_FALSE(log.Contains(L"CProvidedFeatureModule"));
    } else {
      EXPECT_TRUE(log.Contains(c.line, c.level));
    }
  }
  EXPECT_TRUE(Answers().empty());
  // The refused requests carried the value 1, which the clipboard does provide. It must not have
  // reached the requested set.
  EXPECT_TRUE(clipboard->GetRequestedFeatures().empty());
}

TEST_F(ProvidedFeatureModuleServerTest, AcceptedGrowsWithEachRequestAndEachSubscriptionIsTold) {
  TestMonitoringServer monitoring(world.manager);
  LogCapture log;
  // Unexpected types are refused by the server's own operation with a line.
  bool handled = true;
  // Calls the server's operation directly and names the right module, 5, so the command type is
  // the only reason left to refuse it.
  world.OnStrand([&] { handled = monitoring.ProcessProvidedFeatureRSCommand(Request(24, 5), world.session); });
  EXPECT_FALSE(handled);
  EXPECT_TRUE(log.Contains(
      L"ProvidedFeatureModuleServer::ProcessProvidedFeatureRSCommand: Received unexpected command 24", 200));

  const auto request = [&](const Features& values) {
    world.OnStrand([&] { EXPECT_TRUE(monitoring.ProcessProvidedFeatureRSCommand(Request(22, 5, values), world.session)); });
  };
  // 1001 is provided and 9999 is not, which gives {1001}. Then 3001 makes it {1001, 3001}, and the
  // empty request repeats that set, with a subscription call and an answer of its own although
  // nothing changed.
  request({1001, 9999});
  request({3001});
  request({});
  EXPECT_EQ(monitoring.subscriptions,
            (std::vector<FeatureSet>{{1001}, {1001, 3001}, {1001, 3001}}));
  EXPECT_EQ(Answers(), (std::vector<Answer>{{23, 5, {1001}}, {23, 5, {1001, 3001}}, {23, 5, {1001, 3001}}}));
  // An error clears the subscription just as a stop does.
  monitoring.setRunState(oxremotesupport::RunState_Error, world.session);
  EXPECT_TRUE(monitoring.GetSubscribedFeatures().empty());
  EXPECT_EQ(monitoring.GetAcceptedFeatures(), (FeatureSet{1001, 3001}));
}

TEST_F(ProvidedFeatureModuleServerTest, RequestedValuesAreBoundedButProvidedOnesAreNeverLost) {
  TestMonitoringServer monitoring(world.manager);
  Features many;
  // The values run from 100000 to 101499 and none is provided. The set takes 1024 of them, and the
  // other 476 are the number in the log line.
  for (std::int32_t value = 0; value < 1500; ++value) many.push_back(100000 + value);
  LogCapture log;
  world.OnStrand([&] { monitoring.ProcessProvidedFeatureRSCommand(Request(22, 5, many), world.session); });
  EXPECT_EQ(monitoring.GetRequestedFeatures().size(), TestMonitoringServer::kMaxRequested);
  EXPECT_TRUE(log.Contains(L"CProvidedFeatureModule: 476 requested features not kept", 300));

  // Full: a provided value is still kept and accepted; an unknown one is not.
  LogCapture later;
  // The set is full now. 1002 still goes in because the module provides it, or a partner could
  // lose real features by first asking for many unknown ones; 7 is turned away and is the one
  // counted.
  world.OnStrand([&] { monitoring.ProcessProvidedFeatureRSCommand(Request(22, 5, {1002, 7}), world.session); });
  EXPECT_EQ(monitoring.GetAcceptedFeatures(), (FeatureSet{1002}));
  EXPECT_EQ(monitoring.GetRequestedFeatures().count(1002), 1u);
  EXPECT_EQ(monitoring.GetRequestedFeatures().count(7), 0u);
  EXPECT_TRUE(later.Contains(L"CProvidedFeatureModule: 1 requested features not kept", 300));
  // A value asked again that is kept already is not counted.
  LogCapture again;
  // 100000 was among the first values kept, so asking for it again loses nothing and logs nothing.
  world.OnStrand([&] { monitoring.ProcessProvidedFeatureRSCommand(Request(22, 5, {100000}), world.session); });
  EXPECT_FALSE(again.Contains(L"requested features not kept"));
}

TEST_F(ProvidedFeatureModuleServerTest, ClipboardTextReachesTheReceiverAfterTheNotice) {
  const auto clipboard = std::make_shared<ClipboardModule_Server>(3, 0, world.manager);
  const auto receiver = std::make_shared<RecordingClipboard>();
  clipboard->SetClipboardUIReceiver(receiver);
  MessageRecorder recorder(*world.hub);

  oxhelper::BCommand withText = RemoteSupportSessionWorld::Stream(11);
  withText.AddParamString(0, L"pasted");
  // Carries no parameter 0. The receiver still gets a call, with an empty string, and the hub
  // message is sent as for real text.
  const oxhelper::BCommand withoutText = RemoteSupportSessionWorld::Stream(11);
  LogCapture log;
  bool handled = false;
  world.OnStrand([&] {
    handled = clipboard->ProcessStreamCommand(std::make_shared<oxhelper::BCommand>(withText), world.session);
    clipboard->ProcessStreamCommand(std::make_shared<oxhelper::BCommand>(withoutText), world.session);
  });
  EXPECT_TRUE(handled);
  EXPECT_EQ(receiver->texts, (std::vector<std::wstring>{L"pasted", L""}));
  EXPECT_TRUE(log.Contains(L"ClipboardModule_Server::Received_Clipboard: No text set", 70));
  EXPECT_TRUE(log.Contains(
      L"RSModule::LogVerboseModuleCommand: Incoming: RSCmdUnsubscribeModulesResponse, Data: 6 characters received", 70));
  // One message for each command, the one without text included.
  ASSERT_EQ(recorder.messages.size(), 2u);
  for (const auto& message : recorder.messages) {
    EXPECT_EQ(message->GetString(oxshared::EventParam::MessageText),
              oxhelper::LoadLocalizedString(std::wstring_view(L"IDS_CLIPBOARD_RECEIVED")));
    EXPECT_EQ(message->GetInt(oxshared::EventParam::SessionId), RemoteSupportSessionWorld::kSessionId);
    EXPECT_EQ(message->GetInt(oxshared::EventParam::MessageKind), 0);
    EXPECT_TRUE(message->GetBool(oxshared::EventParam::NotifyInBackground));
  }
  // 6 is the type the chat module takes from its stream; the clipboard module leaves it alone.
  EXPECT_FALSE(clipboard->ProcessStreamCommand(std::make_shared<oxhelper::BCommand>(RemoteSupportSessionWorld::Stream(6)),
                                               world.session));
}

TEST_F(ProvidedFeatureModuleServerTest, ClipboardTextWithoutReceiverIsDroppedWithoutNotice) {
  const auto clipboard = std::make_shared<ClipboardModule_Server>(3, 0, world.manager);
  auto receiver = std::make_shared<RecordingClipboard>();
  clipboard->SetClipboardUIReceiver(receiver);
  // The test held the only strong reference, so the module's own does not keep the receiver alive.
  receiver.reset();
  MessageRecorder recorder(*world.hub);
  oxhelper::BCommand text = RemoteSupportSessionWorld::Stream(11);
  text.AddParamString(0, L"lost");
  LogCapture log;
  bool handled = false;
  world.OnStrand(
      [&] { handled = clipboard->ProcessStreamCommand(std::make_shared<oxhelper::BCommand>(text), world.session); });
  // The text is lost but the command was meant for this module, so it still counts as handled.
  EXPECT_TRUE(handled);
  EXPECT_TRUE(log.Contains(L"ClipboardModule_Server::Received_Clipboard: No Clipboard Receiver set", 300));
  // Nothing may be announced as received when nobody got it.
  EXPECT_TRUE(recorder.messages.empty());
}

TEST_F(ProvidedFeatureModuleServerTest, TheClipboardAsksForItsStreamOnlyWithASession) {
  const auto clipboard = std::make_shared<ClipboardModule_Server>(3, 0, world.manager);
  LogCapture log;
  // Without a session init stops at once with a logged line and returns false.
  EXPECT_FALSE(clipboard->init(nullptr));
  EXPECT_TRUE(log.Contains(L"ClipboardModule_Server::init: pSession is null", 300));
  world.OnStrand([&] { EXPECT_TRUE(clipboard->init(world.session)); });
  bool asked = false;
  // Other registrations may be in the list too, so it is searched for stream type 15 without
  // regard to position or number.
  for (const auto& registration : world.participants->Registrations()) asked |= registration.streamType == 15;
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace oxtest::provided_feature_module_server_test
