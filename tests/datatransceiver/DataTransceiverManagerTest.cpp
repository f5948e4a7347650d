/*
 * Exercises the manager that owns the transceivers and two command services, one for classical
 * file transfer and one for the rest. A received command is matched to a transceiver type, queued
 * on that transceiver's service and delivered on its worker, so tests drain the services before
 * they read the journal. The tests also follow set-up, shutdown and destruction, participants
 * joining and leaving, the list of allowed kinds, and the limit on what a partner may have queued.
 * Most of them call Create on the test world first, since a manager without it has no services and
 * takes no commands.
 */
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "authentication/records/RCAccessControl.h"
#include "core/commands/BCommand.h"
#include "core/runtime/CEvent.h"
#include "core/runtime/Logging.h"
#include "core/runtime/SettingsValue.h"
#include "core/settings/ClientSettingsKeys.h"
#include "datatransceiver/DataTransceiverCommandsService.h"
#include "datatransceiver/ITransferSocket.h"
#include "datatransceiver/TransferSessionOptions.h"
#include "support/LogCapture.h"
#include "tests/datatransceiver/ManagerWorld.h"

namespace oxtest::datatransceiver {
namespace {

using oxclientbase::RCAccessControl;
using oxdatatransceiver::kNoDataTransceiver;

// A worker logs this line as it starts, so the number of such lines tells how many workers a
// service name has had.
constexpr wchar_t kGeneralThread[] = L"Thread: Handle incoming DataTransceiver commands";
constexpr wchar_t kClassicalThread[] = L"Thread: Handle incoming ClassicalFT commands";

// Counts instead of merely searching, because the tests must notice a second worker, registration
// or drop message. The text may be just a part of the line, so a common beginning counts several
// messages together.
int LinesContaining(const LogCapture& log, const std::wstring& text) {
  int count = 0;
  for (const auto& [level, line] : log.Lines()) count += line.find(text) != std::wstring::npos ? 1 : 0;
  return count;
}

std::vector<std::string> WhatOf(const std::vector<Call>& calls) {
  std::vector<std::string> what;
  for (const Call& call : calls) what.push_back(call.what);
  return what;
}

class DataTransceiverManagerTest : public testing::Test {
 protected:
  DataTransceiverManagerTest() { oxhelper::SetLogLevel(50); }

  // The commands the transceivers took (chunk, legacy and classical calls).
  std::vector<Call> Delivered() const {
    // The journal also holds entries such as "start", "create instance" and the aborts. Leaving
    // them out lets a test count the delivered commands alone.
    std::vector<Call> delivered;
    for (Call& call : world.journal.Calls()) {
      if (call.what == "chunk" || call.what == "legacy" || call.what == "classical") delivered.push_back(call);
    }
    return delivered;
  }

