/*
 * Drives the version 1 session key negotiation from both ends inside one process and checks the
 * bytes sent, the log lines, the reported outcome and the resulting ciphers. A requester sends
 * command 93 with the encrypted session keys, and a responder answers 94 to confirm or 95 to
 * refuse. Commands are carried by hand: a test takes what one end sent, delivers it to the other
 * end's receiver and then runs the io_context so that posted work completes. The fixture holds the
 * two ends, their outcomes and the service recorder that stands in for the master server. Key
 * material is also checked against streams built directly on Crypto++, so that two ends sharing
 * the same mistake would not pass.
 */
#include "network/session/NegotiateEncryptionV1.h"

#include "encryption/crypto/CAESEncryption.h"
#include "encryption/crypto/CEncryption.h"
#include "network/session/AcceptedSessionKeys.h"
#include "tests/network/session/NegotiationTestWorld.h"
#include "tests/peers/master/MasterPeerCrypto.h"
#include "tests/peers/partner/PartnerCryptoV1.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ManualClock.h"

#include <boost/asio/io_context.hpp>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace oxtest::negotiate_encryption_v1_test {
namespace {

using negotiationtest::NegotiationEnd;
using negotiationtest::Outcomes;
using negotiationtest::RecordingNegotiationServices;
using oxnetwork::NegotiateEncryptionBase;
using oxnetwork::NegotiateEncryptionV1;
using oxnetwork::OXSessionInformation;

constexpr std::uint32_t kRequesterID = 1001;
constexpr std::uint32_t kResponderID = 2002;

// Selector 0 gives the blob used as public key and 1 the one used as signature key. The buffer
// starts 16 bytes larger than the nominal blob length; the export writes the real length back and
// the blob is cut to it. An empty result means the export failed, which SetUp turns into a fatal
// failure.
std::vector<std::uint8_t> OwnBlob(int selector) {
  std::vector<std::uint8_t> blob(oxhelper::CEncryption::kPublicKeyBlobLength + 16);
  std::uint32_t length = static_cast<std::uint32_t>(blob.size());
  if (!oxhelper::CEncryption::ExportOwnPublicKey(selector, blob.data(), length)) return {};
  blob.resize(length);
  return blob;
}

// Reads four bytes, lowest first, whatever the byte order of the host: 88 01 00 00 gives 0x188 =
// 392. There is no bounds check, so the command must hold at least offset + 4 bytes.
std::uint32_t Word(const oxhelper::CCommand& command, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(command.GetData()[offset + i]) << (8 * i);
  return value;
}

// AES-256-OFB straight on the library, as the partner's own stream.
std::vector<std::uint8_t> Ofb(const std::uint8_t* material, std::vector<std::uint8_t> data) {
  // The material is a 32-byte key followed directly by its 16-byte IV, so 48 readable bytes are
  // needed. OFB only XORs a key stream onto the data, so this one function both enciphers and
  // deciphers. Each call starts the stream anew; to reach a later position the caller must put
  // filler bytes in front.
  CryptoPP::OFB_Mode<CryptoPP::AES>::Encryption stream(material, 32, material + 32);
  stream.ProcessString(data.data(), data.size());
  return data;
}

// Both ends in one process: the device's own keys stand for the partner's.
class NegotiateEncryptionV1Test : public ::testing::Test {
 protected:
  // Runs once per test suite, so the parameterized suite derived from this fixture generates keys
  // again. The blobs are exported in SetUp, before each test, and therefore match the keys then in
  // force.
  static void SetUpTestSuite() { oxhelper::CEncryption::GeneratePrivateKeys(); }

  void SetUp() override {
    publicBlob = OwnBlob(0);
    signatureBlob = OwnBlob(1);
    ASSERT_FALSE(publicBlob.empty());
    ASSERT_FALSE(signatureBlob.empty());
  }

