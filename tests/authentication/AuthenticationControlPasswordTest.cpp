/*
 * Drives two passive authentication methods one step at a time through MethodDriver and compares
 * each result with a table of cases. The control password method decrypts a text from the
 * partner's command and checks it against stored SRP verifiers; the instant support method wraps a
 * primary method and an optional secondary one. Key and ciphertexts come from data files, while
 * the verifiers are computed here. The fixture's log capture is shared by all cases of a test, so
 * each case clears it before its own lines are checked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "authentication/AuthenticationControlPassword_Passive.h"
#include "authentication/AuthenticationInstantSupport_Passive.h"
#include "authentication/ControlPasswordDecryptor.h"
#include "core/runtime/Logging.h"
#include "encryption/crypto/CSRPPasswordHelper.h"
#include "encryption/crypto/SRP.h"
#include "support/LogCapture.h"
#include "tests/authentication/AuthenticationTestSupport.h"

namespace oxtest::authentication_control_password_test {

namespace {

using auth::AuthenticationControlPassword_Passive;
using Answer = ScriptedMethod::Answer;

// The key and the ciphertexts in tests/authentication/data/ were made once with
//   openssl genrsa -out key.pem 2048
//   openssl rsa -in key.pem -outform MSBLOB -out control_password_key.blob
//   printf '%s' 'zweites-Paßwort' | openssl pkeyutl -encrypt -inkey key.pem \
//     -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0 > control_password_second.b64
//   printf '' | openssl pkeyutl -encrypt -inkey key.pem \
//     -pkeyopt rsa_padding_mode:pkcs1 | base64 -w0 > control_password_empty.b64
std::string DataFile(const std::string& name) {
  // Binary mode keeps the key blob's bytes unchanged. A missing file fails the expectation but
  // does not stop the test: the function then returns an empty string, and the cases that use it
  // fail as well.
  std::ifstream in(SourceDir() / "tests" / "authentication" / "data" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the partner's command: parameter 26 carries the selected type, here 2, and parameter 13
// the encrypted password as base64.
std::shared_ptr<oxhelper::BCommand> ControlPassword(const std::string& base64) {
  auto command = AuthCommand({{26, UInt32Bytes(2)}});
  // Widening character by character is enough because base64 text is pure ASCII.
  command->AddParamString(13, std::wstring(base64.begin(), base64.end()));
  return command;
}

// The verifiers are computed with this identifier, so the factory must be given the same one; with
// another, even the right password would match no verifier.
const std::wstring kIdentifier = oxclientbase::CSRPPasswordHelper::HashIdentifier(L"4device-two");

// Each fixed password gets its own salt of eight equal letters, for example 'b' gives "bbbbbbbb".
// A candidate password therefore has to be hashed with the salt of the entry it is compared with;
// one hash cannot serve the whole list.
auth::SRPPasswordVerifier Fixed(const std::wstring& password, char salt) {
  auth::SRPPasswordVerifier verifier;
  verifier.salt = Bytes(std::string(8, salt));
  verifier.verifier = oxencrypt::SRP::CreatePasswordVerifier(verifier.salt, kIdentifier, password);
  return verifier;
}

class AuthenticationControlPasswordTest : public ::testing::Test {
 protected:
  // The tests expect lines of level 100 as well as 200 and 300, so the log level is set to 0
  // before each test.
  void SetUp() override { oxhelper::SetLogLevel(0); }
  LogCapture log;
};

// The decrypted password is checked against the fixed passwords' verifiers;
// whatever does not decrypt, decrypts to nothing or matches none is denied.
TEST_F(AuthenticationControlPasswordTest, AControlPasswordIsAcceptedOnlyWhenItDecryptsToAFixedPassword) {
  const std::string blob = DataFile("control_password_key.blob");
  const std::string second = DataFile("control_password_second.b64");
  const std::vector<auth::SRPPasswordVerifier> three{Fixed(L"erstes-Passwort", 'a'), Fixed(L"zweites-Paßwort", 'b'),
                                                     Fixed(L"drittes-Passwort", 'c')};
  struct Case {
    const char* name;
    std::string blob;
    std::shared_ptr<oxhelper::BCommand> command;
    std::vector<auth::SRPPasswordVerifier> verifiers;
    AuthenticateRetVal value;
    // The line NextStep must log and its level: 100 when the password was compared with the list,
    // 200 when the command yielded no password to compare.
    const wchar_t* line;
    int level;
  };
  // "second of three" shows that the search goes past a first entry that does not match. "no
  // match" sends the same ciphertext but leaves out three[1], the one entry it fits, and an empty
  // list is a plain denial as well.
  const Case cases[] = {
      {"second of three", blob, ControlPassword(second), three, AuthenticateRetVal::Accepted,
       L"AuthenticationControlPassword_Passive::NextStep: authentication OK", 100},
      {"no key blob", "", ControlPassword(second), three, AuthenticateRetVal::Denied,
       L"AuthenticationControlPassword_Passive::NextStep: control password decryption failed", 200},
      {"no ciphertext", blob, ControlPassword("bm94XUOsU1wufOSkkPW5uD=="), three, AuthenticateRetVal::Denied,
       L"AuthenticationControlPassword_Passive::NextStep: control password decryption failed", 200},
      {"empty password", blob, ControlPassword(DataFile("control_password_empty.b64")), three, AuthenticateRetVal::Denied,
       L"AuthenticationControlPassword_Passive::NextStep: decrypted control password is empty", 200},
      {"no parameter", blob, AuthCommand({{26, UInt32Bytes(2)}}), three, AuthenticateRetVal::Denied,
       L"AuthenticationControlPassword_Passive::NextStep: BCommand has no control password parameter", 200},
      {"no match", blob, ControlPassword(second), {three[0], three[2]}, AuthenticateRetVal::Denied,
       L"AuthenticationControlPassword_Passive::NextStep: authentication denied", 100},
      {"no fixed passwords", blob, ControlPassword(second), {}, AuthenticateRetVal::Denied,
       L"AuthenticationControlPassword_Passive::NextStep: authentication denied", 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // The factory is made anew for each case because the key blob belongs to the decryptor it is
    // given.
    const auto factory =
        AuthenticationControlPassword_Passive::CreateFactory(kIdentifier, auth::ControlPasswordDecryptor(Bytes(c.blob)));
    MethodDriver driver(factory(c.verifiers));
    // The first step, without a command, only starts the method; the password is judged in the
    // second.
    EXPECT_EQ(driver.Step()->value, AuthenticateRetVal::Continue);
    const auto result = driver.Step(c.command);
    EXPECT_EQ(result->value, c.value);
    EXPECT_TRUE(result->outCommands.empty());
    EXPECT_TRUE(log.Contains(c.line, c.level));
  }
  // The last case cleared the log and used a ciphertext that decrypts, so the exception line
  // expected below stems from this direct call. The failure comes back as an empty result and does
  // not reach the caller as an exception.
  EXPECT_FALSE(auth::ControlPasswordDecryptor(Bytes(blob))(L"bm94XUOsU1wufOSkkPW5uD=="));
  EXPECT_TRUE(log.Contains(L"ControlPasswordDecryptor::operator(): exception: ", 300));
  // The result is wide text with the ß intact, which is what the verifiers above were computed
  // from.
  EXPECT_EQ(auth::ControlPasswordDecryptor(Bytes(blob))(std::wstring(second.begin(), second.end())), L"zweites-Paßwort");
}

// Instant support: the primary method's acceptance stands only with the
// secondary's answer, which may come from another thread.
TEST_F(AuthenticationControlPasswordTest, InstantSupportReportsThePrimaryAcceptanceOnlyWithTheSecondarysAnswer) {
  // The cases keep c_str() pointers into these two strings, so the strings must outlive the table.
  const std::wstring successful = L"AuthenticationInstantSupport_Passive::RunAuthenticationMethod: authentication was successful";
  const std::wstring denied = L"AuthenticationInstantSupport_Passive::RunAuthenticationMethod: authentication was denied";
  struct Case {
    const char* name;
    AuthenticateRetVal primary;
    // When false, the secondary factory stays empty and the `secondary` value below is not used.
    bool withSecondary;
    AuthenticateRetVal secondary;
    AuthenticateRetVal reported;
    const wchar_t* line;  // nullptr: none of the two
  };
  // In "wrong password" the secondary would accept, but the primary's Error is reported and the
  // secondary is not asked.
  const Case cases[] = {
      {"no secondary", AuthenticateRetVal::Accepted, false, AuthenticateRetVal::Error, AuthenticateRetVal::Accepted,
       successful.c_str()},
      {"confirmed", AuthenticateRetVal::Accepted, true, AuthenticateRetVal::Accepted, AuthenticateRetVal::Accepted,
       successful.c_str()},
      {"refused", AuthenticateRetVal::Accepted, true, AuthenticateRetVal::Denied, AuthenticateRetVal::Denied, denied.c_str()},
      {"wrong password", AuthenticateRetVal::Error, true, AuthenticateRetVal::Accepted, AuthenticateRetVal::Error, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.Clear();
    // The secondary answers through these threads and its factory holds a reference to them, so
    // they are declared before the driver and destroyed after it.
    AnswerThreads threads;
    // Both scripted methods write to this one list, which makes the order of calls across the two
    // visible.
    auto seen = std::make_shared<std::vector<std::string>>();
    const auth::MethodFactory primary = [seen, c] {
      return std::make_shared<ScriptedMethod>(std::vector<Answer>{{AuthenticateRetVal::Continue, AuthCommand({{20, "B"}})},
                                                                  {c.primary, nullptr}},
                                              seen);
    };
    auth::MethodFactory secondary;
    if (c.withSecondary) {
      secondary = [seen, c, &threads] {
        return std::make_shared<ScriptedMethod>(std::vector<Answer>{{c.secondary, nullptr}}, seen, &threads);
      };
    }
    MethodDriver driver(auth::AuthenticationInstantSupport_Passive::CreateFactory(primary, secondary)());
    const auto first = driver.Step(AuthCommand({{19, "not used"}}));
    EXPECT_EQ(first->value, AuthenticateRetVal::Continue);
    EXPECT_EQ(first->outCommands.size(), 1u);
    const auto result = driver.Step(AuthCommand({{22, "K"}}));
    EXPECT_EQ(result->value, c.reported);
    // "-" stands for a call without a command. The driver's first command is not passed on: the
    // primary is started with none and sees only the second one, as "cmd". The closing "-" is the
    // start of the secondary, which happens only after the primary has accepted.
    EXPECT_EQ(*seen, c.withSecondary && c.primary == AuthenticateRetVal::Accepted
                         ? (std::vector<std::string>{"-", "cmd", "-"})
                         : (std::vector<std::string>{"-", "cmd"}));
    // The search text is the part both outcome lines share, so a case that logged both, or one of
    // them twice, fails on the count.
    int lines = 0;
    for (const auto& [level, text] : log.Lines()) {
      if (text.find(L"AuthenticationInstantSupport_Passive::RunAuthenticationMethod: authentication was") != std::wstring::npos) {
        ++lines;
        EXPECT_EQ(level, 100);
        EXPECT_NE(c.line, nullptr);
        // EXPECT_NE does not end the test, so the null pointer has to be kept away from find.
        if (c.line) EXPECT_NE(text.find(c.line), std::wstring::npos);
      }
    }
    EXPECT_EQ(lines, c.line ? 1 : 0);
    // A step after the final result is denied, even where the login had been accepted, and still
    // gets its callback: three steps, three callbacks.
    EXPECT_EQ(driver.Step(AuthCommand({{22, "K"}}))->value, AuthenticateRetVal::Denied);
    EXPECT_EQ(driver.Callbacks(), 3);
  }
}

}  // namespace

}  // namespace oxtest::authentication_control_password_test
