/*
 * Runs the whole chain of a login: the loop creates a challenge method per attempt, which sends
 * the nonce and offers types, and then a selection method, which starts the method the partner
 * chose. LoopRig builds this chain over doubles for the block information, statistics, settings
 * and nonce, and scripted methods stand in for the real ones. The tests follow the results, the
 * parameters sent, the count of failed attempts and the log. The first step must come without a
 * command, because it produces the challenge that the partner's selection answers.
 */
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "authentication/AuthenticationChallengeSettings.h"
#include "authentication/AuthenticationCreateChallenge_Passive.h"
#include "authentication/AuthenticationFallbackTypeSelector.h"
#include "authentication/AuthenticationInfoStatisticsServer.h"
#include "authentication/AuthenticationLoop_Passive.h"
#include "authentication/AuthenticationSelectType_Passive.h"
#include "core/runtime/Logging.h"
#include "core/settings/ClientSettingsKeys.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::authentication_loop_test {

namespace {

using Select = auth::AuthenticationSelectType_Passive;
using Answer = ScriptedMethod::Answer;
namespace keys = oxclientbase::ClientSettingsKeys;

// A set makes the comparison independent of the order in which the command holds its parameters.
std::set<int> ParamIds(const oxhelper::BCommand& command) {
  std::set<int> ids;
  for (const auto& [id, param] : command.GetParams()) ids.insert(id);
  return ids;
}

// The method tree the login builds, over doubles where the test wants them.
struct LoopRig {
  // Failed attempts so far and the maximum: by default none of five are used.
  std::shared_ptr<BlockDouble> block = std::make_shared<BlockDouble>(0, 5);
  std::shared_ptr<auth::IAuthenticationInfoStatisticsServer> statistics = std::make_shared<RecordingStatistics>();
  std::shared_ptr<auth::IAuthenticationChallengeSettings> settings = std::make_shared<FixedChallengeSettings>();
  Select::TypeTable table;
  // Returning 0 means that no type was found, which makes a command without a usable type a failed
  // attempt.
  Select::FallbackSelector fallback = [](const auth::IAuthenticationMethodNew::Command&) -> auth::AuthenticationType {
    return 0;
  };
  auth::AuthenticationCreateChallenge_Passive::NonceGenerator nonces = [] { return CountingNonce(); };
  // Shared by all scripted methods of the rig, so it shows the calls over several attempts in
  // order.
  std::shared_ptr<std::vector<std::string>> seen = std::make_shared<std::vector<std::string>>();

  // Type `type` runs scripted methods: each attempt gets the next script.
  void Register(auth::AuthenticationType type, std::vector<std::vector<Answer>> scripts, std::uint32_t noRetry = 0,
                auth::AddRetryInfoType retry = 3, bool startWithoutCommand = false, AnswerThreads* threads = nullptr) {
    // The queue sits behind a shared pointer because the factory may be copied along with the
    // table; all copies then take from the same queue. With {deny, accept} the first attempt gets
    // deny and the second accept. An attempt beyond the last script gets an empty one.
    auto pending = std::make_shared<std::deque<std::vector<Answer>>>(scripts.begin(), scripts.end());
    auto seenBy = seen;
    table[type] = {[pending, seenBy, threads](const oxhelper::CByteArrayWrapper&) -> std::shared_ptr<auth::IAuthenticationMethodNew> {
                     std::vector<Answer> script;
                     if (!pending->empty()) {
                       script = pending->front();
                       pending->pop_front();
                     }
                     return std::make_shared<ScriptedMethod>(script, seenBy, threads);
                   },
                   noRetry, retry, startWithoutCommand};
  }

