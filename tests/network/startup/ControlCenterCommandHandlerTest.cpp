// The network side's answers to device-management requests: each request
// that waits is answered at once, to the connector it came from, as a request
// that cannot be served; and the GUI side's control centre, over a real
// endpoint and hub, hears those answers instead of waiting.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/runtime/Logging.h"
#include "core/settings/MachineSettings.h"
#include "encryption/crypto/CryptoKey.h"
#include "ipc/CInterProcessNetwork.h"
#include "ipc/ClientEndpointCollaborators.h"
#include "ipc/ControlCenterIPCImplementation.h"
#include "network/startup/ControlCenterCommandHandler.h"
#include "support/ManualClock.h"
#include "tests/support/ScriptedChannelClient.h"
#include "tests/support/TestClientEndpoint.h"

namespace oxtest::control_center_handler_test {

namespace {

using oxhelper::BCommand;
using oxinterprocessbase::DeviceManagement::ControlCenterIPCImplementation;
using Command = std::shared_ptr<BCommand>;

// Fills the sixteen bytes with consecutive values, so Counting(60) holds 60 to 75. The first byte
// alone tells the test's UUIDs apart, and it is the only byte that Describe prints.
boost::uuids::uuid Counting(std::uint8_t first) {
  boost::uuids::uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(first + i);
  return id;
}

// A connector that records what is sent to it.
class RecordingConnector final : public oxhelper::CProcessConnector {
 public:
  RecordingConnector() : CProcessConnector(nullptr) {}
  bool Send(const BCommand& command) override {
    // Stores a copy, so the test can read the answers after the handler has let go of its own
    // command.
    sent.push_back(command);
    return true;
  }
  std::shared_ptr<BCommand> ReceiveCommand() override { return nullptr; }
  void Stop() override {}
  void CloseConnection(int) override {}
  int GetConnectionType() const override { return kConnectionTypeIntraProcess; }
  std::optional<Strand> GetStrand() const override { return std::nullopt; }
  std::vector<BCommand> sent;
};

// Builds a command of type 71 and class 1. Parameter 1 holds the function number, so the lists use
// ids from 2 up. A UUID goes in as sixteen bytes and a number as four, which is how Describe later
// tells them apart.
Command Request(std::int32_t function, const std::vector<std::pair<std::uint8_t, boost::uuids::uuid>>& ids,
                const std::vector<std::pair<std::uint8_t, std::uint32_t>>& numbers = {}) {
  auto command = std::make_shared<BCommand>(71, 1, std::shared_ptr<const BCommand>());
  command->AddParamInt(1, function);
  for (const auto& [id, uuid] : ids) command->AddParamUuid(id, uuid);
  for (const auto& [id, number] : numbers) command->AddParamUInt(id, number);
  return command;
}

// An answer as text: "function: id=value ..." with UUIDs as "u" and their first byte.
std::string Describe(const BCommand& answer) {
  std::string text = std::to_string(answer.GetParamInt(1).second) + ":";
  for (const auto& [id, param] : answer.GetParams()) {
    // The function number already stands before the colon, and parameter 254 is left out of the
    // text, so the expected strings mention neither.
    if (id == 1 || id == 254) continue;
    text += " " + std::to_string(id) + "=";
    // The kind of a value is judged by its length alone. "ManagedDevice" has thirteen characters
    // and so reaches the string branch, but a string of one, four or sixteen bytes would be
    // printed as a number or a UUID.
    if (param.len == 16) {
      text += "u" + std::to_string(param.data[0]);
    } else if (param.len == 4) {
      text += std::to_string(answer.GetParamUInt(id).second);
    } else if (param.len == 1) {
      text += std::to_string(param.data[0]);
    } else {
      text += answer.GetParamStringA(id).second;
    }
  }
  return text;
}

TEST(ControlCenterCommandHandler, EveryWaitingRequestIsAnsweredAtOnceAsOneThatCannotBeServed) {
  struct Case {
    const char* name;
    Command request;
    // The expected answers in the order they are sent; an empty list means that the handler must
    // send nothing.
    std::vector<std::string> answers;
  };
  // An answer repeats the id that its request carried. Function 3 with 4=41 gives function 5 with
  // 2=41, and without parameter 4 it gives nothing. The reply id sits in parameter 5 for function
  // 9 and in parameter 7 for function 11. Function 9 gets a second answer, function 10, only when
  // it carries the UUID in parameter 6. Functions 2, 8, 12, 13 and 16 return their UUID instead,
  // and function 13 without one stays unanswered.
  const Case cases[] = {
      {"send packet", Request(3, {}, {{2, 1}, {4, 41}}), {"5: 2=41 3=16 4=ManagedDevice"}},
      {"send packet, no reply id", Request(3, {}, {{2, 1}}), {}},
      {"send packet with argument", Request(4, {}, {{4, 42}, {5, 1}}), {"5: 2=42 3=16 4=ManagedDevice"}},
      {"for account", Request(9, {{6, Counting(60)}}, {{5, 43}}), {"5: 2=43 3=16 4=ManagedDevice", "10: 3=u60 4=0"}},
      {"for account, no account answer", Request(9, {}, {{5, 44}}), {"5: 2=44 3=16 4=ManagedDevice"}},
      {"with ids", Request(11, {{6, Counting(1)}}, {{7, 45}}), {"5: 2=45 3=16 4=ManagedDevice"}},
      {"with object", Request(2, {{6, Counting(20)}}, {{2, 1}}), {"2: 6=u20 7=0"}},
      {"flag", Request(8, {{2, Counting(80)}}), {"8: 2=u80 3=0"}},
      {"state", Request(16, {{2, Counting(160)}}), {"16: 2=u160 3=0"}},
      {"key", Request(12, {{2, Counting(120)}, {3, Counting(1)}}), {"12: 2=u120"}},
      {"number", Request(13, {{2, Counting(130)}, {3, Counting(1)}}), {"13: 2=u130 4=0"}},
      {"number without its UUID", Request(13, {}), {}},
      {"registration", Request(1, {{4, Counting(1)}}), {}},
      {"notice", Request(7, {}, {{2, 1}, {3, 2}}), {}},
      {"unregistration", Request(14, {{4, Counting(1)}}), {}},
      {"reversed notice", Request(15, {}, {{2, 1}, {3, 2}}), {}},
  };
  oxnetwork::ControlCenterCommandHandler handler;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One handler serves all the cases, but each has its own connector, so an answer can't be
    // counted for the wrong request.
    auto connector = std::make_shared<RecordingConnector>();
    handler.HandleCommand(c.request, connector);
    std::vector<std::string> answers;
    // Read straight after HandleCommand, with nothing run in between: an answer sent later would
    // be missed and fail the case.
    for (const BCommand& answer : connector->sent) {
      EXPECT_EQ(answer.GetCommandClass(), 1);
      EXPECT_EQ(answer.GetCommandType(), 71);
      answers.push_back(Describe(answer));
    }
    EXPECT_EQ(answers, c.answers);
  }
}

// The GUI side's control centre over an endpoint connected to the hub that
// carries the handler: each request is answered with the channel's next turn.
TEST(ControlCenterCommandHandler, TheGuiSidesRequestsAreAnsweredInsteadOfWaiting) {
  oxhelper::SetLogLevel(50);
  boost::asio::io_context io;
  // Nothing in this test advances the clock, so the answers heard below can't come from a timeout.
  const auto timers = ManualClock::Create();
  auto hub = oxnetwork::CInterProcessNetwork::Create(std::make_shared<oxnetwork::MachineSettings>(), io, timers->Factory());
  hub->SetHandler71(std::make_shared<oxnetwork::ControlCenterCommandHandler>());

  // The endpoint and the centre need each other. The centre's sender captures this variable by
  // reference and sees the endpoint once it is assigned below; a captured copy would stay null.
  // The reference also keeps the centre from owning the endpoint, which itself holds the centre
  // through its collaborators.
  std::shared_ptr<TestClientEndpoint> endpoint;
  const auto centre = ControlCenterIPCImplementation::Create([&endpoint](BCommand& command, bool onlyIfConnected) {
    if (!endpoint) return ControlCenterIPCImplementation::SendResult::NoEndpoint;
    // A result of 0 from SendCommand counts as refused, any other as sent.
    return endpoint->SendCommand(command, 1, {}, 0, onlyIfConnected) != 0 ? ControlCenterIPCImplementation::SendResult::Sent
                                                                          : ControlCenterIPCImplementation::SendResult::Refused;
  });
  oxinterprocessbase::ClientEndpointCollaborators collaborators;
  collaborators.service = &io;
  collaborators.timers = timers->Factory();
  collaborators.controlCenter = [centre]() -> std::weak_ptr<oxinterprocessbase::IControlCenterChannel> { return centre; };
  endpoint = oxshared::InterProcessShared::Create<TestClientEndpoint>(2u, std::move(collaborators));
  endpoint->StartIntraProcessConnection(*hub, io);
  ScriptedChannelClient::Pump(io);
  // The requests below need the connected channel, so the test ends here if state 3 wasn't
  // reached.
  ASSERT_EQ(endpoint->GetState(), 3);
  endpoint->StartQueuedCommandProcessing(true);

  std::vector<std::string> heard;
  // The callbacks write to heard by reference and in the order their answers arrive, so the final
  // comparison checks the order as well as the values.
  centre->RequestRights(Counting(1), [&](std::uint32_t rights) { heard.push_back("rights " + std::to_string(rights)); });
  centre->RequestPublicKey(Counting(1), [&](std::shared_ptr<oxencrypt::CryptoKey> key) { heard.push_back(key ? "key" : "no key"); });
  centre->QueryFlag([&](bool flag) { heard.push_back(std::string("flag ") + (flag ? "true" : "false")); });
  centre->QueryState([&](bool flag) { heard.push_back(std::string("state ") + (flag ? "true" : "false")); });
  centre->RequestWithObject(1, 2, 3, nullptr, [&](bool flag) { heard.push_back(std::string("object ") + (flag ? "true" : "false")); });
  // The packet's own callback is a default-made one, so only the account callback adds a line to
  // heard.
  centre->SendPacketForAccount(1, BCommand(), ControlCenterIPCImplementation::CallbackData(), {},
                               [&](const ControlCenterIPCImplementation::AccountInfo& account, bool flag) {
                                 heard.push_back("account " + std::to_string(account.GetAccountID()) + (flag ? " true" : " false"));
                               });
  // All six are still pending before the pump, which shows that no callback was run from inside
  // its request call.
  EXPECT_EQ(centre->GetPendingCount(), 6u);
  ScriptedChannelClient::Pump(io);
  // What each caller hears for a request that can't be served: zero rights, a null key, false for
  // the flags, and account 0 with false.
  EXPECT_EQ(heard, (std::vector<std::string>{"rights 0", "no key", "flag false", "state false", "object false", "account 0 false"}));
  // An answered request must also leave the pending table, or it would stay there after its
  // callback has run.
  EXPECT_EQ(centre->GetPendingCount(), 0u);

  // The endpoint stops before the hub it is connected to, and the last pump runs what both stops
  // have queued while the objects are still alive.
  endpoint->StopCommunication(oxhelper::DisconnectReason_UserEnd);
  hub->Stop();
  ScriptedChannelClient::Pump(io);
}

}  // namespace

}  // namespace oxtest::control_center_handler_test