  // Builds a negotiator on the end's own record and strand, with the shared service recorder.
  // Without further arguments it has no memory of accepted keys and no timer factory of the
  // test's. The caller must hold the returned pointer for as long as commands are to be received,
  // because the receiver's slot goes when the negotiator does.
  std::shared_ptr<NegotiateEncryptionV1> Make(NegotiationEnd& end, std::int32_t role, Outcomes& outcomes,
                                              std::shared_ptr<oxnetwork::AcceptedSessionKeys> acceptedKeys = nullptr,
                                              oxhelper::DeadlineTimerFactory timers = {}) {
    oxnetwork::NegotiationEnvironment environment;
    environment.services = services;
    environment.acceptedKeys = std::move(acceptedKeys);
    environment.timers = std::move(timers);
    return NegotiateEncryptionV1::Create(outcomes.Completion(), *end.record, role, end.remote->GetStrand(),
                                         environment);
  }
  // A key placed on the record beforehand spares the negotiator its question to the master. A
  // requester needs the partner's public key to encrypt, a responder the partner's signature key
  // to verify; tests that leave a key out exercise the master path instead.
  void GiveKeys(NegotiationEnd& end, bool publicKey, bool signatureKey) {
    if (publicKey) end.record->partnerPublicKey = oxhelper::CByteArrayWrapper(publicBlob.data(), publicBlob.size());
    if (signatureKey) {
      end.record->partnerSignatureKey = oxhelper::CByteArrayWrapper(signatureBlob.data(), signatureBlob.size());
    }
  }
  void Run() {
    // An io_context that has run out of work counts as stopped, and a later poll would return at
    // once without running anything. The restart makes repeated calls work. Since poll runs only
    // what is ready, a negotiation that is still waiting does not block the test.
    io.restart();
    io.poll();
  }
  // A requester's 93 (the requester is kept in `requester`).
  oxhelper::CCommand MakeRequest() {
    GiveKeys(requesterEnd, true, false);
    requester = Make(requesterEnd, NegotiateEncryptionBase::kRoleRequester, requesterOutcomes);
    requester->Start();
    Run();
    std::vector<oxhelper::CCommand> sent = requesterEnd.TakeSent();
    // A non-fatal check, because the ASSERT macros need a function returning void. The empty
    // command returned on failure keeps front() from being called on an empty vector.
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? oxhelper::CCommand() : sent.front();
  }
  // Hands the command to the end's receiver and then runs the work this posted to the strand. The
  // result tells whether a receiver took the command, not whether the negotiation succeeded: a
  // command that makes it fail still gives true.
  bool Deliver(NegotiationEnd& end, const oxhelper::CCommand& command) {
    const bool handled = end.record->carrierCommandReceiver->ReceiveCCommand(command);
    Run();
    return handled;
  }

  // Declared first and so destroyed last: the ends below refer to it. In the same way `requester`
  // is declared after its end and its outcomes, and is gone before them.
  boost::asio::io_context io;
  std::shared_ptr<RecordingNegotiationServices> services = std::make_shared<RecordingNegotiationServices>();
  // The small number is the session ID that appears in brackets in the log lines; the last
  // argument is the partner's ID, so each end names the other one.
  NegotiationEnd requesterEnd{io, 101, kResponderID};
  NegotiationEnd responderEnd{io, 202, kRequesterID};
  Outcomes requesterOutcomes;
  Outcomes responderOutcomes;
  std::shared_ptr<NegotiateEncryptionV1> requester;
  std::vector<std::uint8_t> publicBlob;
  std::vector<std::uint8_t> signatureBlob;
};

// Follows one negotiation from the raw bytes of the request through the confirmation to data
// passing in both directions.
TEST_F(NegotiateEncryptionV1Test, TheRequestHasItsLayoutAndThePairEndsWithMirroredCiphers) {
  LogCapture log;
  const oxhelper::CCommand request = MakeRequest();
  EXPECT_EQ(requesterEnd.record->encryptionStatus.load(), OXSessionInformation::kEncryptionRequested);
  EXPECT_EQ(requesterEnd.sender->selections.front(), oxhelper::CarrierType::BestCarrier);
  EXPECT_TRUE(log.Contains(L"Creating 256 Bit AES session key", 100));
  EXPECT_TRUE(log.Contains(L"Encrypting and signing session key with RSA", 100));
  EXPECT_TRUE(log.Contains(L"Sending encrypted session key", 100));

  // The wire form.
  ASSERT_EQ(request.GetCommandType(), 93);
  ASSERT_EQ(request.GetLength(), 532u);
  const std::uint8_t* bytes = request.GetData();
  // Four little-endian words: mode 1, key length 256 bits, block length 0x188 = 392, and then,
  // already inside the block at offset 12, the length 256 of its first part.
  const std::uint8_t head[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0x88, 1, 0, 0, 0, 1, 0, 0};
  EXPECT_EQ(std::memcmp(bytes, head, sizeof head), 0);
  // The second part's length word follows the first part: 12 + 4 + 256 = 272. Its 128 bytes end at
  // 272 + 4 + 128 = 404, which is 12 + 392 and so agrees with the block length in the header.
  EXPECT_EQ(Word(request, 272), 128u);
  // The block has a fixed field of 512 bytes, from 12 to 524. Only 392 are used here and the other
  // 120 must be zero.
  for (std::size_t i = 404; i < 524; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // The check value takes 5 bytes from 524; three zero bytes fill the request up to 532.
  for (std::size_t i = 529; i < 532; ++i) ASSERT_EQ(bytes[i], 0) << i;

  // What the partner reads from it, without the product's cipher.
  oxhelper::CEncryption partner;
  ASSERT_TRUE(partner.ReadPartnerSignatureKey(signatureBlob.data(), static_cast<std::uint32_t>(signatureBlob.size())));
  std::vector<std::uint8_t> block(bytes + 12, bytes + 12 + 512);
  std::uint32_t length = Word(request, 8);
  // Works in place: `length` goes in as 392 and comes back as the size of the plain key material,
  // which then stands at the start of `block`.
  ASSERT_EQ(partner.DecryptAndVerify(block.data(), length, 1), oxhelper::CEncryption::kStatusDecrypted);
  // Two records of 76 bytes, one for each direction. Each has a 32-byte key, a 16-byte IV and 28
  // zero bytes, so the zeros lie at 48 to 76 and at 76 + 48 = 124 to 152.
  ASSERT_EQ(length, 152u);
  for (std::size_t i = 48; i < 76; ++i) ASSERT_EQ(block[i], 0) << i;
  for (std::size_t i = 124; i < 152; ++i) ASSERT_EQ(block[i], 0) << i;
  // The check value is enciphered with the first record, the requester's sending material. It
  // includes the terminating zero, hence 5 bytes, and it uses up the first 5 bytes of that key
  // stream.
  const std::vector<std::uint8_t> check = Ofb(block.data(), std::vector<std::uint8_t>(bytes + 524, bytes + 529));
  EXPECT_EQ(check, (std::vector<std::uint8_t>{'T', 'E', 'S', 'T', 0}));

  // The responder confirms; the requester takes the confirmation.
  GiveKeys(responderEnd, false, true);
  auto responder = Make(responderEnd, NegotiateEncryptionBase::kRoleResponder, responderOutcomes);
  EXPECT_TRUE(Deliver(responderEnd, request));
  EXPECT_TRUE(log.Contains(L"Session key successfully decrypted, signature check ok", 100));
  // Comparing the whole vector also proves that the outcome was reported exactly once.
  EXPECT_EQ(responderOutcomes.results, std::vector<bool>{true});
  EXPECT_EQ(responderEnd.record->encryptionStatus.load(), OXSessionInformation::kEncryptionActive);
  std::vector<oxhelper::CCommand> answer = responderEnd.TakeSent();
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].GetCommandType(), 94);
  EXPECT_EQ(answer[0].GetLength(), 0u);

