/*
 * Steps several authentication methods by hand and checks what they answer, what they log and
 * whether the user was asked. A ConfirmationDouble stands for the user and gives a preset number:
 * 3 confirms, 0 is an error, and the other numbers used here refuse. A MethodDriver feeds commands
 * to a method and returns the result of each step, while a ScriptedMethod plays the method that
 * the connection warning wraps.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authentication/AuthenticationConnectionWarning.h"
#include "authentication/AuthenticationMeetingWithLimitedAccess_Passive.h"
#include "authentication/AuthenticationNearby_Passive.h"
#include "authentication/AuthenticationSmartAccess_Passive.h"
#include "core/runtime/Logging.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::authentication_confirmation_test {

namespace {

using Mode = ConfirmationDouble::Mode;

// 64 characters, as the nearby secrets are.
const std::wstring kSecret = L"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdeF";

// The authentication data of nearby access: a command of the given class and
// type with 1 = the request state and 2 = the secret.
std::shared_ptr<oxhelper::BCommand> NearbyCommand(std::uint8_t commandClass, std::uint8_t commandType,
                                                  std::optional<std::uint32_t> state, const std::wstring& secret) {
  // This command is serialized whole and carried as parameter 27 of the authentication command, so
  // its class and type can be wrong while the outer command stays well formed.
  oxhelper::BCommand data(commandType, commandClass, nullptr);
  // A missing state or an empty secret is left out altogether, which lets the table tell a missing
  // state from a state of 0.
  if (state) data.AddParamUInt(1, *state);
  if (!secret.empty()) data.AddParamString(2, secret);
  const oxhelper::ByteArrayTuple bytes = data.Serialize();
  std::shared_ptr<oxhelper::BCommand> command = auth::MakeAuthenticationCommand();
  command->AddParamByteArray(27, bytes);
  return command;
}

class AuthenticationConfirmationTest : public ::testing::Test {
 protected:
  // Level 0 lets the lines at 100 through as well as those at 200; the cases look for both.
  void SetUp() override { oxhelper::SetLogLevel(0); }
  LogCapture log;
};

// Malformed data and a wrong secret are refusals with reason 4 before the
// user is asked; a matching secret asks, and the answer decides.
TEST_F(AuthenticationConfirmationTest, NearbyAccessAsksOnlyForTheRightSecret) {
  // kSecret ends in a capital F, so this copy differs in case alone and would pass a comparison
  // that ignores case.
  std::wstring lastDiffers = kSecret;
  lastDiffers.back() = L'f';
  std::shared_ptr<oxhelper::BCommand> noData = auth::MakeAuthenticationCommand();
  std::shared_ptr<oxhelper::BCommand> truncated = NearbyCommand(16, 7, 1, kSecret);
  {
    // The bytes are copied out before parameter 27 is written again, one byte short, so the source
    // stays valid during the write.
    const std::string bytes = ParamBytes(*truncated, 27);
    truncated->AddParam(27, bytes.data(), bytes.size() - 1);
  }
  struct Case {
    const char* name;
    std::shared_ptr<oxhelper::BCommand> command;
    // Rows that must fail on their data still hold 3: had the user been asked, the request would
    // have been accepted and the row would fail.
    std::uint32_t answer;
    AuthenticateRetVal value;
    int asked;
    const wchar_t* line;
    int level;
  };
  const Case cases[] = {
      {"no data", noData, 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: BCommand has no authentication data parameter", 200},
      {"cut data", truncated, 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: authentication data is of wrong type", 200},
      {"type 6", NearbyCommand(16, 6, 1, kSecret), 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: authentication data is of wrong type", 200},
      {"class 15", NearbyCommand(15, 7, 1, kSecret), 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: authentication data is of wrong type", 200},
      {"state 0", NearbyCommand(16, 7, 0, kSecret), 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: request state is zero or missing", 200},
      {"no state", NearbyCommand(16, 7, std::nullopt, kSecret), 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: request state is zero or missing", 200},
      {"no secret", NearbyCommand(16, 7, 1, L""), 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: shared secret is empty or missing", 200},
      {"last character", NearbyCommand(16, 7, 1, lastDiffers), 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: shared secrets didn't match", 200},
      {"shorter", NearbyCommand(16, 7, 1, kSecret.substr(0, 63)), 3, AuthenticateRetVal::Denied, 0,
       L"AuthenticationNearby_Passive::NextStep: shared secrets didn't match", 200},
      {"confirmed", NearbyCommand(16, 7, 1, kSecret), 3, AuthenticateRetVal::Accepted, 1,
       L"AuthenticationNearby_Passive::NextStep: user confirmation OK", 100},
      {"refused", NearbyCommand(16, 7, 1, kSecret), 2, AuthenticateRetVal::Denied, 1,
       L"AuthenticationNearby_Passive::NextStep: user confirmation denied", 200},
      {"refused otherwise", NearbyCommand(16, 7, 1, kSecret), 1, AuthenticateRetVal::Denied, 1,
       L"AuthenticationNearby_Passive::NextStep: user confirmation denied", 200},
      {"not asked", NearbyCommand(16, 7, 1, kSecret), 0, AuthenticateRetVal::Error, 1,
       L"AuthenticationNearby_Passive::NextStep: user confirmation error", 200},
  };
  // Each double gets its address, so it is declared outside the loops and outlives them.
  AnswerThreads threads;
  for (const Case& c : cases) {
    // The result must be the same whether the answer arrives within the question or from another
    // thread.
    for (Mode mode : {Mode::AtOnce, Mode::FromThread}) {
      SCOPED_TRACE(c.name);
      // A line left from an earlier case could otherwise satisfy the Contains below.
      log.Clear();
      auto user = std::make_shared<ConfirmationDouble>(c.answer, mode, &threads);
      MethodDriver driver(auth::AuthenticationNearby_Passive::CreateFactory(kSecret, user)());
      // The first step takes no command and returns Continue; the data is judged in the second.
      EXPECT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
      const auto result = driver.Step(c.command);
      ASSERT_TRUE(result);
      EXPECT_EQ(result->value, c.value);
      EXPECT_TRUE(result->outCommands.empty());
      // Just a denial has a reason here: a confirmation error leaves it at 0, as an acceptance
      // does.
      EXPECT_EQ(result->rejectReason, c.value == AuthenticateRetVal::Denied ? 4 : 0);
      EXPECT_EQ(user->Asked(), c.asked);
      EXPECT_TRUE(log.Contains(c.line, c.level));
      // One callback for each of the two steps, so a step that answered twice would show here.
      EXPECT_EQ(driver.Callbacks(), 2);
    }
  }
}

// Kinds 2 and 4 ask the user; a refusal carries 5 for kinds 1 and 2, else 4.
TEST_F(AuthenticationConfirmationTest, SmartAccessAsksForTheKindsThatLetTheUserDecide) {
  struct Case {
    std::uint32_t kind;
    std::uint32_t answer;
    AuthenticateRetVal value;
    std::int32_t reason;
    int asked;
    const wchar_t* line;
  };
  // The kind is judged before the answer: kinds 0, 1 and 3 are denied although the user would have
  // said 3. Kind 1 is thus refused with 5 without a question, kind 2 with 5 after one.
  const Case cases[] = {
      {2, 2, AuthenticateRetVal::Denied, 5, 1, L"AuthenticationSmartAccess_Passive::NextStep: user confirmation denied"},
      {4, 2, AuthenticateRetVal::Denied, 4, 1, L"AuthenticationSmartAccess_Passive::NextStep: user confirmation denied"},
      {4, 1, AuthenticateRetVal::Denied, 4, 1, L"AuthenticationSmartAccess_Passive::NextStep: user confirmation denied"},
      {2, 3, AuthenticateRetVal::Accepted, 0, 1, L"AuthenticationSmartAccess_Passive::NextStep: user confirmation OK"},
      {4, 0, AuthenticateRetVal::Error, 0, 1, L"AuthenticationSmartAccess_Passive::NextStep: user confirmation error"},
      {1, 3, AuthenticateRetVal::Denied, 5, 0, L"AuthenticationSmartAccess_Passive::NextStep: invalid smart access type"},
      {3, 3, AuthenticateRetVal::Denied, 4, 0, L"AuthenticationSmartAccess_Passive::NextStep: invalid smart access type"},
      {0, 3, AuthenticateRetVal::Denied, 4, 0, L"AuthenticationSmartAccess_Passive::NextStep: invalid smart access type"},
  };
  AnswerThreads threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 10 + c.answer);
    log.Clear();
    auto user = std::make_shared<ConfirmationDouble>(c.answer, Mode::FromThread, &threads);
    // The cast carries plain numbers into the enum, so that kinds the method turns down can be
    // given too.
    MethodDriver driver(auth::AuthenticationSmartAccess_Passive::CreateFactory(
        static_cast<oxhelper::IBuddy::SmartAccess>(c.kind), user)());
    const auto result = driver.Step();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, c.value);
    EXPECT_EQ(result->rejectReason, c.reason);
    EXPECT_EQ(user->Asked(), c.asked);
    EXPECT_TRUE(log.Contains(c.line, c.value == AuthenticateRetVal::Accepted ? 100 : 200));
  }
}

// Around an acceptance the user decides; the result callback hears the
// refusal kinds and the confirmation, never an unknown answer or an error.
TEST_F(AuthenticationConfirmationTest, TheConnectionWarningHoldsAnAcceptanceUntilTheUserAnswers) {
  struct Case {
    std::uint32_t answer;
    AuthenticateRetVal value;
    // What the result callback must hear, in order; empty when it must not be called.
    std::vector<std::uint32_t> reports;
    const wchar_t* line;
    int level;
  };
  // Answer 7 stands for a number the warning doesn't know: it must end as a denial, not as an
  // acceptance or an error.
  const Case cases[] = {
      {3, AuthenticateRetVal::Accepted, {0},
       L"AuthenticationConnectionWarning::UserConfirmationCallback: user confirmed connection", 100},
      {2, AuthenticateRetVal::Denied, {2},
       L"AuthenticationConnectionWarning::UserConfirmationCallback: user rejected connection", 100},
      {1, AuthenticateRetVal::Denied, {1},
       L"AuthenticationConnectionWarning::UserConfirmationCallback: user rejected connection", 100},
      {7, AuthenticateRetVal::Denied, {},
       L"AuthenticationConnectionWarning::UserConfirmationCallback: user rejected connection", 100},
      {0, AuthenticateRetVal::Error, {},
       L"AuthenticationConnectionWarning::UserConfirmationCallback: user confirmation error", 200},
  };
  AnswerThreads threads;
  for (const Case& c : cases) {
    for (Mode mode : {Mode::AtOnce, Mode::FromThread}) {
      SCOPED_TRACE(c.answer);
      log.Clear();
      auto user = std::make_shared<ConfirmationDouble>(c.answer, mode, &threads);
      auto reports = std::make_shared<std::vector<std::uint32_t>>();
      auto seen = std::make_shared<std::vector<std::string>>();
      // The held acceptance carries a command, so that it is told from a new one.
      auto accepted = AuthCommand({{30, "held"}});
      // The script asks for another round first and accepts in the second, so one method shows
      // both a step that passes through and one that is held.
      const auth::MethodFactory inner = [seen, accepted]() -> std::shared_ptr<auth::IAuthenticationMethodNew> {
        return std::make_shared<ScriptedMethod>(
            std::vector<ScriptedMethod::Answer>{{AuthenticateRetVal::Continue, nullptr}, {AuthenticateRetVal::Accepted, accepted}},
            seen);
      };
      const auto factory = auth::AuthenticationConnectionWarning::CreateFactory(
          inner, user, [reports](auth::AuthenticationConnectionWarning::Result r) { reports->push_back(static_cast<std::uint32_t>(r)); },
          [] {
            // This function makes the result returned when the user rejects. No other result in
            // this test has reason 9, so finding it below proves that the refusal came from here.
            auto refusal = MakeResult(AuthenticateRetVal::Denied);
            refusal->rejectReason = 9;
            return refusal;
          });
      MethodDriver driver(factory());
      EXPECT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
      EXPECT_EQ(user->Asked(), 0);
      const auto result = driver.Step(AuthCommand());
      ASSERT_TRUE(result);
      EXPECT_EQ(result->value, c.value);
      EXPECT_EQ(user->Asked(), 1);
      EXPECT_EQ(*reports, c.reports);
      EXPECT_TRUE(log.Contains(c.line, c.level));
      if (c.value == AuthenticateRetVal::Accepted) {
        ASSERT_EQ(result->outCommands.size(), 1u);
        // The pointers are compared: the very command of the held answer is handed on, not one
        // built anew.
        EXPECT_EQ(result->outCommands.front(), accepted);
      } else {
        EXPECT_TRUE(result->outCommands.empty());
        // An error isn't made by the refusal function, so its reason stays 0.
        EXPECT_EQ(result->rejectReason, c.value == AuthenticateRetVal::Denied ? 9 : 0);
      }
    }
  }
}

// Any answer of the wrapped method but acceptance passes unchanged and the
// user is never asked; the wrapper takes the inner factory's arguments.
TEST_F(AuthenticationConfirmationTest, TheConnectionWarningNeverAsksAroundADenialOrAContinuation) {
  // This double would confirm if asked, so a needless question would turn up both in Asked and in
  // the reports.
  auto user = std::make_shared<ConfirmationDouble>(3);
  auto reports = std::make_shared<int>(0);
  auto seen = std::make_shared<std::vector<std::string>>();
  auto challenge = AuthCommand({{20, "B"}});
  const auth::VerifierMethodFactory inner = [seen, challenge](const auth::SRPPasswordVerifier& verifier)
      -> std::shared_ptr<auth::IAuthenticationMethodNew> {
    // The salt set on the verifier below shows that the wrapper passed its own argument on to the
    // inner factory.
    EXPECT_EQ(Str(verifier.salt), "salt");
    auto denial = AuthCommand({{23, "x"}});
    return std::make_shared<ScriptedMethod>(
        std::vector<ScriptedMethod::Answer>{{AuthenticateRetVal::Continue, challenge}, {AuthenticateRetVal::Denied, nullptr},
                                            {AuthenticateRetVal::Error, nullptr}},
        seen);
  };
  const auto factory = auth::AuthenticationConnectionWarning::CreateFactory(
      inner, user, [reports](auth::AuthenticationConnectionWarning::Result) { ++*reports; }, {});
  auth::SRPPasswordVerifier verifier;
  verifier.salt = Bytes("salt");
  MethodDriver driver(factory(verifier));
  const auto first = driver.Step();
  EXPECT_EQ(first->value, AuthenticateRetVal::Continue);
  ASSERT_EQ(first->outCommands.size(), 1u);
  EXPECT_EQ(first->outCommands.front(), challenge);
  EXPECT_EQ(driver.Step(AuthCommand())->value, AuthenticateRetVal::Denied);
  // The driver steps on after the denial, so that the script's third answer shows an error passing
  // through as well.
  EXPECT_EQ(driver.Step(AuthCommand())->value, AuthenticateRetVal::Error);
  EXPECT_EQ(user->Asked(), 0);
  EXPECT_EQ(*reports, 0);
}

// An answer that comes after the warning is gone is dropped; one that never
// comes leaves the step open (the login's cancel ends it).
TEST_F(AuthenticationConfirmationTest, ALateConfirmationAfterTheWarningIsGoneIsDropped) {
  auto user = std::make_shared<ConfirmationDouble>(3, Mode::Never);
  auto seen = std::make_shared<std::vector<std::string>>();
  const auth::MethodFactory inner = [seen]() -> std::shared_ptr<auth::IAuthenticationMethodNew> {
    return std::make_shared<ScriptedMethod>(std::vector<ScriptedMethod::Answer>{{AuthenticateRetVal::Accepted, nullptr}},
                                            seen);
  };
  int reports = 0;
  int answers = 0;
  {
    // warning is the one reference kept here, so the end of the block destroys the method while
    // its question is still open.
    std::shared_ptr<auth::IAuthenticationMethodNew> warning = auth::AuthenticationConnectionWarning::CreateFactory(
        inner, user, [&reports](auth::AuthenticationConnectionWarning::Result) { ++reports; }, {})();
    warning->NextStep(nullptr, [&answers](auth::AuthenticateRetStructPtr) { ++answers; });
    EXPECT_EQ(user->Asked(), 1);
    EXPECT_EQ(answers, 0);
  }
  // An answer of 3 would accept and report 0 if the warning still lived; both counters staying at
  // 0 shows that neither callback ran.
  EXPECT_TRUE(user->AnswerLate(3));
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(reports, 0);
}

TEST_F(AuthenticationConfirmationTest, AMeetingParticipantIsAcceptedByTheLowBitsOfItsAccessLevel) {
  // The two lowest bits decide: 1, 2 and 3 have at least one of them set, while 0, 4 (binary 100)
  // and 8 (binary 1000) have neither. As 4 is denied though larger than 3, the level isn't
  // compared as a threshold.
  const std::pair<std::uint32_t, AuthenticateRetVal> cases[] = {
      {1, AuthenticateRetVal::Accepted}, {2, AuthenticateRetVal::Accepted}, {3, AuthenticateRetVal::Accepted},
      {0, AuthenticateRetVal::Denied},   {4, AuthenticateRetVal::Denied},   {8, AuthenticateRetVal::Denied},
  };
  for (const auto& [level, value] : cases) {
    SCOPED_TRACE(level);
    MethodDriver driver(
        auth::AuthenticationMeetingWithLimitedAccess_Passive::CreateFactory(static_cast<oxhelper::MeetingAccessLevel>(level))());
    EXPECT_EQ(driver.Step(AuthCommand())->value, value);
  }
}

}  // namespace

}  // namespace oxtest::authentication_confirmation_test
