/*
 * Signs small commands with a party's key and checks that the verifier accepts one when the
 * signature holds and the signed list names the IDs the caller needs. Signed produces the
 * commands; some are altered afterwards, so that signature and content no longer agree. The
 * factory is tested apart: for a certificate it cannot use it hands back an empty pointer and one
 * log line instead of an exception.
 */
#include "encryption/commands/CommandSignatureVerifier.h"

#include "encryption/payload/PayloadHelpers.h"
#include "support/LogCapture.h"
#include "tests/encryption/CertificateTestSupport.h"
#include "tests/encryption/HandshakeTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

namespace oxtest::command_signature_verifier_test {
namespace {

using namespace oxtest::handshaketest;
using IdSet = oxencrypt::ICommandSignatureVerifier::IdSet;

// The lists are strings with one parameter ID per byte: "\x01\x02\x09\x14" names 1, 2, 9 and 0x14
// = 20, which is the list parameter itself.
constexpr std::uint8_t kList = 20;
constexpr std::uint8_t kSignature = 21;

// Parameters 1, 2, 9 and 13; list and signature by the party's key.
oxhelper::BCommand Signed(const std::string& list, const Party& signer = Pki().Server(),
                          const std::function<void(oxhelper::BCommand&)>& change = nullptr) {
  oxhelper::BCommand command(8, 15, nullptr);
  command.AddParamUInt(1, 1);
  command.AddParam(2, Filled(3, 2));
  command.AddParam(9, Filled(9, 9));
  command.AddParam(13, Filled(1, 13));
  // Runs before the signing, so what it adds can be covered by the signature. Changes made to the
  // returned command come after it and are not.
  if (change) change(command);
  oxencrypt::RandomSource random;
  auto key = SignerOf(signer);
  return oxencrypt::handshakewire::SignMessage(command, kList, kSignature,
                                               std::vector<std::uint8_t>(list.begin(), list.end()), key, random, L"Test")
      .value();
}

TEST(CommandSignatureVerifierTest, SignatureFirstThenEveryNeededIdListed) {
  const std::wstring kMissing = L"CommandSignatureVerifier::Verify: parameters are missing or not signed: ";
  const std::wstring kBadSignature = L"CommandSignatureVerifier::Verify: signature verification failed";
  oxhelper::BCommand tampered = Signed("\x01\x02\x09\x0D\x14");
  // Parameter 1 was signed with the value 1. List and signature stay as they were, but the bytes
  // they cover now differ.
  tampered.AddParamUInt(1, 2);
  oxhelper::BCommand unsignedCommand = Signed("\x01\x02\x09\x14");
  unsignedCommand.RemoveParam(kSignature);
  // One large parameter listed many times: too much to build the signed bytes from.
  oxhelper::BCommand oversized = Signed("\x01\x02\x09\x14", Pki().Client(), [](oxhelper::BCommand& command) {
    command.AddParam(5, Filled(300 * 1024, 5));
  });
  // Naming parameter 5 four times asks for 4 x 300 KiB = 1200 KiB of signed bytes. The size limit
  // strikes while these are being built, so the row ends in that line although the client's
  // signature would not match the server's key either.
  oversized.AddParam(kList, Bytes("\x05\x05\x05\x05"));
  // Required IDs must be listed whether or not the command has them: 3 is listed but absent and
  // passes, 12 is neither and is reported. An optional ID counts only if the command carries it,
  // so 13 unlisted fails while 12 is ignored. Missing IDs of both sets come out merged and
  // ascending: {9, 1} with {13} gives "1,9,13,".
  struct Case {
    const char* name;
    oxhelper::BCommand command;
    IdSet required;
    IdSet optional;
    std::wstring line;  // the level-300 line, none when empty
  } cases[] = {
      {"required listed", Signed("\x01\x02\x09\x14"), {1, 2}, {}, L""},
      {"no ids asked for", Signed("\x14"), {}, {}, L""},
      {"listed but absent", Signed("\x01\x02\x03\x14"), {1, 3}, {}, L""},
      {"optional present and listed", Signed("\x01\x02\x09\x0D\x14"), {1, 2}, {12, 13}, L""},
      {"optional present, unlisted", Signed("\x01\x02\x09\x14"), {1, 2}, {13}, kMissing + L"13,"},
      {"optional absent, unlisted", Signed("\x01\x02\x09\x14"), {1, 2}, {12}, L""},
      {"two required unlisted", Signed("\x01\x02\x14"), {1, 2, 12, 13}, {}, kMissing + L"12,13,"},
      {"unlisted in ascending order", Signed("\x02\x14"), {9, 1}, {13}, kMissing + L"1,9,13,"},
      {"tampered after signing", tampered, {1}, {}, kBadSignature},
      {"no signature", unsignedCommand, {}, {}, kBadSignature},
      {"signed by another key", Signed("\x01\x02\x09\x14", Pki().Client()), {1, 2}, {}, kBadSignature},
      {"signed bytes too large", oversized, {}, {},
       L"CommandSignatureVerifier::Verify: error verifying signature exception: SerializeSignedParameters: signed data "
       L"too large"},
  };
  // Built for the server, the default signer of Signed; that is why the row signed by the client
  // fails.
  const auto verifier = SignatureVerifierOf(Pki().Server());
  ASSERT_TRUE(verifier);
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(verifier->Verify(c.command, kList, kSignature, c.required, c.optional), c.line.empty()) << c.name;
    if (c.line.empty())
      EXPECT_TRUE(Errors(log).empty()) << c.name;
    else
      ExpectOnlyError(log, c.line, c.name);
  }
}

TEST(CommandSignatureVerifierTest, FactoryRefusesCertificatesThatCannotVerify) {
  // Valid but without signature: its key is not signed.
  const oxencrypt::Certificate unsignedKey =
      certtest::FromCommand(certtest::CertificateCommand(*Pki().Server().data.privateKey));
  // Makes sure the later refusal is due to the unsigned key and not to an invalid certificate.
  ASSERT_TRUE(unsignedKey.IsValid());
  struct Case {
    const char* name;
    oxencrypt::Certificate certificate;
    bool creates;
  } cases[] = {
      {"machine certificate", Pki().Server().data.certificate, true},
      {"CA certificate", Pki().CA(), true},
      {"key not signed", unsignedKey, false},
      // Invalid: the getters would throw, and a peer's certificate must not
      // throw out of a handshake step.
      {"invalid", oxencrypt::Certificate(), false},
      {"invalid machine view", oxencrypt::CertificateMachine(Pki().CA()), false},
  };
  for (const Case& c : cases) {
    LogCapture log;
    std::shared_ptr<oxencrypt::ICommandSignatureVerifier> verifier;
    // The pointer is declared outside the macro so that the result is still there for the checks
    // below.
    ASSERT_NO_THROW(verifier = oxencrypt::CommandSignatureVerifier::Factory().Create(c.certificate)) << c.name;
    EXPECT_EQ(static_cast<bool>(verifier), c.creates) << c.name;
    // A refusal leaves exactly this one line and a success leaves none.
    EXPECT_EQ(Errors(log), c.creates ? std::vector<std::wstring>{}
                                     : std::vector<std::wstring>{
                                           L"CommandSignatureVerifier::Factory::Create: invalid certificate"})
        << c.name;
  }
}

}  // namespace
}  // namespace oxtest::command_signature_verifier_test