  EXPECT_TRUE(Deliver(requesterEnd, answer[0]));
  EXPECT_TRUE(log.Contains(L"Encryption confirmed by partner", 100));
  EXPECT_EQ(requesterOutcomes.results, std::vector<bool>{true});
  EXPECT_EQ(requesterEnd.record->encryptionStatus.load(), OXSessionInformation::kEncryptionActive);
  // Both ends share this recorder, so a single entry after both have finished means that only one
  // of them reports the activation.
  ASSERT_EQ(services->texts.size(), 1u);
  EXPECT_FALSE(services->texts[0].error);
  EXPECT_EQ(services->texts[0].textId, L"IDS_STATUS_ENCRYPT_ACTIVATED");
  EXPECT_EQ(services->texts[0].osSession, 3);

  // Each side decrypts what the other encrypts, past the check bytes.
  const std::vector<std::uint8_t> plain = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  for (auto [from, to] : {std::pair{&requesterEnd, &responderEnd}, std::pair{&responderEnd, &requesterEnd}}) {
    std::vector<std::uint8_t> data = plain;
    ASSERT_TRUE(from->record->sessionEncryption->Encrypt(data.data(), 16, 0));
    // Rules out a pair of ciphers that leave the data as it is, which would pass the round trip
    // below as well.
    EXPECT_NE(data, plain);
    ASSERT_TRUE(to->record->sessionEncryption->Decrypt(data.data(), 16, 0));
    EXPECT_EQ(data, plain);
  }
}

