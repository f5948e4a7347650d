/*
 * Exercises how an incoming remote-support session is made, run and ended, with fakes for the
 * network, the partner and the modules. Most tests build an IncomingRemoteSupportWorld, let
 * CreateSession register the session with the world's manager, and read the results back from that
 * manager, the log and the recording socket. Tests that need a running session go on with Start
 * and then RunSetUp, in that order, since the partner script talks to a session that already
 * exists. The last test needs no world: it asks the access functions directly about the modules on
 * offer.
 */
#include <gtest/gtest.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "app/sessions/SessionFeatureFileTransfer.h"
#include "core/commands/BCommand.h"
#include "core/runtime/ParticipantIdentifier.h"
#include "remotesupport/IFTModuleUIReceiverBase.h"
#include "remotesupport/session/RemoteSupportAccessFunctions.h"
#include "support/LogCapture.h"
#include "tests/app/sessions/SessionTestWorld.h"
#include "tests/peers/partner/RsPartnerScript.h"
#include "tests/remotesupport/session/IncomingRemoteSupportWorld.h"

namespace oxtest::rssession {

namespace {

using oxclientbase::RCAccessControl;
using oxhelper::BCommand;
using peers::RsPartnerScript;
using World = IncomingRemoteSupportWorld;

constexpr wchar_t kNoOwnId[] = L"RemoteSupportIncomingSessionFactory::CreateSession: own Wendrake ID not available";
constexpr wchar_t kNoParticipantManager[] =
    L"RemoteSupportIncomingSessionFactory::CreateSession: ParticipantManager is not available!";

// The file-transfer module server as the running session sees it: it keeps
// the receiver it is given.
class ReceiverTargetModule : public ScriptedModule, public oxremotesupport::IFTModuleUIReceiverTarget {
 public:
  using ScriptedModule::ScriptedModule;
  // The receiver stays a weak pointer, so this module does not keep the session alive. The counter
  // tells one hand-over from several, which the pointer alone could not show.
  void SetFTModuleUIReceiver(std::weak_ptr<oxremotesupport::IFTModuleUIReceiverBase> receiver) override {
    this->receiver = std::move(receiver);
    ++given;
  }
  std::weak_ptr<oxremotesupport::IFTModuleUIReceiverBase> receiver;
  int given = 0;
};

// Gives out a module that can take a receiver for type 2 and leaves the other types to the
// recording base.
class FileTransferModuleFactory : public RecordingModuleFactory {
 public:
  std::shared_ptr<oxremotesupport::RSModule> CreateModule(
      std::int32_t type, std::uint32_t flagsA, std::uint32_t flagsB,
      const std::shared_ptr<oxremotesupport::RSModuleManager_Base>& manager) override {
    // A refused type 2 also goes to the base, and fileTransfer then stays null, which is how a
    // test sees that no such module was made.
    if (type != 2 || refused.count(type) != 0) return RecordingModuleFactory::CreateModule(type, flagsA, flagsB, manager);
    fileTransfer = std::make_shared<ReceiverTargetModule>(type, flagsA, flagsB, manager, ScriptedModule::Script{});
    return fileTransfer;
  }
  std::shared_ptr<ReceiverTargetModule> fileTransfer;
};

// The partner through the set-up: the session runs afterwards.
void RunSetUp(World& world) {
  // The assertions here leave only this helper: after a failed one the calling test carries on,
  // with the failure recorded.
  RsPartnerScript::Options options;
  // The partner plays its part up to and including the subscription; the state check below relies
  // on that being enough to bring the session to running.
  options.stopAfter = RsPartnerScript::Step::Subscription;
  options.self = World::Partner();
  RsPartnerScript script(*world.transport, options);
  ASSERT_TRUE(script.Run()) << script.Failure();
  ASSERT_EQ(world.RemoteSupport()->GetState(), oxremotesupport::CStatefulSession::SessionState_Running);
}

// Copies the parameter's bytes into a vector so that they can be compared by value. The tuple
// holds the length first and the owner of the bytes second; a length of zero gives an empty
// vector.
std::vector<std::uint8_t> ParamBytes(const BCommand& command, std::uint8_t id) {
  const oxhelper::ByteArrayTuple value = command.GetParam(id);
  return std::vector<std::uint8_t>(value.second.get(), value.second.get() + value.first);
}

TEST(RemoteSupportIncomingSessionFactoryTest, TheSessionIsRegisteredRunningWithTheDeviceSideProfileAndTheDevicesIdentifier) {
  World::Options options;
  options.serverProfile = RCAccessControl::ViewAndShow;
  // The device's ID in the session, as the settings give it, is another than
  // the one the world's participant manager was first told.
  options.ownClient = World::kOwnClient + 1;
  World world(options);
  LogCapture log;
  const oxhelper::ParticipantIdentifier device(World::kSessionId, World::kOwnClient + 1);
  // The participant manager knows the device's identifier by the time the
  // session is registered and started: the synchronisation that the start
  // asks for may complete at once, and its report names the session by it.
  std::vector<oxhelper::ParticipantIdentifier> knownAtRegistration;
  // Declared after the vector its slot writes to, so the connection is cut before that vector is
  // destroyed.
  const boost::signals2::scoped_connection added = world.manager->ConnectIncomingSessionAdded(
      [&](const auto&) { knownAtRegistration.push_back(world.param->GetParticipantManager()->GetMyParticipantIdentifier()); });
  world.CreateSession();

  // Comparing with a list of one entry checks two things: the signal came exactly once, and the
  // identifier was already the device's at that moment.
  EXPECT_EQ(knownAtRegistration, std::vector<oxhelper::ParticipantIdentifier>{device});
  EXPECT_EQ(world.factory->GetSessionType(), 4u);
  EXPECT_EQ(world.param->GetAccessControl().GetAccessControlType(), RCAccessControl::ViewAndShow);
  ASSERT_EQ(world.manager->GetIncomingSessionCount(), 1);
  const auto entry = world.Entry();
  EXPECT_EQ(entry->GetSessionType(), 4);
  EXPECT_EQ(entry->GetSessionID(), World::kSessionId);
  EXPECT_EQ(world.param->GetParticipantManager()->GetMyParticipantIdentifier(), device);
  // The base session carries the factory's context; the endpoint lives on the session's strand.
  const auto endpoint = world.Endpoint();
  ASSERT_NE(endpoint, nullptr);
  EXPECT_EQ(endpoint->GetRemoteSupportBaseSession()->GetContext(), world.connectors);
  EXPECT_EQ(endpoint->GetStrand(), world.RemoteSupport()->GetStrand());
  EXPECT_FALSE(log.Contains(kNoOwnId));
  EXPECT_FALSE(log.Contains(kNoParticipantManager));
}

TEST(RemoteSupportIncomingSessionFactoryTest, AMissingOwnIdOrParticipantManagerIsLoggedAndTheSessionStillMade) {
  // Each case takes away one thing the factory looks for and leaves the other in place, so the
  // expected line can be put down to that one cause.
  struct Case {
    const char* name;
    std::int32_t ownClient;
    std::int32_t kind;
    const wchar_t* line;
  };
  const Case cases[] = {
      {"no own ID", 0, 10, kNoOwnId},
      {"a kind without participant manager", World::kOwnClient, 3, kNoParticipantManager},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World::Options options;
    options.ownClient = c.ownClient;
    options.connectionKind = c.kind;
    World world(options);
    LogCapture log;
    world.CreateSession();
    EXPECT_TRUE(log.Contains(c.line, 300));
    EXPECT_EQ(world.manager->GetIncomingSessionCount(), 1);
  }
}

TEST(RemoteSupportIncomingSessionFactoryTest, WithoutSettingsOrOwnerNothingIsMadeAndNothingLogged) {
  for (const bool settingsGone : {true, false}) {
    SCOPED_TRACE(settingsGone ? "settings gone" : "owner gone");
    World world;
    // A second handle on the first manager. In the owner-gone case it has to be dropped along with
    // the world's own, or the manager would live on and the case would test nothing.
    std::shared_ptr<RegisterOnlySessionManager> keptManager = world.manager;
    if (settingsGone) {
      // The settings are held by the world and also reachable as the client's instance, so both
      // are cleared.
      world.settings.reset();
      oxclientbase::SetClientSettingsInstance(nullptr);
    } else {
      world.manager.reset();
      keptManager.reset();
      world.manager = std::make_shared<RegisterOnlySessionManager>();  // a new one the factory does not know
    }
    LogCapture log;
    world.CreateSession();
    EXPECT_EQ(world.manager->GetIncomingSessionCount(), 0);
    EXPECT_TRUE(world.socket->Sent().empty());
    EXPECT_FALSE(log.Contains(L"RemoteSupportIncomingSessionFactory"));
  }
}

TEST(RemoteSupportBaseSessionTest, TheFactorysSessionNegotiatesAndItsEndTakesLeaveOfThePartnerBeforeTheSocketEnds) {
  World world;
  world.CreateSession();
  world.Start();
  RunSetUp(world);

  // Whenever the network side is told of the end, the partner has the
  // remote-support session's leave already.
  std::vector<int> sentWhenEnded;
  // The callback only watches and gives no answer to any command. The check for an empty list
  // keeps the first snapshot when the end command comes more than once.
  world.channel->SetAnswer([&](const BCommand& command) -> std::optional<BCommand> {
    if (command.GetCommandClass() == 2 && command.GetCommandType() == 4 && sentWhenEnded.empty()) {
      sentWhenEnded = world.socket->SentTypes();
    }
    return std::nullopt;
  });
  // Records below this index belong to the set-up and are left out of the search for the leave.
  const std::size_t before = world.socket->Sent().size();
  std::shared_future<void> ended = world.Endpoint()->EndSessionReported(0);
  world.Drain();
  // Waiting zero seconds only polls: Drain must have finished the end already, and a session that
  // hangs fails here instead of blocking the run.
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  const std::vector<PipeSocket::SentRecord> sent = world.socket->Sent();
  std::vector<BCommand> leave;
  for (std::size_t i = before; i < sent.size(); ++i) {
    if (sent[i].command.GetCommandClass() == 12) leave.push_back(sent[i].command);
  }
  ASSERT_EQ(leave.size(), 2u);
  EXPECT_EQ(leave[0].GetCommandType(), 12);
  // The number 1 as four bytes, lowest byte first.
  EXPECT_EQ(ParamBytes(leave[0], 1), (std::vector<std::uint8_t>{0x01, 0x00, 0x00, 0x00}));
  EXPECT_EQ(leave[1].GetCommandType(), 15);
  // Both had gone out when the network side was first told of the end.
  ASSERT_FALSE(world.channel->SentOf(4, 2).empty());
  const std::vector<int> all = world.socket->SentTypes();
  // The search starts behind the set-up, and the one for 15 starts where 12 was found, so the
  // order is checked too. If 12 is absent, both searches give the end of the list and the
  // assertion fails.
  const auto teardownAt = std::find(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(), 12);
  const auto endAt = std::find(teardownAt, all.end(), 15);
  ASSERT_NE(endAt, all.end());
  // The snapshot is an earlier state of the same growing list, so the 15 was in it only if it is
  // longer than that record's index: for index 9 it needs at least 10 entries. A snapshot never
  // taken has size 0 and fails.
  EXPECT_GT(sentWhenEnded.size(), static_cast<std::size_t>(endAt - all.begin()));
}

TEST(RemoteSupportBaseSessionTest, TheRunningSessionBecomesTheFileTransferModulesReceiverOnlyWhereThereIsOne) {
  for (const bool withModule : {true, false}) {
    SCOPED_TRACE(withModule ? "a file-transfer module" : "no file-transfer module");
    auto modules = std::make_shared<FileTransferModuleFactory>();
    // Set before the world is built, so the refusal holds from the first module the session asks
    // for.
    if (!withModule) modules->refused.insert(2);
    World::Options options;
    options.moduleFactory = modules;
    World world(options);
    world.CreateSession();
    world.Start();
    RunSetUp(world);
    if (!withModule) {
      EXPECT_EQ(modules->fileTransfer, nullptr);
      continue;
    }
    ASSERT_NE(modules->fileTransfer, nullptr);
    EXPECT_EQ(modules->fileTransfer->given, 1);
    // Both sides are compared as interface pointers, because converting an object to one of its
    // bases can change the address. An expired receiver would give null here.
    EXPECT_EQ(modules->fileTransfer->receiver.lock().get(),
              static_cast<oxremotesupport::IFTModuleUIReceiverBase*>(world.Endpoint()->GetRemoteSupportBaseSession().get()));
  }
}

// The session is created but not started; the commands are handed straight to its base session.
TEST(RemoteSupportBaseSessionTest, FileTransferCommandsReachTheTransfersAndTheirSenderJoinsThemFirst) {
  World world;
  world.CreateSession();
  const auto session = world.Endpoint()->GetRemoteSupportBaseSession();
  auto transceivers = std::make_shared<sessions::RecordingDataTransceiverManager>();
  session->SetFileTransferFeature(oxbasesession::SessionFeatureFileTransfer::Create(
      world.param, world.socket, {},
      [transceivers]() -> std::shared_ptr<oxdatatransceiver::IDataTransceiverManager> { return transceivers; }));
  // Drops what was recorded while the feature was put in place, so that index 0 is the first call
  // caused by a command.
  transceivers->Clear();

  auto listing = std::make_shared<BCommand>(200);
  listing->SetSourceParticipant(World::Partner());
  session->ReceiveFTModuleCommand(listing);
  session->ReceiveFTModuleCommand(std::make_shared<BCommand>(201));
  const std::vector<std::string> calls = transceivers->Calls();
  // Two commands make three calls: the one with a source participant is preceded by a
  // notification, the one without a source is not.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].rfind("notify ", 0), 0u) << calls[0];
  EXPECT_NE(calls[0].find(" 3"), std::string::npos) << calls[0];
  EXPECT_EQ(calls[1], "classical command 200 role 2");
  EXPECT_EQ(calls[2], "classical command 201 role 2");

  // Without the feature the command goes nowhere.
  session->SetFileTransferFeature(nullptr);
  transceivers->Clear();
  session->ReceiveFTModuleCommand(listing);
  EXPECT_TRUE(transceivers->Calls().empty());
}

TEST(RemoteSupportAccessFunctionsTest, TheLoginIsToldTheOfferedModulesAndThatOneInCommonIsEnough) {
  VerboseTestLines restoresTheProfile;
  const oxremotesupportsession::RemoteSupportAccessFunctions access;
  std::vector<std::int32_t> supported;
  access.GetSupportedModules(supported);
  // The comparison covers the order as well as the content; 9, 10 and 11 are not on offer, which
  // the checks with 9 below build on.
  EXPECT_EQ(supported, (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8, 12, 13, 14, 15}));
  EXPECT_TRUE(access.GetModulesNeedingConfirmation().empty());
  EXPECT_FALSE(access.HasCommonModule({9}, supported));
  EXPECT_TRUE(access.HasCommonModule({9, 4}, supported));
  // Asking for no module at all counts as having none in common.
  EXPECT_FALSE(access.HasCommonModule({}, supported));
}

}  // namespace

}  // namespace oxtest::rssession
