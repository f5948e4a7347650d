// The network side's end of the secure network over the channel: a client's
// sends (75 -> 76), its registrations (78, 79) with the data forwarded (80)
// and their results (81), and the end of a lost process's registrations.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/Uuid.h"
#include "network/keepalive/DummyProcessConnectorForInstantSupportRegistration.h"
#include "network/session/SecureNetworkIPCAdapter.h"
#include "tests/ipc/ConfigurationFixture.h"
#include "tests/support/LogCapture.h"

namespace oxtest {
namespace {

using oxnetwork::SecureNetworkIPCAdapter;

// Connector's default device ID; where a test needs another device it takes kClientDevice + 1.
constexpr std::uint32_t kClientDevice = 1000;

// The first argument is the command type, the part that varies between client commands; the second
// stays 1.
std::shared_ptr<oxhelper::BCommand> ClientCommand(std::uint8_t type) {
  return std::make_shared<oxhelper::BCommand>(type, 1, std::shared_ptr<const oxhelper::BCommand>());
}

class SecureNetworkIPCAdapterTest : public ::testing::Test {
 protected:
  // The member initialisers below have run before this body, so network already exists here. The
  // lambdas keep a plain this, so the adapter must not call them after the fixture is gone.
  SecureNetworkIPCAdapterTest() {
    SecureNetworkIPCAdapter::Collaborators collaborators;
    // Stores a copy of the command, so the record stays as it was at the time of the call.
    collaborators.send = [this](const std::shared_ptr<oxhelper::BCommand>& command, std::uint32_t mask,
                                std::int32_t session) { sent.emplace_back(*command, mask, session); };
    collaborators.secureNetwork = network;
    // Hands out the same network for every device ID, so clients' sends and the adapter's
    // registrations land in one recorder; senderIds shows which ID was asked for.
    collaborators.makeSender = [this](std::uint32_t deviceId) -> std::shared_ptr<oxencrypt::ISecureNetwork> {
      senderIds.push_back(deviceId);
      return network;
    };
    adapter = std::make_shared<SecureNetworkIPCAdapter>(std::move(collaborators));
  }

  // Makes a new connector on each call. Tests register and unregister through different objects
  // with process ID 88, so the adapter has to match a process by its values, not by the pointer.
  // Type 2 and session 501 are what the send test expects back as mask 2 and session 501.
  std::shared_ptr<oxhelper::CProcessConnector> Connector(std::int32_t processId, std::uint32_t device = kClientDevice) {
    auto connector = oxnetwork::CreateDummyProcessConnector(device);
    connector->SetProcessID(processId);
    connector->SetProcessType(2);
    connector->SetSessionID(501);
    return connector;
  }
  // The class is taken as 32 bits so that a test can pass a value that does not fit in one byte,
  // such as 0x125.
  std::shared_ptr<oxhelper::BCommand> Registration(const boost::uuids::uuid& id, std::uint32_t commandClass) {
    auto command = ClientCommand(78);
    command->AddParamUuid(1, id);
    command->AddParamUInt(2, commandClass);
    return command;
  }
  // Received over the secure network for the target; the acknowledgement's
  // result and data are recorded when it completes.
  void Receive(std::uint32_t target, const oxhelper::BCommand& command) {
    oxencrypt::SecureNetworkData data;
    // Sender 30 and the packet ID 4 set below have no effect on routing here; they are fixed so
    // that the forwarded command can be checked for them.
    data.senderID = 30;
    data.targetID = target;
    data.command = command;
    data.packetID = 4;
    // The payload is copied into a string, so the record does not depend on the content object
    // after the callback.
    data.acknowledgement = oxhelper::CRCmdAck::Create([this](const oxhelper::CRCmdAck::TContent& content) {
      ackResults.emplace_back(content.ackResult, std::string(oxhelper::ByteArrayView(content.payload)));
    });
    // Emits to the connected receivers. Once this returns, the local data is gone, and the
    // acknowledgement lives on only if a receiver kept it.
    network->received(data);
  }