  // Declared before the world, so it is destroyed after it and still takes the lines written while
  // the world's workers end.
  LogCapture log;
  ManagerWorld world;
};

// ---- routing ------------------------------------------------------------------------------------

TEST_F(DataTransceiverManagerTest, EachLegacyCommandReachesItsTransceiverOnThatTransceiversService) {
  world.Create();
  struct Case {
    const char* name;
    std::shared_ptr<BCommand> command;
    DataTransceiverType transceiver;
    const char* what;
  };
  auto transceiverCommand = CommandOf(61);
  auto clipboardCommand = CommandOf(61);
  // The same command type as the one above: parameter 2 with the value 4 sends a 61 to the
  // clipboard, and without it the 61 goes to the classical file transfer.
  clipboardCommand->AddParamByte(2, 4);
  const std::vector<Case> cases = {
      {"11", CommandOf(11), DataTransceiverType::Clipboard, "legacy"},
      {"61 {2: 04}", clipboardCommand, DataTransceiverType::Clipboard, "legacy"},
      {"61 without 2", transceiverCommand, DataTransceiverType::ClassicalFileTransfer, "legacy"},
      {"63 {101: 02}", Chunk(2), DataTransceiverType::ClassicalFileTransfer, "chunk"},
      {"63 {101: 03}", Chunk(3, 16), DataTransceiverType::Clipboard, "chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    world.journal.Clear();
    world.manager->ReceivedDataTransceiverCommand(c.command);
    // Delivery happens on a worker thread, so the journal is complete only once both queues have
    // run out.
    ASSERT_TRUE(world.Drain());
    const std::vector<Call> delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].transceiver, c.transceiver);
    EXPECT_EQ(delivered[0].what, c.what);
    EXPECT_EQ(delivered[0].command, c.command);
    // On the worker of the transceiver's own service, the one that named itself.
    EXPECT_TRUE(delivered[0].onService);
  }
  // The transceivers have to share the manager's own two services, since those are the ones
  // commands are queued on.
  EXPECT_EQ(world.factory.Classical()->GetService(), world.manager->GetClassicalService());
  EXPECT_EQ(world.factory.Clipboard()->GetService(), world.manager->GetGeneralService());
  EXPECT_EQ(world.manager->GetClassicalService()->GetName(), L"Handle incoming ClassicalFT commands");
  EXPECT_EQ(world.manager->GetGeneralService()->GetName(), L"Handle incoming DataTransceiver commands");
  EXPECT_EQ(LinesContaining(log, kGeneralThread), 1);
  EXPECT_EQ(LinesContaining(log, kClassicalThread), 1);
}

TEST_F(DataTransceiverManagerTest, TheRoutingGivesEachCommandItsTransceiverType) {
  struct Case {
    const char* name;
    std::shared_ptr<BCommand> command;
    std::int32_t type;
  };
  // Adds raw bytes, so a case can give a parameter a length that its usual type would not have,
  // such as three bytes.
  const auto with = [](std::shared_ptr<BCommand> command, std::uint8_t id, std::vector<std::uint8_t> bytes) {
    command->AddParam(id, bytes.data(), bytes.size());
    return command;
  };
  // For a 63, parameter 101 decides when present: 1 to 5 give the types 3, 0, 4, 1 and 2, and 6
  // gives none. Without it, a four-byte parameter 1 holding 5 gives none, while one of three bytes
  // is treated like a missing one and gives 3. The expected numbers are transceiver types, of
  // which 0 is the classical file transfer and 4 the clipboard.
  const std::vector<Case> cases = {
      {"11", CommandOf(11), 4},
      {"61 {2: 04}", with(CommandOf(61), 2, {4}), 4},
      {"61 without 2", CommandOf(61), 0},
      {"61 {2: 09}", with(CommandOf(61), 2, {9}), kNoDataTransceiver},
      {"62 {1: 5}", with(CommandOf(62), 1, {5, 0, 0, 0}), kNoDataTransceiver},
      {"62 {1: 0}", with(CommandOf(62), 1, {0, 0, 0, 0}), kNoDataTransceiver},
      {"62", CommandOf(62), kNoDataTransceiver},
      {"63 {101: 01}", Chunk(1), 3},
      {"63 {101: 02}", Chunk(2), 0},
      {"63 {101: 03}", Chunk(3), 4},
      {"63 {101: 04}", Chunk(4), 1},
      {"63 {101: 05}", Chunk(5), 2},
      {"63 {101: 06}", Chunk(6), kNoDataTransceiver},
      {"63 {1: 5}", with(Chunk(std::nullopt), 1, {5, 0, 0, 0}), kNoDataTransceiver},
      {"63 {1: 3 bytes}", with(Chunk(std::nullopt), 1, {5, 0, 0}), 3},
      {"63 without 101 and 1", Chunk(std::nullopt), 3},
      {"64", CommandOf(64), kNoDataTransceiver},
      {"65", CommandOf(65), kNoDataTransceiver},
      {"66", CommandOf(66), 3},
      {"88", CommandOf(88), 5},
      {"92", CommandOf(92), 2},
      {"200", CommandOf(200), kNoDataTransceiver},
      {"none", nullptr, kNoDataTransceiver},
  };
  // No set-up comes before this: the type is worked out from the command alone, whether or not
  // such a transceiver is registered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(world.manager->GetLegacyCommandTransceiverType(c.command), c.type);
  }
}

TEST_F(DataTransceiverManagerTest, ACommandOfNoTransceiverIsDroppedWithoutALine) {
  world.Create();
  // The workers log their names as they start. Draining before the log is cleared keeps such a
  // line from turning up later, where none is expected.
  ASSERT_TRUE(world.Drain());
  log.Clear();
  auto unknownTransfer = Chunk(std::nullopt);
  unknownTransfer->AddParamUInt(1, 5);
  // Two kinds of miss are mixed here. Some commands have no type at all, such as 62 and 64, and
  // others have a type that is never registered: 66 gives 3, 88 gives 5 and 92 gives 2. Both must
  // end without a delivery and without a log line.
  for (const auto& command :
       {Chunk(6), unknownTransfer, Chunk(std::nullopt), Chunk(1), CommandOf(62), CommandOf(64), CommandOf(66),
        CommandOf(88), CommandOf(92)}) {
    world.manager->ReceivedDataTransceiverCommand(command);
  }
  world.manager->ReceivedDataTransceiverCommand(nullptr);
  ASSERT_TRUE(world.Drain());
  EXPECT_TRUE(Delivered().empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(DataTransceiverManagerTest, AClassicalCommandReachesTheClassicalTransceiverInItsRole) {
  world.Create();
  // The command type is the same in each round, so the role recorded with the call can only come
  // from the argument passed along.
  for (const std::int32_t role : {2, 1, 0}) {
    SCOPED_TRACE(role);
    world.journal.Clear();
    const auto command = CommandOf(200);
    world.manager->ReceivedClassicalFileTransferCommand(command, role);
    ASSERT_TRUE(world.Drain());
    const std::vector<Call> delivered = Delivered();
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].what, "classical");
    EXPECT_EQ(delivered[0].command, command);
    EXPECT_EQ(delivered[0].value, role);
    EXPECT_TRUE(delivered[0].onService);
  }
}

