// The callback conversions, the acknowledgement objects of local deliveries,
// and the log lines of the session layer's encryption negotiation.
#include "encryption/securenetwork/SecureNetworkHelper.h"

#include "core/commands/CRCmdAck.h"
#include "core/commands/RCommandErrorCategory.h"
#include "encryption/payload/PayloadHelpers.h"
#include "support/LogCapture.h"
#include "tests/encryption/HandshakeTestSupport.h"
#include "tests/encryption/securenetwork/SecureChannelTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace oxtest::secure_network_helper_test {
namespace {

using namespace oxtest::securechanneltest;
namespace helper = oxencrypt::SecureNetworkHelper;

// The same reply goes through both conversions. Towards an R-command callback, the error and the
// context pass through unchanged and the command is wrapped in a payload. Towards a transport
// callback, the payload is unwrapped again and the context has no place to go, because that
// callback takes only an error and a command.
TEST(SecureNetworkHelperTest, ConvertsBetweenTheTwoFormsOfSendCallbacks) {
  const oxhelper::BCommand reply(5, 15, nullptr);
  oxencrypt::Context context;
  context.Set(oxencrypt::TargetIDKey(), 3u);

  const auto completions = std::make_shared<CompletionRecorder>();
  // Error 3 comes together with a reply, so the checks below show that an error does not make this
  // direction drop the payload.
  helper::TransportToRCommandAckCallback(completions->Callback(), context)(TransportError(3), reply);
  ASSERT_EQ(completions->Count(), 1u);
  EXPECT_EQ(completions->At(0).error, TransportError(3));
  EXPECT_EQ(*oxencrypt::GetBCommandFromPayload(completions->At(0).payload), reply);
  EXPECT_EQ(completions->At(0).context.Get(oxencrypt::TargetIDKey()), 3u);
  helper::TransportToRCommandAckCallback(nullptr, context)({}, reply);  // nothing to call

  struct Case {
    const char* name;
    boost::system::error_code error;
    oxencrypt::PayloadPtr payload;
    boost::system::error_code expectedError;
    oxhelper::BCommand expectedCommand;
  };
  // An error wins over the payload: error 4 with a good reply still yields a default command. A
  // null payload without an error counts as success with a default command, while a payload that
  // holds something other than a BCommand becomes transport error 2.
  const std::vector<Case> cases{
      {"error", TransportError(4), oxencrypt::CreateBCommandPayload(reply), TransportError(4), oxhelper::BCommand()},
      {"no payload", {}, nullptr, {}, oxhelper::BCommand()},
      {"command", {}, oxencrypt::CreateBCommandPayload(reply), {}, reply},
      {"raw bytes", {}, oxencrypt::CreatePayloadFromPayloadType(1, Bytes("x")), TransportError(2), oxhelper::BCommand()},
      {"carrier command", {}, oxencrypt::CreateCCommandPayload(7, Bytes("x")), TransportError(2), oxhelper::BCommand()},
  };
  for (const Case& c : cases) {
    // The optional tells "called with default values" from "not called". In the "no payload" case
    // the expected error and command are both defaults, so plain variables would match even if the
    // callback never ran.
    std::optional<std::pair<boost::system::error_code, oxhelper::BCommand>> got;
    helper::RCommandToTransportAckCallback([&](const boost::system::error_code& error, const oxhelper::BCommand& command) {
      got.emplace(error, command);
    })(c.error, c.payload, context);
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->first, c.expectedError) << c.name;
    EXPECT_EQ(got->second, c.expectedCommand) << c.name;
  }
  // There is nothing to compare here; the step passes if a null callback is accepted without a
  // crash.
  helper::RCommandToTransportAckCallback(nullptr)({}, nullptr, context);
}

