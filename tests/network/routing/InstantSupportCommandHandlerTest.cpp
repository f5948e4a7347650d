#include "network/routing/InstantSupportCommandHandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/commands/BCommand.h"
#include "tests/network/routing/InstantSupportWorld.h"
#include "tests/support/LogCapture.h"

namespace oxtest::instant_support_command_handler_test {
namespace {

using instantsupporttest::InstantSupportWorld;
using oxnetwork::InstantSupportCommandHandler;
using Registrations = std::vector<std::pair<std::int32_t, oxhelper::WendrakeID>>;

constexpr std::int32_t kCode = 123456789;
constexpr oxhelper::WendrakeID kGui = 100000007;
constexpr std::uint32_t kBackend = 13;

oxhelper::BCommand Command21(std::uint8_t type) {
  return oxhelper::BCommand(type, 21, std::shared_ptr<const oxhelper::BCommand>());
}

// Class 21, type 2 for the code, with meta data that parses unless told otherwise.
oxhelper::BCommand ConnectionRequest(std::int32_t code, bool metaParses = true) {
  oxhelper::BCommand request = Command21(2);
  request.AddParamInt(1, code);
  request.AddParamUInt(2, 9);
  request.AddParamString(3, L"127.1.2.3");
  oxhelper::BCommand meta(1);
  meta.AddParamString(204, L"Ann");
  oxhelper::ByteArrayTuple bytes = meta.Serialize();
  if (!metaParses) bytes.first -= 1;
  request.AddParamByteArray(4, bytes);
  request.AddParamInt(5, 42);
  return request;
}

oxhelper::BCommand Notification(std::int32_t code) {
  oxhelper::BCommand inner(9, 1, std::shared_ptr<const oxhelper::BCommand>());
  inner.AddParamInt(200, code);
  inner.AddParamString(201, L"the supporter waits");
  oxhelper::BCommand notification = Command21(3);
  notification.AddParamByteArray(1, inner.Serialize());
  return notification;
}

oxhelper::BCommand RegistrationError(std::int32_t code) {
  oxhelper::BCommand error = Command21(4);
  error.AddParamInt(1, code);
  error.AddParamInt(2, 6);
  error.AddParamString(3, L"code expired");
  return error;
}

// Class 19, type 1 {1: 17, 2: class 21, type 1 {1: code}} from the device ID to 13.
void ExpectRegistrationSent(const InstantSupportWorld::Sent& sent, oxhelper::WendrakeID deviceId, std::int32_t code) {
  EXPECT_EQ(sent.deviceId, deviceId);
  EXPECT_EQ(sent.target, kBackend);
  EXPECT_EQ(sent.command.GetCommandClass(), 19);
  EXPECT_EQ(sent.command.GetCommandType(), 1);
  EXPECT_EQ(sent.command.GetParamUInt(1).second, 17u);
  const oxhelper::BCommand data = oxhelper::BCommand::FromByteArray(sent.command.GetParam(2));
  EXPECT_EQ(data.GetCommandClass(), 21);
  EXPECT_EQ(data.GetCommandType(), 1);
  EXPECT_EQ(data.GetParamInt(1).second, code);
}

class InstantSupportCommandHandlerTest : public ::testing::Test {
 protected:
  LogCapture log;
  InstantSupportWorld world;
};

// The handler takes class 21 of its secure network; a process's second
// registration replaces its first; a registration whose data does not parse
// changes nothing; a withdrawal removes the first entry of the device ID.
TEST_F(InstantSupportCommandHandlerTest, AProcessHasOneRegistrationAndLosesItWhenItWithdraws) {
  EXPECT_EQ(world.network->classes, std::vector<std::uint8_t>{21});
  auto first = world.Register(kGui, kCode);
  world.Register(kGui + 1, 5);
  EXPECT_EQ(world.handler->GetRegistrations(), (Registrations{{kCode, kGui}, {5, kGui + 1}}));
  world.handler->RegisterSession(first, InstantSupportWorld::Registration(777));
  EXPECT_EQ(world.handler->GetRegistrations(), (Registrations{{5, kGui + 1}, {777, kGui}}));

  oxhelper::BCommand broken = InstantSupportWorld::Registration(888);
  broken.AddParam(4, reinterpret_cast<const std::uint8_t*>("xy"), 2);
  world.handler->RegisterSession(first, broken);
  EXPECT_EQ(world.handler->GetRegistrations(), (Registrations{{5, kGui + 1}, {777, kGui}}));

  world.handler->RemoveRegistration(kGui + 1);
  EXPECT_EQ(world.handler->GetRegistrations(), (Registrations{{777, kGui}}));
}

// "Is_Logged_In" false to true registers every entry whose process lives
// again, from its device ID; an entry whose process has gone is skipped and
// kept. A change whose previous value was true, or while it reads false,
// sends nothing.
TEST_F(InstantSupportCommandHandlerTest, TheLoginRegistersTheLiveEntriesAgain) {
  auto live = world.Register(kGui, kCode);
  world.Register(kGui + 1, 5);  // its process has gone at once
  world.SetLoggedIn(true);
  ASSERT_EQ(world.sent.size(), 1u);
  ExpectRegistrationSent(world.sent[0], kGui, kCode);
  EXPECT_EQ(world.handler->GetRegistrations().size(), 2u);

  world.sent.clear();
  world.handler->LoginChanged(true);
  world.SetLoggedIn(false);
  world.handler->LoginChanged(false);
  EXPECT_TRUE(world.sent.empty());
}

// From the backend for a registered code and its client: a session is made
// for the code with the request's number, and the result is 1.
TEST_F(InstantSupportCommandHandlerTest, TheBackendsConnectionRequestStartsASessionForTheRegisteredProcess) {
  auto process = world.Register(kGui, kCode);
  EXPECT_EQ(world.Deliver(ConnectionRequest(kCode), kBackend, kGui), std::optional<std::int32_t>(1));
  ASSERT_EQ(world.started.size(), 1u);
  EXPECT_EQ(world.started[0]->GetSessionCode().GetNumber(), kCode);
  EXPECT_EQ(world.started[0]->GetFlags(), 2u);
  EXPECT_TRUE(log.Contains(
      L"InstantSupportCommandHandler::Received RequestConnection() for session code s123-456-789 and client ID "
      L"100000007",
      70));
}

// What starts nothing (result 5): another sender than the backend (before the
// type is looked at), another client, an unknown code, meta data that does
// not parse, a process that has gone.
TEST_F(InstantSupportCommandHandlerTest, AConnectionRequestThatMatchesNoLiveRegistrationOfTheBackendStartsNothing) {
  auto process = world.Register(kGui, kCode);
  world.Register(kGui + 1, 5);  // its process has gone at once
  struct Case {
    const char* name;
    oxhelper::BCommand command;
    std::uint32_t sender;
    std::uint32_t client;
    const wchar_t* line;
  };
  const Case cases[] = {
      {"another sender", ConnectionRequest(kCode), 14, kGui,
       L"InstantSupportCommandHandler: command of class 21 from 14 ignored"},
      {"another sender, any type", Command21(99), 14, kGui,
       L"InstantSupportCommandHandler: command of class 21 from 14 ignored"},
      {"another client", ConnectionRequest(kCode), kBackend, 7,
       L"InstantSupportCommandHandler::Received RequestConnection(): Unknown session code s123-456-789 for client 7."},
      {"an unknown code", ConnectionRequest(4), kBackend, kGui,
       L"InstantSupportCommandHandler::Received RequestConnection(): Unknown session code s00-000-004 for client "
       L"100000007."},
      {"meta data that does not parse", ConnectionRequest(kCode, false), kBackend, kGui,
       L"InstantSupportCommandHandler::Received RequestConnection(): Failed to deserialize meta data."},
      {"the process has gone", ConnectionRequest(5), kBackend, kGui + 1,
       L"InstantSupportCommandHandler::Received RequestConnection(): GUI process for client 100000008 is not "
       L"running."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(world.Deliver(c.command, c.sender, c.client), std::optional<std::int32_t>(5)) << c.name;
    EXPECT_TRUE(log.Contains(c.line, 300)) << c.name;
  }
  EXPECT_TRUE(world.started.empty());
  EXPECT_TRUE(process->Sent().empty());
}

// A notification for a registered code goes unchanged to its process;
// one for another client does not.
TEST_F(InstantSupportCommandHandlerTest, ANotificationReachesTheRegisteredProcessUnchanged) {
  auto process = world.Register(kGui, kCode);
  EXPECT_EQ(world.Deliver(Notification(kCode), kBackend, 7), std::optional<std::int32_t>(5));
  EXPECT_TRUE(log.Contains(
      L"InstantSupportCommandHandler::Received_Notification(): Unknown session code s123-456-789 for client 7.", 300));
  EXPECT_TRUE(process->Sent().empty());

  EXPECT_EQ(world.Deliver(Notification(kCode), kBackend, kGui), std::optional<std::int32_t>(1));
  const auto sent = process->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCommandType(), 9);
  EXPECT_EQ(sent[0].GetParamInt(200).second, kCode);
  EXPECT_EQ(sent[0].GetParamString(201).second, L"the supporter waits");
}

// A registration error tells the process (type 77 with the error), removes
// the registration and withdraws it at the backend; for a process that has
// gone only the entry goes.
TEST_F(InstantSupportCommandHandlerTest, ARegistrationErrorTellsTheProcessAndWithdrawsTheRegistration) {
  auto process = world.Register(kGui, kCode);
  world.Register(kGui + 1, 5);  // its process has gone at once
  EXPECT_EQ(world.Deliver(RegistrationError(kCode), kBackend, 7), std::optional<std::int32_t>(1));
  EXPECT_TRUE(log.Contains(
      L"InstantSupportCommandHandler::Received_ProviderRegistrationError(): Session code s123-456-789 is invalid: "
      L"code expired",
      200));
  const auto messages = process->Sent();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].GetCommandClass(), 1);
  EXPECT_EQ(messages[0].GetCommandType(), 77);
  EXPECT_EQ(messages[0].GetParamInt(1).second, 6);
  EXPECT_EQ(messages[0].GetParamString(2).second, L"code expired");
  ASSERT_EQ(world.sent.size(), 1u);
  EXPECT_EQ(world.sent[0].deviceId, kGui);
  EXPECT_EQ(world.sent[0].target, kBackend);
  EXPECT_EQ(world.sent[0].command.GetCommandClass(), 19);
  EXPECT_EQ(world.sent[0].command.GetCommandType(), 3);
  EXPECT_EQ(world.sent[0].command.GetParamUInt(1).second, 17u);
  EXPECT_EQ(world.handler->GetRegistrations(), (Registrations{{5, kGui + 1}}));

