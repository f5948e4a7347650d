// The client process's secure network over the channel: sends as type 75,
// results of type 76, data of type 80 answered with 81, and every send
// completed once.

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/commands/BCommand.h"
#include "core/commands/RCommandErrorCategory.h"
#include "core/runtime/Uuid.h"
#include "ipc/SecureNetwork.h"
#include "tests/support/LogCapture.h"

namespace oxtest {
namespace {

// The tests drive the network without a real channel: the function handed to its constructor
// stands in for the channel and stores outgoing commands in `sent`, while the test plays the other
// side by building commands and passing them to the Handle methods. Each send carries an id, and a
// result finds its waiting send by that id, not by the order of arrival. Completions append to
// `outcomes`, so its order is the order of completion. Its size therefore shows both that a send
// was completed and that it was not completed twice.
struct Outcome {
  boost::system::error_code error;
  oxhelper::BCommand answer;
};

class ClientSecureNetworkTest : public ::testing::Test {
 protected:
  // Gives out a new completion per call, and each one appends to the same `outcomes`. A completion
  // that ran twice would show up as an extra entry.
  oxencrypt::ISecureNetwork::CommandCompletion Record() {
    return [this](const boost::system::error_code& error, const oxhelper::BCommand& answer) {
      outcomes.push_back(Outcome{error, answer});
    };
  }
  // Builds the command that answers one send: the serialized answer in parameter 1, the id of the
  // send in 2, the error value in 3 and the name of the error category in 4. The id must be the
  // one found in parameter 3 of the sent command, or no waiting send matches.
  std::shared_ptr<oxhelper::BCommand> Result(std::uint32_t id, std::int32_t value, const std::string& category,
                                             const oxhelper::BCommand& answer = oxhelper::BCommand()) {
    auto result = std::make_shared<oxhelper::BCommand>(76, 1, std::shared_ptr<const oxhelper::BCommand>());
    result->AddParamByteArray(1, answer.Serialize());
    result->AddParamUInt(2, id);
    result->AddParamInt(3, value);
    result->AddParamStringA(4, category);
    return result;
  }

  // This is what the channel function returns. With false the command still lands in `sent`, but
  // the network takes the send as failed.
  bool connected = true;
  std::vector<oxhelper::BCommand> sent;
  std::vector<Outcome> outcomes;
  // Declared last, so it is destroyed first: ending the instance completes the waiting sends, and
  // those completions still write to `outcomes`.
  std::shared_ptr<oxinterprocessbase::SecureNetwork> network =
      std::make_shared<oxinterprocessbase::SecureNetwork>([this](oxhelper::BCommand& command) {
        sent.push_back(command);
        return connected;
      });
};

TEST_F(ClientSecureNetworkTest, ASendGoesOutAsType75AndItsResultComesBackAsType76) {
  oxhelper::BCommand request(4, 3, std::shared_ptr<const oxhelper::BCommand>());
  request.AddParamUInt(1, 77);
  network->SendBCommand(1234, request, Record());
  // The ids count sends, not targets: 1234 gets id 0 and 99 gets id 1.
  network->SendBCommand(99, request, Record());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].GetCommandClass(), 1);
  EXPECT_EQ(sent[0].GetCommandType(), 75);
  // The request travels whole, serialized inside parameter 1, so its own class and type do not mix
  // with those of the outer command.
  EXPECT_EQ(oxhelper::BCommand::FromByteArray(sent[0].GetParam(1)), request);
  EXPECT_EQ(sent[0].GetParamUInt(2).second, 1234u);
  EXPECT_EQ(sent[0].GetParamUInt(3).second, 0u) << "the first id is 0";
  EXPECT_EQ(sent[1].GetParamUInt(3).second, 1u);

  oxhelper::BCommand answer(5, 3, std::shared_ptr<const oxhelper::BCommand>());
  answer.AddParamUInt(2, 8);
  // The second send is answered first, so `outcomes[0]` belongs to id 1 and `outcomes[1]` to id 0.
  // The repeated result for id 1 finds nothing waiting and adds no outcome.
  network->HandleAcknowledge(Result(1, 0, "system", answer));
  network->HandleAcknowledge(Result(1, 0, "system", answer));
  network->HandleAcknowledge(Result(0, 2, "RCommand"));
  ASSERT_EQ(outcomes.size(), 2u) << "an id already answered is ignored";
  EXPECT_FALSE(outcomes[0].error);
  EXPECT_EQ(outcomes[0].answer, answer);
  // Value and category name together give back the error: 2 with "RCommand" becomes value 2 of the
  // RCommand category, not of the system category.
  EXPECT_EQ(outcomes[1].error, boost::system::error_code(2, oxrcmd::GetErrorCategory()));
  EXPECT_EQ(network->PendingCount(), 0u);
}

// A failure whose category is not known here stays a failure (value kept in
// the category "unknown"); it used to reach the caller as value 0 of the
// system category, a success.
TEST_F(ClientSecureNetworkTest, AResultOfAnUnknownCategoryKeepsItsValue) {
  LogCapture log;
  network->SendBCommand(1, oxhelper::BCommand(4), Record());
  network->SendBCommand(1, oxhelper::BCommand(4), Record());
  network->HandleAcknowledge(Result(0, 17, "Elsewhere"));
  // The value 0 means success whatever the category is called, so only the result with 17 becomes
  // an error.
  network->HandleAcknowledge(Result(1, 0, "Elsewhere"));
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_TRUE(outcomes[0].error);
  EXPECT_EQ(outcomes[0].error.value(), 17);
  EXPECT_STREQ(outcomes[0].error.category().name(), "unknown");
  EXPECT_FALSE(outcomes[1].error);
  EXPECT_TRUE(log.Contains(L"SecureNetwork::HandleAcknowledge", 300));
}

