/*
 * Drives password authentication one step at a time and checks which password is tried, what goes
 * out, and what the statistics and the log record. A MethodDriver starts a method with a step
 * without a command, then feeds it numbered parameters and looks at each result and its outgoing
 * commands. Some tests put doubles below the login, where passwords are compared as plain text;
 * the last one runs the real token, SRP and password methods against an independent SRP client.
 * The statistics recorder and the password access object are shared with the method under test, so
 * passwords are filled in before the login is stepped.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authentication/AuthenticationControlPassword_Passive.h"
#include "authentication/AuthenticationCreateChallenge_Passive.h"
#include "authentication/AuthenticationDenied_Passive.h"
#include "authentication/AuthenticationLoginToken_Passive.h"
#include "authentication/AuthenticationLoop_Passive.h"
#include "authentication/AuthenticationPasswordList_Passive.h"
#include "authentication/AuthenticationPasswordLogin_Passive.h"
#include "authentication/AuthenticationPasswordTry_Passive.h"
#include "authentication/AuthenticationSelectType_Passive.h"
#include "authentication/AuthenticationTokenOrPassword_Passive.h"
#include "authentication/AuthenticationTokens_Passive.h"
#include "authentication/CAuthenticationSRP_Passive.h"
#include "authentication/LoginTokenInformation.h"
#include "core/runtime/Logging.h"
#include "core/runtime/StringConversion.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "encryption/crypto/SRP.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::authentication_password_methods_test {

namespace {

// The SRP verifier is computed over this identifier as well as the salt and the password, and
// parameter 24 of a try message carries it to the partner, so both sides must use the same value.
const std::wstring kIdentifier = oxclientbase::CSRPPasswordHelper::HashIdentifier(L"4device-one");

// Hands the login whatever the test has put into its public fields. An empty optional means that
// this kind of password is not set; the fixed ones are tried in the order of the vector.
class PasswordAccessDouble : public auth::IPasswordAccess {
 public:
  std::optional<auth::SRPPasswordVerifier> dynamic;
  std::vector<auth::SRPPasswordVerifier> fixed;
  std::optional<auth::SRPPasswordVerifier> predefined;
  std::optional<auth::SRPPasswordVerifier> GetDynamicPassword() const override { return dynamic; }
  std::vector<auth::SRPPasswordVerifier> GetFixedPasswords() const override { return fixed; }
  std::optional<auth::SRPPasswordVerifier> GetPredefinedPassword() const override { return predefined; }
};

// Stands for the SRP exchange of one verifier: the partner proves the
// password by sending it as 22; a wrong one is an error, as SRP answers.
class PasswordCheck : public auth::IAuthenticationMethodNew {
 public:
  explicit PasswordCheck(const auth::SRPPasswordVerifier& verifier) : password_(Str(verifier.verifier)) {}
  void NextStep(Command command, Callback callback) override {
    // The step without a command is the start. It gives Continue and no message of its own, so the
    // outgoing try message comes from the password try wrapped round this check.
    if (!command) {
      callback(MakeResult(AuthenticateRetVal::Continue));
      return;
    }
    callback(MakeResult(ParamBytes(*command, 22) == password_ ? AuthenticateRetVal::Accepted : AuthenticateRetVal::Error));
  }

 private:
  std::string password_;
};

// The verifier field holds the password itself instead of an SRP value, which is what
// PasswordCheck compares parameter 22 with. The result is therefore of no use with the real SRP
// method.
auth::SRPPasswordVerifier Plain(const std::string& password) {
  auth::SRPPasswordVerifier verifier;
  verifier.verifier = Bytes(password);
  verifier.salt = Bytes("salt");
  return verifier;
}

// Lets a case table write a missing password as nullptr; an empty string would still give a
// verifier.
std::optional<auth::SRPPasswordVerifier> Optional(const char* password) {
  return password ? std::optional(Plain(password)) : std::nullopt;
}

// The password login over the real password-try and list methods; the
// control password is a double that records the verifiers it is given.
struct PasswordLoginSetup {
  // Builds the login on the given check. The same single-password factory serves as the first two
  // arguments and below the list, so all of these attempts are announced by the same kind of try
  // message. The control double captures this, so the setup must outlive the methods made from the
  // factory.
  auth::MethodFactory Factory(auth::VerifierMethodFactory check) {
    const auto single = auth::AuthenticationPasswordTry_Passive::CreateFactory(check, kIdentifier);
    const auto list = auth::AuthenticationPasswordList_Passive::CreateFactory(single, statistics);
    const auth::VerifierListMethodFactory control =
        [this](const std::vector<auth::SRPPasswordVerifier>& verifiers) -> std::shared_ptr<auth::IAuthenticationMethodNew> {
      // Records order as well as number: f1 and f2 give "f1;f2;".
      for (const auto& v : verifiers) controlGot += Str(v.verifier) + ";";
      return std::make_shared<ScriptedMethod>(
          std::vector<ScriptedMethod::Answer>{{AuthenticateRetVal::Continue, nullptr}, {AuthenticateRetVal::Accepted, nullptr}},
          std::make_shared<std::vector<std::string>>());
    };
    return auth::AuthenticationPasswordLogin_Passive::CreateFactory(single, single, list, control, access, statistics);
  }
  auth::MethodFactory Factory() {
    return Factory([](const auth::SRPPasswordVerifier& v) -> std::shared_ptr<auth::IAuthenticationMethodNew> {
      return std::make_shared<PasswordCheck>(v);
    });
  }
  // rfind with position 0 matches only at the start of the text. "SetPassword" covers
  // SetPasswordKind and SetPasswordCount, while SetAcceptedPasswordIndex needs a test of its own.
  // The order of the calls is kept.
  std::vector<std::string> PasswordStatistics() const {
    std::vector<std::string> out;
    for (const std::string& call : statistics->Calls()) {
      if (call.rfind("SetPassword", 0) == 0 || call.rfind("SetAcceptedPasswordIndex", 0) == 0) out.push_back(call);
    }
    return out;
  }

  std::shared_ptr<PasswordAccessDouble> access = std::make_shared<PasswordAccessDouble>();
  std::shared_ptr<RecordingStatistics> statistics = std::make_shared<RecordingStatistics>();
  std::string controlGot;
};

// Both must match: the single byte 01 in parameter 23 and the identifier in parameter 24.
bool IsTryMessage(const oxhelper::BCommand& command) {
  return ParamBytes(command, 23) == std::string(1, '\x01') && command.GetParamString(24).second == kIdentifier;
}

// The number of password-try messages among the commands.
int TryMessages(const auth::AuthenticateRetStruct& result) {
  int n = 0;
  for (const auto& command : result.outCommands) n += IsTryMessage(*command) ? 1 : 0;
  return n;
}

class AuthenticationPasswordMethodsTest : public ::testing::Test {
 protected:
  // At level 0 the lines of levels 70 and 100 that the tests look for get through.
  void SetUp() override { oxhelper::SetLogLevel(0); }
  LogCapture log;
};

// Which password is tried, in which order, and what the statistics and the
// log hear, for a partner that answers every password try with its password.
TEST_F(AuthenticationPasswordMethodsTest, ThePasswordLoginTriesThePasswordsInTheirOrder) {
  // The field first is the partner's opening command, and partner is the password it sends to each
  // try after that. The statistics must match in full and in order.
  struct Case {
    const char* name;
    const char* predefined;
    const char* dynamic;
    std::vector<std::string> fixed;
    std::vector<std::pair<std::uint8_t, std::string>> first;
    std::string partner;
    AuthenticateRetVal value;
    int tries;
    std::vector<std::string> statistics;
    std::wstring line;
    int level;
  };
  const auto line = [](const wchar_t* rest) {
    return std::wstring(L"AuthenticationPasswordLogin_Passive::RunAuthenticationMethod: authentication using ") + rest;
  };
  // In the first case "f2" fails against the dynamic "d" (kind 3), the login moves on to the fixed
  // ones (kind 4, count 3), "f1" fails and "f2" matches. That makes three tries and an accepted
  // index of 1, counted from 0. With no fixed password, kind 4 and a count of 0 are still reported
  // before the denial. With both 13 and 1 in the command, 13 decides, and the control password
  // gets the fixed passwords without the dynamic "d".
  const Case cases[] = {
      {"dynamic then the second fixed", nullptr, "d", {"f1", "f2", "f3"}, {{1, ""}}, "f2", AuthenticateRetVal::Accepted, 3,
       {"SetPasswordKind 3", "SetPasswordKind 4", "SetPasswordCount 3", "SetAcceptedPasswordIndex 1"},
       line(L"fixed password was successful"), 100},
      {"dynamic only, wrong", nullptr, "d", {}, {{1, ""}}, "x", AuthenticateRetVal::Denied, 1,
       {"SetPasswordKind 3", "SetPasswordKind 4", "SetPasswordCount 0"}, line(L"fixed password was denied"), 100},
      {"dynamic right", nullptr, "d", {"f1"}, {{1, ""}}, "d", AuthenticateRetVal::Accepted, 1, {"SetPasswordKind 3"},
       line(L"dynamic password was successful"), 100},
      {"fixed only, wrong", nullptr, nullptr, {"f1", "f2"}, {{1, ""}}, "x", AuthenticateRetVal::Denied, 2,
       {"SetPasswordKind 4", "SetPasswordCount 2"}, line(L"fixed password was denied"), 100},
      {"predefined first", "p", "d", {"f1"}, {{1, ""}}, "p", AuthenticateRetVal::Accepted, 1, {"SetPasswordKind 2"},
       line(L"predefined password was successful"), 100},
      {"control password", nullptr, "d", {"f1", "f2"}, {{13, ""}, {1, ""}}, "", AuthenticateRetVal::Accepted, 0,
       {"SetPasswordKind 1"}, line(L"control password was successful"), 100},
      {"neither 1 nor 13", nullptr, "d", {"f1"}, {{18, "digest"}}, "", AuthenticateRetVal::Error, 0, {},
       L"AuthenticationPasswordLogin_Passive::Initialize: BCommand has no control password or authentication response "
       L"parameter",
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    PasswordLoginSetup setup;
    setup.access->predefined = Optional(c.predefined);
    setup.access->dynamic = Optional(c.dynamic);
    for (const std::string& f : c.fixed) setup.access->fixed.push_back(Plain(f));
    MethodDriver driver(setup.Factory()());
    EXPECT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
    auto result = driver.Step(AuthCommand(c.first));
    int tries = 0;
    // Each Continue must announce exactly one try, which is answered with the partner's password;
    // the first other value ends the loop.
    while (result->value == AuthenticateRetVal::Continue) {
      ASSERT_EQ(TryMessages(*result), 1);
      ++tries;
      result = driver.Step(AuthCommand({{22, c.partner}}));
    }
    // A final result can carry a try message too, as a try that fails at once does, so it is
    // counted as well.
    tries += TryMessages(*result);
    EXPECT_EQ(result->value, c.value);
    EXPECT_EQ(tries, c.tries);
    EXPECT_EQ(setup.PasswordStatistics(), c.statistics);
    EXPECT_TRUE(log.Contains(c.line, c.level));
    EXPECT_EQ(setup.controlGot, c.first.front().first == 13 ? "f1;f2;" : "");
    // A finished login denies a further command, even after Accepted: sending the right password
    // again does not bring the old result back.
    EXPECT_EQ(driver.Step(AuthCommand({{22, c.partner}}))->value, AuthenticateRetVal::Denied);
  }
}

// A wrong predefined password arrives as an error, which the attempt loop
// does not count; the login turns it into a counted denial.
TEST_F(AuthenticationPasswordMethodsTest, AWrongPredefinedPasswordIsACountedDenial) {
  PasswordLoginSetup setup;
  setup.access->predefined = Plain("p");
  setup.access->dynamic = Plain("d");
  MethodDriver driver(setup.Factory()());
  driver.Step();
  const auto first = driver.Step(AuthCommand({{1, ""}}));
  ASSERT_EQ(first->value, AuthenticateRetVal::Continue);
  // "d" is the right dynamic password, but with a predefined one set the login does not fall back
  // to it: the statistics show kind 2 and no kind 3.
  EXPECT_EQ(driver.Step(AuthCommand({{22, "d"}}))->value, AuthenticateRetVal::Denied);
  EXPECT_TRUE(log.Contains(
      L"AuthenticationPasswordLogin_Passive::RunAuthenticationMethod: authentication using predefined password was denied",
      100));
  EXPECT_EQ(setup.PasswordStatistics(), std::vector<std::string>{"SetPasswordKind 2"});
}

// The try message comes first even when the SRP exchange fails at once (an
// empty verifier); afterwards the try answers through SRP, then denies.
TEST_F(AuthenticationPasswordMethodsTest, APasswordTryAnnouncesItselfEvenWhenItFailsAtOnce) {
  auth::SRPPasswordVerifier empty;
  MethodDriver driver(
      auth::AuthenticationPasswordTry_Passive::CreateFactory(auth::CAuthenticationSRP_Passive::CreateFactory(), kIdentifier)(empty));
  const auto first = driver.Step();
  EXPECT_EQ(first->value, AuthenticateRetVal::Error);
  // Error and the try message arrive in the same result, so the partner sees the message only if
  // outCommands are sent whatever the value is.
  ASSERT_EQ(first->outCommands.size(), 1u);
  EXPECT_TRUE(IsTryMessage(*first->outCommands.front()));
  EXPECT_EQ(first->outCommands.front()->GetCommandType(), 5);
  EXPECT_EQ(first->outCommands.front()->GetCommandClass(), 4);
  // The first command still goes through to SRP, which answers Error. After that the try is over,
  // and the same command gets Denied.
  EXPECT_EQ(driver.Step(AuthCommand({{19, "A"}}))->value, AuthenticateRetVal::Error);
  EXPECT_EQ(driver.Step(AuthCommand({{19, "A"}}))->value, AuthenticateRetVal::Denied);
  EXPECT_FALSE(log.Contains(L"AuthenticationPasswordTry_Passive: invalid transition"));
}

// The token methods see the partner's command first; when they refuse it the
// password login gets that same command, and its answers stand.
TEST_F(AuthenticationPasswordMethodsTest, ARefusedTokenHandsTheSameCommandToThePasswordLogin) {
  struct Case {
    const char* name;
    AuthenticateRetVal token;
    // Only whether this list is empty counts: an empty one means the password login saw no step, a
    // filled one is checked as "-", "26", "cmd" below.
    std::vector<std::string> passwordSaw;
    AuthenticateRetVal value;
  };
  const Case cases[] = {
      {"token accepted", AuthenticateRetVal::Accepted, {}, AuthenticateRetVal::Accepted},
      {"token denied", AuthenticateRetVal::Denied, {"-", "cmd"}, AuthenticateRetVal::Denied},
      {"token error", AuthenticateRetVal::Error, {"-", "cmd"}, AuthenticateRetVal::Denied},
  };
  AnswerThreads threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tokenSaw = std::make_shared<std::vector<std::string>>();
    auto passwordSaw = std::make_shared<std::vector<std::string>>();
    const auth::NonceMethodFactory token = [&](const oxhelper::CByteArrayWrapper& nonce) -> std::shared_ptr<auth::IAuthenticationMethodNew> {
      EXPECT_EQ(Str(nonce), Str(CountingNonce()));
      return std::make_shared<ScriptedMethod>(
          std::vector<ScriptedMethod::Answer>{{AuthenticateRetVal::Continue, nullptr}, {c.token, nullptr}}, tokenSaw, &threads);
    };
    const auth::MethodFactory password = [&]() -> std::shared_ptr<auth::IAuthenticationMethodNew> {
      return std::make_shared<ScriptedMethod>(
          std::vector<ScriptedMethod::Answer>{{AuthenticateRetVal::Continue, nullptr},
                                              {AuthenticateRetVal::Continue, AuthCommand({{23, "\x01"}})},
                                              {AuthenticateRetVal::Denied, nullptr}},
          passwordSaw, &threads);
    };
    MethodDriver driver(auth::AuthenticationTokenOrPassword_Passive::CreateFactory(token, password)(CountingNonce()));
    EXPECT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
    // The first step is answered without touching the token method. Its own start comes with the
    // first command, so it then sees "-" and "26" within one step.
    EXPECT_TRUE(tokenSaw->empty());
    auto result = driver.Step(AuthCommand({{26, UInt32Bytes(1)}}));
    EXPECT_EQ(*tokenSaw, (std::vector<std::string>{"-", "26"}));
    // The partner does not see the refusal: it gets Continue with the password login's message in
    // the same step in which the token method refused.
    if (c.token != AuthenticateRetVal::Accepted) {
      EXPECT_EQ(result->value, AuthenticateRetVal::Continue);
      ASSERT_EQ(result->outCommands.size(), 1u);
      result = driver.Step(AuthCommand());
    }
    EXPECT_EQ(result->value, c.value);
    EXPECT_EQ(*passwordSaw, c.passwordSaw.empty() ? c.passwordSaw : (std::vector<std::string>{"-", "26", "cmd"}));
    EXPECT_EQ(driver.Step(AuthCommand())->value, AuthenticateRetVal::Denied);
    // There is one callback for each step, although several methods may answer inside it: start,
    // command and the late command make 3, and the extra password step makes 4.
    EXPECT_EQ(driver.Callbacks(), c.token == AuthenticateRetVal::Accepted ? 3 : 4);
  }
}

// A whole password login as the wire sees it, with the real token, SRP and
// password methods under the attempt loop, against an independent SRP client:
// the partner sends a wrong login-token digest with its password answer, then
// proves the second of three fixed passwords after the dynamic one failed.
TEST_F(AuthenticationPasswordMethodsTest, AWholePasswordLoginAgainstAnIndependentClient) {
  if (!SrpClient::Available()) GTEST_SKIP() << "python3 not found";
  // The salt has to be set before the verifier, which is computed from it; it differs from
  // password to password.
  const auto verifier = [](const std::wstring& password) {
    auth::SRPPasswordVerifier v;
    v.salt = Bytes("salt-" + oxhelper::WString2Utf8(password, false));
    v.verifier = oxencrypt::SRP::CreatePasswordVerifier(v.salt, kIdentifier, password);
    return v;
  };
  auto access = std::make_shared<PasswordAccessDouble>();
  access->dynamic = verifier(L"dynamisch");
  access->fixed = {verifier(L"fest eins"), verifier(L"fest zwei"), verifier(L"fest drei")};
  auto statistics = std::make_shared<RecordingStatistics>();
  auto connection = MakeConnectParam(1);
  // The digest sent below is sixteen bytes of 5a and not made from this token, so the login token
  // is refused and the password login takes over.
  connection->SetLoginToken(L"abc");

  const auto single = auth::AuthenticationPasswordTry_Passive::CreateFactory(auth::CAuthenticationSRP_Passive::CreateFactory(),
                                                                             kIdentifier);
  const auto password = auth::AuthenticationPasswordLogin_Passive::CreateFactory(
      single, single, auth::AuthenticationPasswordList_Passive::CreateFactory(single, statistics),
      auth::AuthenticationControlPassword_Passive::CreateFactory(kIdentifier, {}), access, statistics);
  const auto tokens = auth::AuthenticationTokens_Passive::CreateFactory(
      auth::AuthenticationLoginToken_Passive::CreateFactory(std::make_shared<oxshared::LoginTokenInformation>(connection, 123)),
      [](const oxhelper::CByteArrayWrapper&) { return auth::AuthenticationDenied_Passive::CreateFactory()(); }, statistics);
  const auto denied = [](const oxhelper::CByteArrayWrapper&) { return auth::AuthenticationDenied_Passive::CreateFactory()(); };
  MethodDriver driver(
      MakeLoginLoop(LoginTypeTable(auth::AuthenticationTokenOrPassword_Passive::CreateFactory(tokens, password), denied),
                    statistics));
  ASSERT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);

  auto result = driver.Step(AuthCommand({{26, UInt32Bytes(1)}, {18, std::string(16, '\x5a')}, {1, ""}}));
  EXPECT_TRUE(log.Contains(L"Token valid = 0", 70));
  int tries = 0;
  while (result->value == AuthenticateRetVal::Continue) {
    ASSERT_EQ(result->outCommands.size(), 1u);
    const oxhelper::BCommand& tryMessage = *result->outCommands.front();
    ASSERT_TRUE(IsTryMessage(tryMessage));
    ++tries;
    // Each try is a separate exchange with a new client: 19 goes out, 20 and 21 come back, and the
    // key in 22 settles it. A wrong key gives Continue with the next try message, so the loop runs
    // for the dynamic password, "fest eins" and "fest zwei".
    SrpClient client;
    ASSERT_TRUE(client.Start());
    const auto serverData = driver.Step(AuthCommand({{19, client.PublicValue()}}));
    ASSERT_EQ(serverData->value, AuthenticateRetVal::Continue);
    ASSERT_EQ(serverData->outCommands.size(), 1u);
    const oxhelper::BCommand& answer = *serverData->outCommands.front();
    // The identifier is taken from the try message and not from the constant, so the key depends
    // on what was really sent.
    const std::string key = client.Key(oxhelper::WString2Utf8(tryMessage.GetParamString(24).second, false), "fest zwei",
                                       ParamBytes(answer, 21), ParamBytes(answer, 20));
    result = driver.Step(AuthCommand({{22, key}}));
  }
  EXPECT_EQ(result->value, AuthenticateRetVal::Accepted);
  EXPECT_EQ(tries, 3);
  EXPECT_TRUE(log.Contains(
      L"AuthenticationPasswordLogin_Passive::RunAuthenticationMethod: authentication using fixed password was successful", 100));
  std::vector<std::string> reported;
  for (const std::string& call : statistics->Calls()) {
    if (call.rfind("SetPassword", 0) == 0 || call.rfind("SetAccepted", 0) == 0) reported.push_back(call);
  }
  EXPECT_EQ(reported, (std::vector<std::string>{"SetPasswordKind 0", "SetPasswordKind 3", "SetPasswordKind 4",
                                                "SetPasswordCount 3", "SetAcceptedPasswordIndex 1"}));
  // Two steps for start and choice, then two for each of the three tries (19 and 22): 8 callbacks,
  // one for each step.
  EXPECT_EQ(driver.Callbacks(), 2 + 3 * 2);
}

}  // namespace

}  // namespace oxtest::authentication_password_methods_test