TEST_F(DataTransceiverManagerTest, AnAbortReleasesTheOperationWaitingBeforeItAndNotTheOnesAfter) {
  world.Create();
  const auto service = world.manager->GetClassicalService();
  const auto event = service->GetInterruptEvent();
  std::promise<std::int32_t> released;
  // Occupies the classical worker without a time limit. The abort that is queued behind it could
  // never release it by being run in turn.
  service->Post([&] { released.set_value(event->Wait(boost::posix_time::time_duration(boost::posix_time::not_a_date_time))); });
  const auto abort = CommandOf(254);
  // A 254 therefore has to interrupt the service as it is received, on the calling thread, and
  // still be queued for delivery.
  world.manager->ReceivedClassicalFileTransferCommand(abort, 2);
  std::promise<std::int32_t> later;
  service->Post([&] { later.set_value(event->GetState()); });
  EXPECT_EQ(released.get_future().get(), 1);
  EXPECT_EQ(later.get_future().get(), 0);
  // No drain is needed: the task that set the last promise was queued behind the abort, so the
  // abort has already been delivered.
  const std::vector<Call> delivered = Delivered();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered[0].command, abort);
}

// ---- the transceivers ---------------------------------------------------------------------------

TEST_F(DataTransceiverManagerTest, OnlyTheClassicalFileTransferAndTheClipboardAreMadeEachOnce) {
  world.manager->AddTransceiver(DataTransceiverType::Clipboard);
  // Adding a registered type again changes nothing, which shows as one log line and one "start" in
  // the journal.
  world.manager->AddTransceiver(DataTransceiverType::Clipboard);
  for (const auto type : {DataTransceiverType::FileBox, DataTransceiverType::SendFile,
                          DataTransceiverType::DragAndDrop, DataTransceiverType::Cloud}) {
    world.manager->AddTransceiver(type);
  }
  EXPECT_EQ(LinesContaining(log, L"DataTransceiverManager::AddTransceiver: Clipboard"), 1);
  // The search text is now the bare beginning, so this also covers the four types above: none of
  // them logged a registration.
  EXPECT_EQ(LinesContaining(log, L"DataTransceiverManager::AddTransceiver"), 1);
  EXPECT_EQ(WhatOf(world.journal.Calls()), (std::vector<std::string>{"start"}));
  EXPECT_NE(world.manager->GetTransceiver(4), nullptr);
  EXPECT_EQ(world.manager->GetTransceiver(1), nullptr);

  // A factory that makes nothing: nothing registered, nothing logged.
  LogCapture quiet;
  // With an empty factory there is nothing to register, and the manager has to cope with getting
  // no transceiver back for either type.
  const auto empty = DataTransceiverManager::Create({}, false);
  empty->AddTransceiver(DataTransceiverType::ClassicalFileTransfer);
  empty->AddTransceiver(DataTransceiverType::Clipboard);
  EXPECT_EQ(empty->GetTransceiver(0), nullptr);
  EXPECT_EQ(empty->GetTransceiver(4), nullptr);
  EXPECT_EQ(LinesContaining(quiet, L"DataTransceiverManager::AddTransceiver"), 0);
}

TEST_F(DataTransceiverManagerTest, RemovingAnAbsentTypeLeavesTheOthersTheirCommands) {
  world.Create();
  log.Clear();
  // This type was never registered, so the call has to leave no trace and must not touch the two
  // that are.
  world.manager->RemoveTransceiver(DataTransceiverType::DragAndDrop);
  EXPECT_TRUE(log.Lines().empty());
  world.manager->ReceivedDataTransceiverCommand(Chunk(2));
  world.manager->ReceivedDataTransceiverCommand(CommandOf(11));
  world.manager->ReceivedClassicalFileTransferCommand(CommandOf(201), 2);
  ASSERT_TRUE(world.Drain());
  // The services run side by side: each transceiver's own calls are in order.
  std::vector<std::string> classical;
  std::vector<std::string> clipboard;
  for (const Call& call : Delivered()) {
    (call.transceiver == DataTransceiverType::Clipboard ? clipboard : classical)
        .push_back(call.what + " " + std::to_string(call.command->GetCommandType()));
  }
  // Both commands go through the classical service, so their order is certain. The clipboard's
  // command runs on another worker and is compared apart from them.
  EXPECT_EQ(classical, (std::vector<std::string>{"chunk 63", "classical 201"}));
  EXPECT_EQ(clipboard, (std::vector<std::string>{"legacy 11"}));
  EXPECT_EQ(world.factory.Classical()->Stops(), 0);
}