// Every send completes once: sends that wait when the endpoint stops or the
// instance ends are aborted; payloads and sends that cannot go out complete
// at once. Before, they were never called back.
TEST_F(ClientSecureNetworkTest, EverySendCompletesOnce) {
  network->SendBCommand(1, oxhelper::BCommand(4), Record());
  // The abort happens inside the call; the outcome is checked without anything else being run.
  network->EndpointStopped();
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].error, make_error_code(boost::asio::error::operation_aborted));

  // A send made after the stop waits again, and it is the end of the instance that aborts it. The
  // fixture holds the only reference in this test, so the reset destroys the network.
  network->SendBCommand(1, oxhelper::BCommand(4), Record());
  network.reset();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1].error, make_error_code(boost::asio::error::operation_aborted));

  network = std::make_shared<oxinterprocessbase::SecureNetwork>([this](oxhelper::BCommand& command) {
    sent.push_back(command);
    return connected;
  });
  // Completes at once with its own error, so the caller learns that payloads are not supported and
  // does not wait for a result.
  network->SendPayload(1, nullptr, Record());
  ASSERT_EQ(outcomes.size(), 3u);
  EXPECT_EQ(outcomes[2].error, make_error_code(boost::asio::error::operation_not_supported));
  connected = false;
  network->SendBCommand(1, oxhelper::BCommand(4), Record());
  ASSERT_EQ(outcomes.size(), 4u);
  EXPECT_EQ(outcomes[3].error, make_error_code(boost::asio::error::not_connected));
  // Nothing is waiting any more: the failed send was completed when the channel function returned
  // false, and the shutdown must not complete it again.
  network->Shutdown();
  EXPECT_EQ(outcomes.size(), 4u);
}

TEST_F(ClientSecureNetworkTest, TheOperationsThatAreNotAvailableAnswerOnceAndEmpty) {
  EXPECT_EQ(network->GetOwnID(), 0u);
  EXPECT_FALSE(network->GetTransport());
  EXPECT_FALSE(network->GetPlattform());
  EXPECT_FALSE(network->RegisterBCommandCallback(37, [](const oxencrypt::SecureNetworkData&) {}).connected());
  EXPECT_FALSE(network->RegisterTargetReceiver(5, [](const oxencrypt::SecureNetworkData&) {}).connected());
  // The callbacks take the counter by reference and have run by the time each call returns. Three
  // requests with one callback each make 3, so a callback that was dropped or repeated would
  // change the sum.
  int calls = 0;
  network->GetCurrentTime([&](const boost::posix_time::ptime& time) {
    ++calls;
    EXPECT_TRUE(time.is_not_a_date_time());
  });
  network->RequestCertificateData([&](const oxencrypt::CertificateData&, const oxhelper::CByteArrayWrapper& proof) {
    ++calls;
    EXPECT_EQ(proof.GetSize(), 0u);
  });
  network->RequestNewCertificate([&](bool obtained) {
    ++calls;
    EXPECT_FALSE(obtained);
  });
  EXPECT_EQ(calls, 3);
}

TEST_F(ClientSecureNetworkTest, DataForARegistrationAreAnsweredNotHandled) {
  LogCapture log;
  // Three commands are nested here: the received one (class 37) is serialized into parameter 3 of
  // the inner one (class 17), which is serialized into parameter 2 of the outer type 80.
  oxhelper::BCommand received(3, 37, std::shared_ptr<const oxhelper::BCommand>());
  oxhelper::BCommand inner(1, 17, std::shared_ptr<const oxhelper::BCommand>());
  inner.AddParamUInt(1, 30);
  inner.AddParamUInt(2, 1000);
  inner.AddParamByteArray(3, received.Serialize());
  inner.AddParamUInt(4, 0);
  inner.AddParamUInt(5, 12);
  auto data = std::make_shared<oxhelper::BCommand>(80, 1, std::shared_ptr<const oxhelper::BCommand>());
  data->AddParamUuid(1, oxhelper::GenerateUuid());
  data->AddParamByteArray(2, inner.Serialize());
  network->HandleBCmdCallback(data);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].GetCommandType(), 81);
  // The answer takes its id from parameter 5 of the inner command, here 12, and reports 6, the
  // value for not handled.
  EXPECT_EQ(sent[0].GetParamUInt(1).second, 12u);
  EXPECT_EQ(sent[0].GetParamInt(2).second, 6);
  EXPECT_TRUE(log.Contains(L"SecureNetwork::HandleBCmdCallback(): Not handled, RegistrationID: ", 200));
  EXPECT_TRUE(log.Contains(L", CC: 37", 200));

  // One byte in place of the inner command cannot be read as a command, so there is no id to put
  // into an answer and nothing more is sent.
  data->AddParam(2, "\x01", 1);
  network->HandleBCmdCallback(data);
  EXPECT_EQ(sent.size(), 1u) << "malformed data have nobody to answer";
}

// The GUI endpoint and the login share the process's instance.
TEST(ClientSecureNetworkInstanceTest, TheProcessHasOneInstanceWhileOneIsHeld) {
  // Held in a variable so that the instance is still alive when the second call asks for it.
  const auto first = oxinterprocessbase::SecureNetwork::GetInstance();
  EXPECT_EQ(oxinterprocessbase::SecureNetwork::GetInstance(), first);
}

}  // namespace
}  // namespace oxtest
