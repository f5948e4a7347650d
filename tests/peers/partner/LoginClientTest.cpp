/*
 * Plays the device's side of a login by hand against a LoginClient and checks what the client
 * sends and how it reports the end. PartnerRun starts the client on its own thread with a
 * LoginScript, while the test thread talks to it through DeviceEnd over the other end of the same
 * LoginTransportPair. Greet covers the opening exchange; after it a test sends challenges,
 * password tries or a Result and reads the replies in order with Next. Finish joins the thread,
 * which is what makes the LoginOutcome readable and gives NothingMore a definite answer.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "authentication/AuthenticateRetStruct.h"
#include "authentication/AuthenticationPasswordTry_Passive.h"
#include "authentication/CAuthenticationSRP_Passive.h"
#include "core/commands/BCommand.h"
#include "encryption/crypto/SRP.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"
#include "tests/peers/partner/LoginClient.h"

namespace oxtest::login_client_test {

namespace {

using oxhelper::BCommand;
using oxtest::peers::LoginClient;
using oxtest::peers::LoginOutcome;
using oxtest::peers::LoginScript;
using oxtest::peers::LoginTransportPair;
using RetVal = oxauthentication::AuthenticateRetVal;
using End = LoginOutcome::End;
using Method = oxauthentication::IAuthenticationMethodNew;

// The length is passed because the text holds two NUL bytes: 10 characters plus 2 make 12, while
// the constructor without a length would stop at the first NUL and give 10.
const std::string kDeviceBanner("OX 011.000\0\0", 12);

// The type comes first and the class second: Login(5) is type 5 in class 4, whereas the tests'
// status command (7, 1) is type 7 in class 1.
BCommand Login(std::uint8_t type) { return BCommand(type, 4, std::shared_ptr<const BCommand>()); }

// Builds the verdict, a command of type 5. An absent argument leaves its parameter out, which is
// not the same as sending zero: Result(0) carries parameter 2 and is expected to end in a refusal
// without a reason, while Result(std::nullopt, 1, 20) carries only 4 and 5 and is expected to give
// refusal 1 with 20 blocked seconds.
BCommand Result(std::optional<std::int32_t> authenticated, std::optional<std::int32_t> reason = std::nullopt,
                std::optional<std::int32_t> seconds = std::nullopt) {
  BCommand command = Login(5);
  if (authenticated) command.AddParamInt(2, *authenticated);
  if (reason) {
    // Four raw bytes, a little-endian int32.
    const std::string bytes = {static_cast<char>(*reason & 0xFF), static_cast<char>((*reason >> 8) & 0xFF),
                               static_cast<char>((*reason >> 16) & 0xFF), static_cast<char>((*reason >> 24) & 0xFF)};
    command.AddParam(4, bytes.data(), bytes.size());
  }
  if (seconds) command.AddParamInt(5, *seconds);
  return command;
}

// The salt is fixed, so the same identifier and password give the same verifier on each run. It is
// returned beside the verifier because an SRP client needs the salt to derive its own side from
// the password.
oxauthentication::SRPPasswordVerifier Verifier(const std::wstring& identifier, const std::wstring& password) {
  const oxhelper::CByteArrayWrapper salt = Bytes("\x11\x22\x33\x44\x55\x66\x77\x88");
  return {oxencrypt::SRP::CreatePasswordVerifier(salt, identifier, password), salt};
}

// The bytes are wrapped without a check of length or form, which lets the banner tests send 11 or
// 13 bytes or another prefix.
BCommand BannerOf(const std::string& bytes) {
  BCommand banner = Login(53);
  banner.AddParamStringAOrEmpty(1, bytes);
  return banner;
}

// The device's end, played by the test.
class DeviceEnd {
 public:
  explicit DeviceEnd(oxtest::peers::ILoginTransport& transport) : transport_(transport) {}

  void Send(const BCommand& command) { EXPECT_TRUE(transport_.Send(command)); }
  // The partner's next command (the test fails without one).
  std::shared_ptr<BCommand> Next() {
    // A missing command is recorded as a failure, but the caller still gets an empty command
    // instead of null. Tests can therefore write Next()->... without a check, and their further
    // expectations fail without a crash.
    std::shared_ptr<BCommand> command = transport_.Receive(std::chrono::seconds(20));
    EXPECT_NE(command, nullptr) << "the partner sent nothing";
    return command ? command : std::make_shared<BCommand>();
  }
  // True when the partner has sent nothing more (asked after it stopped).
  bool NothingMore() { return transport_.Receive(std::chrono::milliseconds(0)) == nullptr; }

  // Banners both ways and the 49 exchange, as the device plays them.
  void Greet() {
    // Both Next calls also take the partner's own 53 and 49 off the transport, so the first
    // command a test reads after Greet belongs to the part it checks.
    Send(BannerOf(kDeviceBanner));
    EXPECT_EQ(Next()->GetCommandType(), 53);
    BCommand information = Login(49);
    information.AddParamBool(9, true);
    information.AddParamInt(15, 4);
    Send(information);
    EXPECT_EQ(Next()->GetCommandType(), 49);
  }

  // Runs a device method to its end, sending its commands and feeding it the partner's.
  RetVal Drive(Method& method) {
    // The first step gets a null command, since the partner has sent nothing for this method yet;
    // from the second step on it is the partner's latest command.
    std::shared_ptr<const BCommand> command;
    for (;;) {
      oxauthentication::AuthenticateRetStructPtr result;
      method.NextStep(command, [&](oxauthentication::AuthenticateRetStructPtr r) { result = std::move(r); });
      // The callback has to run before NextStep returns, as result lives for one round only. A
      // step without a result counts as Error, so callers can't tell it from a failed proof.
      if (!result) return RetVal::Error;
      // Commands go out before the value is looked at, because a step that ends the exchange may
      // still have something for the partner.
      for (const auto& out : result->outCommands) Send(*out);
      if (result->value != RetVal::Continue) return result->value;
      command = Next();
    }
  }

 private:
  oxtest::peers::ILoginTransport& transport_;
};

// The partner on a thread of its own, the device's end for the test.
class PartnerRun {
 public:
  // The thread starts in the constructor's body, when all members, outcome_ included, already
  // exist. It captures this, so the object has to stay where it is until the thread is joined.
  explicit PartnerRun(LoginScript script = {}) {
    thread_ = std::thread([this, script = std::move(script)]() mutable {
      outcome_ = LoginClient(pair_.Partner(), std::move(script)).Run();
    });
  }
  // Closing comes before joining: a test that leaves early may have a partner still waiting for a
  // command, and the join would wait with it. After Finish the thread is no longer joinable and
  // only the close remains.
  ~PartnerRun() {
    pair_.Close();
    if (thread_.joinable()) thread_.join();
  }
  DeviceEnd& Device() { return device_; }
  void Close() { pair_.Close(); }
  // outcome_ is written by the partner's thread without a lock; the join is what orders that write
  // before the read. A second call skips the join and returns the same outcome. The test has to
  // send a verdict or close the pair beforehand, or the join waits for a partner that is still
  // waiting itself.
  const LoginOutcome& Finish() {
    if (thread_.joinable()) thread_.join();
    return outcome_;
  }

 private:
  // Has to be declared before device_, whose initializer already calls pair_.Device().
  LoginTransportPair pair_;
  DeviceEnd device_{pair_.Device()};
  LoginOutcome outcome_;
  std::thread thread_;
};

// Follows one accepted login command by command. Greet is not used because the test looks into the
// banner and the session information that Greet would consume.
TEST(LoginClientTest, PlaysASmartAccessLoginThroughToTheConnectionMode) {
  LoginScript script;
  script.beforeMode.push_back(LoginScript::DefaultSessionInformation());
  PartnerRun run(script);
  DeviceEnd& device = run.Device();

  // The partner's banner comes without waiting for the device's.
  const auto banner = device.Next();
  EXPECT_EQ(banner->GetCommandClass(), 4);
  EXPECT_EQ(banner->GetCommandType(), 53);
  EXPECT_EQ(banner->GetParamStringA(1).second, std::string("OX 015.000\0\0", 12));
  device.Send(BannerOf(kDeviceBanner));
  BCommand information = Login(49);
  information.AddParamInt(15, 4);
  device.Send(information);
  const auto partnerInformation = device.Next();
  EXPECT_EQ(partnerInformation->GetCommandType(), 49);
  EXPECT_EQ(partnerInformation->GetParamInt(2).second, 10);
  EXPECT_TRUE(partnerInformation->GetParamBool(9).second);
  EXPECT_TRUE(partnerInformation->GetParamBool(13).second);
  EXPECT_TRUE(partnerInformation->GetParamBool(30).second);
  EXPECT_EQ(partnerInformation->GetParamString(18).second, L"Scripted partner");

  device.Send(Result(1));
  EXPECT_EQ(device.Next()->GetCommandType(), 49) << "the script's extra command first";
  const auto mode = device.Next();
  EXPECT_EQ(mode->GetCommandType(), 13);
  EXPECT_EQ(mode->GetParamInt(0).second, 10);

  const LoginOutcome& result = run.Finish();
  EXPECT_EQ(result.end, End::Accepted) << result.failure;
  EXPECT_EQ(result.deviceBanner, kDeviceBanner);
  EXPECT_EQ(result.deviceMajor, 11);
  EXPECT_EQ(result.deviceMinor, 0);
  ASSERT_NE(result.deviceSessionInformation, nullptr);
  EXPECT_EQ(result.deviceSessionInformation->GetParamInt(15).second, 4);
  EXPECT_EQ(result.authenticated, 1);
  // The three are the device's banner, its 49 and the result.
  EXPECT_EQ(result.received.size(), 3u);
  EXPECT_TRUE(device.NothingMore());
}

// The two directions are treated differently. A malformed partner banner goes out unchanged and
// the login runs on until the device refuses it; a malformed device banner, or another command in
// its place, makes the partner stop by itself with Unexpected.
TEST(LoginClientTest, SendsAnyBannerItIsGivenAndRefusesADeviceBannerThatIsNoVersion) {
  const std::string ours("OX 015.000\0\0", 12);
  struct Case {
    const char* name;
    std::string partnerBanner;
    std::optional<std::string> deviceBanner;  // none: a 49 comes first
    End end;
  };
  // The foreign banners are also 12 bytes long, so a length check alone would not tell them apart.
  // "-01" fills the three places of the major number, but a sign is not a digit.
  const Case cases[] = {
      {"the foreign protocol's banner", "RFB 003.008\n", kDeviceBanner, End::Refused},
      {"11 bytes", std::string("OX 015.000\0", 11), kDeviceBanner, End::Refused},
      {"13 bytes", std::string("OX 015.000\0\0\0", 13), kDeviceBanner, End::Refused},
      {"device banner of 11 bytes", ours, std::string("OX 011.000\0", 11), End::Unexpected},
      {"device banner of 13 bytes", ours, std::string("OX 011.000\0\0\0", 13), End::Unexpected},
      {"device banner of another protocol", ours, std::string("XY 001.002\0\0", 12), End::Unexpected},
      {"device banner with a sign", ours, std::string("OX -01.000\0\0", 12), End::Unexpected},
      {"session information before the banner", ours, std::nullopt, End::Unexpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScript script;
    script.banner = c.partnerBanner;
    PartnerRun run(script);
    DeviceEnd& device = run.Device();
    EXPECT_EQ(device.Next()->GetParamStringA(1).second, c.partnerBanner) << "sent as given";
    device.Send(c.deviceBanner ? BannerOf(*c.deviceBanner) : Login(49));
    // Only a partner that accepted the device's banner is still waiting for a verdict; in the
    // other cases it ends without one.
    if (c.end == End::Refused) device.Send(Result(std::nullopt, 1));
    const LoginOutcome& result = run.Finish();
    EXPECT_EQ(result.end, c.end) << result.failure;
    if (c.end == End::Refused) {
      EXPECT_EQ(result.refusal, 1);
    } else {
      // -1 stands for a version that was never read, as opposed to the valid major number 0.
      EXPECT_EQ(result.deviceMajor, -1);
      EXPECT_TRUE(device.NothingMore()) << "nothing after its banner";
    }
  }
}

// Two scripted passwords serve three tries: "wrong" fails against "other", "secret" fails against
// "other" and then, used once more, matches "secret". Each failed try leaves the partner running,
// because only a Result ends the login.
TEST(LoginClientTest, AnswersChallengesAndPasswordTriesOfTheDevicesPasswordMethod) {
  const std::wstring identifier = L"ZGV2aWNlIGlkZW50aWZpZXI=";
  LoginScript script;
  script.authentication = LoginScript::Authentication::Password;
  script.passwords = {L"wrong", L"secret"};
  PartnerRun run(script);
  DeviceEnd& device = run.Device();
  device.Greet();
  const auto tryFactory = oxauthentication::AuthenticationPasswordTry_Passive::CreateFactory(
      oxauthentication::CAuthenticationSRP_Passive::CreateFactory(), identifier);

  // A challenge, and a password try against the fixed password "other".
  BCommand challenge = Login(5);
  // The nonce is 17 bytes long, a size the outcome has to report back. Parameter 25 isn't needed
  // for an answer: the test for insteadOfAnswer sends a challenge without it and also expects 26
  // to read 1.
  challenge.AddParamStringAOrEmpty(0, std::string(17, '\x5a'));
  challenge.AddParamStringAOrEmpty(25, std::string("\x01\0\0\0", 4));
  device.Send(challenge);
  const auto answer = device.Next();
  EXPECT_EQ(answer->GetParamUInt(26).second, 1u);
  EXPECT_TRUE(answer->HasParam(1));
  // Each try gets a method of its own from the factory. The returned temporary lasts until the end
  // of the full expression, which is long enough because Drive runs the exchange to its end within
  // the call.
  EXPECT_EQ(device.Drive(*tryFactory(Verifier(identifier, L"other"))), RetVal::Error);

  // A second challenge with its retry information; the partner's next
  // password is tried against two passwords, the second one its own.
  challenge.AddParamInt(14, 3);
  challenge.AddParamInt(3, 4);
  device.Send(challenge);
  EXPECT_EQ(device.Next()->GetParamUInt(26).second, 1u);
  EXPECT_EQ(device.Drive(*tryFactory(Verifier(identifier, L"other"))), RetVal::Error);
  EXPECT_EQ(device.Drive(*tryFactory(Verifier(identifier, L"secret"))), RetVal::Accepted)
      << "the last password again on the third try";
  device.Send(Result(1));
  EXPECT_EQ(device.Next()->GetCommandType(), 13);

  const LoginOutcome& result = run.Finish();
  EXPECT_EQ(result.end, End::Accepted) << result.failure;
  ASSERT_EQ(result.challenges.size(), 2u);
  EXPECT_EQ(result.challenges[0].nonceSize, 17u);
  EXPECT_FALSE(result.challenges[0].retryInfoType);
  EXPECT_EQ(result.challenges[1].retryInfoType, 3);
  EXPECT_EQ(result.challenges[1].remainingAttempts, 4);
  // One entry per try, not per challenge: one try followed the first challenge and two the second.
  EXPECT_EQ(result.passwordTries, (std::vector<std::wstring>{identifier, identifier, identifier}));
}

TEST(LoginClientTest, RunsTheInstantSupportExchangeUnaskedAndLearnsTheVerdict) {
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "right password" : "wrong password");
    LoginScript script;
    script.authentication = LoginScript::Authentication::InstantSupport;
    script.instantSupportIdentifier = L"ident";
    // The device's verifier is always made for "1234", so "4321" is the password that must fail.
    script.instantSupportPassword = right ? L"1234" : L"4321";
    PartnerRun run(script);
    DeviceEnd& device = run.Device();
    device.Greet();
    // The device's SRP step starts without a command of its own: the
    // partner's 19 must come unasked.
    const auto method = std::make_shared<oxauthentication::CAuthenticationSRP_Passive>(Verifier(L"ident", L"1234"));
    EXPECT_EQ(device.Drive(*method), right ? RetVal::Accepted : RetVal::Error);
    // Drive's value stays on the device's side; the partner learns the verdict from this command.
    // Reason 4 has to turn up again as result.refusal.
    device.Send(right ? Result(1) : Result(std::nullopt, 4));
    if (right) EXPECT_EQ(device.Next()->GetParamInt(0).second, 10);
    const LoginOutcome& result = run.Finish();
    EXPECT_EQ(result.end, right ? End::Accepted : End::Refused) << result.failure;
    EXPECT_TRUE(result.challenges.empty());
    if (!right) EXPECT_EQ(result.refusal, 4);
  }
}

// Each row greets a partner with the default script, sends the row's commands and compares the
// reported end. The default script has no password, which is why a challenge or a password try
// can't be answered there.
TEST(LoginClientTest, ReadsRejectMessagesAndLoginResultsAndStopsAtWhatItCannotAnswer) {
  // A reject message does not end the login by itself. Its reason and text are kept, and the
  // Result that follows in the same row brings the end.
  BCommand reject = Login(47);
  reject.AddParamInt(1, 9);
  reject.AddParamString(2, L"not supported");
  const BCommand status(7, 1, std::shared_ptr<const BCommand>());
  BCommand unknown = Login(5);
  unknown.AddParamInt(7, 1);
  BCommand challenge = Login(5);
  challenge.AddParamStringAOrEmpty(0, std::string(17, '\x01'));
  BCommand passwordTry = Login(5);
  passwordTry.AddParamBool(23, true);
  passwordTry.AddParamString(24, L"id");
  struct Case {
    const char* name;
    std::vector<BCommand> device;  // after the greeting; none: the device goes away
    End end;
    std::optional<std::int32_t> refusal;
    std::optional<std::int32_t> blockedSeconds;
  };
  const Case cases[] = {
      {"reject message and refusal", {reject, Result(std::nullopt, 9)}, End::Refused, 9, std::nullopt},
      {"still blocked", {Result(std::nullopt, 1, 20)}, End::Refused, 1, 20},
      {"not authenticated", {Result(0)}, End::Refused, std::nullopt, std::nullopt},
      {"a command of another class", {status}, End::Unexpected, std::nullopt, std::nullopt},
      {"an authentication command without a known parameter", {unknown}, End::Unexpected, std::nullopt, std::nullopt},
      {"a challenge to a partner without a password", {challenge}, End::Unexpected, std::nullopt, std::nullopt},
      {"a password try to a partner without a password", {passwordTry}, End::Unexpected, std::nullopt, std::nullopt},
      {"the device goes away", {}, End::Silent, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PartnerRun run;
    DeviceEnd& device = run.Device();
    device.Greet();
    for (const BCommand& command : c.device) device.Send(command);
    // With no command to send, closing is what ends the partner's wait; without it Finish would
    // block on a partner that expects more.
    if (c.device.empty()) run.Close();
    const LoginOutcome& result = run.Finish();
    EXPECT_EQ(result.end, c.end) << result.failure;
    EXPECT_EQ(result.refusal, c.refusal);
    EXPECT_EQ(result.blockedSeconds, c.blockedSeconds);
    // The row is recognized by its address. This works because the loop takes the rows by
    // reference, and it needs the reject row to stay first.
    if (&c == &cases[0]) {
      EXPECT_EQ(result.rejectReason, 9);
      EXPECT_EQ(result.rejectText, L"not supported");
    }
    EXPECT_TRUE(device.NothingMore()) << "nothing sent after the verdict";
  }
}

// Replaces one answer and checks that the login goes on: the partner sends the scripted command,
// keeps waiting, and the device's Result(0) still brings the end.
TEST(LoginClientTest, SendsWhatTheScriptSaysInsteadOfAChallengesAnswer) {
  const BCommand status(7, 1, std::shared_ptr<const BCommand>());
  struct Case {
    const char* name;
    std::vector<BCommand> instead;
  };
  const Case cases[] = {
      {"cancelling", {LoginScript::Cancel()}},
      {"a command of another class", {status}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoginScript script;
    script.authentication = LoginScript::Authentication::Password;
    // The key counts challenges from 1, so entry 2 leaves the first challenge to the normal answer
    // and replaces only the second.
    script.insteadOfAnswer[2] = c.instead;
    PartnerRun run(script);
    DeviceEnd& device = run.Device();
    device.Greet();
    BCommand challenge = Login(5);
    challenge.AddParamStringAOrEmpty(0, std::string(17, '\x01'));
    device.Send(challenge);
    EXPECT_EQ(device.Next()->GetParamUInt(26).second, 1u) << "the first challenge is answered";
    device.Send(challenge);
    const auto sent = device.Next();
    EXPECT_EQ(sent->GetCommandClass(), c.instead[0].GetCommandClass());
    EXPECT_EQ(sent->GetCommandType(), c.instead[0].GetCommandType());
    // A command that carries parameter 28 must read true there. For the status command, which
    // lacks it, the missing parameter must read false.
    EXPECT_EQ(sent->GetParamBool(28).second, c.instead[0].HasParam(28));
    EXPECT_FALSE(sent->HasParam(26));
    device.Send(Result(0));
    const LoginOutcome& result = run.Finish();
    EXPECT_EQ(result.end, End::Refused) << result.failure;
    // A challenge is recorded even when its answer was replaced.
    EXPECT_EQ(result.challenges.size(), 2u);
    EXPECT_TRUE(device.NothingMore());
  }
}

// The extra commands are of type 49 like the session information itself, so parameter 100 numbers
// them 0, 1 and 2 to tell them apart and show their order.
TEST(LoginClientTest, PilesCommandsUpAfterItsSessionInformationAndMayLeaveTheModeOut) {
  LoginScript script;
  for (int i = 0; i < 3; ++i) {
    BCommand extra = Login(49);
    extra.AddParamInt(100, i);
    script.afterSessionInformation.push_back(extra);
  }
  // Without a mode the partner has nothing left to send after Result(1), and the login still has
  // to count as accepted.
  script.mode.reset();
  PartnerRun run(script);
  DeviceEnd& device = run.Device();
  device.Greet();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(device.Next()->GetParamInt(100).second, i) << "in the script's order";
  device.Send(Result(1));
  const LoginOutcome& result = run.Finish();
  EXPECT_EQ(result.end, End::Accepted) << result.failure;
  EXPECT_TRUE(device.NothingMore()) << "no connection mode";
}

}  // namespace

}  // namespace oxtest::login_client_test