// The device against the scripted partner's own keys and streams (Crypto++
// only): as responder it takes the partner's 93, as requester its 93 is what
// the partner reads; either way each side's stream meets the other's cipher.
TEST_F(NegotiateEncryptionV1Test, TheDeviceMeetsThePartnersOwnCryptoInBothRoles) {
  namespace pc = oxtest::peers::partnercrypto;
  // The flag selects the kind of pair: false for the one that encrypts the session keys, true for
  // the one that signs. The partner thus has keys that differ from the device's, unlike in the
  // tests where one set serves both ends.
  const pc::RsaPair partnerExchange = pc::MakeRsaPair(false);
  const pc::RsaPair partnerSignature = pc::MakeRsaPair(true);
  const auto deviceExchange = oxtest::peers::mastercrypto::ReadPublicKeyBlob(publicBlob);
  const auto deviceSignature = oxtest::peers::mastercrypto::ReadPublicKeyBlob(signatureBlob);
  // Both values are dereferenced in the loop, so a blob that cannot be read has to end the test
  // here.
  ASSERT_TRUE(deviceExchange && deviceSignature);
  const std::vector<std::uint8_t> plain = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

  for (const std::int32_t deviceRole : {NegotiateEncryptionBase::kRoleResponder, NegotiateEncryptionBase::kRoleRequester}) {
    SCOPED_TRACE(deviceRole);
    NegotiationEnd end{io, deviceRole == NegotiateEncryptionBase::kRoleRequester ? 303u : 404u, 5005};
    Outcomes outcomes;
    end.record->partnerPublicKey = oxhelper::CByteArrayWrapper(partnerExchange.blob.data(), partnerExchange.blob.size());
    end.record->partnerSignatureKey =
        oxhelper::CByteArrayWrapper(partnerSignature.blob.data(), partnerSignature.blob.size());
    auto device = Make(end, deviceRole, outcomes);
    pc::V1Keys partnerKeys;  // the partner's sending and receiving material
    if (deviceRole == NegotiateEncryptionBase::kRoleResponder) {
      // In this pass the scripted partner is the requester and chooses the key material itself; in
      // the other pass the material is read out of the device's request.
      partnerKeys = pc::RandomV1Keys();
      const std::vector<std::uint8_t> request =
          pc::MakeV1Request(partnerKeys, *deviceExchange, partnerSignature.privateKey);
      EXPECT_TRUE(Deliver(end, oxhelper::CCommand(93, request.data(), static_cast<std::uint32_t>(request.size()))));
      const std::vector<oxhelper::CCommand> answer = end.TakeSent();
      ASSERT_EQ(answer.size(), 1u);
      EXPECT_EQ(answer[0].GetCommandType(), 94);
    } else {
      device->Start();
      Run();
      const std::vector<oxhelper::CCommand> sent = end.TakeSent();
      ASSERT_EQ(sent.size(), 1u);
      ASSERT_EQ(sent[0].GetCommandType(), 93);
      const auto read = pc::ReadV1Request(
          std::vector<std::uint8_t>(sent[0].GetData(), sent[0].GetData() + sent[0].GetLength()),
          partnerExchange.privateKey, *deviceSignature);
      ASSERT_TRUE(read);
      EXPECT_EQ(read->mode, 1u);
      EXPECT_EQ(read->bits, 256u);
      EXPECT_EQ(read->blockLength, 392u);
      EXPECT_TRUE(read->checkOk);
      // The device's sending material is what the partner receives with.
      partnerKeys.sending = read->keys.receiving;
      partnerKeys.receiving = read->keys.sending;
      EXPECT_TRUE(Deliver(end, oxhelper::CCommand(94)));
    }
    EXPECT_EQ(outcomes.results, std::vector<bool>{true});
    EXPECT_EQ(end.record->encryptionStatus.load(), OXSessionInformation::kEncryptionActive);
    ASSERT_TRUE(end.record->sessionEncryption);

    // The requester's streams have carried the 5 check bytes already.
    pc::OfbStream partnerSending(partnerKeys.sending);
    pc::OfbStream partnerReceiving(partnerKeys.receiving);
    // The content does not matter: applying the stream to 5 bytes only moves it forward. With the
    // device as responder the partner's sending stream carried the check value; with the device as
    // requester it was the device's sending stream, which the partner receives on. The opposite
    // direction is still at its start in both cases.
    std::uint8_t skipped[5] = {};
    if (deviceRole == NegotiateEncryptionBase::kRoleResponder) {
      partnerSending.Apply(skipped, sizeof skipped);
    } else {
      partnerReceiving.Apply(skipped, sizeof skipped);
    }
    std::vector<std::uint8_t> data = partnerSending.Apply(plain);
    ASSERT_TRUE(end.record->sessionEncryption->Decrypt(data.data(), 16, 0));
    EXPECT_EQ(data, plain);
    data = plain;
    ASSERT_TRUE(end.record->sessionEncryption->Encrypt(data.data(), 16, 0));
    // The device's cipher and the partner's stream must stand at the same position here. A
    // difference of even one byte would give unrelated data, because OFB output depends on the
    // position alone.
    EXPECT_EQ(partnerReceiving.Apply(data), plain);
  }
}

// The partner's own streams meet the responder's cipher: what the partner
// sends past its 5 check bytes decrypts on the record, and what the record
// sends decrypts on the partner's receiving stream from its start.
TEST_F(NegotiateEncryptionV1Test, TheResponderTakesThePartnersKeysMirrored) {
  const oxhelper::CCommand request = MakeRequest();
  oxhelper::CEncryption partner;
  ASSERT_TRUE(partner.ReadPartnerSignatureKey(signatureBlob.data(), static_cast<std::uint32_t>(signatureBlob.size())));
  std::vector<std::uint8_t> block(request.GetData() + 12, request.GetData() + 12 + 512);
  std::uint32_t length = Word(request, 8);
  ASSERT_EQ(partner.DecryptAndVerify(block.data(), length, 1), oxhelper::CEncryption::kStatusDecrypted);

  GiveKeys(responderEnd, false, true);
  auto responder = Make(responderEnd, NegotiateEncryptionBase::kRoleResponder, responderOutcomes);
  Deliver(responderEnd, request);
  ASSERT_EQ(responderOutcomes.results, std::vector<bool>{true});

  // Five filler bytes stand for the check value. The 21 bytes are enciphered from the start of the
  // stream and the first 5 dropped, which leaves 16 bytes enciphered at stream positions 5 to 20,
  // where the responder's cipher now stands.
  std::vector<std::uint8_t> stream(5 + 16, 0x5A);
  stream = Ofb(block.data(), stream);
  std::vector<std::uint8_t> data(stream.begin() + 5, stream.end());
  ASSERT_TRUE(responderEnd.record->sessionEncryption->Decrypt(data.data(), 16, 0));
  EXPECT_EQ(data, std::vector<std::uint8_t>(16, 0x5A));

  std::vector<std::uint8_t> back(16, 0xA5);
  ASSERT_TRUE(responderEnd.record->sessionEncryption->Encrypt(back.data(), 16, 0));
  // The second record begins at byte 76. Nothing has been sent under it yet, as the confirmation
  // has no content, so the stream is taken from its start.
  EXPECT_EQ(Ofb(block.data() + 76, back), std::vector<std::uint8_t>(16, 0xA5));
}

