/*
 * Checks public-key authentication from the partner's request through the key lookup to the
 * verified response, and then the lookup on its own. A request in parameter 27 names the manager,
 * its source data and a target; the method asks the lookup for right and key, sends a challenge,
 * and judges the response in the next step. The lookup is replaced by a double in the method's
 * tests, while the lookup's tests replace the control centre and the clock instead. A ManualClock
 * moves time, and handlers waiting in the io_context run only when a test polls, so timeouts need
 * Advance and then Poll.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/uuid/uuid.hpp>

#include <cryptopp/integer.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "authentication/AuthenticationCreateChallenge_Passive.h"
#include "authentication/AuthenticationDenied_Passive.h"
#include "authentication/AuthenticationLoop_Passive.h"
#include "authentication/AuthenticationPublicKey.h"
#include "authentication/AuthenticationPublicKey_Passive.h"
#include "authentication/AuthenticationSelectType_Passive.h"
#include "authentication/LookupPublicKey.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CryptoKey.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "encryption/crypto/OXAutoSeededRandomPool.h"
#include "encryption/crypto/RandomSource.h"
#include "ipc/ControlCenterImplementationInterface.h"
#include "support/LogCapture.h"
#include "support/ManualClock.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::authentication_public_key_test {

namespace {

using auth::AuthenticationPublicKey;
using auth::AuthenticationPublicKey_Passive;
using LookupResult = AuthenticationPublicKey_Passive::PublicKeyLookupResult;
using oxclientbase::DeviceManagement::ControlCenterImplementationInterface;

// The three IDs a request may name as its target. They differ from each other and from the source
// ID, so a mix-up between them changes the outcome.
constexpr std::uint32_t kSession = 1;
constexpr std::uint32_t kServer = 2;
constexpr std::uint32_t kTsUser = 3;
constexpr std::uint32_t kSource = 123456;
// Its 26 bytes are above the minimum of 16 that the refusal cases below establish.
const std::string kSourceData = "source data of the manager";

// Counts upwards from fill: the default gives the bytes 42, 43 and so on up to 51 (hex). Since no
// two are equal, an ID with swapped bytes does not compare equal.
boost::uuids::uuid ManagementID(std::uint8_t fill = 0x42) {
  boost::uuids::uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id.data[i] = static_cast<std::uint8_t>(fill + i);
  return id;
}

std::string UuidBytes(const boost::uuids::uuid& id) { return std::string(reinterpret_cast<const char*>(id.data), id.size()); }

// The manager's key pair, made once: 2048 bits as the managers' are.
const oxencrypt::CryptoKeyRSA& ManagerKey() {
  // The static shared_ptr is set up on the first call, which C++ makes thread-safe, and it keeps
  // the returned reference valid for the later tests.
  static const auto key = [] {
    oxencrypt::RandomSource random;
    return std::make_shared<oxencrypt::CryptoKeyRSA>(false, random);
  }();
  return *key;
}

// The public half, as the control centre hands it over.
std::shared_ptr<oxencrypt::CryptoKey> ManagerPublicKey() {
  // Builds a new key object on each call from the exported public half alone, so what the method
  // receives contains no private numbers.
  oxencrypt::RandomSource random;
  return std::make_shared<oxencrypt::CryptoKeyRSA>(ManagerKey().ExportPublicKey(), random);
}

// Gives the shortest big-endian form in hex, with two digits for each byte: 65537 takes three
// bytes and becomes "010001".
std::string IntegerHex(const CryptoPP::Integer& value) {
  std::string bytes(value.MinEncodedSize(), '\0');
  value.Encode(reinterpret_cast<CryptoPP::byte*>(bytes.data()), bytes.size());
  return ToHex(bytes);
}

// The manager's side (tests/peers/login/public_key_manager.py).
class PublicKeyManager {
 public:
  static bool Available() {
    return ToolPresent("python3 with the cryptography package", "python3 -c 'import cryptography'");
  }
  // Bytes travel to and from the script as hex, so zero bytes and spaces survive the command line.
  // The decoded output is the request payload for parameter 27.
  static std::string Request(const boost::uuids::uuid& id, const std::string& sourceData, std::uint32_t target) {
    return FromHex(Run("python3 " + Script() + " request " + ToHex(UuidBytes(id)) + " " + ToHex(sourceData) + " " +
                       std::to_string(target)));
  }
  // The key pair is made in this process, so its numbers go to the script as arguments. Their
  // order is fixed: modulus, public and private exponent, the two primes, challenge, source data,
  // target, source and management ID. The optional last word makes the script use the target in
  // the other byte order, which spoils the response and nothing else.
  static std::string Respond(const std::string& challenge, const std::string& sourceData, std::uint32_t target,
                             std::uint32_t source, const boost::uuids::uuid& id, bool bigEndianTarget) {
    const CryptoPP::InvertibleRSAFunction& key = *ManagerKey().GetPrivateKey();
    return FromHex(Run("python3 " + Script() + " respond " + IntegerHex(key.GetModulus()) + " " +
                       IntegerHex(key.GetPublicExponent()) + " " + IntegerHex(key.GetPrivateExponent()) + " " +
                       IntegerHex(key.GetPrime1()) + " " + IntegerHex(key.GetPrime2()) + " " + ToHex(challenge) + " " +
                       ToHex(sourceData) + " " + std::to_string(target) + " " + std::to_string(source) + " " +
                       ToHex(UuidBytes(id)) + (bigEndianTarget ? " big-endian-target" : "")));
  }

 private:
  // The path is quoted because it becomes part of a shell command.
  static std::string Script() {
    return ShellQuoted((SourceDir() / "tests" / "peers" / "login" / "public_key_manager.py").string());
  }
};

// A request payload built here: 1 the management ID, 2 the source data, 5 the target.
std::string RequestPayload(std::optional<boost::uuids::uuid> id, const std::string& sourceData,
                           std::optional<std::uint32_t> target, std::uint8_t type = 90) {
  // Only a missing ID, empty source data or a missing target leaves its parameter out. A zero ID
  // or a target of 0 is still written, so the tests can tell zero from absent.
  oxhelper::BCommand payload(type, 4, nullptr);
  if (id) payload.AddParamUuid(1, *id);
  if (!sourceData.empty()) payload.AddParam(2, sourceData.data(), sourceData.size());
  if (target) payload.AddParamUInt(5, *target);
  const oxhelper::ByteArrayTuple bytes = payload.Serialize();
  return Str(oxhelper::CByteArrayWrapper(bytes, 1));
}

std::string ResponsePayload(const std::string& response, std::uint8_t type = 90) {
  oxhelper::BCommand payload(type, 4, nullptr);
  // An empty response leaves parameter 4 out altogether, which is how the "no response" case is
  // made.
  if (!response.empty()) payload.AddParam(4, response.data(), response.size());
  const oxhelper::ByteArrayTuple bytes = payload.Serialize();
  return Str(oxhelper::CByteArrayWrapper(bytes, 1));
}

// The inner command of an answer's parameter 27.
std::shared_ptr<oxhelper::BCommand> Payload(const oxhelper::BCommand& command) {
  return AuthenticationPublicKey::GetPayload(std::make_shared<oxhelper::BCommand>(command));
}

// A refusal is exactly one command with the single byte 01 in parameter 28 and no parameter 27. A
// result without any command, as after a wrong response, does not count.
bool IsRefusal(const auth::AuthenticateRetStruct& result) {
  return result.outCommands.size() == 1 && ParamBytes(*result.outCommands.front(), 28) == std::string(1, '\x01') &&
         !result.outCommands.front()->HasParam(27);
}

// The key lookup: records the IDs it is asked for and answers the given
// result at once or from a thread of its own.
struct LookupDouble {
  // The returned function captures this, so the double must outlive the method that holds it. The
  // ID is recorded on the calling thread before the answer is given. The other thread works on
  // copies of the continuation and the result, not on the members.
  AuthenticationPublicKey_Passive::KeyLookup Lookup() {
    return [this](const boost::uuids::uuid& id, AuthenticationPublicKey_Passive::LookupContinuation continuation) {
      asked.push_back(id);
      if (!threads) {
        continuation(result);
        return;
      }
      threads->Run([continuation, r = result] { continuation(r); });
    };
  }
  // The default is the good answer, right granted and key present; a case overwrites it to be
  // refused.
  LookupResult result{0, ManagerPublicKey()};
  AnswerThreads* threads = nullptr;
  std::vector<boost::uuids::uuid> asked;
};

class AuthenticationPublicKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { oxhelper::SetLogLevel(0); }
  LogCapture log;
};

// The whole exchange under the attempt loop against an independent manager:
// the request comes with the choice of type 7, or on its own after a choice
// without it (then the choice only starts the method); a right MAC is
// accepted, one over the target in the wrong byte order denied, and the loop
// challenges again.
TEST_F(AuthenticationPublicKeyTest, AWholePublicKeyLoginAgainstAnIndependentManager) {
  if (!PublicKeyManager::Available()) GTEST_SKIP() << "python3 with the cryptography package not found";
  AnswerThreads threads;
  // Four runs: each way of sending the request with a right and with a wrong response. The wrong
  // one also takes the lookup's answer from another thread.
  for (const bool requestOnItsOwn : {false, true}) {
    for (const bool bigEndian : {false, true}) {
      SCOPED_TRACE(std::string(requestOnItsOwn ? "request on its own" : "request with the choice") +
                   (bigEndian ? ", big-endian target" : ", little-endian target"));
      log.Clear();
      LookupDouble lookup;
      lookup.threads = bigEndian ? &threads : nullptr;
      auto statistics = std::make_shared<RecordingStatistics>();
      const auto denied = [](const oxhelper::CByteArrayWrapper&) {
        return auth::AuthenticationDenied_Passive::CreateFactory()();
      };
      const auto publicKey =
          AuthenticationPublicKey_Passive::CreateFactory(kSession, kServer, kTsUser, kSource, lookup.Lookup());
      MethodDriver driver(MakeLoginLoop(LoginTypeTable(denied, publicKey), statistics));
      ASSERT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);

      const std::string request = PublicKeyManager::Request(ManagementID(), kSourceData, kSession);
      ASSERT_FALSE(request.empty());
      auth::AuthenticateRetStructPtr challenge;
      if (requestOnItsOwn) {
        const auto selected = driver.Step(AuthCommand({{26, UInt32Bytes(7)}}));
        EXPECT_EQ(selected->value, AuthenticateRetVal::Continue);
        // The choice alone starts the method, which has nothing to send yet and must not ask the
        // lookup before it has a request.
        EXPECT_TRUE(selected->outCommands.empty());
        EXPECT_TRUE(lookup.asked.empty());
        challenge = driver.Step(AuthCommand({{27, request}}));
      } else {
        challenge = driver.Step(AuthCommand({{26, UInt32Bytes(7)}, {27, request}}));
      }
      ASSERT_EQ(challenge->value, AuthenticateRetVal::Continue);
      ASSERT_EQ(challenge->outCommands.size(), 1u);
      ASSERT_EQ(lookup.asked.size(), 1u);
      EXPECT_EQ(lookup.asked.front(), ManagementID());
      const std::shared_ptr<oxhelper::BCommand> payload = Payload(*challenge->outCommands.front());
      EXPECT_TRUE(AuthenticationPublicKey::IsPayload(*payload));
      // Parameter 3 is as long as one RSA block under the manager's key: 2048 bits / 8 = 256
      // bytes.
      EXPECT_EQ(ParamBytes(*payload, 2).size(), 16u);
      EXPECT_EQ(ParamBytes(*payload, 3).size(), 256u);

      // The script gets the whole of parameter 27, not just the encrypted part, and must be given
      // the same source data, target, source and ID as the login; a difference in one input, here
      // the target's byte order, is enough for a denial.
      const std::string response = PublicKeyManager::Respond(ParamBytes(*challenge->outCommands.front(), 27),
                                                             kSourceData, kSession, kSource, ManagementID(), bigEndian);
      ASSERT_FALSE(response.empty());
      const auto verified = driver.Step(AuthCommand({{27, response}}));
      if (!bigEndian) {
        EXPECT_EQ(verified->value, AuthenticateRetVal::Accepted);
        EXPECT_TRUE(log.Contains(L"AuthenticationPublicKey_Passive::Verify: Success", 100));
      } else {
        // The denial counts; the new challenge carries retry information 4.
        EXPECT_EQ(verified->value, AuthenticateRetVal::Continue);
        ASSERT_FALSE(verified->outCommands.empty());
        EXPECT_EQ(verified->outCommands.front()->GetParamUInt(14).second, 4u);
        EXPECT_TRUE(log.Contains(L"AuthenticationPublicKey_Passive::Verify: Permission Denied", 300));
        EXPECT_FALSE(log.Contains(L"AuthenticationPublicKey_Passive::Verify: Success"));
      }
      // One callback for each step: start, choice with request and response make 3, and a separate
      // request makes 4.
      EXPECT_EQ(driver.Callbacks(), requestOnItsOwn ? 4 : 3);
    }
  }
}

// Every refusal before the challenge sends 28 = 1 without payload; the
// checks before the lookup never ask it.
TEST_F(AuthenticationPublicKeyTest, ARequestIsRefusedBeforeTheChallengeWithTheEndMarker) {
  oxencrypt::RandomSource random;
  // An AES key fits the lookup's result type but cannot encrypt the challenge, so this failure
  // shows up only after the lookup has answered.
  const std::shared_ptr<oxencrypt::CryptoKey> aesKey = std::make_shared<oxencrypt::CryptoKeyAES>(false, random);
  const std::string data16(16, 'd');
  // The field asked is the number of lookups expected, which shows how far the request got. An
  // empty line means that no line about SendChallenge of level 300 or higher may appear.
  struct Case {
    const char* name;
    std::vector<std::pair<std::uint8_t, std::string>> command;
    std::uint32_t source;
    LookupResult lookup;
    AuthenticateRetVal value;
    bool refusal;
    std::size_t asked;
    std::wstring line;
  };
  const LookupResult good{0, ManagerPublicKey()};
  // The values fall into two groups. A well-formed request that is not allowed is Denied, for
  // instance with 15 bytes of source data, where 16 pass. A payload that is absent, cut short or
  // of type 91, or a key that cannot encrypt, is an Error. Both groups send the end marker.
  // Expected lines ending in "exception: " stop where the exception's own text begins.
  const Case cases[] = {
      {"15 bytes of source data", {{27, RequestPayload(ManagementID(), std::string(15, 'd'), kSession)}}, kSource, good,
       AuthenticateRetVal::Denied, true, 0, L""},
      {"16 bytes, target the server", {{27, RequestPayload(ManagementID(), data16, kServer)}}, kSource, good,
       AuthenticateRetVal::Continue, false, 1, L""},
      {"target the terminal-server user", {{27, RequestPayload(ManagementID(), data16, kTsUser)}}, kSource, good,
       AuthenticateRetVal::Continue, false, 1, L""},
      {"target 7", {{27, RequestPayload(ManagementID(), data16, 7)}}, kSource, good, AuthenticateRetVal::Denied, true, 0,
       L"AuthenticationPublicKey_Passive::SendChallenge: Invalid TARGET: 7, Possible IDs SESSION: 1 SERVER: 2 TSUSER: 3"},
      {"target 0", {{27, RequestPayload(ManagementID(), data16, 0)}}, kSource, good, AuthenticateRetVal::Denied, true, 0,
       L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No TargetID"},
      {"no target", {{27, RequestPayload(ManagementID(), data16, std::nullopt)}}, kSource, good, AuthenticateRetVal::Denied,
       true, 0, L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No TargetID"},
      {"zero management ID", {{27, RequestPayload(boost::uuids::uuid{}, data16, kSession)}}, kSource, good,
       AuthenticateRetVal::Denied, true, 0, L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No ManagementID"},
      {"no management ID", {{27, RequestPayload(std::nullopt, data16, kSession)}}, kSource, good, AuthenticateRetVal::Denied,
       true, 0, L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No ManagementID"},
      {"no source ID", {{27, RequestPayload(ManagementID(), data16, kSession)}}, 0, good, AuthenticateRetVal::Denied, true, 0,
       L"AuthenticationPublicKey_Passive::SendChallenge: Invalid or No SourceID"},
      {"no right", {{27, RequestPayload(ManagementID(), data16, kSession)}}, kSource, LookupResult{1, ManagerPublicKey()},
       AuthenticateRetVal::Denied, true, 1, L"AuthenticationPublicKey_Passive::SendChallenge: no right"},
      {"no key", {{27, RequestPayload(ManagementID(), data16, kSession)}}, kSource, LookupResult{0, nullptr},
       AuthenticateRetVal::Denied, true, 1, L"AuthenticationPublicKey_Passive::SendChallenge: no public key"},
      {"an AES key", {{27, RequestPayload(ManagementID(), data16, kSession)}}, kSource, LookupResult{0, aesKey},
       AuthenticateRetVal::Error, true, 1, L"AuthenticationPublicKey_Passive::SendChallenge: could not encrypt challenge exception: "},
      {"payload of type 91", {{27, RequestPayload(ManagementID(), data16, kSession, 91)}}, kSource, good,
       AuthenticateRetVal::Error, true, 0, L""},
      {"no payload", {{26, UInt32Bytes(7)}}, kSource, good, AuthenticateRetVal::Error, true, 0, L""},
      {"payload cut", {{27, RequestPayload(ManagementID(), data16, kSession).substr(0, 20)}}, kSource, good,
       AuthenticateRetVal::Error, true, 0, L"AuthenticationPublicKey::GetPayload: Could not parse AuthPayload to BC exception: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    LookupDouble lookup;
    lookup.result = c.lookup;
    // The method is driven directly and not under the attempt loop, so Denied and Error are seen
    // as they are instead of turning into a new challenge.
    MethodDriver driver(AuthenticationPublicKey_Passive::CreateFactory(kSession, kServer, kTsUser, c.source,
                                                                       lookup.Lookup())(CountingNonce()));
    const auto first = driver.Step();
    EXPECT_EQ(first->value, AuthenticateRetVal::Continue);
    EXPECT_TRUE(first->outCommands.empty());
    const auto result = driver.Step(AuthCommand(c.command));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->value, c.value);
    EXPECT_EQ(IsRefusal(*result), c.refusal);
    EXPECT_EQ(lookup.asked.size(), c.asked);
    if (c.line.empty()) {
      bool any = false;
      for (const auto& [level, text] : log.Lines()) any = any || (level >= 300 && text.find(L"SendChallenge") != std::wstring::npos);
      EXPECT_FALSE(any);
    } else {
      EXPECT_TRUE(log.Contains(c.line, 300));
    }
    if (c.value == AuthenticateRetVal::Continue) {
      ASSERT_EQ(result->outCommands.size(), 1u);
      EXPECT_TRUE(AuthenticationPublicKey::IsPayload(*Payload(*result->outCommands.front())));
    }
  }
}

// After the challenge: a missing response and a wrong one are denials
// without a command; a payload of another type is an error.
TEST_F(AuthenticationPublicKeyTest, AResponseThatIsMissingOrWrongIsDenied) {
  struct Case {
    const char* name;
    std::string payload;
    AuthenticateRetVal value;
    const wchar_t* line;
  };
  // A response of the wrong length is treated like a wrong one: 1 byte and 64 bytes both end in
  // "Permission Denied". Only the type of the payload makes an Error, and that case has no line to
  // look for.
  const Case cases[] = {
      {"no response", ResponsePayload(""), AuthenticateRetVal::Denied,
       L"AuthenticationPublicKey_Passive::Verify: ChallengeResponse Missing"},
      {"wrong response", ResponsePayload(std::string(64, 'r')), AuthenticateRetVal::Denied,
       L"AuthenticationPublicKey_Passive::Verify: Permission Denied"},
      {"short response", ResponsePayload("r"), AuthenticateRetVal::Denied,
       L"AuthenticationPublicKey_Passive::Verify: Permission Denied"},
      {"type 91", ResponsePayload(std::string(64, 'r'), 91), AuthenticateRetVal::Error, nullptr},
  };
  AnswerThreads threads;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    LookupDouble lookup;
    lookup.threads = &threads;
    MethodDriver driver(AuthenticationPublicKey_Passive::CreateFactory(kSession, kServer, kTsUser, kSource,
                                                                       lookup.Lookup())(CountingNonce()));
    driver.Step();
    ASSERT_EQ(driver.Step(AuthCommand({{27, RequestPayload(ManagementID(), kSourceData, kSession)}}))->value,
              AuthenticateRetVal::Continue);
    const auto result = driver.Step(AuthCommand({{27, c.payload}}));
    EXPECT_EQ(result->value, c.value);
    // Unlike a refusal before the challenge, a failed response sends no end marker.
    EXPECT_TRUE(result->outCommands.empty());
    if (c.line) EXPECT_TRUE(log.Contains(c.line, 300));
    EXPECT_FALSE(log.Contains(L"AuthenticationPublicKey_Passive::Verify: Success"));
  }
}

// Without a seed for the challenge the step is an error with its line and the
// end marker, not an exception.
TEST_F(AuthenticationPublicKeyTest, AnUnseededRandomSourceEndsTheChallengeAsAnError) {
  // Made before the seed source is replaced, because its default result needs the manager's key
  // pair, which may be generated right here.
  LookupDouble lookup;
  const oxhelper::SeedSource previous =
      oxhelper::ReplaceSeedSource([](std::uint8_t*, std::size_t, bool) { return false; });
  auth::AuthenticateRetStructPtr result;
  // The driver lives and ends on this thread, and join comes before the old source is put back, so
  // the whole exchange sees the failing one. join also makes the result readable here. The first
  // assertion that can leave the test comes after the restoring call, so a failure cannot pass the
  // broken source on to later tests.
  std::thread([&] {
    MethodDriver driver(AuthenticationPublicKey_Passive::CreateFactory(kSession, kServer, kTsUser, kSource,
                                                                       lookup.Lookup())(CountingNonce()));
    driver.Step();
    result = driver.Step(AuthCommand({{27, RequestPayload(ManagementID(), kSourceData, kSession)}}));
  }).join();
  oxhelper::ReplaceSeedSource(previous);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->value, AuthenticateRetVal::Error);
  EXPECT_TRUE(IsRefusal(*result));
  EXPECT_TRUE(log.Contains(L"AuthenticationPublicKey_Passive::SendChallenge: creating the key failed with exception: ", 300));
  // The challenge key is created before the lookup, so its failure ends the step without asking
  // for right or key.
  EXPECT_TRUE(lookup.asked.empty());
}

// The control centre as the lookup asks it: answers at once, never, or not
// at all (a request that cannot be sent).
class ControlCentreDouble : public ControlCenterImplementationInterface {
 public:
  // Returning false means the request was not sent, and then the callback is neither called nor
  // kept. Otherwise the answer comes inside this call, or, with no rights set, the callback is
  // kept in heldRights for the test to call later.
  bool RequestRights(const boost::uuids::uuid& id, RightsCallback callback) override {
    ++rightsAsked;
    EXPECT_EQ(id, ManagementID());
    if (!sendRights) return false;
    if (rights) {
      callback(*rights);
    } else {
      heldRights = std::move(callback);
    }
    return true;
  }
  // Answers inside the call, also with a null key, which stands for a manager whose key is not
  // known. That differs from returning false, where no answer comes.
  bool RequestPublicKey(const boost::uuids::uuid& id, PublicKeyCallback callback) override {
    ++keyAsked;
    EXPECT_EQ(id, ManagementID());
    if (!sendKey) return false;
    callback(key);
    return true;
  }

  bool sendRights = true;
  bool sendKey = true;
  std::optional<std::uint32_t> rights;  // none: the answer never comes by itself
  std::shared_ptr<oxencrypt::CryptoKey> key;
  // Filled only when rights is empty; tests check it before calling it.
  RightsCallback heldRights;
  int rightsAsked = 0;
  int keyAsked = 0;
};

class LookupPublicKeyTest : public AuthenticationPublicKeyTest {
 protected:
  // An io_context that has run out of work is stopped and would run nothing more, so restart has
  // to come before each poll. poll runs what is ready and does not wait.
  void Poll() {
    io.restart();
    io.poll();
  }
  // Starts one lookup and runs what is ready at once. Each call of the continuation adds an entry
  // to answers, so a second answer to the same lookup would be noticed.
  void Lookup(const std::shared_ptr<ControlCentreDouble>& centre) {
    oxshared::LookupPublicKeyThrough(centre, io, clock->Factory(), ManagementID(), [this](LookupResult result) {
      answers.push_back(result);
    });
    Poll();
  }

  boost::asio::io_context io;
  std::shared_ptr<ManualClock> clock = ManualClock::Create();
  std::vector<LookupResult> answers;
};

TEST_F(LookupPublicKeyTest, TheLookupAnswersOnceWhateverTheControlCentreDoes) {
  const std::shared_ptr<oxencrypt::CryptoKey> key = ManagerPublicKey();
  // The first fields set up the control centre; from noRight on they are expectations. The field
  // noAnswerLine says whether the line about a missing answer is due.
  struct Case {
    const char* name;
    bool centre;
    bool sendRights;
    std::optional<std::uint32_t> rights;
    bool sendKey;
    std::shared_ptr<oxencrypt::CryptoKey> key;
    std::int32_t noRight;
    bool withKey;
    int keyAsked;
    bool noAnswerLine;
  };
  // Right 2 is tested as a bit and not as a minimum: 5 (binary 101) lacks it although it is
  // larger, while 3 (binary 11) has it. Without that right the key is not asked for. The line
  // about no answer belongs to requests that could not be sent; a control centre that answers with
  // too few rights or no key leads to the same refusal without it.
  const Case cases[] = {
      {"no control centre", false, true, 2, true, key, 1, false, 0, true},
      {"rights not sent", true, false, 2, true, key, 1, false, 0, true},
      {"rights without 2", true, true, 5, true, key, 1, false, 0, false},
      {"key not sent", true, true, 2, false, key, 1, false, 1, true},
      {"no key known", true, true, 2, true, nullptr, 1, false, 1, false},
      {"rights 2 and a key", true, true, 2, true, key, 0, true, 1, false},
      {"rights 3 and a key", true, true, 3, true, key, 0, true, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    answers.clear();
    auto centre = std::make_shared<ControlCentreDouble>();
    centre->sendRights = c.sendRights;
    centre->rights = c.rights;
    centre->sendKey = c.sendKey;
    centre->key = c.key;
    Lookup(c.centre ? centre : nullptr);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers.front().noRight, c.noRight);
    EXPECT_EQ(answers.front().publicKey != nullptr, c.withKey);
    EXPECT_EQ(centre->keyAsked, c.keyAsked);
    EXPECT_EQ(log.Contains(L"LookupPublicKey: no answer from the control centre", 300), c.noAnswerLine);
    // The timer was cancelled (or never armed): nothing answers again.
    EXPECT_EQ(clock->PendingWaits(), 0u);
    // 31 seconds is past the lookup's limit of 30, so a timer still armed would fire here and add
    // a second answer.
    clock->Advance(boost::posix_time::seconds(31));
    Poll();
    EXPECT_EQ(answers.size(), 1u);
  }
}

// A control centre that never answers: after 30 s the lookup answers "no
// right" by itself, and the late answer is dropped.
TEST_F(LookupPublicKeyTest, AnAnswerThatNeverComesEndsAfterThirtySeconds) {
  auto centre = std::make_shared<ControlCentreDouble>();
  centre->key = ManagerPublicKey();
  // No rights are set, so the double keeps the callback and only the timer can end the lookup.
  Lookup(centre);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(clock->RequestedDelays(), std::vector<boost::posix_time::time_duration>{boost::posix_time::seconds(30)});
  // 29 seconds are not enough and the thirtieth is, which pins the limit from both sides.
  clock->Advance(boost::posix_time::seconds(29));
  Poll();
  EXPECT_TRUE(answers.empty());
  clock->Advance(boost::posix_time::seconds(1));
  Poll();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().noRight, 1);
  EXPECT_TRUE(log.Contains(L"LookupPublicKey: no answer from the control centre", 300));
  ASSERT_TRUE(centre->heldRights);
  // Right 2 would normally lead to the key request. After the timeout it must neither add an
  // answer nor ask for the key, so keyAsked stays 0.
  centre->heldRights(2);
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_EQ(centre->keyAsked, 0);
}

// The answer arrives on another thread before the time is up: it decides,
// and the timer that fires later does nothing.
TEST_F(LookupPublicKeyTest, AnAnswerFromAnotherThreadWinsOverTheTimer) {
  auto centre = std::make_shared<ControlCentreDouble>();
  centre->key = ManagerPublicKey();
  Lookup(centre);
  ASSERT_TRUE(centre->heldRights);
  // The answer is given on the thread that brings the rights, with no Poll in between, so a
  // continuation must be ready to run outside the io_context's thread. join makes reading answers
  // here free of a race.
  std::thread([&] { centre->heldRights(2); }).join();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front().noRight, 0);
  clock->Advance(boost::posix_time::seconds(30));
  Poll();
  EXPECT_EQ(answers.size(), 1u);
  EXPECT_FALSE(log.Contains(L"LookupPublicKey: no answer from the control centre"));
}

// The method over the process's lookup while no control centre exists: the
// partner is refused at once instead of waiting for ever.
TEST_F(AuthenticationPublicKeyTest, WithoutAControlCentreThePartnerIsRefusedAtOnce) {
  // With no instance registered, the real LookupPublicKey finds nobody to ask and must still call
  // its continuation, otherwise the step below would get no result.
  ControlCenterImplementationInterface::SetInstance(nullptr);
  MethodDriver driver(AuthenticationPublicKey_Passive::CreateFactory(kSession, kServer, kTsUser, kSource,
                                                                     oxshared::LookupPublicKey)(CountingNonce()));
  driver.Step();
  const auto result = driver.Step(AuthCommand({{27, RequestPayload(ManagementID(), kSourceData, kSession)}}));
  EXPECT_EQ(result->value, AuthenticateRetVal::Denied);
  EXPECT_TRUE(IsRefusal(*result));
  EXPECT_TRUE(log.Contains(L"LookupPublicKey: no answer from the control centre", 300));
  EXPECT_TRUE(log.Contains(L"AuthenticationPublicKey_Passive::SendChallenge: no right", 300));
}

TEST_F(AuthenticationPublicKeyTest, APayloadTravelsInParameter27) {
  // The inner command is of type 90 and the outer one of type 5, both of class 4; the value 77
  // shows that the parameters survive the round trip.
  oxhelper::BCommand inner(90, 4, nullptr);
  inner.AddParamUInt(5, 77);
  const std::shared_ptr<oxhelper::BCommand> outer = AuthenticationPublicKey::CreateCommandWithPayload(inner);
  EXPECT_EQ(outer->GetCommandType(), 5);
  EXPECT_EQ(outer->GetCommandClass(), 4);
  const std::shared_ptr<oxhelper::BCommand> back = AuthenticationPublicKey::GetPayload(outer);
  EXPECT_TRUE(AuthenticationPublicKey::IsPayload(*back));
  EXPECT_EQ(back->GetParamUInt(5).second, 77u);
  // With no command, or with one that has no parameter 27, GetPayload returns a command of type 0
  // and not a null pointer, so a caller can look at its type without a null check.
  EXPECT_EQ(AuthenticationPublicKey::GetPayload(nullptr)->GetCommandType(), 0);
  EXPECT_EQ(AuthenticationPublicKey::GetPayload(AuthCommand())->GetCommandType(), 0);
}

}  // namespace

}  // namespace oxtest::authentication_public_key_test