  world.sent.clear();
  EXPECT_EQ(world.Deliver(RegistrationError(5), kBackend, kGui + 1), std::optional<std::int32_t>(1));
  EXPECT_TRUE(world.handler->GetRegistrations().empty());
  EXPECT_TRUE(world.sent.empty());
}

// After a remote reboot the code is handed to the hub as a GUI's type 72
// from a placeholder of the own client ID; without hub a line says so.
TEST_F(InstantSupportCommandHandlerTest, TheCodeOfARestoredSessionGoesToTheHubFromAPlaceholder) {
  world.handler->SendProviderRegistrationAfterRemoteReboot(kCode);
  ASSERT_EQ(world.hubRequests.size(), 1u);
  const oxhelper::BCommand& request = world.hubRequests[0].first;
  EXPECT_EQ(request.GetCommandType(), 72);
  EXPECT_EQ(request.GetCommandClass(), 1);
  EXPECT_EQ(request.GetParamInt(255).second, 1);
  EXPECT_EQ(request.GetParamInt(1).second, 0);
  EXPECT_EQ(request.GetParamInt(2).second, 17);
  EXPECT_EQ(oxhelper::BCommand::FromByteArray(request.GetParam(4)).GetParamInt(1).second, kCode);
  EXPECT_EQ(world.hubRequests[0].second->GetWendrakeID(), InstantSupportWorld::kClientId);

  world.hubPresent = false;
  world.handler->SendProviderRegistrationAfterRemoteReboot(kCode);
  EXPECT_TRUE(log.Contains(
      L"InstantSupportCommandHandler::SendProviderRegistrationAfterRemoteReboot: IPC_Network is NULL", 300));
}

// A released handler takes no late command.
TEST_F(InstantSupportCommandHandlerTest, AReleasedHandlerTakesNothing) {
  auto process = world.Register(kGui, kCode);
  world.handler.reset();
  EXPECT_EQ(world.Deliver(ConnectionRequest(kCode), kBackend, kGui), std::optional<std::int32_t>(6));
  EXPECT_TRUE(world.started.empty());
}

}  // namespace
}  // namespace oxtest::instant_support_command_handler_test