// One change to an otherwise good request and the reaction expected from the responder. An empty
// optional leaves the requester's own value in place.
struct ResponderCase {
  const char* name;
  std::size_t length;                // bytes of the request sent (padded with zeros past 532)
  std::optional<std::uint32_t> mode;
  std::optional<std::uint32_t> bits;
  std::optional<std::uint32_t> block;
  bool spoilCheck;
  // Text that must occur in a log line of the level given next.
  const wchar_t* line;
  int level;
  bool established;
};

class NegotiateEncryptionV1ResponderTest : public NegotiateEncryptionV1Test,
                                           public ::testing::WithParamInterface<ResponderCase> {};

TEST_P(NegotiateEncryptionV1ResponderTest, AnswersTheRequest) {
  const ResponderCase& c = GetParam();
  const oxhelper::CCommand request = MakeRequest();
  std::vector<std::uint8_t> bytes(request.GetData(), request.GetData() + request.GetLength());
  // Cuts the request off or extends it with zeros, before the fields are overwritten. The shortest
  // case, 528 bytes, still contains all the offsets written below.
  bytes.resize(c.length, 0);
  auto put = [&bytes](std::size_t offset, std::uint32_t value) {
    for (std::size_t i = 0; i < 4; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  if (c.mode) put(0, *c.mode);
  if (c.bits) put(4, *c.bits);
  if (c.block) put(8, *c.block);
  // A flipped bit in an OFB stream flips the same bit of the plain text: the first character
  // arrives as 'U' (0x55) instead of 'T' (0x54). The key block stays intact, so decryption and
  // signature pass and only the check value fails.
  if (c.spoilCheck) bytes[524] ^= 0x01;

  GiveKeys(responderEnd, false, true);
  auto responder = Make(responderEnd, NegotiateEncryptionBase::kRoleResponder, responderOutcomes);
  LogCapture log;
  EXPECT_TRUE(Deliver(responderEnd, oxhelper::CCommand(93, bytes.data(), static_cast<std::uint32_t>(bytes.size()))));
  EXPECT_TRUE(log.Contains(c.line, c.level)) << c.name;
  const std::vector<oxhelper::CCommand> sent = responderEnd.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  // A refusal is answered too: one command goes back in each case, 94 or 95, so the requester is
  // not left waiting.
  EXPECT_EQ(sent[0].GetCommandType(), c.established ? 94 : 95);
  EXPECT_EQ(responderOutcomes.results, std::vector<bool>{c.established});
  EXPECT_EQ(responderEnd.record->encryptionStatus.load(),
            c.established ? OXSessionInformation::kEncryptionActive : OXSessionInformation::kEncryptionNone);
}

// The cases sit on the limits. A request needs 524 + 5 = 529 bytes; the three fill bytes may be
// missing, and a longer one passes with a warning. Block lengths 127 and 513 are turned down while
// parsing. 128 gets through the parser but cuts the 392-byte block short, so decryption fails,
// whereas 512 takes in the 120 zero bytes behind the block and still succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, NegotiateEncryptionV1ResponderTest,
    ::testing::Values(
        ResponderCase{"528 bytes", 528, {}, {}, {}, false, L"ParseRequestEncryptionStruct(): invalid CCommand length = 528",
                      300, false},
        ResponderCase{"529 bytes", 529, {}, {}, {}, false, L"Session key successfully decrypted", 100, true},
        ResponderCase{"531 bytes", 531, {}, {}, {}, false, L"Session key successfully decrypted", 100, true},
        ResponderCase{"600 bytes", 600, {}, {}, {}, false, L"ParseRequestEncryptionStruct(): unexpected length 600",
                      200, true},
        ResponderCase{"mode 2", 532, 2u, {}, {}, false, L"ParseRequestEncryptionStruct(): unknown encryption mode 2", 300,
                      false},
        ResponderCase{"128 bits", 532, {}, 128u, {}, false, L"ParseRequestEncryptionStruct(): invalid BitKeylen=128", 300,
                      false},
        ResponderCase{"block 127", 532, {}, {}, 127u, false, L"ParseRequestEncryptionStruct(): invalid CryptedKeylen=127",
                      300, false},
        ResponderCase{"block 513", 532, {}, {}, 513u, false, L"ParseRequestEncryptionStruct(): invalid CryptedKeylen=513",
                      300, false},
        ResponderCase{"block 128", 532, {}, {}, 128u, false,
                      L"CmdRequestEncryptionInternal(): DecryptAndVerifySign failed!", 300, false},
        ResponderCase{"block 512", 532, {}, {}, 512u, false, L"Session key successfully decrypted", 100, true},
        ResponderCase{"wrong check value", 532, {}, {}, {}, true,
                      L"CmdRequestEncryptionInternal(): session key not successfully decrypted!", 300, false}),
    [](const ::testing::TestParamInfo<ResponderCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names, so "528 bytes"
      // becomes "528_bytes". The names must still differ from one another after the replacement.
      std::string name = info.param.name;
      for (char& ch : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can have.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// A responder takes one request: neither a repeat after success nor a good
// request after a failed one changes the session.
TEST_F(NegotiateEncryptionV1Test, ALaterRequestIsLoggedAndIgnored) {
  // The same good request serves all three sessions. No memory of accepted keys is passed to Make,
  // so what turns the later request away is the state of the session itself.
  const oxhelper::CCommand request = MakeRequest();
  const oxhelper::CCommand shortRequest(93, request.GetData(), 528);
  const oxhelper::CCommand confirmation(94);
  struct Case {
    const char* name;
    const oxhelper::CCommand* first;
    bool established;
  };
  // The first command settles the session in three ways: a good request, one that is a byte too
  // short, and a 94, which a responder does not expect and which fails it.
  for (const Case& c : {Case{"after success", &request, true}, Case{"after a failure", &shortRequest, false},
                        Case{"after a stray confirmation", &confirmation, false}}) {
    SCOPED_TRACE(c.name);
    NegotiationEnd end(io, 202, kRequesterID);
    Outcomes outcomes;
    GiveKeys(end, false, true);
    auto responder = Make(end, NegotiateEncryptionBase::kRoleResponder, outcomes);
    Deliver(end, *c.first);
    // Throws away the answer to the first command, so that the check for silence further down
    // concerns the later request alone.
    end.TakeSent();
    LogCapture log;
    EXPECT_TRUE(Deliver(end, request));
    // The log prints the status as a number: 1 for an active session, 0 for one without
    // encryption. The record must still hold the same value afterwards.
    const int status = c.established ? 1 : 0;
    EXPECT_TRUE(log.Contains(
        L"NegotiateEncryptionV1[202]:CmdRequestEncryptionV1(): invalid encryption status " + std::to_wstring(status),
        300));
    EXPECT_TRUE(end.TakeSent().empty());
    // Still one entry: the ignored request does not report a second outcome.
    EXPECT_EQ(outcomes.results, std::vector<bool>{c.established});
    EXPECT_EQ(end.record->encryptionStatus.load(), status);
  }
}

// A recorded request offered again would encipher a second session under
// the first one's key stream: refused, in another session, after a restart
// too (the ring is kept in a store), while a new request still passes.
TEST_F(NegotiateEncryptionV1Test, ARecordedRequestIsRefusedInAnySessionAndAfterARestart) {
  std::vector<std::uint8_t> stored;
  // The store reads and writes a vector of the test, which therefore outlives each ring made on
  // it. At first it returns an empty vector, that is, a store with nothing accepted yet.
  const oxnetwork::AcceptedSessionKeys::Store store{
      [&stored]() -> std::optional<std::vector<std::uint8_t>> { return stored; },
      [&stored](const std::vector<std::uint8_t>& bytes) { stored = bytes; }};
  auto ring = std::make_shared<oxnetwork::AcceptedSessionKeys>(store);
  const oxhelper::CCommand recorded = MakeRequest();
  struct Case {
    const char* name;
    bool restart;
    bool fresh;
    bool established;
  };
  // The order matters, since each case meets the ring as the earlier ones left it. The last one
  // shows that it is the known key that is refused, not requests in general.
  for (const Case& c : {Case{"first", false, false, true}, Case{"again, another session", false, false, false},
                        Case{"again, after a restart", true, false, false}, Case{"a new request", false, true, true}}) {
    SCOPED_TRACE(c.name);
    // Replaces the ring with one that knows only what was written to `stored`, as a new process
    // would.
    if (c.restart) ring = std::make_shared<oxnetwork::AcceptedSessionKeys>(store);
    // MakeRequest runs a new requester, which creates a new session key; `recorded` repeats the
    // earlier bytes exactly.
    const oxhelper::CCommand request = c.fresh ? MakeRequest() : recorded;
    NegotiationEnd end(io, 202, kRequesterID);
    Outcomes outcomes;
    GiveKeys(end, false, true);
    auto responder = Make(end, NegotiateEncryptionBase::kRoleResponder, outcomes, ring);
    LogCapture log;
    EXPECT_TRUE(Deliver(end, request));
    const std::vector<oxhelper::CCommand> sent = end.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetCommandType(), c.established ? 94 : 95);
    EXPECT_EQ(outcomes.results, std::vector<bool>{c.established});
    EXPECT_EQ(end.record->encryptionStatus.load(),
              c.established ? OXSessionInformation::kEncryptionActive : OXSessionInformation::kEncryptionNone);
    // Compares instead of merely expecting the line, so the refusal must also be absent when a key
    // is new.
    EXPECT_EQ(log.Contains(L"NegotiateEncryptionV1[202]::CmdRequestEncryptionInternal(): session key accepted before, "
                           L"request refused!",
                           300),
              !c.established);
  }
  // Of the four requests two were accepted, the first and the new one. The refused ones leave no
  // further digest behind.
  EXPECT_EQ(stored.size(), 2 * oxnetwork::AcceptedSessionKeys::kDigestSize);
}

// A silent partner holds neither role for ever; an outcome stops the clock.
TEST_F(NegotiateEncryptionV1Test, NeitherRoleWaitsLongerThanThirtySeconds) {
  struct Case {
    const char* name;
    std::int32_t role;
    bool answered;
  };
  for (const Case& c : {Case{"requester, silent partner", NegotiateEncryptionBase::kRoleRequester, false},
                        Case{"responder, silent partner", NegotiateEncryptionBase::kRoleResponder, false},
                        Case{"requester, partner failed", NegotiateEncryptionBase::kRoleRequester, true},
                        Case{"responder, partner failed", NegotiateEncryptionBase::kRoleResponder, true}}) {
    SCOPED_TRACE(c.name);
    // A new clock for each case, so that no wait or elapsed time carries over from the one before.
    const auto clock = ManualClock::Create();
    NegotiationEnd end(io, 505, kRequesterID);
    // With both keys present neither role depends on a master answer, and the partner's silence is
    // the only thing left to wait for.
    GiveKeys(end, true, true);
    Outcomes outcomes;
    auto negotiation = Make(end, c.role, outcomes, nullptr, clock->Factory());
    // Only the requester is started. The responder's time limit applies although nothing but
    // Create has been called on it.
    if (c.role == NegotiateEncryptionBase::kRoleRequester) negotiation->Start();
    Run();
    if (c.answered) {
      Deliver(end, oxhelper::CCommand(95));
      // The outcome must cancel the timer; a wait left pending could end a session whose
      // negotiation is already over.
      EXPECT_EQ(clock->PendingWaits(), 0u);
      EXPECT_EQ(outcomes.results, std::vector<bool>{false});
      continue;
    }
    LogCapture log;
    // Two steps pin the limit from both sides: nothing may happen at 29 s, and at 29 + 1 = 30 s
    // the negotiation must have failed.
    clock->Advance(boost::posix_time::seconds(29));
    Run();
    EXPECT_TRUE(outcomes.results.empty());
    clock->Advance(boost::posix_time::seconds(1));
    Run();
    EXPECT_EQ(outcomes.results, std::vector<bool>{false});
    EXPECT_TRUE(log.Contains(L"NegotiateEncryptionV1[505]: no outcome within 30 s, session ended", 300));
  }
}

// Master answers: the keys of the partner the record names, taken on the
// session's strand; late ones are dropped once the session has stopped.
TEST_F(NegotiateEncryptionV1Test, PartnerKeysFromTheMaster) {
  // Requester: the public key.
  requester = Make(requesterEnd, NegotiateEncryptionBase::kRoleRequester, requesterOutcomes);
  requester->Start();
  // The question goes out during Start itself, before the io_context runs, and names the partner
  // ID from the record.
  ASSERT_EQ(services->publicKeyRequests, std::vector<std::int32_t>{kResponderID});
  EXPECT_TRUE(requesterEnd.TakeSent().empty());
  // Calling the recorded callback plays the master's part. Status 1 comes with a key; the failing
  // answers in these tests use 2 and an empty one.
  services->publicKeyAnswers[0](oxnetwork::GetPublicKeyResponse{1, publicBlob});
  EXPECT_TRUE(requesterEnd.TakeSent().empty()) << "the answer runs on the strand, not in the master's call";
  Run();
  const std::vector<oxhelper::CCommand> sent = requesterEnd.TakeSent();
  ASSERT_EQ(sent.size(), 1u);

  // Responder: the signature key, then a failed answer for a second responder.
  auto responder = Make(responderEnd, NegotiateEncryptionBase::kRoleResponder, responderOutcomes);
  Deliver(responderEnd, sent[0]);
  // The request has been taken but cannot be verified yet. The responder keeps it until the
  // signature key arrives and only then reports its outcome.
  ASSERT_EQ(services->signatureKeyRequests, std::vector<std::int32_t>{kRequesterID});
  services->signatureKeyAnswers[0](oxnetwork::GetSignatureKeyResponse{1, signatureBlob});
  Run();
  EXPECT_EQ(responderOutcomes.results, std::vector<bool>{true});

  NegotiationEnd other(io, 303, kRequesterID);
  Outcomes otherOutcomes;
  auto refused = Make(other, NegotiateEncryptionBase::kRoleResponder, otherOutcomes);
  Deliver(other, sent[0]);
  // The recorder is shared, so the second responder's question has index 1. With at(), a question
  // that was never asked throws instead of reading past the end.
  services->signatureKeyAnswers.at(1)(oxnetwork::GetSignatureKeyResponse{2, {}});
  Run();
  EXPECT_EQ(otherOutcomes.results, std::vector<bool>{false});
  const std::vector<oxhelper::CCommand> failed = other.TakeSent();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].GetCommandType(), 95);

  // A late answer once the session's router carrier has gone: nothing.
  NegotiationEnd late(io, 404, kResponderID);
  Outcomes lateOutcomes;
  auto lateRequester = Make(late, NegotiateEncryptionBase::kRoleRequester, lateOutcomes);
  lateRequester->Start();
  // The carrier is removed after the question was asked and before the answer comes. The answer
  // must then neither send a request nor report an outcome, not even a failure.
  late.remote->SetRouterCarrier(nullptr);
  services->publicKeyAnswers.at(1)(oxnetwork::GetPublicKeyResponse{1, publicBlob});
  Run();
  EXPECT_TRUE(late.TakeSent().empty());
  EXPECT_TRUE(lateOutcomes.results.empty());
}

// Every way a requester fails completes it with false, once.
TEST_F(NegotiateEncryptionV1Test, RequesterFailuresCompleteWithFalse) {
  // A case fails either through the master's answer or through a command from the partner; the
  // zeros mark the path that is not used.
  struct Case {
    const char* name;
    int masterStatus;     // 0: no master answer
    std::uint16_t partnerSends;  // 0: nothing
    const wchar_t* line;
  };
  const Case cases[] = {
      {"no public key at the master", 2, 0,
       L"NegotiateEncryptionV1[101]::RequestEncryptionHasKey(): partners public key not available"},
      {"confirmation before the request went out", 0, 94, L"CmdConfirmEncryption: invalid encryption status 3"},
      {"partner failed", 0, 95,
       L"NegotiateEncryptionBase[101]::ReceivedEncryptCommand(): Encryption failed by partner, terminating session"},
      {"partner refuses encryption", 0, 96,
       L"NegotiateEncryptionBase[101]::ReceivedEncryptCommand(): CMD_REQUESTNOENCRYPTION rejected!"},
  };
  // Each case has a recorder of its own, so its question is at index 0. That is also why Create is
  // called directly, since Make would hand over the fixture's shared recorder.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto local = std::make_shared<RecordingNegotiationServices>();
    NegotiationEnd end(io, 101, kResponderID);
    Outcomes outcomes;
    oxnetwork::NegotiationEnvironment environment;
    environment.services = local;
    auto negotiation = NegotiateEncryptionV1::Create(outcomes.Completion(), *end.record,
                                                     NegotiateEncryptionBase::kRoleRequester,
                                                     end.remote->GetStrand(), environment);
    LogCapture log;
    negotiation->Start();
    if (c.masterStatus != 0) {
      local->publicKeyAnswers.at(0)(oxnetwork::GetPublicKeyResponse{c.masterStatus, {}});
      Run();
    }
    // In these cases the master has not answered, so no request has gone out. Status 3 in the
    // expected line for 94 shows that the record already counts as requested by then, and that
    // this status alone does not let a confirmation through.
    if (c.partnerSends != 0) EXPECT_TRUE(Deliver(end, oxhelper::CCommand(c.partnerSends)));
    EXPECT_TRUE(log.Contains(c.line, 300));
    EXPECT_EQ(outcomes.results, std::vector<bool>{false});
    // A requester that fails before it has the key sends nothing to the partner.
    EXPECT_TRUE(end.TakeSent().empty());
  }
}