TEST_F(DataTransceiverManagerTest, TheClassicalTransceiverLeavesStoppedOnceWithTheManagerUnlocked) {
  // Its stop and its destructor ask the manager: they run after the lock.
  DataTransceiverManager* manager = world.manager.get();
  int destroyed = 0;
  // Set before the set-up because it acts on the transceiver the factory makes there. Both
  // callbacks ask the manager something, which only works if it no longer holds its lock when it
  // stops and releases the transceiver.
  world.factory.configureClassical = [manager, &destroyed](RecordingClassical& classical) {
    classical.SetOnStop([manager] { EXPECT_FALSE(manager->IsTransferRunning(DataTransceiverType::ClassicalFileTransfer)); });
    classical.SetOnDestroyed([manager, &destroyed] {
      ++destroyed;
      EXPECT_FALSE(manager->IsTransferRunning(DataTransceiverType::ClassicalFileTransfer));
    });
  };
  world.Create();
  // Held weakly, since a strong pointer here would keep the transceiver alive past its removal and
  // the destroyed callback would not run.
  const std::weak_ptr<RecordingClassical> classical = world.factory.Classical();
  ASSERT_FALSE(classical.expired());
  world.manager->RemoveTransceiver(DataTransceiverType::ClassicalFileTransfer);
  EXPECT_TRUE(classical.expired());
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(world.journal.CallsOf("stop").size(), 1u);
  EXPECT_TRUE(log.Contains(L"DataTransceiverManager::RemoveTransceiver: ClassicalFileTransfer", 70));
  // The clipboard stays, its commands still come.
  world.manager->ReceivedDataTransceiverCommand(CommandOf(11));
  ASSERT_TRUE(world.Drain());
  EXPECT_EQ(Delivered().size(), 1u);
  world.manager->Shutdown();
  // Still one stop: a transceiver that was removed earlier is not stopped again by the shutdown.
  EXPECT_EQ(world.journal.CallsOf("stop").size(), 1u);
}

TEST_F(DataTransceiverManagerTest, ASecondSetUpKeepsTheServicesAndHandsNewOptionsToAll) {
  world.Create();
  const auto general = world.manager->GetGeneralService();
  const auto classicalService = world.manager->GetClassicalService();
  // Kept so that its pointer can be compared: a second set-up must make a new options object, not
  // change this one.
  const auto first = world.manager->GetTransferSessionOptions();
  world.Create();
  EXPECT_EQ(world.manager->GetGeneralService(), general);
  EXPECT_EQ(world.manager->GetClassicalService(), classicalService);
  const auto second = world.manager->GetTransferSessionOptions();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  for (const auto& given : {world.factory.Classical()->OptionsGiven(), world.factory.Clipboard()->OptionsGiven()}) {
    // Made before the first options (none), then the first and the second.
    EXPECT_EQ(given, (std::vector<std::shared_ptr<oxdatatransceiver::TransferSessionOptions>>{nullptr, first, second}));
  }
  ASSERT_TRUE(world.Drain());
  EXPECT_EQ(LinesContaining(log, kGeneralThread), 1);
  EXPECT_EQ(LinesContaining(log, kClassicalThread), 1);
  // Two lines in all, one for each type, although there were two set-ups. The transceivers are
  // reused, just as the workers are.
  EXPECT_EQ(LinesContaining(log, L"DataTransceiverManager::AddTransceiver"), 2);
  // The server side's handler is asked for once per set-up with type 0,
  // for the session of the parameters.
  EXPECT_EQ(world.factory.HandlersAsked(), 2);
  // Changed between set-ups, on the same parameter object. The third set-up has to ask for a
  // handler again and pass the new session number.
  world.param->SetSessionID(4711);
  world.Create();
  EXPECT_EQ(world.factory.HandlersAsked(), 3);
  EXPECT_EQ(world.factory.HandlerSession(), 4711);
}

TEST_F(DataTransceiverManagerTest, WithoutParticipantManagerSettingsOrParametersNothingIsSetUp) {
  const auto participants = world.param->GetParticipantManager();
  // Each of the three calls lacks just one of the required objects and has the others, so none of
  // the checks can hide behind another.
  world.manager->CreateDataTransceivers(2, nullptr, world.settings, world.param, world.socket, {0, 4});
  world.manager->CreateDataTransceivers(2, participants, nullptr, world.param, world.socket, {0, 4});
  world.manager->CreateDataTransceivers(2, participants, world.settings, nullptr, world.socket, {0, 4});
  EXPECT_EQ(world.manager->GetGeneralService(), nullptr);
  EXPECT_EQ(world.manager->GetClassicalService(), nullptr);
  EXPECT_EQ(world.manager->GetTransferSessionOptions(), nullptr);
  // The refusal has to come before any work is done: no service, no options, no transceiver and no
  // log line may be left behind.
  EXPECT_TRUE(world.journal.Calls().empty());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(DataTransceiverManagerTest, TheSessionOptionsTellTheSideTheSocketTheSessionAndTheSetting) {
  world.settings->SetProperty(oxclientbase::ClientSettingsKeys::DumpClipboardFormats, SettingsValue(true), true,
                              oxhelper::ChangedByLogic);
  // Registers the clipboard only, in role 1, which the options below report as client mode.
  world.Create({4}, 1);
  const auto options = world.manager->GetTransferSessionOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->GetParticipantMode(), ParticipantMode::Client);
  EXPECT_TRUE(options->GetDumpClipboardFormats());
  EXPECT_EQ(options->GetOwnParticipantIdentifier(), kOwn);
  const auto session = options->GetSession().lock();
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(session->PartnerSupportsMeetingCommands());
  EXPECT_EQ(session->GetParticipantManager(), world.param->GetParticipantManager());
  // The transfer socket sends on the session's socket.
  const auto socket = options->GetTransferSocket();
  ASSERT_NE(socket, nullptr);
  // The test checks the transfer socket by sending through it: the command's type has to show up
  // among those sent on the world's session socket.
  BCommand command(11, 4, std::shared_ptr<const BCommand>());
  EXPECT_EQ(socket->SendCommand(command, {}, oxdatatransceiver::ITransferSocket::kPriorityClass,
                                oxdatatransceiver::ITransferSocket::kProcessTypes),
            1);
  EXPECT_EQ(world.socket->SentTypes(), (std::vector<int>{11}));
  // No server side's handler without type 0.
  EXPECT_EQ(world.factory.HandlersAsked(), 0);
  // Once the parameters are gone the session has no participant manager.
  world.param.reset();
  // The test still holds the session itself, yet the participant manager is gone: the session does
  // not keep the parameters alive. The local identifier, which is read through it, falls back to
  // an empty one.
  EXPECT_EQ(session->GetParticipantManager(), nullptr);
  EXPECT_EQ(options->GetOwnParticipantIdentifier(), ParticipantIdentifier());
}