  // Builds from the inside out: the selection factory goes into the challenge factory, and that
  // into the loop, which can so create a fresh pair for every attempt. A test that replaces a
  // member of the rig has to do so before this call.
  std::shared_ptr<auth::IAuthenticationMethodNew> Build() {
    auto select = Select::CreateFactory(table, fallback, statistics);
    auto challenge = auth::AuthenticationCreateChallenge_Passive::CreateFactory(select, nonces, settings, statistics);
    return auth::AuthenticationLoop_Passive::CreateFactory(challenge, block, statistics)();
  }
  // The cast is unchecked, so this may be called only while `statistics` is still a
  // RecordingStatistics; a rig given the real collector must not use it.
  std::vector<std::string> Calls() const { return std::static_pointer_cast<RecordingStatistics>(statistics)->Calls(); }
};

// The partner's choice of type 1 in parameter 26, with data for the chosen method in parameter 19.
std::shared_ptr<oxhelper::BCommand> Select1(const std::string& data = "A") {
  return AuthCommand({{26, UInt32Bytes(1)}, {19, data}});
}

class AuthenticationLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  LogCapture log;
};

// The challenge of a first attempt: the nonce, the types the settings offer
// (none: no parameter 25), the level and the second value, no retry information.
TEST_F(AuthenticationLoopTest, TheFirstStepSendsTheChallenge) {
  struct Case {
    std::int32_t level;
    std::int32_t rights;
    const char* offered;  // hex of parameter 25, "" for none
  };
  // Each type is sent as a 32-bit little-endian number. The rights value 2 adds type 7 to the
  // list, and level 0 offers no type.
  const Case cases[] = {
      {5, 0, "01000000 02000000 03000000 04000000 05000000 08000000"},
      {5, 2, "01000000 02000000 03000000 04000000 05000000 07000000 08000000"},
      {0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    LoopRig rig;
    // The real settings class is used here, so the offered types are derived from the client
    // settings and not fixed by a double.
    rig.settings = std::make_shared<oxshared::AuthenticationChallengeSettings>(MakeClientSettings(
        {{keys::Security_Security_Limit_Authentication_Level, c.level}, {keys::OwningManagerAccountRights, c.rights}}));
    MethodDriver driver(rig.Build());
    const auto result = driver.Step();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, AuthenticateRetVal::Continue);
    ASSERT_EQ(result->outCommands.size(), 1u);
    const oxhelper::BCommand& challenge = *result->outCommands.front();
    EXPECT_EQ(challenge.GetCommandType(), 5);
    EXPECT_EQ(challenge.GetCommandClass(), 4);
    // Parameters 14 and 3, which carry the retry information, must be missing on a first attempt.
    std::set<int> expected{0, 10, 12, 254};
    if (*c.offered) expected.insert(25);
    EXPECT_EQ(ParamIds(challenge), expected);
    EXPECT_EQ(ParamBytes(challenge, 0), Str(CountingNonce()));
    // For level 0 the parameter is absent, and ParamBytes is expected to give no bytes for it.
    EXPECT_EQ(ParamBytes(challenge, 25), WireBytes(c.offered));
    EXPECT_EQ(ParamBytes(challenge, 12), UInt32Bytes(c.level));
    EXPECT_EQ(ParamBytes(challenge, 10), UInt32Bytes(0));
    std::string offeredCall = "SetOfferedTypes";
    // Each type takes eight hex digits and a space, hence the step of 9. The first two digits are
    // the low byte, which is the whole number for these small types, so "01000000 02000000" gives
    // " 1 2". An empty list fails the condition at once and leaves the name alone.
    for (std::size_t i = 0; i + 8 <= std::string(c.offered).size() + 1; i += 9) {
      offeredCall += " " + std::to_string(std::stoi(std::string(c.offered).substr(i, 2), nullptr, 16));
    }
    // The order matters as well: the try is opened before the values that belong to it are set.
    EXPECT_EQ(rig.Calls(), (std::vector<std::string>{"SetMaxAttempts 5", "NewTry", offeredCall, "SetRemainingAttempts 5",
                                                     "SetRetryInfoType 0"}));
  }
}