  // Before the adapter: its end releases the acknowledgements it holds.
  std::vector<std::pair<std::int32_t, std::string>> ackResults;
  std::vector<std::tuple<oxhelper::BCommand, std::uint32_t, std::int32_t>> sent;
  std::vector<std::uint32_t> senderIds;
  std::shared_ptr<ServiceRecordingSecureNetwork> network = std::make_shared<ServiceRecordingSecureNetwork>();
  // Declared last and so destroyed first, while the vectors its callbacks write to still exist.
  std::shared_ptr<SecureNetworkIPCAdapter> adapter;
};

// Parameter 1 of a send is the serialised command, 2 the target and 3 the client's own id. Id 7
// travels out in parameter 255 of the network command and comes back in parameter 2 of the result,
// which is how the client pairs the two.
TEST_F(SecureNetworkIPCAdapterTest, AClientsSendLeavesWithItsIdAsCommandIdAndItsResultGoesBack) {
  oxhelper::BCommand request(4, 3, std::shared_ptr<const oxhelper::BCommand>());
  auto send = ClientCommand(75);
  send->AddParamByteArray(1, request.Serialize());
  send->AddParamUInt(2, 13);
  send->AddParamUInt(3, 7);
  adapter->HandleCommand(send, Connector(88));
  ASSERT_EQ(network->sent.size(), 1u);
  EXPECT_EQ(senderIds, std::vector<std::uint32_t>{kClientDevice});
  EXPECT_EQ(network->sent[0].target, 13u);
  EXPECT_EQ(network->sent[0].command.GetParamUInt(255).second, 7u);
  EXPECT_EQ(network->sent[0].command.GetCommandType(), 4);

  oxhelper::BCommand answer(5, 3, std::shared_ptr<const oxhelper::BCommand>());
  // Completes the first recorded send. The error's value 2 and its category name come back
  // separately, in parameters 3 and 4.
  network->Answer(0, answer, boost::system::error_code(2, oxrcmd::GetErrorCategory()));
  ASSERT_EQ(sent.size(), 1u);
  // These names refer into sent[0]. Do not use them after the next HandleCommand, since a further
  // entry may move the vector's storage.
  const auto& [result, mask, session] = sent[0];
  EXPECT_EQ(result.GetCommandType(), 76);
  EXPECT_EQ(oxhelper::BCommand::FromByteArray(result.GetParam(1)), answer);
  EXPECT_EQ(result.GetParamUInt(2).second, 7u);
  EXPECT_EQ(result.GetParamInt(3).second, 2);
  EXPECT_EQ(result.GetParamStringA(4).second, "RCommand");
  EXPECT_EQ(mask, 2u);
  EXPECT_EQ(session, 501);

  // A send whose command cannot be read is answered at once.
  auto broken = ClientCommand(75);
  // Only the id is set: with no parameter 1 there is no command to read, yet the client still gets
  // its id 8 back with a non-zero error.
  broken->AddParamUInt(3, 8);
  adapter->HandleCommand(broken, Connector(88));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<0>(sent[1]).GetParamUInt(2).second, 8u);
  EXPECT_NE(std::get<0>(sent[1]).GetParamInt(3).second, 0);