// ---- lifecycle ----------------------------------------------------------------------------------

TEST_F(DataTransceiverManagerTest, ShutdownEndsBothWorkersAndALaterSetUpStartsANewPair) {
  // The count spans all services of the process, so the tests look at the change of two and not at
  // an absolute number.
  const int before = DataTransceiverCommandsService::GetRunningWorkerCount();
  world.Create();
  EXPECT_EQ(DataTransceiverCommandsService::GetRunningWorkerCount(), before + 2);
  // Weak, because a strong pointer would keep the service alive and the check after the shutdown
  // would fail.
  const std::weak_ptr<DataTransceiverCommandsService> general = world.manager->GetGeneralService();
  world.manager->Shutdown();
  EXPECT_EQ(DataTransceiverCommandsService::GetRunningWorkerCount(), before);
  EXPECT_TRUE(general.expired());
  EXPECT_EQ(world.manager->GetTransceiver(0), nullptr);
  EXPECT_EQ(world.manager->GetTransceiver(4), nullptr);
  EXPECT_EQ(world.manager->GetTransferSessionOptions(), nullptr);
  EXPECT_EQ(world.journal.CallsOf("stop").size(), 1u);
  // Nothing is taken any more.
  world.manager->ReceivedDataTransceiverCommand(CommandOf(11));
  world.manager->ReceivedClassicalFileTransferCommand(CommandOf(200), 2);
  EXPECT_TRUE(Delivered().empty());

  world.Create();
  EXPECT_EQ(DataTransceiverCommandsService::GetRunningWorkerCount(), before + 2);
  world.manager->ReceivedDataTransceiverCommand(CommandOf(11));
  ASSERT_TRUE(world.Drain());
  EXPECT_EQ(Delivered().size(), 1u);
  // The log has not been cleared since the first set-up, so it now holds the name lines of the old
  // and the new pair.
  EXPECT_EQ(LinesContaining(log, kGeneralThread), 2);
  EXPECT_EQ(LinesContaining(log, kClassicalThread), 2);
}

TEST_F(DataTransceiverManagerTest, AManagerGoneWithItsTransceiversRegisteredStopsTheClassicalOneOnceAndItsWorkers) {
  const int running = DataTransceiverCommandsService::GetRunningWorkerCount();
  world.Create();
  // A task still queued finds the manager gone and does nothing.
  const auto service = world.manager->GetClassicalService();
  std::promise<void> entered;
  std::promise<void> release;
  // Keeps the classical worker busy, so the command received below is still in the queue when the
  // manager goes.
  service->Post([&] {
    entered.set_value();
    release.get_future().wait();
  });
  entered.get_future().wait();
  world.manager->ReceivedClassicalFileTransferCommand(CommandOf(201), 2);
  const std::size_t before = world.journal.Count();
  // Runs on a thread of its own because the manager's end waits for the worker, and the worker
  // waits for the release further down. On the test's thread the two would block each other.
  std::thread ending([&] { world.manager.reset(); });
  // The manager's end stops the classical transceiver before it waits for the worker.
  EXPECT_TRUE(world.journal.WaitForCount(before + 1));
  release.set_value();
  ending.join();
  EXPECT_EQ(world.journal.CallsOf("stop").size(), 1u);
  // The queued task does run once the worker is released, but with the manager gone it delivers
  // nothing.
  EXPECT_TRUE(Delivered().empty());
  EXPECT_EQ(DataTransceiverCommandsService::GetRunningWorkerCount(), running);
}

// ---- participants -------------------------------------------------------------------------------