// A failure leaves the record's status at requested, the same value as while an answer is awaited.
// The late 94 must therefore be turned away on other grounds, without a second outcome and without
// a status text.
TEST_F(NegotiateEncryptionV1Test, AConfirmationAfterThePartnerFailedActivatesNothing) {
  MakeRequest();
  EXPECT_TRUE(Deliver(requesterEnd, oxhelper::CCommand(95)));
  LogCapture log;
  EXPECT_TRUE(Deliver(requesterEnd, oxhelper::CCommand(94)));
  EXPECT_TRUE(log.Contains(L"CmdConfirmEncryption: invalid encryption status 3", 300));
  EXPECT_EQ(requesterOutcomes.results, std::vector<bool>{false});
  EXPECT_EQ(requesterEnd.record->encryptionStatus.load(), OXSessionInformation::kEncryptionRequested);
  EXPECT_TRUE(services->texts.empty());
}

TEST_F(NegotiateEncryptionV1Test, AConfirmationToTheResponderFailsAndOtherTypesPassOn) {
  auto responder = Make(responderEnd, NegotiateEncryptionBase::kRoleResponder, responderOutcomes);
  // Command 114 does not belong to this version, so it is left to other receivers and does not
  // touch the negotiation.
  EXPECT_FALSE(Deliver(responderEnd, oxhelper::CCommand(114)));
  EXPECT_TRUE(responderOutcomes.results.empty());
  LogCapture log;
  // Taken, hence true, although it ends the negotiation: the responder has sent no request that
  // could be confirmed.
  EXPECT_TRUE(Deliver(responderEnd, oxhelper::CCommand(94)));
  EXPECT_TRUE(log.Contains(L"CmdConfirmEncryption: invalid encryption status 0", 300));
  EXPECT_EQ(responderOutcomes.results, std::vector<bool>{false});
  // Once the negotiator has gone its slot goes with it.
  responder.reset();
  EXPECT_FALSE(Deliver(responderEnd, oxhelper::CCommand(93)));
}

TEST_F(NegotiateEncryptionV1Test, ARequesterWithoutRemoteSessionFailsAtOnce) {
  // Clears only the record's reference. The end keeps its own remote object, from which Make still
  // gets the strand.
  requesterEnd.record->remoteSession.reset();
  requester = Make(requesterEnd, NegotiateEncryptionBase::kRoleRequester, requesterOutcomes);
  requester->Start();
  // Checked without running the io_context: the failure is reported inside Start, not posted.
  EXPECT_EQ(requesterOutcomes.results, std::vector<bool>{false});
  EXPECT_TRUE(requesterEnd.TakeSent().empty());
}

}  // namespace
}  // namespace oxtest::negotiate_encryption_v1_test