// Without a nonce the attempt ends as an error (not counted) and nothing is
// sent: an empty nonce, a generator that throws, and the real generator over
// a random source that cannot be seeded.
TEST_F(AuthenticationLoopTest, WithoutANonceTheAttemptEndsAsAnError) {
  const std::vector<std::pair<const char*, auth::AuthenticationCreateChallenge_Passive::NonceGenerator>> generators{
      {"empty", [] { return oxhelper::CByteArrayWrapper(); }},
      {"throwing", []() -> oxhelper::CByteArrayWrapper { throw std::runtime_error("no seed"); }},
      {"unseeded", [] { return auth::ChallengeNonceGenerator()(); }},
  };
  // Makes seeding fail. Only the "unseeded" case depends on it, since the other two generators do
  // not draw random numbers.
  const oxhelper::SeedSource failing = [](std::uint8_t*, std::size_t, bool) { return false; };
  const oxhelper::SeedSource previous = oxhelper::ReplaceSeedSource(failing);
  for (const auto& [name, generator] : generators) {
    SCOPED_TRACE(name);
    log.Clear();
    LoopRig rig;
    rig.nonces = generator;
    auth::AuthenticateRetStructPtr result;
    // A thread of its own: its random pool has not drawn (and been seeded) yet.
    std::thread([&] { result = MethodDriver(rig.Build()).Step(); }).join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, AuthenticateRetVal::Error);
    EXPECT_TRUE(result->outCommands.empty());
    EXPECT_TRUE(log.Contains(
        L"AuthenticationCreateChallenge_Passive::NextStep: created nonce is empty, authentication will be canceled", 300));
    // An exception from the generator is logged and then handled like an empty nonce, so the
    // throwing and the unseeded case log both lines.
    EXPECT_EQ(log.Contains(L"AuthenticationCreateChallenge_Passive::NextStep: nonce creation failed exception: ", 300),
              std::string(name) != "empty");
    // Nobody has guessed a password yet, so the failure does not use up an attempt.
    EXPECT_EQ(rig.block->GetFailedAttempts(), 0u);
  }
  // With the previous seed source back, the real generator delivers a nonce of 17 bytes.
  oxhelper::ReplaceSeedSource(previous);
  EXPECT_EQ(auth::ChallengeNonceGenerator()().GetSize(), 17);
}