TEST_F(DataTransceiverManagerTest, AParticipantsVersionIsTheFirstOneItAnnounced) {
  world.Create();
  const auto partnerInfo = CommandOf(7, 2);
  world.manager->ReceivedPartnerInfo(partnerInfo);
  // The partner information above had no version and so fixed it at 0. This later 3 comes too
  // late.
  world.manager->Notify(kPartner, 3);
  const auto options = world.factory.Classical()->GetParticipantOptions(kPartner);
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->GetPartnerVersion(), 0);
  EXPECT_EQ(options->GetParticipantIdentifier(), kPartner);

  // Announced first as version 3, it stays 3.
  const auto other = ParticipantIdentifier::FromClientAndSession(3003, 77);
  world.manager->Notify(other, 3);
  auto withVersion = CommandOf(7, 2, other);
  // The other way round: 3 came first through Notify, and the 5 announced here is ignored.
  withVersion->AddParamInt(74, 5);
  world.manager->ReceivedPartnerInfo(withVersion);
  EXPECT_EQ(world.factory.Clipboard()->GetParticipantOptions(other)->GetPartnerVersion(), 3);
}

TEST_F(DataTransceiverManagerTest, TheAccessControlsFileTransferItemSetsFlagTwo) {
  world.Create();
  world.manager->Notify(kPartner, 3);
  // Fetched once before the loop, so the checks show that an access control update changes the
  // existing options and does not put new ones in their place.
  const auto options = world.factory.Classical()->GetParticipantOptions(kPartner);
  ASSERT_NE(options, nullptr);
  // Item 0 allows and 2 and 1 do not. The closing 0 shows that the flag can also be set again
  // after it was cleared.
  for (const auto& [item, allowed] : {std::pair{0, true}, std::pair{2, false}, std::pair{1, false}, std::pair{0, true}}) {
    SCOPED_TRACE(item);
    RCAccessControl profile(RCAccessControl::Custom);
    profile.SetFileTransfer(item);
    world.manager->UpdateParticipantAccessControl(kPartner, profile);
    EXPECT_EQ(options->GetFlagTwo(), allowed);
  }
}

TEST_F(DataTransceiverManagerTest, ParticipantsJoinInTheOrderOfTheKindsAndTheLocalOneNever) {
  world.Create();
  const RCAccessControl profile(RCAccessControl::FullAccess);
  // Gives the partner its options, from which its instances are made in the next step.
  world.manager->Notify(kPartner, 3);
  world.journal.Clear();
  // Of these kinds only 4 and 0 are registered. The clipboard is named first and so gets its
  // instance first, against the ascending order of the types.
  world.manager->AddParticipant(kPartner, profile, {4, 3, 0, 1, 2, 5});
  std::vector<DataTransceiverType> order;
  for (const Call& call : world.journal.CallsOf("create instance")) order.push_back(call.transceiver);
  EXPECT_EQ(order, (std::vector<DataTransceiverType>{DataTransceiverType::Clipboard,
                                                     DataTransceiverType::ClassicalFileTransfer}));
  EXPECT_TRUE(world.factory.Classical()->HasInstance(kPartner));

  // The partner's chunk reaches its instance; then it leaves the classical transfer.
  world.journal.Clear();
  // Ends the participation in type 0 alone; the instance in the clipboard has to survive it.
  world.manager->SetParticipant(0, kPartner, false, profile);
  EXPECT_FALSE(world.factory.Classical()->HasInstance(kPartner));
  EXPECT_TRUE(world.factory.Clipboard()->HasInstance(kPartner));
  EXPECT_EQ(WhatOf(world.journal.Calls()),
            (std::vector<std::string>{"remove participant", "abort participant", "instance abort"}));

  // The participant list: the local participant is left out, those not in it leave.
  world.manager->Notify(kOwn, 3);
  world.journal.Clear();
  // The list names nobody but the local participant. The partner is not in it and loses both its
  // instance and its options, while the local one gets no instance although it is listed and was
  // notified.
  world.manager->SetParticipants({kOwn}, profile);
  EXPECT_FALSE(world.factory.Clipboard()->HasInstance(kPartner));
  EXPECT_EQ(world.factory.Clipboard()->GetParticipantOptions(kPartner), nullptr);
  EXPECT_FALSE(world.factory.Clipboard()->HasInstance(kOwn));
  EXPECT_TRUE(world.journal.CallsOf("create instance").empty());
}

TEST_F(DataTransceiverManagerTest, TransferQueriesAndAbortsGoToTheRegisteredTransceivers) {
  // Before any set-up there are no transceivers to ask, and both queries have to answer false.
  EXPECT_FALSE(world.manager->IsTransferRunning(DataTransceiverType::Clipboard));
  EXPECT_FALSE(world.manager->IsTransferRunningWithParticipant(kPartner));
  world.Create();
  world.manager->Notify(kPartner, 3);
  world.manager->AddParticipantToAll(kPartner, RCAccessControl(RCAccessControl::FullAccess));
  // Asks for a type that is not registered even after the set-up, which must also be a plain
  // false.
  EXPECT_FALSE(world.manager->IsTransferRunning(DataTransceiverType::FileBox));
  EXPECT_FALSE(world.manager->IsTransferRunningWithParticipant(kPartner));
  world.journal.Clear();
  world.manager->StopTransfers();
  std::vector<DataTransceiverType> aborted;
  for (const Call& call : world.journal.CallsOf("instance abort")) aborted.push_back(call.transceiver);
  // Both transceivers have an instance for the partner, and they are aborted in ascending order of
  // type, 0 before 4.
  EXPECT_EQ(aborted, (std::vector<DataTransceiverType>{DataTransceiverType::ClassicalFileTransfer,
                                                       DataTransceiverType::Clipboard}));
}