  // A completion after the adapter's end is dropped.
  adapter->HandleCommand(send, Connector(88));
  // Drops the fixture's reference while a send is still open. The index 1 below is that send,
  // because the broken one never reached the network.
  adapter.reset();
  network->Answer(1, answer);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(SecureNetworkIPCAdapterTest, DataForARegistrationAreForwardedAndTheirResultCompletesTheAcknowledgement) {
  LogCapture log;
  const boost::uuids::uuid id = oxhelper::GenerateUuid();
  // Only the low byte of the class counts: 0x125 becomes 0x25, which is 37. Both registrations
  // therefore name the same class, and each is still passed on to the network.
  adapter->HandleCommand(Registration(id, 0x125), Connector(88));
  adapter->HandleCommand(Registration(id, 37), Connector(88));
  EXPECT_EQ(network->received.num_slots(), 1u) << "one receiver under one UUID";
  EXPECT_EQ(network->registeredClasses, (std::vector<std::uint8_t>{0x25, 37}));
  EXPECT_TRUE(log.Contains(L"SecureNetworkIPCAdapter::RegisterSharedBCmdCallback(): CC: 37, RegistrationID: ", 100));

  const oxhelper::BCommand pushed(3, 37, std::shared_ptr<const oxhelper::BCommand>());
  Receive(kClientDevice + 1, pushed);
  EXPECT_TRUE(sent.empty()) << "data for another device ID are dropped";
  EXPECT_EQ(ackResults, (std::vector<std::pair<std::int32_t, std::string>>{{6, ""}}));
  // Cleared so that the later comparison sees only the results of the forwarded data.
  ackResults.clear();
  // The same command twice must give two acknowledgements with ids of their own, 1 and 2. The
  // dropped data above used up no id.
  Receive(kClientDevice, pushed);
  Receive(kClientDevice, pushed);
  ASSERT_EQ(sent.size(), 2u);
  const oxhelper::BCommand& forwarded = std::get<0>(sent[0]);
  EXPECT_EQ(forwarded.GetCommandType(), 80);
  EXPECT_EQ(forwarded.GetParamUuid(1).second, id);
  // The forwarded command wraps a second one, of class 17 and type 1, which in turn carries the
  // received command serialised in its parameter 3 beside sender, target, packet and
  // acknowledgement id.
  const oxhelper::BCommand inner = oxhelper::BCommand::FromByteArray(forwarded.GetParam(2));
  EXPECT_EQ(inner.GetCommandClass(), 17);
  EXPECT_EQ(inner.GetCommandType(), 1);
  EXPECT_EQ(inner.GetParamUInt(1).second, 30u);
  EXPECT_EQ(inner.GetParamUInt(2).second, kClientDevice);
  EXPECT_EQ(oxhelper::BCommand::FromByteArray(inner.GetParam(3)), pushed);
  EXPECT_EQ(inner.GetParamUInt(4).second, 4u);
  EXPECT_EQ(inner.GetParamUInt(5).second, 1u) << "the first acknowledgement id is 1";
  EXPECT_EQ(oxhelper::BCommand::FromByteArray(std::get<0>(sent[1]).GetParam(2)).GetParamUInt(5).second, 2u);
  // Forwarding alone completes nothing: both acknowledgements stay open until a command 81 names
  // their id.
  EXPECT_TRUE(ackResults.empty());

  auto result = ClientCommand(81);
  result->AddParamUInt(1, 1);
  result->AddParamInt(2, 1);
  // Length 2 leaves out the terminating zero, so the recorded payload equals "ok".
  result->AddParam(3, "ok", 2);
  adapter->HandleCommand(result, Connector(88));
  auto notHandled = ClientCommand(81);
  notHandled->AddParamUInt(1, 2);
  notHandled->AddParamInt(2, 6);
  adapter->HandleCommand(notHandled, Connector(88));
  // Repeated on purpose: the first result used up id 2, so this one must add no second entry.
  adapter->HandleCommand(notHandled, Connector(88));
  EXPECT_EQ(ackResults, (std::vector<std::pair<std::int32_t, std::string>>{{1, "ok"}, {6, ""}}));
  EXPECT_TRUE(log.Contains(L"SecureNetworkIPCAdapter::SendSharedBCmdAck(): Not handled, AckID: 2", 200));

  // Unregistering names only the UUID, and one such command ends what two registrations under it
  // set up.
  auto unregister = ClientCommand(79);
  unregister->AddParamUuid(1, id);
  adapter->HandleCommand(unregister, Connector(88));
  EXPECT_EQ(network->received.num_slots(), 0u);
  EXPECT_EQ(adapter->RegistrationCount(), 0u);
}

// Both processes register class 37, but under different UUIDs and for devices 1000 and 1001, so
// each Receive leaves one acknowledgement waiting for one process.
TEST_F(SecureNetworkIPCAdapterTest, ALostProcessLosesOnlyItsOwnRegistrationsAndWaitingAcknowledgements) {
  const auto lost = Connector(88);
  const auto staying = Connector(89, kClientDevice + 1);
  adapter->HandleCommand(Registration(oxhelper::GenerateUuid(), 37), lost);
  adapter->HandleCommand(Registration(oxhelper::GenerateUuid(), 37), staying);
  Receive(kClientDevice, oxhelper::BCommand(3));
  Receive(kClientDevice + 1, oxhelper::BCommand(3));
  ASSERT_EQ(adapter->PendingAckCount(), 2u);
  // The acknowledgement forwarded to process 88 can no longer be answered, so it completes with 6
  // and no data; process 89 keeps its registration, receiver and open acknowledgement.
  adapter->ProcessLost(lost);
  EXPECT_EQ(adapter->RegistrationCount(), 1u);
  EXPECT_EQ(network->received.num_slots(), 1u);
  EXPECT_EQ(ackResults, (std::vector<std::pair<std::int32_t, std::string>>{{6, ""}}));
  EXPECT_EQ(adapter->PendingAckCount(), 1u);
}

}  // namespace
}  // namespace oxtest