// Failed attempts count in the block information; a denial with attempts
// left is answered by a new challenge with the retry information.
TEST_F(AuthenticationLoopTest, ADenialCountsAndIsAnsweredByANewChallengeWhileAttemptsRemain) {
  {
    LoopRig rig;
    rig.block = std::make_shared<BlockDouble>(2, 5);
    // The first answer belongs to the start without a command, the denial to the selection
    // command.
    rig.Register(1, {{{AuthenticateRetVal::Continue, AuthCommand({{99, "x"}})}, {AuthenticateRetVal::Denied, nullptr}}});
    MethodDriver driver(rig.Build());
    ASSERT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
    const auto retry = driver.Step(Select1());
    ASSERT_TRUE(retry);
    // Two failures were on record and this denial is the third. The challenge that follows comes
    // in the same answer, so the driver sees Continue and not Denied.
    EXPECT_EQ(rig.block->GetFailedAttempts(), 3u);
    EXPECT_EQ(retry->value, AuthenticateRetVal::Continue);
    ASSERT_EQ(retry->outCommands.size(), 1u);
    // Parameter 14 is the retry type from the table entry, 3 by default in Register. Parameter 3
    // is the number of attempts left, 5 - 3 = 2.
    EXPECT_EQ(ParamBytes(*retry->outCommands.front(), 14), WireBytes("03000000"));
    EXPECT_EQ(ParamBytes(*retry->outCommands.front(), 3), WireBytes("02000000"));
    EXPECT_EQ(ParamBytes(*retry->outCommands.front(), 0), Str(CountingNonce()));
    EXPECT_EQ(*rig.seen, (std::vector<std::string>{"-", "26"}));
  }
  {  // a partner's command before any challenge was sent ends the login as an error
    LoopRig rig;
    const auto result = MethodDriver(rig.Build()).Step(Select1());
    EXPECT_EQ(result->value, AuthenticateRetVal::Error);
    EXPECT_TRUE(result->outCommands.empty());
    EXPECT_EQ(rig.block->GetFailedAttempts(), 0u);
    // No method was created or called, so a command that comes too early cannot reach one.
    EXPECT_TRUE(rig.seen->empty());
    EXPECT_TRUE(log.Contains(L"AuthenticationLoop_Passive::NextStep: command received before the first challenge", 300));
  }
  {  // all attempts used before the login
    LoopRig rig;
    rig.block = std::make_shared<BlockDouble>(5, 5);
    // With five of five attempts used, the first step already denies and sends no challenge.
    const auto result = MethodDriver(rig.Build()).Step();
    EXPECT_EQ(result->value, AuthenticateRetVal::Denied);
    EXPECT_TRUE(result->outCommands.empty());
  }
  struct Case {
    const char* name;
    // The value from the table entry. Both 1 and 0x101, whose low byte is 1 too, end the login at
    // the first denial although four attempts are left.
    std::uint32_t noRetry;
    std::uint32_t failedBefore;
    AuthenticateRetVal answer;
    AuthenticateRetVal reported;
    std::uint32_t failedAfter;
  };
  // In "last attempt" four failures become five, so the denial stands even though the entry allows
  // a retry. An error ends the login without being counted, and so does an acceptance.
  const Case cases[] = {
      {"no retry", 1, 0, AuthenticateRetVal::Denied, AuthenticateRetVal::Denied, 1},
      {"no retry in the low byte", 0x101, 0, AuthenticateRetVal::Denied, AuthenticateRetVal::Denied, 1},
      {"last attempt", 0, 4, AuthenticateRetVal::Denied, AuthenticateRetVal::Denied, 5},
      {"error", 0, 0, AuthenticateRetVal::Error, AuthenticateRetVal::Error, 0},
      {"accepted", 0, 0, AuthenticateRetVal::Accepted, AuthenticateRetVal::Accepted, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopRig rig;
    rig.block = std::make_shared<BlockDouble>(c.failedBefore, 5);
    // The entry starts the method without a command, so the single scripted answer is already the
    // method's final result.
    rig.Register(8, {{{c.answer, nullptr}}}, c.noRetry, 0, true);
    MethodDriver driver(rig.Build());
    driver.Step();
    const auto result = driver.Step(AuthCommand({{26, UInt32Bytes(8)}}));
    EXPECT_EQ(result->value, c.reported);
    EXPECT_TRUE(result->outCommands.empty());
    EXPECT_EQ(rig.block->GetFailedAttempts(), c.failedAfter);
    EXPECT_EQ(*rig.seen, std::vector<std::string>{"-"});  // started without the selection
  }
}

// A command without a usable type goes to the fallback; a type without a
// method is a counted denial, answered by a challenge without retry
// information. The statistics do not record a type outside their enumeration.
TEST_F(AuthenticationLoopTest, ATypeThatIsMissingInvalidOrUnknownIsACountedDenial) {
  const std::wstring invalid = L"AuthenticationSelectType_Passive::NextStep: received command with invalid authentication type";
  const std::wstring fallback = L"AuthenticationSelectType_Passive::NextStep: using fallback type selector";
  const std::wstring failed = L"AuthenticationSelectType_Passive::NextStep: failed to determine authentication type";
  const std::wstring selectorFailed = L"AuthenticationFallbackTypeSelector::operator(): failed to determine authentication type";
  struct Case {
    const char* name;
    std::shared_ptr<oxhelper::BCommand> command;
    // Expected text and level of each line. Other lines may stand between them.
    std::vector<std::pair<std::wstring, int>> lines;  // in this order
    bool invalidLine;
  };
  const std::wstring noFactory =
      L"AuthenticationSelectType_Passive::NextStep: no authentication method factory registered for authentication type (9)";
  // Two bytes are too short for a type, and 0 is not a valid one: both are reported as invalid
  // before the fallback is asked. A missing parameter goes to the fallback without that line. 9
  // and 0xFFFFFFFF pass as types and skip the fallback, but the table has no method for them.
  const Case cases[] = {
      {"two bytes", AuthCommand({{26, WireBytes("0900")}}), {{invalid, 200}, {fallback, 100}, {selectorFailed, 200}, {failed, 200}}, true},
      {"zero", AuthCommand({{26, UInt32Bytes(0)}}), {{invalid, 200}, {fallback, 100}, {failed, 200}}, true},
      {"missing", AuthCommand({{99, "x"}}), {{fallback, 100}, {failed, 200}}, false},
      {"nine", AuthCommand({{26, UInt32Bytes(9)}}), {{L"AuthenticationInfoStatisticsServer: value 9 not recorded", 200}, {noFactory, 200}}, false},
      {"all ones", AuthCommand({{26, UInt32Bytes(0xFFFFFFFF)}}),
       {{L"AuthenticationInfoStatisticsServer: value 4294967295 not recorded", 200}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    LoopRig rig;
    // The real collector is needed here because its own log lines and its record are checked.
    auto collector = std::make_shared<oxshared::AuthenticationInfoStatisticsServer>();
    rig.statistics = collector;
    // The real selector takes the place of the rig's default, so that its log line can be checked
    // too.
    rig.fallback = oxshared::AuthenticationFallbackTypeSelector(MakeConnectParam(1));
    MethodDriver driver(rig.Build());
    driver.Step();
    const auto result = driver.Step(c.command);
    EXPECT_EQ(rig.block->GetFailedAttempts(), 1u);
    ASSERT_EQ(result->value, AuthenticateRetVal::Continue);
    ASSERT_EQ(result->outCommands.size(), 1u);
    // The attempt was counted, but no table entry was chosen that could supply a retry type, so
    // neither 14 nor 3 is sent.
    EXPECT_FALSE(result->outCommands.front()->HasParam(14));
    EXPECT_FALSE(result->outCommands.front()->HasParam(3));
    // The position only moves forward over the captured lines, so an expected line that was logged
    // too early is not found and the search runs to the end.
    std::size_t at = 0;
    const auto lines = log.Lines();
    for (const auto& [text, level] : c.lines) {
      while (at < lines.size() && !(lines[at].second.find(text) != std::wstring::npos && lines[at].first == level)) ++at;
      EXPECT_LT(at, lines.size()) << std::string(text.begin(), text.end());
    }
    EXPECT_EQ(log.Contains(invalid), c.invalidLine);
    // The first try went to the record without a type.
    ASSERT_EQ(collector->GetRecord().tries_size(), 1);
    // The try was appended all the same, because the challenge had already set its remaining
    // attempts.
    EXPECT_FALSE(collector->GetRecord().tries(0).has_authenticationtype());
  }
}

// A method whose entry says so is started with the selection command (its
// first answer and commands are only preparation); another makes the first
// message itself.
TEST_F(AuthenticationLoopTest, AMethodStartsAsItsEntrySays) {
  for (const bool withoutCommand : {false, true}) {
    SCOPED_TRACE(withoutCommand);
    LoopRig rig;
    // The parameter numbers tell the two answers apart: 98 comes from the method's first call, 97
    // from its second.
    rig.Register(1, {{{AuthenticateRetVal::Continue, AuthCommand({{98, "prepared"}})},
                      {AuthenticateRetVal::Continue, AuthCommand({{97, "first"}})}}},
                 0, 3, withoutCommand);
    MethodDriver driver(rig.Build());
    driver.Step();
    const auto result = driver.Step(Select1());
    ASSERT_EQ(result->value, AuthenticateRetVal::Continue);
    ASSERT_EQ(result->outCommands.size(), 1u);
    // With the flag set, the method is called once without a command and its 98 goes out. Without
    // it, that first answer is held back, the method is called again with the selection command,
    // and its 97 goes out.
    if (withoutCommand) {
      EXPECT_TRUE(result->outCommands.front()->HasParam(98));
      EXPECT_EQ(*rig.seen, std::vector<std::string>{"-"});
    } else {
      EXPECT_TRUE(result->outCommands.front()->HasParam(97));
      EXPECT_EQ(*rig.seen, (std::vector<std::string>{"-", "26"}));
    }
    EXPECT_EQ(rig.Calls().back(), "SetAuthenticationType 1");
  }
}

// Three denials in a row, each followed by a new attempt made inside the
// denial's own answer, then an acceptance: answered on the driver's thread
// (the loop drops the attempt whose answer is running) and from other
// threads (the event hands every answer over). One callback per step.
TEST_F(AuthenticationLoopTest, RetriesInsideTheDenialsAnswerOnAnyThread) {
  for (const bool onThreads : {false, true}) {
    SCOPED_TRACE(onThreads);
    // Declared before the rig, whose factories keep a pointer to it, so that it is destroyed after
    // them.
    AnswerThreads threads;
    LoopRig rig;
    const std::vector<Answer> deny{{AuthenticateRetVal::Continue, nullptr}, {AuthenticateRetVal::Denied, nullptr}};
    const std::vector<Answer> accept{{AuthenticateRetVal::Continue, nullptr}, {AuthenticateRetVal::Accepted, nullptr}};
    // Four scripts for four attempts: each denial makes the loop create a new method, which takes
    // the next one.
    rig.Register(1, {deny, deny, deny, accept}, 0, 3, false, onThreads ? &threads : nullptr);
    MethodDriver driver(rig.Build());
    ASSERT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
    // Five attempts less the failures so far: 5 - 1 = 4, then 3, then 2.
    for (std::uint32_t remaining : {4u, 3u, 2u}) {
      const auto retry = driver.Step(Select1());
      ASSERT_EQ(retry->value, AuthenticateRetVal::Continue);
      ASSERT_EQ(retry->outCommands.size(), 1u);
      EXPECT_EQ(ParamBytes(*retry->outCommands.front(), 3), UInt32Bytes(remaining));
    }
    // The new attempt is complete and usable when the denial's callback returns, so the next
    // selection can follow at once. An acceptance leaves the count of failures at three.
    EXPECT_EQ(driver.Step(Select1())->value, AuthenticateRetVal::Accepted);
    EXPECT_EQ(rig.block->GetFailedAttempts(), 3u);
    // One callback for the first challenge, three for the denials and one for the acceptance. The
    // inner results that lead to a new attempt must not reach the driver as callbacks of their
    // own.
    EXPECT_EQ(driver.Callbacks(), 5);
    // Drops the loop here, while the threads that ran its answers still exist.
    driver.Method().reset();
  }
}

// A method that keeps its callback and answers after the login dropped the loop.
class HeldMethod : public auth::IAuthenticationMethodNew {
 public:
  // Stores the callback without calling it, so the step stays open until the test answers it.
  void NextStep(Command, Callback callback) override { held = std::move(callback); }
  Callback held;
};

TEST_F(AuthenticationLoopTest, AnAnswerAfterTheLoopIsGoneIsDropped) {
  LoopRig rig;
  // Held by the test as well as by the factory, so the method and its stored callback outlive the
  // loop.
  auto held = std::make_shared<HeldMethod>();
  rig.table[1] = {[held](const oxhelper::CByteArrayWrapper&) -> std::shared_ptr<auth::IAuthenticationMethodNew> { return held; },
                  0, 3, true};
  auto loop = rig.Build();
  int answers = 0;
  loop->NextStep(nullptr, [&answers](auth::AuthenticateRetStructPtr) { ++answers; });
  loop->NextStep(Select1(), [&answers](auth::AuthenticateRetStructPtr) { ++answers; });
  // Only the challenge has been answered; the second step waits for the held method.
  ASSERT_EQ(answers, 1);
  ASSERT_TRUE(held->held);
  // Releases the test's only reference to the loop while that step is still open.
  loop.reset();
  // The stored callback must notice that the loop is gone. If it kept the loop alive, this denial
  // would be counted and a second answer would arrive.
  held->held(auth::MakeResult(AuthenticateRetVal::Denied));
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(rig.block->GetFailedAttempts(), 0u);
}

}  // namespace

}  // namespace oxtest::authentication_loop_test
