/*
 * Checks SrpClient against the device's SRP code and against a Python client run through the
 * shell. Agree plays the device's side of one exchange directly on the SRP functions, while the
 * password check test drives the authentication method step by step with commands, as a login
 * would. Keys are compared for the right and a wrong password, and the last test covers server
 * values at the edge of the group.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "authentication/AuthenticateRetStruct.h"
#include "authentication/CAuthenticationSRP_Passive.h"
#include "core/commands/BCommand.h"
#include "encryption/crypto/SRP.h"
#include "tests/encryption/crypto/CryptoTestSupport.h"
#include "tests/peers/partner/SrpClient.h"

namespace oxtest::srp_client_test {

namespace {

using oxhelper::BCommand;
using oxtest::peers::SrpClient;
using RetVal = oxauthentication::AuthenticateRetVal;

// Makes one shell word of the text: inside single quotes only the quote itself is special, so each
// one closes the quoting, adds an escaped quote and opens it again. The text it's becomes
// 'it'\''s'.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Script() { return Quoted((SourceDir() / "tests" / "peers" / "login" / "srp_client.py").string()); }

// Cuts each wide character down to one char, which is right for ASCII only; other text would reach
// the script changed.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// One step of a method that answers at once.
oxauthentication::AuthenticateRetStructPtr Step(oxauthentication::IAuthenticationMethodNew& method,
                                                std::shared_ptr<const BCommand> command) {
  oxauthentication::AuthenticateRetStructPtr result;
  // The callback writes to a local variable by reference, so it must run before NextStep returns.
  // A method that answered later would leave the result null here and then write to a variable
  // that is gone.
  method.NextStep(std::move(command), [&](oxauthentication::AuthenticateRetStructPtr r) { result = std::move(r); });
  return result;
}

std::shared_ptr<const BCommand> AuthenticationWith(std::uint8_t id, const std::string& bytes) {
  auto command = std::make_shared<BCommand>(5, 4, std::shared_ptr<const BCommand>());
  command->AddParamStringAOrEmpty(id, bytes);
  return command;
}

struct Exchange {
  const char* name;
  std::wstring identifier;
  std::wstring password;
  std::string salt;
};

// The device's verifier, B and K for the client's A, and the client's own K.
struct Agreed {
  std::string serverPublic;
  std::string deviceKey;
  std::optional<std::string> clientKey;
};

// The verifier comes from the exchange's own password and the client's key from clientPassword, so
// a caller gets a mismatch by passing a different one.
Agreed Agree(const SrpClient& client, const Exchange& e, const std::wstring& clientPassword) {
  const oxhelper::CByteArrayWrapper verifier = oxencrypt::SRP::CreatePasswordVerifier(Bytes(e.salt), e.identifier, e.password);
  oxhelper::CByteArrayWrapper serverPublic;
  oxhelper::CByteArrayWrapper key;
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
  // void.
  EXPECT_TRUE(oxencrypt::SRP::CreateChallengeAndSecret(Bytes(client.PublicValue()), verifier, serverPublic, key));
  return {Str(serverPublic), Str(key), client.Key(e.identifier, clientPassword, e.salt, Str(serverPublic))};
}

// Salts holding zero bytes are built with an explicit length; from a bare literal the string would
// end at the first zero.
const Exchange kExchanges[] = {
    {"a device identifier and a PIN", L"NGY0ZTk5ZDgxNjY5NDFkYmI4ZjA3MmY=", L"1234", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)},
    {"text beyond ASCII, salt with zero bytes", L"id\u00e9nt \u20ac", L"p\u00e4ss w\u00f6rd", std::string("\0\0\x7f\xff\0\x10\0\0", 8)},
    {"a one-byte salt", L"ident", L"x", std::string(1, '\0')},
};

TEST(SrpClientTest, AgreesOnTheKeyWithTheDevicesArithmeticOnlyWithTheRightPassword) {
  for (const Exchange& e : kExchanges) {
    SCOPED_TRACE(e.name);
    const SrpClient client;
    ASSERT_FALSE(client.PublicValue().empty());
    EXPECT_NE(client.PublicValue()[0], '\0') << "A in its minimal form";
    const Agreed right = Agree(client, e, e.password);
    ASSERT_TRUE(right.clientKey);
    EXPECT_EQ(right.clientKey->size(), 32u);
    EXPECT_EQ(ToHex(*right.clientKey), ToHex(right.deviceKey));
    const Agreed wrong = Agree(client, e, e.password + L"!");
    // A wrong password still yields a key: the client cannot notice the mismatch, which shows only
    // when the two keys are compared.
    ASSERT_TRUE(wrong.clientKey);
    EXPECT_NE(*wrong.clientKey, wrong.deviceKey);
  }
}

TEST(SrpClientTest, MatchesThePythonClientForTheSameSecret) {
  if (!ToolPresent("python3", "python3 --version")) GTEST_SKIP() << "python3 is missing";
  const std::string started = oxtest::Run("python3 " + Script() + " start");
  const auto newline = started.find('\n');
  ASSERT_NE(newline, std::string::npos) << started;
  // The script's first output line is its secret in hex and the rest its public value, so the
  // client built from that secret must arrive at the same public value.
  const SrpClient fromPython(FromHex(started.substr(0, newline)));
  EXPECT_EQ(ToHex(fromPython.PublicValue()), ToHex(FromHex(started.substr(newline + 1)))) << "the same A for the same a";

  const SrpClient own;
  for (const Exchange& e : {kExchanges[0], kExchanges[2]}) {  // ASCII: the shell passes them unchanged
    SCOPED_TRACE(e.name);
    const Agreed agreed = Agree(own, e, e.password);
    ASSERT_TRUE(agreed.clientKey);
    // The script is handed this client's secret and the device's public value, so both compute
    // from the same inputs and any difference lies in the arithmetic or the hashing.
    const std::string pythonKey = FromHex(oxtest::Run("python3 " + Script() + " key " + ToHex(own.Secret()) + " " +
                                              Quoted(Narrow(e.identifier)) + " " + Quoted(Narrow(e.password)) + " " +
                                              ToHex(e.salt) + " " + ToHex(agreed.serverPublic)));
    EXPECT_EQ(ToHex(*agreed.clientKey), ToHex(pythonKey));
  }
}

TEST(SrpClientTest, PassesTheDevicesPasswordCheckWithTheRightPasswordOnly) {
  const Exchange& e = kExchanges[1];
  for (const bool right : {true, false}) {
    SCOPED_TRACE(right ? "right password" : "wrong password");
    const oxauthentication::SRPPasswordVerifier verifier{
        oxencrypt::SRP::CreatePasswordVerifier(Bytes(e.salt), e.identifier, e.password), Bytes(e.salt)};
    // Made anew for each pass, as a method carries the state of one login. Its steps must come in
    // this order: a null command to start, the client's public value (19), which is answered with
    // the server's value (20) and the salt (21), then the key (22).
    const auto method = std::make_shared<oxauthentication::CAuthenticationSRP_Passive>(verifier);
    ASSERT_EQ(Step(*method, nullptr)->value, RetVal::Continue);
    const SrpClient client;
    const auto challenge = Step(*method, AuthenticationWith(19, client.PublicValue()));
    ASSERT_EQ(challenge->value, RetVal::Continue);
    ASSERT_EQ(challenge->outCommands.size(), 1u);
    const BCommand& values = *challenge->outCommands[0];
    EXPECT_EQ(values.GetParamStringA(21).second, e.salt);
    const std::optional<std::string> key = client.Key(e.identifier, right ? e.password : L"guess",
                                                      values.GetParamStringA(21).second,
                                                      values.GetParamStringA(20).second);
    ASSERT_TRUE(key);
    EXPECT_EQ(Step(*method, AuthenticationWith(22, *key))->value, right ? RetVal::Accepted : RetVal::Error);
  }
}

TEST(SrpClientTest, RefusesAServerValueThatIsZeroModuloTheGroupPrime) {
  const SrpClient client;
  const std::string prime = Str(oxencrypt::SRP::ToBytes(oxencrypt::SRP::GetN()));
  const std::string twice = Str(oxencrypt::SRP::ToBytes(oxencrypt::SRP::GetN() * 2));
  // Zero, N and 2N all reduce to 0; a check on the unreduced bytes would catch only the first.
  for (const std::string& b : {std::string(1, '\0'), prime, twice}) {
    EXPECT_FALSE(client.Key(L"ident", L"1234", "salt", b)) << ToHex(b);
  }
  // The nearest value above a multiple of N must still give a key, which shows that the refusal is
  // not simply for values of N or more.
  const std::string oneMore = Str(oxencrypt::SRP::ToBytes(oxencrypt::SRP::GetN() + 1));
  EXPECT_TRUE(client.Key(L"ident", L"1234", "salt", oneMore)) << "N + 1 reads as 1";
}

}  // namespace

}  // namespace oxtest::srp_client_test