// Every command of a partner counts against its service's cap while the
// worker is busy, whatever it carries: requests, answers and aborts of no
// data are bounded as chunks are, and what passes the cap is dropped and
// counted.
TEST_F(DataTransceiverManagerTest, EveryPartnerCommandCountsAgainstTheCap) {
  constexpr std::size_t kCap = DataTransceiverCommandsService::kMaxDataTasks;
  struct Case {
    const char* name;
    std::uint8_t type;
    bool classical;
  };
  const Case cases[] = {
      {"a listing", 201, true},     {"a session request", 200, true}, {"an abort", 254, true},
      {"an end", 255, true},        {"a clipboard text", 11, false},  {"an acknowledgement", 63, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A world for each case, so the queue counts start at 0. The log is the fixture's and is
    // cleared at the end of each round instead.
    ManagerWorld busy;
    busy.Create();
    const auto service = c.classical ? busy.manager->GetClassicalService() : busy.manager->GetGeneralService();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Goes in through Post, which does not count towards the data limits, so the whole cap remains
    // for the partner's commands.
    service->Post([released] { released.wait(); });
    std::shared_ptr<BCommand> command = CommandOf(c.type);
    // A bare 63 would be matched to type 3, which is not registered, and never reach a queue.
    // Parameter 101 with the value 3 sends it to the clipboard.
    if (c.type == 63) {
      command = Chunk(3);
      command->AddParamUInt(3, 0);
      command->AddParamByte(5, 0);
    }
    // Three more than fit, which is the number the drop message has to name.
    for (std::size_t i = 0; i < kCap + 3; ++i) {
      if (c.classical) {
        busy.manager->ReceivedClassicalFileTransferCommand(command, 2);
      } else {
        busy.manager->ReceivedDataTransceiverCommand(command);
      }
    }
    EXPECT_EQ(service->GetQueuedDataTasks(), kCap);
    // The size counted for a command is its serialized size, so one that carries no file or
    // clipboard data still uses up some of the byte limit.
    EXPECT_EQ(service->GetQueuedDataBytes(), kCap * command->GetSerializedSize());
    release.set_value();
    ASSERT_TRUE(busy.Drain());
    EXPECT_EQ(LinesContaining(log, L"queue full, 3 commands dropped"), 1);
    log.Clear();
  }
}

// ---- the gate ----------------------------------------------------------------------------------

// Until the session's modules allow a kind, its transceiver takes no command
// and no participant; a classical request is refused instead (error 2).
TEST_F(DataTransceiverManagerTest, AKindTheModulesDoNotAllowTakesNoCommandAndNoParticipant) {
  struct Case {
    const char* name;
    // Empty optional and empty list are different cases: with the first SetAllowedTransceivers is
    // never called. The outcome has to be the same, because nothing is allowed until it is named.
    std::optional<std::vector<std::int32_t>> allowed;
    bool clipboard;
    bool classical;
  };
  const Case cases[] = {
      {"never told", std::nullopt, false, false},
      {"none", std::vector<std::int32_t>{}, false, false},
      {"the clipboard", std::vector<std::int32_t>{4}, true, false},
      {"the file transfer", std::vector<std::int32_t>{0}, false, true},
      {"both", std::vector<std::int32_t>{0, 4}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerWorld gated;
    // Sets the manager up directly, since the world's Create also allows the kinds and would leave
    // nothing to test.
    gated.manager->CreateDataTransceivers(oxdatatransceiver::IDataTransceiverManager::kRoleServer, gated.param->GetParticipantManager(),
                                          gated.settings, gated.param, gated.socket, {0, 4});
    if (c.allowed) gated.manager->SetAllowedTransceivers(*c.allowed, RCAccessControl(RCAccessControl::FullAccess));
    gated.manager->Notify(kPartner, 3);
    // Asks for both kinds in every case. The gate alone decides which of them give the partner an
    // instance.
    gated.manager->AddParticipant(kPartner, RCAccessControl(RCAccessControl::FullAccess), {4, 0});
    EXPECT_EQ(gated.factory.Clipboard()->HasInstance(kPartner), c.clipboard);
    EXPECT_EQ(gated.factory.Classical()->HasInstance(kPartner), c.classical);
    gated.journal.Clear();
    // Two commands for each kind: the 11 and the chunk with 3 for the clipboard, the chunk with 2
    // and the 200 for the classical file transfer. Hence the 2 or 0 expected below.
    gated.manager->ReceivedDataTransceiverCommand(CommandOf(11));
    gated.manager->ReceivedDataTransceiverCommand(Chunk(3, 16));
    gated.manager->ReceivedDataTransceiverCommand(Chunk(2, 16));
    const auto request = CommandOf(200);
    gated.manager->ReceivedClassicalFileTransferCommand(request, oxdatatransceiver::IDataTransceiverManager::kRoleServer);
    ASSERT_TRUE(gated.Drain());
    std::size_t clipboard = 0;
    std::size_t classical = 0;
    for (const Call& call : gated.journal.Calls()) {
      if (call.what != "chunk" && call.what != "legacy" && call.what != "classical") continue;
      ++(call.transceiver == DataTransceiverType::Clipboard ? clipboard : classical);
    }
    EXPECT_EQ(clipboard, c.clipboard ? 2u : 0u);
    EXPECT_EQ(classical, c.classical ? 2u : 0u);
    const std::vector<Call> refused = gated.journal.CallsOf("refused");
    // Of the four commands only the classical request is answered with a refusal. The chunk for
    // the same transceiver is dropped without one, so there is exactly one entry when the kind is
    // not allowed.
    ASSERT_EQ(refused.size(), c.classical ? 0u : 1u);
    if (!refused.empty()) EXPECT_EQ(refused[0].command, request);
  }
}

// A kind the modules no longer allow loses its participants, and the
// classical transceiver hears the session's access control with every change.
TEST_F(DataTransceiverManagerTest, AKindThatLeavesTheGateLosesItsParticipants) {
  world.Create();
  world.manager->Notify(kPartner, 3);
  world.manager->AddParticipant(kPartner, RCAccessControl(RCAccessControl::FullAccess), {4, 0});
  ASSERT_TRUE(world.factory.Clipboard()->HasInstance(kPartner));
  EXPECT_EQ(world.factory.Classical()->FileTransferAccess(), RCAccessControl::Allowed);
  // Changes two things at once: the clipboard leaves the list, and the access control goes from
  // full access to view and show.
  world.manager->SetAllowedTransceivers({0}, RCAccessControl(RCAccessControl::ViewAndShow));
  EXPECT_FALSE(world.factory.Clipboard()->HasInstance(kPartner));
  EXPECT_TRUE(world.factory.Classical()->HasInstance(kPartner));
  // The kind is still allowed and the partner keeps its instance, yet file transfer is now denied.
  // Being on the list and having the access are kept apart.
  EXPECT_EQ(world.factory.Classical()->FileTransferAccess(), RCAccessControl::Denied);
  EXPECT_FALSE(world.manager->IsTransceiverAllowed(4));
}

// ---- the cap of a partner's data ----------------------------------------------------------------

TEST_F(DataTransceiverManagerTest, APartnersDataPastTheCapIsDroppedAndItsTransfersAborted) {
  world.Create();
  world.journal.Clear();
  constexpr std::size_t kCap = DataTransceiverCommandsService::kMaxDataTasks;
  // Both workers wait behind a task until the queues are full.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Both services are filled in the same loop, so each needs its own blocking task; they share one
  // future and are released together.
  for (const auto& service : {world.manager->GetGeneralService(), world.manager->GetClassicalService()}) {
    service->Post([released] { released.wait(); });
  }
  for (std::size_t i = 0; i < kCap + 3; ++i) {
    world.manager->ReceivedDataTransceiverCommand(Chunk(3, 8));
    auto classicalChunk = CommandOf(206);
    classicalChunk->AddParamUInt(13, 1);
    world.manager->ReceivedClassicalFileTransferCommand(classicalChunk, 2);
  }
  // Each service has a limit of its own: the commands of the one take no room from the other.
  EXPECT_EQ(world.manager->GetGeneralService()->GetQueuedDataTasks(), kCap);
  EXPECT_EQ(world.manager->GetClassicalService()->GetQueuedDataTasks(), kCap);
  release.set_value();
  ASSERT_TRUE(world.Drain());

  for (const auto type : {DataTransceiverType::Clipboard, DataTransceiverType::ClassicalFileTransfer}) {
    SCOPED_TRACE(static_cast<int>(type));
    std::vector<Call> calls;
    for (Call& call : world.journal.Calls()) {
      if (call.transceiver == type) calls.push_back(std::move(call));
    }
    // The cap's commands, then the one abort on the service's worker.
    ASSERT_EQ(calls.size(), kCap + 1);
    for (std::size_t i = 0; i < kCap; ++i) {
      ASSERT_EQ(calls[i].what, type == DataTransceiverType::Clipboard ? "chunk" : "classical") << i;
    }
    EXPECT_EQ(calls[kCap].what, "abort participant");
    EXPECT_EQ(calls[kCap].participant, kPartner);
    EXPECT_TRUE(calls[kCap].onService);
  }
  // Each service reports its own burst under its own name, with one line that gives the total.
  EXPECT_EQ(LinesContaining(log, L"DataTransceiverCommandsService Handle incoming DataTransceiver commands: queue "
                                 L"full, 3 commands dropped"),
            1);
  EXPECT_EQ(LinesContaining(log, L"DataTransceiverCommandsService Handle incoming ClassicalFT commands: queue full, "
                                 L"3 commands dropped"),
            1);
  // The queues drained, data queues again.
  world.journal.Clear();
  // Going over the limit has no lasting effect: once the queue has room, the same partner's next
  // chunk is delivered.
  world.manager->ReceivedDataTransceiverCommand(Chunk(3, 8));
  ASSERT_TRUE(world.Drain());
  EXPECT_EQ(Delivered().size(), 1u);
}

}  // namespace
}  // namespace oxtest::datatransceiver