TEST(SecureNetworkHelperTest, AcknowledgementsOfLocalDeliveriesReportTheirContent) {
  const auto completions = std::make_shared<CompletionRecorder>();
  const oxhelper::BCommand reply(5, 15, nullptr);

  auto answered = helper::CreateTransportRCmdAck(completions->Callback(), {});
  helper::AnswerRCmdAck(answered, oxhelper::CByteArrayWrapper(reply.Serialize(), 1));
  auto empty = helper::CreateTransportRCmdAck(completions->Callback(), {});
  helper::AnswerRCmdAck(empty, {});
  helper::CreateTransportRCmdAck(completions->Callback(), {}).reset();  // let go unanswered
  auto timedOut = helper::CreateTransportRCmdAck(completions->Callback(), {});
  timedOut->SetResult({}, oxrcmd::AckResult_Timeout);
  // Data that are more than one whole command are no command.
  auto trailing = helper::CreateTransportRCmdAck(completions->Callback(), {});
  // The length of 1 is given explicitly because the appended data is a single zero byte, which a C
  // string would treat as its end.
  helper::AnswerRCmdAck(trailing, oxhelper::CByteArrayWrapper(reply.Serialize(), 1) + oxhelper::MakeByteArrayTuple("\0", 1));

  // Completions are recorded in the order they happen above: 0 answered, 1 empty, 2 released, 3
  // timed out, 4 trailing. Empty and trailing data both report success with a default command;
  // only the released and the timed-out ones carry an error.
  ASSERT_EQ(completions->Count(), 5u);
  EXPECT_FALSE(completions->At(4).error);
  EXPECT_EQ(*oxencrypt::GetBCommandFromPayload(completions->At(4).payload), oxhelper::BCommand());
  EXPECT_FALSE(completions->At(0).error);
  EXPECT_EQ(*oxencrypt::GetBCommandFromPayload(completions->At(0).payload), reply);
  EXPECT_FALSE(completions->At(1).error);
  EXPECT_EQ(*oxencrypt::GetBCommandFromPayload(completions->At(1).payload), oxhelper::BCommand());
  EXPECT_EQ(completions->At(2).error, oxrcmd::MakeRCommandError(oxrcmd::Error_NotHandled));
  EXPECT_EQ(completions->At(3).error, oxrcmd::MakeRCommandError(oxrcmd::Error_Timeout));

  // The no-op acknowledgement takes an answer and reports nowhere.
  helper::AnswerRCmdAck(helper::CreateNopRCmdAck(), Bytes("x"));
  // A null acknowledgement must be tolerated as well.
  helper::AnswerRCmdAck(nullptr, Bytes("x"));
}

TEST(SecureNetworkHelperTest, LogsTheHandshakeCommandsOfTheSessionEncryptionNegotiation) {
  const oxhelper::BCommand hello = handshaketest::BuildClientHello();
  // The line for a sent hello names the device in parameter 1, the line for a received one the
  // device in parameter 2.
  const std::uint32_t target = hello.GetParamUInt(1).second;
  const std::uint32_t sender = hello.GetParamUInt(2).second;
  struct Case {
    oxhelper::BCommand command;
    bool sent;
    std::wstring line;  // empty: nothing
  };
  // A copy is changed so that the first two cases keep the whole hello. Without parameter 3
  // nothing is logged, although the type is unchanged.
  oxhelper::BCommand helloWithoutCertificate(hello);
  helloWithoutCertificate.RemoveParam(3);
  const std::vector<Case> cases{
      {hello, true,
       L"Negotiating session encryption: client hello sent to " + std::to_wstring(target) + L", RSA key length = 2048"},
      {hello, false,
       L"Negotiating session encryption: client hello received from " + std::to_wstring(sender) +
           L", RSA key length = 2048"},
      {helloWithoutCertificate, true, L""},
      {oxhelper::BCommand(2, 15, nullptr), true, L"Negotiating session encryption: server hello sent"},
      {oxhelper::BCommand(2, 15, nullptr), false, L"Negotiating session encryption: server hello received"},
      {oxhelper::BCommand(4, 15, nullptr), true, L"Negotiating session encryption: client handshake sent"},
      {oxhelper::BCommand(7, 15, nullptr), false,
       L"Negotiating session encryption: server handshake received, encryption established with AES key length 256"},
      {oxhelper::BCommand(3, 15, nullptr), true, L""},
      {oxhelper::BCommand(11, 15, nullptr), false, L""},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps lines of earlier cases out of the count.
    LogCapture log;
    helper::LogSessionEncryptionNegotiation(c.command, c.sent);
    // Only the negotiation lines are counted, so other output during the call does not disturb the
    // result.
    std::vector<std::pair<int, std::wstring>> lines;
    for (const auto& line : log.Lines())
      if (line.second.starts_with(L"Negotiating")) lines.push_back(line);
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.command.ToString().c_str();
      continue;
    }
    // This has to be an assertion that stops the test, since the next lines read the first
    // element.
    ASSERT_EQ(lines.size(), 1u) << c.command.ToString().c_str();
    EXPECT_EQ(lines[0].first, 100);
    EXPECT_EQ(lines[0].second, c.line);
  }
}

}  // namespace
}  // namespace oxtest::secure_network_helper_test
