/*
 * Exercises certificates as parsed commands: what is accepted from the wire, what the getters and
 * the text report, which bytes a signature covers, and how the mutable form changes a copy. Most
 * cases build a command field by field, alter single parameters as raw bytes and parse the result,
 * which reaches states the creator would not produce. Getters return a value together with a flag
 * for "signed", and that flag rests on the signed-fields list and the presence of a signature, not
 * on a check of the signature. An invalid certificate is a normal object whose getters throw, so
 * validity has to be asked first.
 */
#include "encryption/certificates/Certificate.h"

#include "core/runtime/CException.h"
#include "encryption/certificates/CertificateCreator.h"
#include "encryption/certificates/CertificateMachine.h"
#include "encryption/certificates/CertificateMutable.h"
#include "encryption/crypto/CryptoKeyRSA.h"
#include "support/LogCapture.h"
#include "tests/encryption/CertificateTestSupport.h"
#include "tests/peers/certs/TestPki.h"

#include <gtest/gtest.h>

#include <functional>

namespace oxtest::certificate_test {
namespace {

using namespace oxtest::certtest;
using oxencrypt::Certificate;
using oxencrypt::CertificateMachine;
using oxencrypt::CertificateMutable;
namespace field = oxencrypt::CertificateField;

const oxencrypt::CryptoKey& Key() { return *TestPki::Get().MachineKey(0); }

// With true as its first argument the creator signs the certificate with its own key, so signer
// and certificate ID are the same. The list has 4 and 5, the WendrakeID and the additional IDs, on
// top of the fields a root signs. In the text (s) marks a signed field and (u) an unsigned one.
TEST(CertificateTest, SelfSignedMachineCertificateText) {
  const auto data = oxencrypt::CertificateCreatorMachine(123456789, {5, 9}).Create(true, TestPki::Get().MachineKey(0));
  const CertificateMachine machine(data.certificate);
  ASSERT_TRUE(machine.IsValid());
  const auto id = machine.GetCertificateID();
  EXPECT_EQ(machine.GetSignerID(), id);
  EXPECT_EQ(machine.GetSingedFields(), std::make_pair(std::vector<std::uint8_t>{1, 2, 3, 4, 5, 8, 9}, true));
  EXPECT_EQ(machine.ToString(), L" Certificate: Type: CERT_MACHINE(s) ID: " + IdText(id.first) + L"(s) Signer: " +
                                    IdText(id.first) +
                                    L"(s) Signed Fields:1,2,3,4,5,8,9(s) Key: Type:1 Wrap: 1(s) WendrakeID: "
                                    L"123456789(s) AdditionalIDs: [ 5 9 ](s)");
  // The base view prints the base text only; a copy prints the same.
  EXPECT_EQ(Certificate(machine).ToString() + L" WendrakeID: 123456789(s) AdditionalIDs: [ 5 9 ](s)",
            machine.ToString());
  // The private key stays out of the certificate.
  EXPECT_FALSE(machine.GetPublicKey().first->IsPrivate());
  // Compares pointers: the creator hands back the very key object it was given.
  EXPECT_EQ(data.privateKey, TestPki::Get().MachineKey(0));
}

// A CA certificate is valid as a plain certificate but not as a machine certificate, whether it is
// converted from an object or parsed from bytes. The machine view then has its own text for the
// invalid state.
TEST(CertificateTest, OtherTypesAreNoMachineCertificates) {
  const CertificateMachine fromCA(TestPki::Get().CA());
  EXPECT_FALSE(fromCA.IsValid());
  EXPECT_EQ(fromCA.ToString(), L"Invalid Certificate No Machine Data");
  EXPECT_FALSE(CertificateMachine(TestPki::Get().CA().Serialize()).IsValid());
  EXPECT_EQ(CertificateMachine().ToString(), L"Invalid Certificate No Machine Data");
  EXPECT_EQ(Certificate().ToString(), L"Invalid Certificate");

  // Types without a name are printed as their number, negative ones too. The commands carry no
  // signed-fields list, hence the (u) after the type.
  for (const auto& [type, name] : std::vector<std::pair<std::int32_t, std::wstring>>{
           {0, L"CERT_INVALID"}, {1, L"CERT_CA"}, {3, L"CERT_ACCOUNT"}, {7, L"7"}, {-2, L"-2"}}) {
    const Certificate certificate = FromCommand(CertificateCommand(Key(), type));
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the random ID out.
    EXPECT_EQ(certificate.ToString().rfind(L" Certificate: Type: " + name + L"(u) ID: ", 0), 0u) << name;
  }
}

TEST(CertificateTest, BadBytesGiveAnInvalidCertificateAndALogLine) {
  const oxhelper::BCommand good = CertificateCommand(Key());
  const std::string wire = Str(Wire(good));
  // Works on a fresh copy of the good command, so each case differs from a valid certificate in
  // its own change only.
  auto with = [&](const std::function<void(oxhelper::BCommand&)>& change) {
    oxhelper::BCommand command = good;
    change(command);
    return Str(Wire(command));
  };
  // The class (254) and the id 255 are the last parameters: a form cut inside
  // 255 has read the right type and class already.
  const std::string cutAfterClass =
      with([](oxhelper::BCommand& c) { c.AddParamUInt(255, 7); }).substr(0, wire.size() + 5 + 2);
  // Pairs of input bytes and the log line they must cause. An empty line means that the log is not
  // checked for that case, not that it must stay empty. The last five cases carry a class of the
  // wrong length, the wrong class, no class, or the right class under another command type.
  const std::pair<std::string, std::wstring> cases[] = {
      {"", L"Certificate::Certificate, error parsing Certificate"},
      {wire.substr(0, wire.size() - 1), L"Certificate::Certificate, error parsing Certificate"},
      {cutAfterClass, L"Certificate::Certificate, error parsing Certificate"},
      {with([](auto& c) { c.RemoveParam(field::PublicKey); }), L"Certificate::Certificate: Invalid public key: "},
      {with([](auto& c) { SetRaw(c, field::PublicKey, "\x08\x00\x01\x00\x01\x00\x01\x00\x07"); }),
       L"Certificate::Certificate: Invalid public key: "},
      {with([](auto& c) { SetRaw(c, 254, std::string("\x0f\x00", 2)); }), L""},
      {with([](auto& c) { c.AddParamByte(254, 14); }), L""},
      {with([](auto& c) { c.RemoveParam(254); }), L""},
      {Str(Wire(oxhelper::BCommand(17, 15, nullptr))), L""},
  };
  for (const auto& [bytes, line] : cases) {
    // A new capture for each case, so a line logged by an earlier case cannot satisfy a later one.
    LogCapture log;
    const Certificate certificate(Bytes(bytes));
    EXPECT_FALSE(certificate.IsValid()) << ToHex(bytes);
    if (!line.empty()) {
      EXPECT_TRUE(log.Contains(line, 300)) << ToHex(bytes);
    }
    EXPECT_EQ(certificate.ToString(), L"Invalid Certificate");
  }
  // What follows the command is not the certificate's business.
  EXPECT_TRUE(Certificate(Bytes(wire + std::string(3, '\0'))).IsValid());
}

// Each getter must throw with its own exact text. Building a CertificateMutable from an invalid
// certificate fails with the text of Serialize, which shows that the copy is made through the
// serialized form.
TEST(CertificateTest, GettersOfAnInvalidCertificateThrow) {
  const CertificateMachine invalid;
  const std::vector<std::pair<std::function<void()>, std::string>> getters = {
      {[&] { invalid.GetCertificateID(); }, "GetCertificateID: !IsValid()"},
      {[&] { invalid.GetPublicKey(); }, "GetPublicKey: !IsValid()"},
      {[&] { invalid.GetCertificateType(); }, "GetCertificateType: !IsValid()"},
      {[&] { invalid.GetSignerID(); }, "GetSignerID: !IsValid()"},
      {[&] { invalid.GetSingedFields(); }, "GetSingedFields: !IsValid()"},
      {[&] { invalid.GetSignature(); }, "GetSignature: !IsValid()"},
      {[&] { invalid.GetSignableBytes(); }, "GetSignableBytes: !IsValid()"},
      {[&] { invalid.Serialize(); }, "Certificate::Serialize: !IsValid()"},
      {[&] { invalid.GetWendrakeID(); }, "CertificateMachine::GetWendrakeID: !IsValid()"},
      {[&] { invalid.GetProviderIDs(); }, "CertificateMachine::GetProviderIDs: !IsValid()"},
      {[&] { CertificateMutable{invalid}; }, "Certificate::Serialize: !IsValid()"},
  };
  for (const auto& [call, text] : getters) {
    try {
      call();
      // Reached only when the call returned normally; without it a getter that stopped throwing
      // would pass unnoticed.
      ADD_FAILURE() << "no exception: " << text;
    } catch (const oxencrypt::SecureNetworkException& e) {
      EXPECT_EQ(e.what(), text);
    }
  }
  // The one query here that answers on an invalid certificate instead of throwing.
  EXPECT_FALSE(invalid.IsFieldSigned(1));
}

// Three stages of one command: a list without a signature, a signature whose list leaves out field
// 9 (the list itself), and a list that includes 9. Only the last makes the listed fields count as
// signed. The signature is just the text "sig", so the flag says that a field is covered, not that
// the signature verifies.
TEST(CertificateTest, FieldsAreSignedOnlyWhenTheCertificateCarriesASignature) {
  oxhelper::BCommand command = CertificateCommand(Key());
  SetRaw(command, field::SignedFields, "\x01\x03");
  const Certificate listedOnly = FromCommand(command);
  SetRaw(command, field::Signature, "sig");
  const Certificate nineUnlisted = FromCommand(command);
  SetRaw(command, field::SignedFields, "\x01\x03\x09");
  const Certificate signedOne = FromCommand(command);
  for (const Certificate* certificate : {&listedOnly, &nineUnlisted}) {
    const std::wstring text = certificate->ToString();
    EXPECT_EQ(text.find(L"(s)"), std::wstring::npos) << text;
    EXPECT_FALSE(certificate->GetCertificateID().second);
    EXPECT_FALSE(certificate->GetCertificateType().second);
  }
  EXPECT_TRUE(signedOne.GetCertificateID().second);
  EXPECT_TRUE(signedOne.GetCertificateType().second);
  EXPECT_TRUE(signedOne.GetSingedFields().second);
  // The key is field 2, which the list 1, 3, 9 does not name.
  EXPECT_FALSE(signedOne.GetPublicKey().second);
  EXPECT_EQ(Str(signedOne.GetSignature()), "sig");
}

// A field of the wrong length does not make the certificate invalid: IDs of 15 and 17 bytes read
// as nil and a 3-byte WendrakeID as 0. The provider IDs are read in whole 4-byte units, so 10
// bytes give 5 and 9 and the last two bytes are dropped.
TEST(CertificateTest, FieldsOfAnotherLengthReadAsZeros) {
  oxhelper::BCommand command = CertificateCommand(Key());
  SetRaw(command, field::CertificateID, std::string(15, '\x11'));
  SetRaw(command, field::WendrakeID, "\x01\x02\x03");
  SetRaw(command, field::ProviderIDs, std::string("\x05\0\0\0\x09\0\0\0\xff\xff", 10));
  SetRaw(command, field::SignerID, std::string(17, '\x22'));
  const CertificateMachine machine(FromCommand(command));
  ASSERT_TRUE(machine.IsValid());
  EXPECT_TRUE(machine.GetCertificateID().first.is_nil());
  EXPECT_TRUE(machine.GetSignerID().first.is_nil());
  EXPECT_EQ(machine.GetWendrakeID().first, 0u);
  EXPECT_EQ(machine.GetProviderIDs().first, (std::vector<std::uint32_t>{5, 9}));
  SetRaw(command, field::Type, "\x02\x00");
  EXPECT_EQ(FromCommand(command).GetCertificateType().first, 0);
  // The type now reads as 0, which is not the machine type, so the machine view turns invalid
  // while the base certificate still parses.
  EXPECT_FALSE(CertificateMachine(FromCommand(command)).IsValid());
}

// Fields are written in the order of the list, here 9, 1, 4, and not by id. Each is an id byte, a
// 4-byte little-endian length and the value: 8 bytes for the list itself, 21 for the ID and 5 for
// field 4, which is absent and so has length 0. The explicit string lengths are needed because the
// literals contain zero bytes.
TEST(CertificateTest, SignableBytesFollowTheStoredList) {
  oxhelper::BCommand command = CertificateCommand(Key());
  SetRaw(command, field::SignedFields, "\x09\x01\x04");
  const Certificate certificate = FromCommand(command);
  const std::string id = Str(command.GetParamByteArrayWrapper(field::CertificateID));
  EXPECT_EQ(Str(certificate.GetSignableBytes()),
            std::string("\x09\x03\0\0\0\x09\x01\x04\x01\x10\0\0\0", 13) + id + std::string("\x04\0\0\0\0", 5));
}

TEST(CertificateTest, AGrowingListDropsTheSignature) {
  const Certificate selfSigned =
      oxencrypt::CertificateCreatorMachine(7, {}).Create(true, TestPki::Get().MachineKey(0)).certificate;
  ASSERT_TRUE(selfSigned.IsFieldSigned(field::SignerID));
  const auto otherId = oxhelper::GenerateUuid();

  // 8 listed already: only the field changes, the (now wrong) signature stays.
  CertificateMutable listed(selfSigned);
  listed.SetSignerID(otherId);
  // Still reported as signed although the signature no longer matches the new signer, so only a
  // verifier can tell.
  EXPECT_EQ(listed.GetSignerID(), std::make_pair(otherId, true));
  EXPECT_FALSE(listed.GetSignature().IsEmpty());

  // 8 not listed yet: the list grows and the signature goes.
  oxhelper::BCommand command = CommandOf(selfSigned);
  SetRaw(command, field::SignedFields, "\x01\x02\x03\x04\x09");
  CertificateMutable unlisted(FromCommand(command));
  ASSERT_TRUE(unlisted.GetCertificateID().second);
  unlisted.SetSignerID(otherId);
  EXPECT_TRUE(unlisted.GetSignature().IsEmpty());
  EXPECT_FALSE(unlisted.GetCertificateID().second);
  // The new entry goes in by value, 8 before 9, and not at the end.
  EXPECT_EQ(unlisted.GetSingedFields().first, (std::vector<std::uint8_t>{1, 2, 3, 4, 8, 9}));
  // A list read back from the wire stays as it was until it grows.
  EXPECT_EQ(Certificate(unlisted.Serialize()).GetSingedFields().first, (std::vector<std::uint8_t>{1, 2, 3, 4, 8, 9}));
}

// Covers both directions of independence: edits after Assign leave the source alone, and a plain
// copy taken from the mutable certificate keeps its state when that one is edited further.
TEST(CertificateTest, ChangesNeverReachTheCertificateTheyCameFrom) {
  const Certificate original =
      oxencrypt::CertificateCreatorMachine(7, {1}).Create(true, TestPki::Get().MachineKey(0)).certificate;
  const std::string before = Str(original.Serialize());

  CertificateMutable assigned;
  assigned.Assign(original);
  EXPECT_EQ(Str(assigned.Serialize()), before);
  assigned.SetWendrakeID(8);
  assigned.SetSignature(Bytes("x"));
  // Taken between two edits: it must keep the provider ID 1 after the next line sets 2 and 3.
  const Certificate copyOfAssigned = assigned;
  assigned.SetProviderIDs({2, 3});
  EXPECT_EQ(Str(original.Serialize()), before);
  EXPECT_EQ(CertificateMachine(copyOfAssigned).GetProviderIDs().first, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(CertificateMachine(assigned).GetProviderIDs().first, (std::vector<std::uint32_t>{2, 3}));

  // Assigning an invalid certificate is allowed and makes the target invalid, whereas constructing
  // from one throws; the setters throw from then on.
  assigned.Assign(Certificate());
  EXPECT_FALSE(assigned.IsValid());
  EXPECT_THROW(assigned.SetWendrakeID(1), oxencrypt::SecureNetworkException);
}

TEST(CertificateTest, SetPublicKeyKeepsOnlyThePublicPart) {
  CertificateMutable certificate;
  // A default-constructed mutable certificate is already valid, since this getter would throw
  // otherwise, and its list starts with field 9 alone.
  EXPECT_EQ(certificate.GetSingedFields().first, (std::vector<std::uint8_t>{9}));
  certificate.SetPublicKey(TestPki::Get().MachineKey(1));
  const auto key = certificate.GetPublicKey();
  EXPECT_TRUE(key.first && !key.first->IsPrivate() && key.first->GetWrapFlag());
  EXPECT_EQ(certificate.GetPublicKey().first->ExportPublicKey(), TestPki::Get().MachineKey(1)->ExportPublicKey());

  LogCapture log;
  // A symmetric key has no public part to store. The call logs an error instead of throwing, and
  // the key set before is gone: the getter returns null and the text shows type 0 and wrap 0.
  certificate.SetPublicKey(std::make_shared<oxencrypt::CryptoKeyAES>(true, HexBytes(std::string(64, 'a'))));
  EXPECT_TRUE(log.Contains(L"CertificateMutable::SetPublicKey: Invalid public key: ", 300));
  EXPECT_EQ(certificate.GetPublicKey().first, nullptr);
  EXPECT_NE(certificate.ToString().find(L" Key: Type:0 Wrap: 0(u)"), std::wstring::npos);
}

}  // namespace
}  // namespace oxtest::certificate_test
