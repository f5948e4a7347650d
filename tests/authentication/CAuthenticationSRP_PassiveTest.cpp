/*
 * Steps the device's side of an SRP password login, CAuthenticationSRP_Passive, and checks each
 * result, the commands it sends and the lines it logs. The first test runs the method inside the
 * challenge loop against an independent client; the others step it directly. An exchange starts
 * with a step that needs no input, then takes the partner's A in parameter 19, answers with B in
 * 20 and the salt in 21, and ends with K in 22. The tests share one identifier, password and salt,
 * which Verifier turns into the stored side.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "authentication/AuthenticationCreateChallenge_Passive.h"
#include "authentication/AuthenticationLoop_Passive.h"
#include "authentication/AuthenticationSelectType_Passive.h"
#include "authentication/CAuthenticationSRP_Passive.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "encryption/crypto/SRP.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::c_authentication_srp_passive_test {

namespace {

using auth::CAuthenticationSRP_Passive;

const std::wstring kIdentifier = oxclientbase::CSRPPasswordHelper::HashIdentifier(L"4device-one");
// The ä takes two bytes in UTF-8, so the client and the device reach the same K only if both
// encode the password alike.
const std::wstring kPassword = L"Pässwort 1";
const std::string kSalt = WireBytes("0102030405060708");

auth::SRPPasswordVerifier Verifier() {
  auth::SRPPasswordVerifier verifier;
  verifier.salt = Bytes(kSalt);
  // Computed from the salt set just above, so the two fields belong together and the salt has to
  // come first.
  verifier.verifier = oxencrypt::SRP::CreatePasswordVerifier(verifier.salt, kIdentifier, kPassword);
  return verifier;
}

class CAuthenticationSRPPassiveTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  LogCapture log;
};

// A password login as the wire sees it: challenge, the partner's choice with
// A, the device's B and salt, the partner's K, acceptance. The partner is an
// independent client. A further step after acceptance is an error.
TEST_F(CAuthenticationSRPPassiveTest, APartnerThatKnowsThePasswordIsAccepted) {
  // Skipping also drops the changed-K check below, which needs the client too; the failure table's
  // wrong K needs no client and still runs.
  if (!SrpClient::Available()) GTEST_SKIP() << "python3 not found";
  auth::AuthenticationSelectType_Passive::TypeTable table;
  const auth::SRPPasswordVerifier verifier = Verifier();
  // The verifier is captured by value and each call builds a new method, so no attempt inherits
  // the step state of an earlier one.
  table[1] = {[verifier](const oxhelper::CByteArrayWrapper&) -> std::shared_ptr<auth::IAuthenticationMethodNew> {
                return CAuthenticationSRP_Passive::CreateFactory(verifier)();
              },
              0, 3, false};
  auto statistics = std::make_shared<RecordingStatistics>();
  auto block = std::make_shared<BlockDouble>(0, 5);
  auto loop = auth::AuthenticationLoop_Passive::CreateFactory(
      auth::AuthenticationCreateChallenge_Passive::CreateFactory(
          auth::AuthenticationSelectType_Passive::CreateFactory(table, {}, statistics),
          auth::ChallengeNonceGenerator(), std::make_shared<FixedChallengeSettings>(), statistics),
      block, statistics)();
  MethodDriver driver(loop);
  ASSERT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);

  SrpClient client;
  ASSERT_TRUE(client.Start());
  // Parameter 26 picks entry 1 of the table above, and A travels in the same command, so this one
  // step covers both the choice and the method's answer with B.
  const auto serverData = driver.Step(AuthCommand({{26, UInt32Bytes(1)}, {19, client.PublicValue()}}));
  ASSERT_EQ(serverData->value, AuthenticateRetVal::Continue);
  ASSERT_EQ(serverData->outCommands.size(), 1u);
  const oxhelper::BCommand& answer = *serverData->outCommands.front();
  EXPECT_EQ(ParamBytes(answer, 21), kSalt);
  const std::string serverPublic = ParamBytes(answer, 20);
  ASSERT_FALSE(serverPublic.empty());
  EXPECT_NE(serverPublic[0], '\0');  // minimal length

  const std::string key = client.Key(oxhelper::WString2Utf8(kIdentifier, false), oxhelper::WString2Utf8(kPassword, false),
                                     kSalt, serverPublic);
  // The method checks the length before the content, so a key of another size would fail for a
  // different reason than a wrong password.
  ASSERT_EQ(key.size(), 32u);
  // A second exchange on the same verifier (a new b), K with its last byte changed.
  {
    // A method of its own keeps the first exchange at its step, so that its K can still be
    // accepted afterwards.
    MethodDriver otherDriver(std::make_shared<CAuthenticationSRP_Passive>(verifier));
    otherDriver.Step();
    const auto data = otherDriver.Step(AuthCommand({{19, client.PublicValue()}}));
    const std::string otherKey = client.Key(oxhelper::WString2Utf8(kIdentifier, false),
                                            oxhelper::WString2Utf8(kPassword, false), kSalt,
                                            ParamBytes(*data->outCommands.front(), 20));
    std::string changed = otherKey;
    // Flips only the lowest bit of the last byte, 0x41 to 0x40 for example. The length stays 32,
    // so a comparison that stopped one byte early would accept this key.
    changed.back() = static_cast<char>(changed.back() ^ 1);
    EXPECT_EQ(otherDriver.Step(AuthCommand({{22, changed}}))->value, AuthenticateRetVal::Error);
    EXPECT_TRUE(log.Contains(L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret!=serverSecret", 300));
  }

  EXPECT_EQ(driver.Step(AuthCommand({{22, key}}))->value, AuthenticateRetVal::Accepted);
  // The changed K went to a method outside the loop, so it does not count here.
  EXPECT_EQ(block->GetFailedAttempts(), 0u);
  EXPECT_EQ(driver.Step(AuthCommand({{22, key}}))->value, AuthenticateRetVal::Error);
  // Acceptance leaves the method at step 3, while a failure leaves it at step 4, as the next test
  // expects.
  EXPECT_TRUE(log.Contains(L"CAuthenticationSRP_Passive, invalid step 3", 300));
  // One callback for each of this driver's four steps: the challenge, the choice with A, K, and K
  // repeated.
  EXPECT_EQ(driver.Callbacks(), 4);
}

// Every failure is an error with its line, and nothing is sent.
TEST_F(CAuthenticationSRPPassiveTest, EveryFailureIsAnErrorWithItsLine) {
  // A equal to N is zero modulo N, which would make the SRP secret zero whatever the password, so
  // the device has to refuse it.
  const std::string nBytes = Str(oxencrypt::SRP::ToBytes(oxencrypt::SRP::GetN()));
  struct Case {
    const char* name;
    auth::SRPPasswordVerifier verifier;
    std::vector<std::shared_ptr<oxhelper::BCommand>> steps;  // after the first (empty) one; the last fails
    const wchar_t* line;
  };
  const auto ok = Verifier();
  auth::SRPPasswordVerifier noSalt = ok;
  noSalt.salt = {};
  auth::SRPPasswordVerifier noVerifier = ok;
  noVerifier.verifier = {};
  // A small A that is no multiple of N passes the check on A, so the cases on K get as far as K
  // without a real client.
  const auto a = AuthCommand({{19, WireBytes("02")}});
  // Ordered by the step that fails: two at the start, three on A, four on K. The "no K" case sends
  // parameter 21 instead of 22, and the last two separate the length check (31 bytes) from the
  // comparison (32 bytes).
  const Case cases[] = {
      {"no salt", noSalt, {}, L"CAuthenticationSRP_Passive, Step_Start: PasswordVerifier/Salt empty!"},
      {"no verifier", noVerifier, {}, L"CAuthenticationSRP_Passive, Step_Start: PasswordVerifier/Salt empty!"},
      {"no client command", ok, {nullptr}, L"CAuthenticationSRP_Passive, Step_Receive_ClientData: cmdIn empty!"},
      {"no A", ok, {AuthCommand({{19, ""}})}, L"CAuthenticationSRP_Passive, Step_Receive_ClientData: clientData empty!"},
      {"A = N", ok, {AuthCommand({{19, nBytes}})},
       L"CAuthenticationSRP_Passive, Step_Receive_ClientData: CreateChallengeAndSecret failed!"},
      {"no secret command", ok, {a, nullptr}, L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: cmdIn empty!"},
      {"no K", ok, {a, AuthCommand({{21, "x"}})},
       L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret empty!"},
      {"31-byte K", ok, {a, AuthCommand({{22, std::string(31, 'k')}})},
       L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret.len!=serverSecret.len"},
      {"wrong K", ok, {a, AuthCommand({{22, std::string(32, 'k')}})},
       L"CAuthenticationSRP_Passive, Step_Receive_VerifyClientSecret: clientSecret!=serverSecret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    MethodDriver driver(std::make_shared<CAuthenticationSRP_Passive>(c.verifier));
    auto result = driver.Step(AuthCommand({{19, "ignored at the start"}}));
    for (const auto& step : c.steps) {
      // Each step before the last has to continue, so the error checked below belongs to the
      // intended step. With no steps listed, the start itself is the failure.
      ASSERT_EQ(result->value, AuthenticateRetVal::Continue);
      result = driver.Step(step);
    }
    EXPECT_EQ(result->value, AuthenticateRetVal::Error);
    EXPECT_TRUE(result->outCommands.empty());
    EXPECT_TRUE(log.Contains(c.line, 300));
    // Even a valid A is refused now: a failed method cannot be restarted.
    EXPECT_EQ(driver.Step(a)->value, AuthenticateRetVal::Error);
    EXPECT_TRUE(log.Contains(L"CAuthenticationSRP_Passive, invalid step 4", 300));
  }
}

// The older contract hands on the result with the first command to send.
TEST_F(CAuthenticationSRPPassiveTest, TheOlderContractGetsTheResultAndTheFirstCommand) {
  auto method = CAuthenticationSRP_Passive::CreateFactory()(Verifier());
  std::vector<std::pair<AuthenticateRetVal, std::shared_ptr<oxhelper::BCommand>>> answers;
  const auth::IAuthenticationMethod::Callback record = [&answers](AuthenticateRetVal value,
                                                                  std::shared_ptr<oxhelper::BCommand> command) {
    answers.emplace_back(value, std::move(command));
  };
  // The same object seen through the older interface, whose callback takes one command instead of
  // a list.
  auth::IAuthenticationMethod& older = *method;
  older.NextStep(nullptr, record);
  older.NextStep(AuthCommand({{19, WireBytes("0203")}}), record);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].first, AuthenticateRetVal::Continue);
  // The start has nothing to send, so the older contract passes a null command that callers must
  // expect.
  EXPECT_EQ(answers[0].second, nullptr);
  EXPECT_EQ(answers[1].first, AuthenticateRetVal::Continue);
  ASSERT_NE(answers[1].second, nullptr);
  EXPECT_TRUE(answers[1].second->HasParam(20));
  EXPECT_EQ(ParamBytes(*answers[1].second, 21), kSalt);
}

// Without a seed for b the step is an error after its line, not an exception.
TEST_F(CAuthenticationSRPPassiveTest, AnUnseededRandomSourceIsAnError) {
  const oxhelper::SeedSource previous =
      oxhelper::ReplaceSeedSource([](std::uint8_t*, std::size_t, bool) { return false; });
  auth::AuthenticateRetStructPtr result;
  // An exception leaving this thread would terminate the process, so reaching the checks shows
  // that the step reported its failure as a result. The join makes it fine to read result without
  // a lock.
  std::thread([&] {
    MethodDriver driver(std::make_shared<CAuthenticationSRP_Passive>(Verifier()));
    driver.Step();
    result = driver.Step(AuthCommand({{19, WireBytes("0203")}}));
  }).join();
  // Restored before the first assertion, because a failing ASSERT returns from the test and would
  // leave later tests without seeds.
  oxhelper::ReplaceSeedSource(previous);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value, AuthenticateRetVal::Error);
  EXPECT_TRUE(log.Contains(L"CAuthenticationSRP_Passive, Step_Receive_ClientData: CreateChallengeAndSecret failed!", 300));
}

}  // namespace

}  // namespace oxtest::c_authentication_srp_passive_test
